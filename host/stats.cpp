/*
 * Keeps named groups of counters in memory and carries them to a tab-separated text file. A caller
 * first gets a group handle, then registers counters under it and updates them by id. One mutex
 * guards the groups and the dirty flag, which registrations and updates set and publishing clears.
 * Printing works from the file alone, so it can run in a different process from the one that
 * counts.
 */
#include "host/stats.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "host/fileio.h"
#include "host/root.h"

namespace {

constexpr int16_t STATS_KIND_SET = 0;
constexpr int16_t STATS_KIND_ADD = 1;
constexpr int16_t STATS_KIND_PEAK = 2;
constexpr size_t STATS_FILE_MAX = 1 << 20;

struct StatsCounter {
    int id;
    int16_t kind;
    int16_t first_word;
    int16_t third_word;
    std::string name;
    // Wider than the 32-bit updates, so sums can outgrow them: two adds of 2000000000 give
    // 4000000000.
    int64_t value;
};

struct StatsGroupRec {
    std::string name;
    std::vector<StatsCounter> counters;  // in registration order
};

std::mutex g_stats_mutex;
std::vector<StatsGroupRec> g_groups;  // handle = index + 1; guarded by g_stats_mutex
bool g_dirty = false;                 // guarded by g_stats_mutex

// Names go into a tab-separated file: tabs and control bytes become blanks.
std::string clean(const std::string& s) {
    std::string out = s;
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = ' ';
    }
    return out;
}

// The caller must hold g_stats_mutex for as long as it uses the pointer, because adding a group
// can move the vector's elements. Handle 1 is index 0; zero, negative and too large handles give
// null.
StatsGroupRec* group_of(StatsGroup group) {
    if (group <= 0 || static_cast<size_t>(group) > g_groups.size()) return nullptr;
    return &g_groups[static_cast<size_t>(group) - 1];
}

// Empty fields are kept so that columns hold their positions, and an empty string gives one empty
// part. The result therefore has at least one element, which lets stats_print read f[0] unchecked.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(sep, start);
        parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return parts;
}

}  // namespace

StatsGroup host_stats_group(const char* name) {
    host_fault_check(HOST_SLOT_STATS_GROUP);
    if (name == nullptr) return 0;
    std::lock_guard<std::mutex> guard(g_stats_mutex);
    // Groups are only ever appended, so a handle stays good until stats_reset, and asking again
    // for a name returns the same one.
    for (size_t i = 0; i < g_groups.size(); ++i) {
        if (g_groups[i].name == name) return static_cast<StatsGroup>(i + 1);
    }
    g_groups.push_back(StatsGroupRec{name, {}});
    g_dirty = true;
    return static_cast<StatsGroup>(g_groups.size());
}

int host_stats_register(StatsGroup group, const char* name, int id, int16_t first_word, int16_t third_word,
                        int16_t kind) {
    host_fault_check(HOST_SLOT_STATS_REGISTER);
    if (name == nullptr) return 0;
    std::lock_guard<std::mutex> guard(g_stats_mutex);
    StatsGroupRec* g = group_of(group);
    if (g == nullptr) return 0;
    g_dirty = true;
    for (StatsCounter& c : g->counters) {
        // The id alone identifies a counter within its group. The value is left as it was, even
        // when the kind changes.
        if (c.id == id) {
            c.name = name;
            c.kind = kind;
            c.first_word = first_word;
            c.third_word = third_word;
            return 1;
        }
    }
    g->counters.push_back(StatsCounter{id, kind, first_word, third_word, name, 0});
    return 1;
}

