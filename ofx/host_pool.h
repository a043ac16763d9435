// The reference hosts an instance lends its renders, each with the module loaded: one per render
// running at once, opened when no idle one is left and kept for the next render.
#pragma once

#include <mutex>
#include <vector>

#include "host/reference_host.h"

namespace vorlen::ofx {

struct HostPool {
    std::mutex mutex;
    std::vector<host::HostPtr> idle;
};

// A host borrowed from the pool for one render, given back on every path.
class PooledHost {
  public:
    explicit PooledHost(HostPool& pool);
    ~PooledHost();
    PooledHost(const PooledHost&) = delete;
    PooledHost& operator=(const PooledHost&) = delete;
    host::Host& operator*() const { return *host_; }

  private:
    HostPool& pool_;
    host::HostPtr host_;
};

}  // namespace vorlen::ofx
