#include "memory_limit.hpp"

#include <fcntl.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace kavrel::detail {
namespace {

// The whole of a small file, or nothing if it cannot be read.
std::optional<std::string> read_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    if (got < 0) return std::nullopt;
    return text;
}

// The number a cgroup file holds; nothing for "max" or anything unreadable.
std::optional<double> read_bytes(const std::string& path) {
    const std::optional<std::string> text = read_file(path);
    if (!text || text->empty() || (*text)[0] < '0' || (*text)[0] > '9') return std::nullopt;
    return std::strtod(text->c_str(), nullptr);
}

// Calls `visit` on each line of `text` until it returns true.
template <class Visit>
void for_each_line(std::string_view text, Visit&& visit) {
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        if (visit(text.substr(0, end))) return;
        text.remove_prefix(std::min(end + 1, text.size()));
    }
}

// The value of `key` in a memory.stat file ("key value" lines), or 0.
double stat_value(std::string_view stat, std::string_view key) {
    double value = 0.0;
    for_each_line(stat, [&](std::string_view line) {
        if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ' ')
            return false;
        value = std::strtod(std::string(line.substr(key.size() + 1)).c_str(), nullptr);
        return true;
    });
    return value;
}

// Field `index` (from 0) of a line split at `separator`.
std::string_view field(std::string_view line, char separator, int index) {
    for (int i = 0; i < index; ++i) {
        const std::size_t next = line.find(separator);
        if (next == std::string_view::npos) return {};
        line.remove_prefix(next + 1);
    }
    return line.substr(0, line.find(separator));
}

// Whether `item` is one of the comma-separated entries of `list`.
bool listed(std::string_view list, std::string_view item) {
    for (std::size_t at = 0; at <= list.size();) {
        const std::size_t end = std::min(list.find(',', at), list.size());
        if (list.substr(at, end - at) == item) return true;
        at = end + 1;
    }
    return false;
}

// Mount points in /proc/self/mountinfo write space, tab, newline and backslash
// as octal escapes.
std::string unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Where a cgroup of this process lies in the file system: its directory, and the
// mount point above which its ancestors cannot be seen.
struct CgroupDir {
    std::string dir;
    std::string top;
};

// The directory of this process's cgroup in the hierarchy that holds the memory
// controller: cgroup v1 names it among the controllers of its line in
// /proc/self/cgroup, v2 has the one line "0::path".
std::optional<CgroupDir> memory_cgroup(const std::string& cgroups, const std::string& mounts, bool v2) {
    std::optional<std::string> path;
    for_each_line(cgroups, [&](std::string_view line) {
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string_view::npos || second == std::string_view::npos) return false;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        if (v2 ? line.substr(0, first) == "0" && controllers.empty() : listed(controllers, "memory"))
            path = std::string(line.substr(second + 1));
        return path.has_value();
    });
    if (!path) return std::nullopt;
    // mountinfo: "id parent major:minor root mount-point options ... - type source super-options"
    // A mount shows the hierarchy from its root down, and the path must lie
    // below that root.  Of several such mounts, the one with the longest root
    // is the one a container sees.
    std::optional<CgroupDir> found;
    std::size_t found_root = 0;
    for_each_line(mounts, [&](std::string_view line) {
        const std::size_t dash = line.find(" - ");
        if (dash == std::string_view::npos) return false;
        const std::string_view tail = line.substr(dash + 3);
        const std::string_view type = field(tail, ' ', 0);
        if (v2 ? type != "cgroup2" : type != "cgroup" || !listed(field(tail, ' ', 2), "memory")) return false;
        std::string root = unescaped(field(line, ' ', 3));
        if (root == "/") root.clear();
        if (path->compare(0, root.size(), root) != 0 || (path->size() > root.size() && (*path)[root.size()] != '/'))
            return false;
        if (found && root.size() <= found_root) return false;
        found = CgroupDir{unescaped(field(line, ' ', 4)), {}};
        found_root = root.size();
        found->top = found->dir;
        found->dir += path->substr(root.size());
        while (found->dir.size() > found->top.size() && found->dir.back() == '/') found->dir.pop_back();
        return false;
    });
    return found;
}

