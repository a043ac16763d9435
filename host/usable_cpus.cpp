#include "host/usable_cpus.h"

#include <algorithm>
#include <charconv>

namespace vorlen::host {
namespace {

constexpr int32_t kMostCpus = 1 << 16;

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::optional<int64_t> wholeNumber(std::string_view text) {
    text = trimmed(text);
    int64_t value = 0;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (err != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

bool hasWord(std::string_view list, std::string_view word) {
    for (std::string_view w : split(list, ','))
        if (w == word) return true;
    return false;
}

// mountinfo writes space, tab, newline and backslash in paths as octal escapes (\040).
std::string unescaped(std::string_view field) {
    const auto octal = [&](size_t k) { return k < field.size() && field[k] >= '0' && field[k] <= '7'; };
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                            (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

struct CgroupMount {
    std::string root, point;
    bool v2 = false;
};

std::vector<CgroupMount> quotaMounts(std::string_view mountInfo) {
    // "36 25 0:31 / /sys/fs/cgroup/cpu rw,relatime shared:12 - cgroup cgroup rw,cpu,cpuacct"
    std::vector<CgroupMount> mounts;
    for (std::string_view line : split(mountInfo, '\n')) {
        std::vector<std::string_view> fields;
        for (std::string_view f : split(line, ' '))
            if (!f.empty()) fields.push_back(f);
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4) continue;
        const std::string_view type = dash[1], options = dash[3];
        const bool v2 = type == "cgroup2";
        if (!v2 && !(type == "cgroup" && hasWord(options, "cpu"))) continue;
        mounts.push_back({unescaped(fields[3]), unescaped(fields[4]), v2});
    }
    return mounts;
}

// The process's cgroup in the v2 hierarchy ("0::/path") or in v1's "cpu" controller.
std::optional<std::string> cgroupPath(std::string_view procCgroup, bool v2) {
    for (std::string_view line : split(procCgroup, '\n')) {
        const size_t a = line.find(':'), b = a == std::string_view::npos ? a : line.find(':', a + 1);
        if (b == std::string_view::npos) continue;
        const std::string_view id = line.substr(0, a), controllers = line.substr(a + 1, b - a - 1);
        const bool match = v2 ? id == "0" && controllers.empty() : hasWord(controllers, "cpu");
        if (match) return std::string(trimmed(line.substr(b + 1)));
    }
    return std::nullopt;
}

}  // namespace

std::optional<int32_t> cpusFromQuota(int64_t quotaMicroseconds, int64_t periodMicroseconds) {
    if (quotaMicroseconds <= 0 || periodMicroseconds <= 0) return std::nullopt;
    const int64_t cpus =
        quotaMicroseconds / periodMicroseconds + (quotaMicroseconds % periodMicroseconds != 0);
    return static_cast<int32_t>(std::clamp<int64_t>(cpus, 1, kMostCpus));
}

std::optional<int32_t> cpusFromCpuMax(std::string_view text) {
    const std::vector<std::string_view> words = split(trimmed(text), ' ');
    if (words.empty() || words.size() > 2 || trimmed(words[0]) == "max") return std::nullopt;
    const std::optional<int64_t> quota = wholeNumber(words[0]);
    // The period may be left out: the kernel's default is 100 ms.
    const std::optional<int64_t> period = words.size() == 2 ? wholeNumber(words[1]) : int64_t{100000};
    if (!quota || !period) return std::nullopt;
    return cpusFromQuota(*quota, *period);
}

std::optional<int32_t> cpusFromCfsQuota(std::string_view quotaText, std::string_view periodText) {
    const std::optional<int64_t> quota = wholeNumber(quotaText), period = wholeNumber(periodText);
    if (!quota || !period) return std::nullopt;
    return cpusFromQuota(*quota, *period);
}

int32_t usableCpuCount(int32_t maskCpus, const std::vector<std::optional<int32_t>>& quotas) {
    int32_t cpus = std::clamp(maskCpus, 1, kMostCpus);
    for (const std::optional<int32_t>& quota : quotas)
        if (quota) cpus = std::min(cpus, std::max(*quota, 1));
    return cpus;
}

std::vector<QuotaFolder> cpuQuotaFolders(std::string_view procCgroup, std::string_view mountInfo) {
    std::vector<QuotaFolder> folders;
    for (const CgroupMount& mount : quotaMounts(mountInfo)) {
        const std::optional<std::string> path = cgroupPath(procCgroup, mount.v2);
        if (!path || path->empty() || (*path)[0] != '/') continue;
        // The cgroup as seen below the mount: a container mounts its own cgroup as the root.
        std::string below = *path;
        if (mount.root != "/") {
            const bool inside = below.compare(0, mount.root.size(), mount.root) == 0 &&
                                (below.size() == mount.root.size() || below[mount.root.size()] == '/');
            below = inside ? below.substr(mount.root.size()) : std::string();
        }
        // A quota on any folder above the process's limits it too.
        for (;;) {
            while (below.size() > 1 && below.back() == '/') below.pop_back();
            folders.push_back({mount.point + (below == "/" ? "" : below), mount.v2});
            const size_t slash = below.find_last_of('/');
            if (below.empty() || below == "/" || slash == std::string::npos) break;
            below.resize(slash);
        }
    }
    return folders;
}

}  // namespace vorlen::host