int host_stats_update(StatsGroup group, int id, int32_t value) {
    host_fault_check(HOST_SLOT_STATS_UPDATE);
    std::lock_guard<std::mutex> guard(g_stats_mutex);
    StatsGroupRec* g = group_of(group);
    if (g == nullptr) return 0;
    for (StatsCounter& c : g->counters) {
        if (c.id != id) continue;
        switch (c.kind) {
            case STATS_KIND_ADD:
                c.value += value;
                break;
            case STATS_KIND_PEAK:
                // Counting starts from 0, so updates of 7, 3 and 9 leave 7, 7 and 9.
                if (value > c.value) c.value = value;
                break;
            case STATS_KIND_SET:
            // Registration stores the kind unchecked, so an unknown one ends up here and acts as a
            // plain set.
            default:
                c.value = value;
                break;
        }
        g_dirty = true;
        return 1;
    }
    return 0;
}

int stats_publish(bool force) {
    std::string text;
    {
        std::lock_guard<std::mutex> guard(g_stats_mutex);
        if (!g_dirty && !force) return 1;
        time_t now = std::time(nullptr);
        struct tm tm;
        gmtime_r(&now, &tm);
        char when[32];
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%SZ", &tm);
        text = "# kestrox statistics: counter, group, id, kind (0 value, 1 count, 2 peak), value, name\n";
        text += "pid\t" + std::to_string(static_cast<long>(::getpid())) + "\n";
        text += "written\t" + std::string(when) + "\n";
        for (const StatsGroupRec& g : g_groups) {
            text += "group\t" + clean(g.name) + "\n";
            for (const StatsCounter& c : g.counters) {
                text += "counter\t" + clean(g.name) + "\t" + std::to_string(c.id) + "\t" +
                        std::to_string(c.kind) + "\t" + std::to_string(c.value) + "\t" + clean(c.name) + "\n";
            }
        }
        // Cleared under the same lock that took the snapshot: an update arriving during the file
        // write sets it again and is picked up by the next publish. The write itself runs
        // unlocked, so counting doesn't wait for the disk.
        g_dirty = false;
    }
    if (host_root().empty()) return 0;
    if (fileio_write_atomic(host_root_path(STATS_FILE).c_str(), text.data(), text.size(), 0644) != 1) {
        std::lock_guard<std::mutex> guard(g_stats_mutex);
        // Restores the flag so the next unforced call tries again.
        g_dirty = true;
        return 0;
    }
    return 1;
}

// Handles given out earlier must not be used afterwards, as numbering restarts at 1 and an old
// handle may then name another group.
void stats_reset() {
    std::lock_guard<std::mutex> guard(g_stats_mutex);
    g_groups.clear();
    g_dirty = false;
}

int stats_print(FILE* out) {
    std::string text;
    if (fileio_read_all(host_root_path(STATS_FILE).c_str(), STATS_FILE_MAX, &text) != 1) return 0;
    long pid = 0;
    std::string written;
    bool any = false;
    std::string body;
    for (const std::string& line : split(text, '\n')) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f = split(line, '\t');
        if (f[0] == "pid" && f.size() >= 2) {
            pid = std::strtol(f[1].c_str(), nullptr, 10);
        } else if (f[0] == "written" && f.size() >= 2) {
            written = f[1];
        } else if (f[0] == "group" && f.size() >= 2) {
            body += f[1] + "\n";
        } else if (f[0] == "counter" && f.size() >= 6) {
            char row[512];
            // Fields follow the order stats_publish writes: 4 is the value and 5 the name.
            std::snprintf(row, sizeof row, "  %-40s %12s\n", f[5].c_str(), f[4].c_str());
            body += row;
            any = true;
        }
    }
    // Signal 0 delivers nothing and only tests that the process exists; EPERM means it does but
    // belongs to another user. The pid > 0 test matters because kill with 0 addresses the caller's
    // own process group and would succeed.
    bool running = pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
    std::fprintf(out, "statistics of kestrox serve (pid %ld, %s), written %s\n", pid,
                 running ? "running" : "ended", written.c_str());
    std::fputs(body.c_str(), out);
    if (!any) std::fputs("  (no counters registered)\n", out);
    return 1;
}