// Bytes the cgroup and its ancestors still let the process take, or nothing if
// none of them has a limit below `system`.  Page cache counts as free: the
// kernel reclaims it before it reaches the limit.
std::optional<double> cgroup_room(const CgroupDir& cgroup, bool v2, double system, double swap) {
    std::optional<double> room;
    std::string dir = cgroup.dir;
    // Before cgroup v1 made it always on, a parent could leave out its children.
    const bool climb = v2 || read_file(dir + "/memory.use_hierarchy").value_or("1")[0] != '0';
    while (true) {
        const std::optional<double> limit = read_bytes(dir + (v2 ? "/memory.max" : "/memory.limit_in_bytes"));
        if (limit && *limit < system) {
            const std::optional<double> usage =
                read_bytes(dir + (v2 ? "/memory.current" : "/memory.usage_in_bytes"));
            const std::optional<std::string> stat = read_file(dir + "/memory.stat");
            if (!usage || !stat) return std::nullopt;
            const double cache = v2 ? stat_value(*stat, "active_file") + stat_value(*stat, "inactive_file")
                                    : stat_value(*stat, "total_active_file") +
                                          stat_value(*stat, "total_inactive_file");
            const double memory = *limit - std::max(0.0, *usage - cache);
            // What does not fit in memory may go to swap, as far as the cgroup
            // allows: v2 limits swap alone, v1 memory and swap together.
            double level_swap = swap;
            if (swap > 0) {
                const std::optional<double> swap_limit =
                    read_bytes(dir + (v2 ? "/memory.swap.max" : "/memory.memsw.limit_in_bytes"));
                const std::optional<double> swap_usage =
                    read_bytes(dir + (v2 ? "/memory.swap.current" : "/memory.memsw.usage_in_bytes"));
                if (swap_limit && swap_usage)
                    level_swap = std::min(swap, v2 ? *swap_limit - *swap_usage
                                                   : *swap_limit - std::max(0.0, *swap_usage - cache) - memory);
            }
            const double here = memory + std::max(0.0, level_swap);
            room = std::min(room.value_or(here), here);
        }
        if (!climb || dir.size() <= cgroup.top.size()) break;
        dir.erase(dir.rfind('/'));
    }
    return room;
}

// What the cgroups of the process still leave, or nothing where none of them
// has a limit below `total` or the limits cannot be read.
std::optional<double> room_left_by_cgroups(double total, double swap) noexcept {
    try {
        const std::optional<std::string> cgroups = read_file("/proc/self/cgroup");
        const std::optional<std::string> mounts = read_file("/proc/self/mountinfo");
        if (!cgroups || !mounts) return std::nullopt;
        std::optional<double> room;
        for (const bool v2 : {false, true}) {
            const std::optional<CgroupDir> cgroup = memory_cgroup(*cgroups, *mounts, v2);
            if (!cgroup) continue;
            if (const std::optional<double> here = cgroup_room(*cgroup, v2, total, swap))
                room = std::min(room.value_or(*here), *here);
        }
        return room;
    } catch (...) {  // std::bad_alloc: no limit known
        return std::nullopt;
    }
}

// The machine's memory and swap, in bytes, or nothing if unknown.
struct Machine {
    double total;
    double swap;
};

std::optional<Machine> machine() noexcept {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return std::nullopt;
    const double unit = static_cast<double>(info.mem_unit);
    const double swap = static_cast<double>(info.totalswap) * unit;
    return Machine{static_cast<double>(info.totalram) * unit + swap, swap};
}

}  // namespace

bool exceeds_available_memory(double bytes) noexcept {
    if (bytes <= double(1 << 20)) return false;  // no system call for small requests
    const std::optional<Machine> m = machine();
    if (!m) return false;
    if (bytes > m->total) return true;
    // A container's memory limit: going past it gets the process killed.  Its
    // files cost tens of microseconds to read; and a process within a few MiB
    // of its limit is killed by the next allocation of any kind, so refusing
    // one this small would not save it.
    if (bytes < double(16 << 20)) return false;
    const std::optional<double> room = room_left_by_cgroups(m->total, m->swap);
    return room && bytes > *room;
}

double available_memory() noexcept {
    const std::optional<Machine> m = machine();
    if (!m) return std::numeric_limits<double>::infinity();
    return std::min(m->total, room_left_by_cgroups(m->total, m->swap).value_or(m->total));
}

}  // namespace kavrel::detail
