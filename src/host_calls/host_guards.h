// Guards that give every host resource back on every path, including an
// exception thrown part-way: suites, parameter checkouts, AEGP references and handle locks.
#pragma once

#include <cstring>

#include "aesdk/aesdk.h"

namespace vorlen {

// A suite acquired by name and version for the span of one command.
template <typename Suite>
class SuiteGuard {
  public:
    SuiteGuard(const PF_InData& in, const char* name, int32_t version)
        : basic_(in.pica_basicP), name_(name), version_(version) {
        const void* p = nullptr;
        if (basic_ && basic_->AcquireSuite && basic_->AcquireSuite(name, version, &p) == kSPNoError && p)
            suite_ = static_cast<const Suite*>(p);
    }
    ~SuiteGuard() {
        if (suite_ && basic_->ReleaseSuite) basic_->ReleaseSuite(name_, version_);
    }
    SuiteGuard(const SuiteGuard&) = delete;
    SuiteGuard& operator=(const SuiteGuard&) = delete;

    explicit operator bool() const { return suite_ != nullptr; }
    const Suite* operator->() const { return suite_; }
    const Suite* get() const { return suite_; }

  private:
    SPBasicSuite* basic_;
    const char* name_;
    int32_t version_;
    const Suite* suite_ = nullptr;
};

// A parameter checked out at a time and checked in when the guard ends.
class ParamCheckout {
  public:
    ParamCheckout(const PF_InData& in, PF_ParamIndex index, A_long time, A_long step, A_u_long scale)
        : in_(in) {
        std::memset(&def_, 0, sizeof def_);
        if (in.inter.checkout_param &&
            in.inter.checkout_param(in.effect_ref, index, time, step, scale, &def_) == PF_Err_NONE)
            ok_ = true;
    }
    ~ParamCheckout() { checkIn(); }
    ParamCheckout(const ParamCheckout&) = delete;
    ParamCheckout& operator=(const ParamCheckout&) = delete;

    bool ok() const { return ok_; }
    const PF_ParamDef& def() const { return def_; }
    PF_ParamDef& def() { return def_; }
    void checkIn() {
        if (ok_ && in_.inter.checkin_param) in_.inter.checkin_param(in_.effect_ref, &def_);
        ok_ = false;
    }

  private:
    const PF_InData& in_;
    PF_ParamDef def_;
    bool ok_ = false;
};

// A host handle locked for the span of one call.
class HandleLock {
  public:
    HandleLock(const PF_InData& in, PF_Handle h) : utils_(in.utils), handle_(h) {
        if (utils_ && handle_ && utils_->host_lock_handle) data_ = utils_->host_lock_handle(handle_);
    }
    ~HandleLock() {
        if (data_ && utils_->host_unlock_handle) utils_->host_unlock_handle(handle_);
    }
    HandleLock(const HandleLock&) = delete;
    HandleLock& operator=(const HandleLock&) = delete;

    void* data() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }
    // Unlock early (before a commit, for example); the destructor then does nothing.
    void unlock() {
        if (data_ && utils_->host_unlock_handle) utils_->host_unlock_handle(handle_);
        data_ = nullptr;
    }

  private:
    PF_UtilCallbacks* utils_;
    PF_Handle handle_;
    void* data_ = nullptr;
};

// AEGP references made for one look-up and disposed of when the guard ends.
struct EffectRefGuard {
    const AEGP_EffectSuite4* suite;
    AEGP_EffectRefH h = nullptr;
    ~EffectRefGuard() {
        if (h && suite) suite->AEGP_DisposeEffect(h);
    }
};

struct StreamRefGuard {
    const AEGP_StreamSuite11* suite;
    AEGP_StreamRefH h = nullptr;
    ~StreamRefGuard() {
        if (h) suite->AEGP_DisposeStream(h);
    }
};

struct StreamValueGuard {
    const AEGP_StreamSuite11* suite;
    AEGP_StreamValue2 v{};
    bool taken = false;
    ~StreamValueGuard() {
        if (taken) suite->AEGP_DisposeStreamValue(&v);
    }
};

// Size of a host handle, 0 when unknown.
inline A_u_longlong handleSize(const PF_InData& in, PF_Handle h) {
    if (!h || !in.utils || !in.utils->host_get_handle_size) return 0;
    return in.utils->host_get_handle_size(h);
}

// Whether the host reports a handle smaller than `size`. A host that cannot tell (no size
// callback, or a size of 0) is trusted to hold the record it was given.
inline bool handleTooSmall(const PF_InData& in, PF_Handle h, A_u_longlong size) {
    const A_u_longlong reported = handleSize(in, h);
    return reported != 0 && reported < size;
}

}  // namespace vorlen
