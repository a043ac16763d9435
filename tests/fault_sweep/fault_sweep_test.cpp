// Every host call a command makes, failed in turn, and every allocation the module's own code
// makes, failed in turn: a render, panel events and each arbitrary-data callback must still
// return their documented result, leave the host's ledger balanced and leave no handle behind.
//
// Allocation failures are injected by replacing operator new in this program: an allocation
// whose caller lies in the loaded module's code is counted, and the chosen one throws.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "entry/param_table.h"
#include "frame_data/records.h"
#include "host/panel.h"
#include "host/reference_host.h"
#include "support/module_path.h"

namespace {

// ---- The module's allocations ----

std::atomic<uintptr_t> gModuleStart{0}, gModuleEnd{0};
std::atomic<int64_t> gModuleAllocations{0};
std::atomic<int64_t> gFailAllocation{0};  // 0: count only
std::atomic<bool> gAllocationFailed{false};

void* allocate(size_t size, const void* caller) {
    const auto at = reinterpret_cast<uintptr_t>(caller);
    if (at >= gModuleStart && at < gModuleEnd) {
        const int64_t n = ++gModuleAllocations;
        if (n == gFailAllocation) {
            gAllocationFailed = true;
            throw std::bad_alloc();
        }
    }
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

// The executable code of the loaded module, found from its EffectMain.
void watchModuleCode() {
    void* lib = dlopen(vorlen::test::modulePath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr);
    Dl_info info{};
    ASSERT_NE(dladdr(dlsym(lib, "EffectMain"), &info), 0);
    dlclose(lib);
    struct Range {
        uintptr_t base, start = 0, end = 0;
    } range{reinterpret_cast<uintptr_t>(info.dli_fbase)};
    dl_iterate_phdr(
        [](dl_phdr_info* object, size_t, void* data) {
            auto* r = static_cast<Range*>(data);
            if (object->dlpi_addr != r->base) return 0;
            for (int i = 0; i < object->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = object->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
                r->start = object->dlpi_addr + ph.p_vaddr;
                r->end = r->start + ph.p_memsz;
            }
            return 1;
        },
        &range);
    ASSERT_LT(range.start, range.end);
    gModuleStart = range.start;
    gModuleEnd = range.end;
}

}  // namespace

void* operator new(size_t size) { return allocate(size, __builtin_return_address(0)); }
void* operator new[](size_t size) { return allocate(size, __builtin_return_address(0)); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace vorlen::test {
namespace {

using namespace vorlen::host;

// One command to sweep: what it returns, and whether that is what a run with this fault
// must return. `after` undoes what the command handed out (handles the host now owns).
struct Command {
    std::string name;
    std::function<PF_Err(Host&)> run;
};

// ---- The sweep ----

struct Fault {
    HostCall call = HostCall::None;  // None: the module's allocations
    int64_t nth = 0;
};

std::string describe(const Fault& f) {
    static const char* const kNames[] = {"allocation",  "suite",      "checkout",
                                         "AEGP object", "new handle", "handle lock"};
    return std::string(kNames[static_cast<int>(f.call)]) + " #" + std::to_string(f.nth);
}

void arm(Host& h, const Fault& f) {
    Faults faults;
    faults.failCall = f.call;
    faults.failNth = f.call == HostCall::None ? 0 : f.nth;
    setFaults(h, faults);
    resetLedger(h);
    gModuleAllocations = 0;
    gAllocationFailed = false;
    gFailAllocation = f.call == HostCall::None ? f.nth : 0;
}

bool fired(const Host& h, const Fault& f) {
    return f.call == HostCall::None ? gAllocationFailed.load() : nthCallFailed(h);
}

// Runs `command` once per position of every kind of fault until that position is no longer
// reached; `expected` gives the result each run must return. Prints how many runs each kind took.
void sweep(Host& h, const Command& command, const std::function<PF_Err(const Fault&)>& expected) {
    const int64_t handlesBefore = liveHandleCount(h);
    std::string runs;
    for (HostCall call : {HostCall::None, HostCall::AcquireSuite, HostCall::Checkout, HostCall::NewAegpObject,
                          HostCall::NewHandle, HostCall::LockHandle}) {
        for (int64_t nth = 1;; ++nth) {
            const Fault fault{call, nth};
            arm(h, fault);
            const PF_Err err = command.run(h);
            const bool reached = fired(h, fault);
            arm(h, {});
            if (!reached) {
                runs += ' ';
                runs += describe({call, nth - 1});
                break;
            }
            SCOPED_TRACE(command.name + ", " + describe(fault));
            EXPECT_EQ(err, expected(fault));
            std::string open;
            EXPECT_TRUE(ledgerBalanced(h, &open)) << open;
            EXPECT_EQ(liveHandleCount(h), handlesBefore) << "handles left behind";
            if (::testing::Test::HasFailure()) return;  // one report per command is enough
        }
    }
    std::printf("%s:%s\n", command.name.c_str(), runs.c_str());
}

PF_Err hostCallsNeverFail(const Fault& f) {
    return f.call == HostCall::None ? PF_Err_INTERNAL_STRUCT_DAMAGED : PF_Err_NONE;
}

class FaultSweep : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("VORLEN_D3D11_ALLOW_CPU_DEVICE", "1", 1);
        unsetenv("VORLEN_D3D11_FAIL");
        std::string error;
        host = openHost(modulePath(), {}, &error);
        ASSERT_TRUE(host) << error;
        watchModuleCode();
        Composition& comp = composition(*host);
        comp.width = 40;
        comp.height = 30;
        comp.layers.push_back(solidLayer(1, "Emitter", 40, 30, {1, 0.5f, 0.25f, 1}));
        comp.layers.push_back(solidLayer(2, "Sprite", 8, 8, {0.2f, 0.9f, 0.4f, 1}));
        comp.effectLayerId = 1;
        comp.camera = twoNodeCamera({20, 15, -300}, {20, 15, 0}, 300);
        comp.camera->depthOfField = constantTrack(1);
        setValue(*host, ParamId_BirthRate, 40);
        setValue(*host, ParamId_ModLayer, 1);
        setValue(*host, ParamId_ModSize, 50);
        setKey(*host, ParamId_SimScale, 0, 1.0);  // checked out frame by frame
        setKey(*host, ParamId_SimScale, 6, 0.5);
        setValue(*host, ParamId_CustomLayer, 2);
    }
    void TearDown() override {
        gModuleStart = gModuleEnd = 0;
        gFailAllocation = 0;
    }
    HostPtr host;
};

// Host failures inside a render are fall-backs: it still returns success and a finite frame. An
// allocation failure is reported as 512. Both on the GPU path (Circle) and the CPU path (Layer).
TEST_F(FaultSweep, Render) {
    for (int32_t shape : {1, 9}) {  // popup: Circle, Layer
        setValue(*host, ParamId_Shape, shape);
        const Command command{"render shape " + std::to_string(shape),
                              [](Host& h) { return render(h, {.frame = 8, .depth = 32}).err; }};
        sweep(*host, command, hostCallsNeverFail);
        if (HasFailure()) return;
    }
}

// Drawing a control returns 516 when a suite it draws with cannot be acquired; otherwise host
// failures in the panel are shown to the user, never returned.
PF_Err drawingNeedsItsSuites(const Fault& f) {
    return f.call == HostCall::AcquireSuite ? PF_Err_BAD_CALLBACK_PARAM : hostCallsNeverFail(f);
}

TEST_F(FaultSweep, PanelEvents) {
    auto panel = openPanel(*host);
    const PF_Rect g = controlFrame(*host, ParamId_ColorGradient);
    const PF_Rect c = controlFrame(*host, ParamId_OpacityOverLife);
    const std::vector<Command> commands = {
        {"draw gradient", [&](Host&) { return drawControl(*panel, ParamId_ColorGradient).err; }},
        {"draw curve", [&](Host&) { return drawControl(*panel, ParamId_OpacityOverLife).err; }},
        {"click gradient strip",
         [&](Host&) { return clickControl(*panel, ParamId_ColorGradient, g.left + 60, g.top + 14).err; }},
        {"drag curve point",
         [&](Host&) {
             const PF_Err err = clickControl(*panel, ParamId_OpacityOverLife, c.left + 4, c.top + 4).err;
             return err ? err : dragControl(*panel, ParamId_OpacityOverLife, c.left + 40, c.top + 40).err;
         }},
        {"cursor", [&](Host&) {
             cursorAt(*panel, ParamId_ColorGradient, g.left + 100, g.top + 30);
             return PF_Err_NONE;
         }}};
    for (const Command& command : commands) {
        sweep(*host, command,
              command.name.rfind("draw ", 0) == 0 ? drawingNeedsItsSuites : hostCallsNeverFail);
        if (HasFailure()) return;
    }
}

// ---- Arbitrary-data callbacks ----

constexpr int32_t kGradientTag = ArbTag_ColorGradient;
constexpr int32_t kCurveTag = ArbTag_ScaleOverLife;

PF_Err arbCall(Host& h, PF_ArbParamsExtra& extra, int32_t tag) {
    extra.refconPV = reinterpret_cast<void*>(static_cast<intptr_t>(tag));
    CommandRequest request;
    request.cmd = PF_Cmd_ARBITRARY_CALLBACK;
    request.extra = &extra;
    request.withParams = false;
    return sendCommand(h, request).err;
}

// A host-owned handle holding `bytes`, made outside any fault.
template <typename Record>
PF_Handle hostHandle(Host& h, const Record& record) {
    PF_Handle out = nullptr;
    CommandRequest request;
    request.withParams = false;
    withCommandData(h, request, [&](PF_InData& in, PF_ParamDef**, PF_LayerDef*) {
        out = in.utils->host_new_handle(sizeof record);
        void* p = in.utils->host_lock_handle(out);
        std::memcpy(p, &record, sizeof record);
        in.utils->host_unlock_handle(out);
    });
    return out;
}

void disposeHostHandle(Host& h, PF_Handle handle) {
    CommandRequest request;
    request.withParams = false;
    withCommandData(h, request, [&](PF_InData& in, PF_ParamDef**, PF_LayerDef*) {
        in.utils->host_dispose_handle(handle);
    });
}

// A callback that makes a handle: it hands one out exactly when it succeeds, and the run
// disposes of it so that the sweep can count what is left.
PF_Err makingCall(Host& h, PF_ArbParamsExtra& extra, int32_t tag, PF_ArbitraryH& made) {
    made = nullptr;
    const PF_Err err = arbCall(h, extra, tag);
    const bool handedOut = made != nullptr;
    if (made) disposeHostHandle(h, made);
    if ((err == PF_Err_NONE) != handedOut && err != PF_Err_INTERNAL_STRUCT_DAMAGED) return -100;
    return err;
}

// A handle that cannot be made or written fails the call with 4; a later lock that fails only
// makes the call hand out the default record.
PF_Err failsWhenItsHandleFails(const Fault& f) {
    if (f.call == HostCall::NewHandle) return PF_Err_OUT_OF_MEMORY;
    if (f.call == HostCall::LockHandle && f.nth == 1) return PF_Err_OUT_OF_MEMORY;
    if (f.call == HostCall::None) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    return PF_Err_NONE;
}

TEST_F(FaultSweep, ArbitraryDataCallbacks) {
    GradientRecord gradient = defaultGradientRecord();
    gradient.stops[1].red = 0.25f;
    LifeCurveRecord curve = defaultLifeCurveRecord(2.0f);
    curve.pointY[0] = 0.5f;
    PF_Handle g1 = hostHandle(*host, gradient);
    PF_Handle g2 = hostHandle(*host, defaultGradientRecord());
    PF_Handle c1 = hostHandle(*host, curve);
    PF_ArbitraryH made = nullptr;
    A_u_long size = 0;
    PF_ArbCompareResult compared = PF_ArbCompare_EQUAL;
    char text[128] = {};
    std::vector<uint8_t> flat(300, 0);

    struct ArbCase {
        std::string name;
        std::function<PF_Err(Host&)> run;
        std::function<PF_Err(const Fault&)> expected;
    };
    auto plain = [](const Fault& f) { return f.call == HostCall::None ? PF_Err_INTERNAL_STRUCT_DAMAGED : 0; };
    const std::vector<ArbCase> cases = {
        {"NEW",
         [&](Host& h) {
             PF_ArbParamsExtra e{};
             e.which_function = PF_Arbitrary_NEW_FUNC;
             e.u.new_func_params.arbPH = &made;
             return makingCall(h, e, kGradientTag, made);
         },
         failsWhenItsHandleFails},
        {"COPY",
         [&](Host& h) {
             PF_ArbParamsExtra e{};
             e.which_function = PF_Arbitrary_COPY_FUNC;
             e.u.copy_func_params.src_arbH = c1;
             e.u.copy_func_params.dst_arbPH = &made;
             return makingCall(h, e, kCurveTag, made);
         },
         failsWhenItsHandleFails},
        {"INTERP",
         [&](Host& h) {
             PF_ArbParamsExtra e{};
             e.which_function = PF_Arbitrary_INTERP_FUNC;
             e.u.interp_func_params.left_arbH = g1;
             e.u.interp_func_params.right_arbH = g2;
             e.u.interp_func_params.tF = 0.5;
             e.u.interp_func_params.interpPH = &made;
             return makingCall(h, e, kGradientTag, made);
         },
         failsWhenItsHandleFails},
        {"SCAN",
         [&](Host& h) {
             PF_ArbParamsExtra e{};
             e.which_function = PF_Arbitrary_SCAN_FUNC;
             e.u.scan_func_params.bufPC = "0%,100%";
             e.u.scan_func_params.bytes_to_scanLu = 7;
             e.u.scan_func_params.arbPH = &made;
             return makingCall(h, e, kCurveTag, made);
         },
         failsWhenItsHandleFails},
        {"UNFLATTEN",
         [&](Host& h) {
             PF_ArbParamsExtra e{};
             e.which_function = PF_Arbitrary_UNFLATTEN_FUNC;
             e.u.unflatten_func_params.buf_sizeLu = sizeof gradient;
             e.u.unflatten_func_params.flat_dataPV = &gradient;
             e.u.unflatten_func_params.arbPH = &made;
             made = nullptr;
             const PF_Err err = arbCall(h, e, kGradientTag);
             if (made) disposeHostHandle(h, made);
             return err;
         },
         plain},
        {"FLAT_SIZE and FLATTEN",
         [&](Host& h) {
             PF_ArbParamsExtra e{};
             e.which_function = PF_Arbitrary_FLAT_SIZE_FUNC;
             e.u.flat_size_func_params.arbH = g1;
             e.u.flat_size_func_params.flat_data_sizePLu = &size;
             if (const PF_Err err = arbCall(h, e, kGradientTag)) return err;
             e = {};
             e.which_function = PF_Arbitrary_FLATTEN_FUNC;
             e.u.flatten_func_params.arbH = g1;
             e.u.flatten_func_params.buf_sizeLu = static_cast<A_u_long>(flat.size());
             e.u.flatten_func_params.flat_dataPV = flat.data();
             return arbCall(h, e, kGradientTag);
         },
         plain},
        {"COMPARE",
         [&](Host& h) {
             PF_ArbParamsExtra e{};
             e.which_function = PF_Arbitrary_COMPARE_FUNC;
             e.u.compare_func_params.a_arbH = g1;
             e.u.compare_func_params.b_arbH = g1;
             e.u.compare_func_params.compareP = &compared;
             return arbCall(h, e, kGradientTag);
         },
         plain},
        {"PRINT_SIZE and PRINT",
         [&](Host& h) {
             PF_ArbParamsExtra e{};
             e.which_function = PF_Arbitrary_PRINT_SIZE_FUNC;
             e.u.print_size_func_params.arbH = c1;
             e.u.print_size_func_params.print_sizePLu = &size;
             if (const PF_Err err = arbCall(h, e, kCurveTag)) return err;
             e = {};
             e.which_function = PF_Arbitrary_PRINT_FUNC;
             e.u.print_func_params.arbH = c1;
             e.u.print_func_params.print_sizeLu = sizeof text;
             e.u.print_func_params.print_bufferPC = text;
             return arbCall(h, e, kCurveTag);
         },
         plain},
    };
    for (const ArbCase& c : cases) {
        sweep(*host, Command{c.name, c.run}, c.expected);
        if (HasFailure()) break;
    }
    for (PF_Handle handle : {g1, g2, c1}) disposeHostHandle(*host, handle);
}

}  // namespace
}  // namespace vorlen::test
