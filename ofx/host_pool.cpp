#include "host_pool.h"

#include <string>

#include "module_catalog.h"

namespace vorlen::ofx {

PooledHost::PooledHost(HostPool& pool) : pool_(pool) {
    {
        std::lock_guard lock(pool.mutex);
        if (!pool.idle.empty()) {
            host_ = std::move(pool.idle.back());
            pool.idle.pop_back();
            return;
        }
    }
    std::string path;
    host_ = openModuleHost(&path);
}

PooledHost::~PooledHost() {
    std::lock_guard lock(pool_.mutex);
    pool_.idle.push_back(std::move(host_));
}

}  // namespace vorlen::ofx
