// Snapshots of loaded folder lists: the records a load found, in a binary file beside the index, bound to the
// index by its stamp and the number of its bytes they cover, and to the directory by its stamp. A snapshot is
// a cache: a missing, damaged or stale one only costs the load it would have saved.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/fileio.h"
#include "host/logs.h"
#include "host/store_internal.h"

namespace {

// "KXSNAP" and the format's version; a file of another version is not read.
constexpr char SNAPSHOT_MAGIC[8] = {'K', 'X', 'S', 'N', 'A', 'P', '0', '1'};
// Largest snapshot read: far above what an index of INDEX_FILE_MAX bytes gives.
constexpr size_t SNAPSHOT_FILE_MAX = size_t(256) << 20;

// Layout (host byte order; the file never leaves this machine's store): the header, `count` records, then a
// checksum of all bytes before it.
struct SnapshotHeader {
    char magic[8];
    uint64_t index_stamp;
    uint64_t index_size;
    uint64_t name_counter;
    uint64_t dir_valid;
    uint64_t dir_device;
    uint64_t dir_inode;
    int64_t dir_mtime_s;
    int64_t dir_mtime_ns;
    int64_t dir_ctime_s;
    int64_t dir_ctime_ns;
    uint64_t count;
};
struct SnapshotRecord {
    uint32_t number;  // the file name's number: "%08u.MSG"
    uint32_t flags;
    int64_t time;
    uint32_t size;
    uint16_t colour;
    int8_t zone;
    uint8_t reserved;
};
static_assert(sizeof(SnapshotHeader) == 96 && sizeof(SnapshotRecord) == 24, "fixed layout");

// A checksum of 8-byte words (n a multiple of 8): any damaged or torn stretch changes it.
uint64_t checksum(const char* p, size_t n) {
    uint64_t h = 0x6A09E667F3BCC908u ^ n;
    for (size_t i = 0; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        h = (h ^ w) * 0x9E3779B97F4A7C15u;
        h ^= h >> 31;
    }
    return h;
}

// The number of a message file name ("%08u.MSG"); false for any other name.
bool name_number(const std::string& name, uint32_t* out) {
    if (name.size() != 12 || name.compare(8, 4, ".MSG") != 0) return false;
    uint32_t v = 0;
    for (int i = 0; i < 8; ++i) {
        const char c = name[static_cast<size_t>(i)];
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    *out = v;
    return true;
}

void number_name(uint32_t v, std::string* out) {
    char name[13] = "00000000.MSG";
    for (int i = 7; i >= 0; --i) {
        name[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    out->assign(name, 12);
}

std::string snapshot_dir(const std::string& dir) {
    return dir + "/" + STORE_SNAPSHOT_DIR;
}

}  // namespace

StoreDirStamp store_dir_stamp(const struct stat& st) {
    StoreDirStamp d;
    d.device = st.st_dev;
    d.inode = st.st_ino;
    d.mtime_s = st.st_mtim.tv_sec;
    d.mtime_ns = st.st_mtim.tv_nsec;
    d.ctime_s = st.st_ctim.tv_sec;
    d.ctime_ns = st.st_ctim.tv_nsec;
    return d;
}

bool store_dir_stamp_settled(const StoreDirStamp& stamp, const timespec& clock) {
    // A change stamps the directory with the clock of that moment: one made after `clock` gets a time at or
    // past it, so a stamp that lies before it cannot come back. Times without a fraction may be cut to the
    // second, so they must lie in an earlier second.
    auto before = [&](int64_t s, int64_t ns) {
        if (ns == 0) return s < clock.tv_sec;
        return s < clock.tv_sec || (s == clock.tv_sec && ns < clock.tv_nsec);
    };
    return before(stamp.mtime_s, stamp.mtime_ns) && before(stamp.ctime_s, stamp.ctime_ns);
}

int store_snapshot_read(const std::string& dir, StoreSnapshot* out, const char** why_out) {
    *why_out = "";
    const std::string path = snapshot_dir(dir) + "/" + STORE_SNAPSHOT_NAME;
    std::string data;
    const int r = fileio_read_all(path.c_str(), SNAPSHOT_FILE_MAX, &data);
    if (r == 0) return 0;
    if (r < 0) {
        *why_out = errno == EFBIG || errno == 0 ? "too large" : std::strerror(errno);
        return -1;
    }
    SnapshotHeader h;
    if (data.size() < sizeof h + 8) {
        *why_out = "short";
        return -1;
    }
    std::memcpy(&h, data.data(), sizeof h);
    if (std::memcmp(h.magic, SNAPSHOT_MAGIC, sizeof h.magic) != 0) {
        *why_out = "not a snapshot of this format";
        return -1;
    }
    if (h.count > (data.size() - sizeof h) / sizeof(SnapshotRecord) ||
        data.size() != sizeof h + h.count * sizeof(SnapshotRecord) + 8) {
        *why_out = "short";
        return -1;
    }
    uint64_t sum;
    std::memcpy(&sum, data.data() + data.size() - 8, 8);
    if (checksum(data.data(), data.size() - 8) != sum) {
        *why_out = "damaged (checksum)";
        return -1;
    }
    if (h.index_stamp == 0) {
        *why_out = "damaged (no index stamp)";
        return -1;
    }
    out->index_stamp = h.index_stamp;
    out->index_size = h.index_size;
    out->name_counter = h.name_counter;
    out->dir_valid = h.dir_valid == 1;
    out->dir.device = h.dir_device;
    out->dir.inode = h.dir_inode;
    out->dir.mtime_s = h.dir_mtime_s;
    out->dir.mtime_ns = h.dir_mtime_ns;
    out->dir.ctime_s = h.dir_ctime_s;
    out->dir.ctime_ns = h.dir_ctime_ns;
    out->records.clear();
    out->records.resize(h.count);
    const char* p = data.data() + sizeof h;
    uint32_t last = 0;
    for (uint64_t i = 0; i < h.count; ++i, p += sizeof(SnapshotRecord)) {
        SnapshotRecord s;
        std::memcpy(&s, p, sizeof s);
        // Written sorted and unique, and with values the index can hold: anything else is not ours.
        if ((i > 0 && s.number <= last) || s.number > 99999999u || s.zone < -48 || s.zone > 48) {
            out->records.clear();
            *why_out = "damaged (records)";
            return -1;
        }
        last = s.number;
        StoreRecord& rec = out->records[i];
        number_name(s.number, &rec.file);
        rec.flags = s.flags;
        rec.colour = s.colour;
        rec.time = s.time;
        rec.zone = s.zone;
        rec.size = s.size;
    }
    return 1;
}

int store_snapshot_write(const std::string& dir, const StoreSnapshot& snap) {
    if (snap.index_stamp == 0) return 0;
    SnapshotHeader h{};
    std::memcpy(h.magic, SNAPSHOT_MAGIC, sizeof h.magic);
    h.index_stamp = snap.index_stamp;
    h.index_size = snap.index_size;
    h.name_counter = snap.name_counter;
    h.dir_valid = snap.dir_valid ? 1 : 0;
    h.dir_device = snap.dir.device;
    h.dir_inode = snap.dir.inode;
    h.dir_mtime_s = snap.dir.mtime_s;
    h.dir_mtime_ns = snap.dir.mtime_ns;
    h.dir_ctime_s = snap.dir.ctime_s;
    h.dir_ctime_ns = snap.dir.ctime_ns;
    h.count = snap.records.size();
    std::string data(sizeof h + snap.records.size() * sizeof(SnapshotRecord) + 8, '\0');
    std::memcpy(data.data(), &h, sizeof h);
    char* p = data.data() + sizeof h;
    uint32_t last = 0;
    for (size_t i = 0; i < snap.records.size(); ++i, p += sizeof(SnapshotRecord)) {
        const StoreRecord& rec = snap.records[i];
        SnapshotRecord s{};
        if (!name_number(rec.file, &s.number) || (i > 0 && s.number <= last)) return 0;
        last = s.number;
        s.flags = rec.flags;
        s.time = rec.time;
        s.size = rec.size;
        s.colour = rec.colour;
        s.zone = static_cast<int8_t>(rec.zone);
        std::memcpy(p, &s, sizeof s);
    }
    const uint64_t sum = checksum(data.data(), data.size() - 8);
    std::memcpy(data.data() + data.size() - 8, &sum, 8);
    const std::string sub = snapshot_dir(dir);
    if (::mkdir(sub.c_str(), 0700) != 0 && errno != EEXIST) return 0;
    const std::string path = sub + "/" + STORE_SNAPSHOT_NAME;
    if (fileio_write_atomic(path.c_str(), data.data(), data.size(), 0600) == 1) return 1;
    logs_printf("store: cannot write %s: %s", path.c_str(), std::strerror(errno));
    return 0;
}

void store_snapshot_sweep(const std::string& dir) {
    const std::string sub = snapshot_dir(dir);
    DIR* d = ::opendir(sub.c_str());
    if (d == nullptr) return;
    const size_t base = std::strlen(STORE_SNAPSHOT_NAME);
    while (struct dirent* e = ::readdir(d)) {
        // fileio_write_atomic's temporary names: the file's name, '.' and six characters.
        if (std::strncmp(e->d_name, STORE_SNAPSHOT_NAME, base) != 0 || e->d_name[base] != '.' ||
            std::strlen(e->d_name) != base + 7)
            continue;
        const std::string path = sub + "/" + e->d_name;
        if (::unlink(path.c_str()) == 0) logs_printf("store: removed %s", path.c_str());
    }
    ::closedir(d);
}

uint64_t store_name_counter(const std::string& dir) {
    const int fd = ::open((dir + "/" + STORE_SEQ_NAME).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[32] = {0};
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    ::close(fd);
    return n > 0 ? std::strtoull(buf, nullptr, 10) : 0;
}
