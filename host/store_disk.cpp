// The store's files: user and folder directories, the folder index, message file names, spooling a message
// in with CR LF line ends, and dates.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/decimal.h"
#include "core/dt.h"
#include "host/fileio.h"
#include "host/leftovers.h"
#include "host/root.h"
#include "host/store_internal.h"
#include "host/users.h"

namespace {

constexpr size_t INDEX_FILE_MAX = size_t(256) << 20;
constexpr const char* INDEX_HEADER = "# kestrox folder index 1\n";
// A whole index's second line: "# stamp " and 16 hex digits, a random number new with each whole write and
// with a new file, so that a snapshot of the folder's list can tell the file it was made from.
constexpr const char* INDEX_STAMP_TAG = "# stamp ";

bool valid_message_name(const char* s) {
    for (int i = 0; i < 8; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return std::strcmp(s + 8, ".MSG") == 0;
}

// CRC-32 (IEEE 802.3, reflected) of an appended record's text: a torn or damaged line fails it.
constexpr std::array<uint32_t, 256> make_crc_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}
constexpr std::array<uint32_t, 256> CRC_TABLE = make_crc_table();

uint32_t record_crc(const char* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) c = CRC_TABLE[(c ^ static_cast<unsigned char>(p[i])) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// The fields of one record: "file flags colour time zone size". False when the text is none.
bool parse_record(const char* text, StoreRecord* out) {
    char file[HOST_FILE_NAME_SIZE];
    unsigned flags = 0, colour = 0, size = 0;
    long long t = 0;
    int zone = 0;
    if (std::sscanf(text, "%37s %x %u %lld %d %u", file, &flags, &colour, &t, &zone, &size) != 6)
        return false;
    if (!valid_message_name(file) || colour > 0xFFFF || zone < -48 || zone > 48) return false;
    out->file = file;
    out->flags = flags;
    out->colour = static_cast<uint16_t>(colour);
    out->time = t;
    out->zone = zone;
    out->size = size;
    return true;
}

// Writes the fields of one record into line (size bytes, no line end). Returns the length, or 0 when it does
// not fit.
size_t format_record(const StoreRecord& rec, char* line, size_t size) {
    int n = std::snprintf(line, size, "%s %08" PRIx32 " %u %lld %d %" PRIu32, rec.file.c_str(), rec.flags,
                          unsigned(rec.colour), static_cast<long long>(rec.time), rec.zone, rec.size);
    return n > 0 && static_cast<size_t>(n) < size ? static_cast<size_t>(n) : 0;
}

// Reads an unsigned decimal of at most `max` at *p (advanced past it). False without digits or above max.
bool take_decimal(const char** p, const char* end, uint64_t max, uint64_t* out) {
    uint64_t v = 0;
    const int digits = dec_read_n(*p, static_cast<size_t>(end - *p), max, DEC_REFUSE, &v);
    if (digits < 1) return false;
    *p += digits;
    *out = v;
    return true;
}

// Reads up to `digits` lower-case hex digits at *p (advanced past them). False without any.
bool take_hex(const char** p, const char* end, int digits, uint32_t* out) {
    const char* q = *p;
    uint32_t v = 0;
    for (; q < end && q - *p < digits; ++q) {
        const char c = *q;
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) break;
        v = v << 4 | static_cast<uint32_t>(d);
    }
    if (q == *p) return false;
    *p = q;
    *out = v;
    return true;
}

bool take_blank(const char** p, const char* end) {
    if (*p == end || **p != ' ') return false;
    ++*p;
    return true;
}

// An appended line (n bytes, without its line end): "+ ", the record as format_record writes it, a blank and
// its CRC in 8 hex digits. Parsed strictly: only this writer makes such lines. False when torn or damaged.
bool parse_appended(const char* line, size_t n, StoreRecord* out) {
    if (n > 0 && line[n - 1] == '\r') --n;
    if (n < 2 + 12 + 9 || line[1] != ' ' || line[n - 9] != ' ') return false;
    const char* p = line + n - 8;
    uint32_t crc = 0;
    if (!take_hex(&p, line + n, 8, &crc) || p != line + n) return false;
    const char* rec = line + 2;
    const char* end = line + n - 9;
    if (record_crc(rec, static_cast<size_t>(end - rec)) != crc) return false;
    char file[13];
    std::memcpy(file, rec, 12);
    file[12] = '\0';
    if (!valid_message_name(file)) return false;
    p = rec + 12;
    uint32_t flags = 0;
    uint64_t colour = 0, t = 0, zone = 0, size = 0;
    bool t_negative = false, zone_negative = false;
    if (!take_blank(&p, end) || !take_hex(&p, end, 8, &flags) || !take_blank(&p, end) ||
        !take_decimal(&p, end, 0xFFFF, &colour) || !take_blank(&p, end))
        return false;
    if (p < end && *p == '-') {
        t_negative = true;
        ++p;
    }
    // Every time the writer formats reads back, the earliest one (INT64_MIN) included.
    if (!take_decimal(&p, end, uint64_t(INT64_MAX) + (t_negative ? 1 : 0), &t) || !take_blank(&p, end))
        return false;
    if (p < end && *p == '-') {
        zone_negative = true;
        ++p;
    }
    if (!take_decimal(&p, end, 48, &zone) || !take_blank(&p, end) ||
        !take_decimal(&p, end, UINT32_MAX, &size) || p != end)
        return false;
    out->file = file;
    out->flags = flags;
    out->colour = static_cast<uint16_t>(colour);
    out->time = static_cast<int64_t>(t_negative ? 0 - t : t);
    out->zone = zone_negative ? -static_cast<int>(zone) : static_cast<int>(zone);
    out->size = static_cast<uint32_t>(size);
    return true;
}

// Makes the names in a directory durable (as a rename or link into it).
void sync_dir(const std::string& dir) {
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Streams bytes into a spool file: bare LF becomes CR LF; notes a MIME-Version field in the header.
class Spooler {
public:
    // With `sync` false the file is not synced on close: the caller makes it durable (store_sync_spooled)
    // before it is filed; its writeback is started at once.
    explicit Spooler(bool sync = true) : sync_(sync) {}
    bool open() {
        std::string tmp = host_root_path("tmp");
        if (!store_make_dirs(tmp)) return false;
        path_ = leftovers_temp_template("spool");
        fd_ = ::mkstemp(path_.data());
        if (fd_ < 0) return false;
        ::fchmod(fd_, 0600);
        return true;
    }
    void feed(const char* p, size_t n) {
        for (size_t i = 0; i < n && ok_; ++i) put(p[i]);
    }
    // Finishes the file. 1 done; 0 failed (the file is removed).
    int close(std::string* path_out, uint32_t* size_out, bool* mime_out) {
        if (ok_ && !flush()) ok_ = false;
        if (ok_ && sync_ && ::fsync(fd_) != 0) ok_ = false;
        if (ok_ && !sync_) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
        if (::close(fd_) != 0) ok_ = false;
        fd_ = -1;
        if (!ok_) {
            ::unlink(path_.c_str());
            return 0;
        }
        *path_out = path_;
        *size_out = static_cast<uint32_t>(size_);
        *mime_out = mime_;
        return 1;
    }
    ~Spooler() {
        if (fd_ >= 0) {
            ::close(fd_);
            ::unlink(path_.c_str());
        }
    }

private:
    void put(char c) {
        if (c == '\n' && prev_ != '\r') emit('\r');
        emit(c);
        prev_ = c;
        if (in_header_) header_byte(c);
    }
    void header_byte(char c) {
        if (c == '\r') return;
        if (c != '\n') {
            if (line_.size() < 64) line_ += c;
            return;
        }
        if (line_.empty()) {
            in_header_ = false;
            return;
        }
        size_t colon = line_.find(':');
        if (colon != std::string::npos) {
            std::string name = line_.substr(0, colon);
            while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
            if (strcasecmp(name.c_str(), "MIME-Version") == 0) mime_ = true;
        }
        line_.clear();
    }
    void emit(char c) {
        if (size_ >= STORE_MESSAGE_MAX) {
            ok_ = false;
            return;
        }
        buf_[used_++] = c;
        ++size_;
        if (used_ == sizeof buf_ && !flush()) ok_ = false;
    }
    bool flush() {
        bool good = write_all(fd_, buf_, used_);
        used_ = 0;
        return good;
    }

    std::string path_;
    int fd_ = -1;
    bool sync_ = true;
    bool ok_ = true;
    char buf_[65536];
    size_t used_ = 0;
    int64_t size_ = 0;
    char prev_ = 0;
    bool in_header_ = true;
    bool mime_ = false;
    std::string line_;
};

}  // namespace

std::string store_user_dir(const std::string& user) {
    if (!users_name_valid(user.c_str()) || host_root().empty()) return std::string();
    return host_root_path("mail/" + user);
}

std::string store_folder_dir(const std::string& user_dir, int32_t id) {
    if (id == STORE_INBOX_ID) return user_dir + "/inbox";
    char name[24];
    std::snprintf(name, sizeof name, "/f%07" PRId32, id);
    return user_dir + name;
}

int store_make_dirs(const std::string& path) {
    if (path.empty()) return 0;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 1 : 0;
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !store_make_dirs(path.substr(0, slash))) return 0;
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return 1;
    return 0;
}

int store_remove_tree(const std::string& path) {
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) return errno == ENOENT ? 1 : 0;
    int ok = 1;
    while (struct dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        std::string child = path + "/" + e->d_name;
        struct stat st;
        if (::lstat(child.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (!store_remove_tree(child)) ok = 0;
        } else if (::unlink(child.c_str()) != 0) {
            ok = 0;
        }
    }
    ::closedir(d);
    if (::rmdir(path.c_str()) != 0) ok = 0;
    return ok;
}

namespace {

// The stamp of an index text: the number on its "# stamp " line right after the header, 0 when it has none.
uint64_t text_stamp(const char* p, size_t n) {
    const size_t header = std::strlen(INDEX_HEADER);
    const size_t tag = std::strlen(INDEX_STAMP_TAG);
    if (n < header + tag + 17 || std::memcmp(p, INDEX_HEADER, header) != 0 ||
        std::memcmp(p + header, INDEX_STAMP_TAG, tag) != 0 || p[header + tag + 16] != '\n')
        return 0;
    const char* q = p + header + tag;
    uint32_t high = 0, low = 0;
    const char* mid = q + 8;
    if (!take_hex(&q, mid, 8, &high) || q != mid) return 0;
    const char* end = mid + 8;
    if (!take_hex(&q, end, 8, &low) || q != end) return 0;
    return uint64_t(high) << 32 | low;
}

// The records of the index lines in p[0, n); bad and torn lines are skipped.
void parse_lines(const char* p, size_t n, std::vector<StoreRecord>* out) {
    size_t pos = 0;
    while (pos < n) {
        const char* nl = static_cast<const char*>(std::memchr(p + pos, '\n', n - pos));
        const size_t end = nl != nullptr ? static_cast<size_t>(nl - p) : n;
        const char* line = p + pos;
        const size_t length = end - pos;
        pos = end + 1;
        if (length == 0 || line[0] == '#') continue;
        StoreRecord rec;
        if (line[0] == '+') {
            // An appended record counts only whole, as its CRC tells: a torn one is skipped.
            if (!parse_appended(line, length, &rec)) continue;
        } else if (!parse_record(std::string(line, length).c_str(), &rec)) {
            continue;
        }
        out->push_back(std::move(rec));
    }
}

}  // namespace

void store_records_settle(std::vector<StoreRecord>* records) {
    // Of two records of one file the later one holds: an appended record is newer than a plain one.
    std::stable_sort(records->begin(), records->end(),
                     [](const StoreRecord& a, const StoreRecord& b) { return a.file < b.file; });
    size_t kept = 0;
    for (size_t i = 0; i < records->size(); ++i) {
        if (i + 1 < records->size() && (*records)[i + 1].file == (*records)[i].file) continue;
        if (kept != i) (*records)[kept] = std::move((*records)[i]);
        ++kept;
    }
    records->resize(kept);
}

int store_index_read(const std::string& dir, std::vector<StoreRecord>* out, struct stat* st_out,
                     uint64_t* stamp_out) {
    out->clear();
    if (stamp_out != nullptr) *stamp_out = 0;
    std::string path = dir + "/" + STORE_INDEX_NAME;
    std::string text;
    int r = fileio_read_all(path.c_str(), INDEX_FILE_MAX, &text);
    if (r < 0) return 0;
    if (st_out != nullptr) {
        if (r == 0 || ::stat(path.c_str(), st_out) != 0) std::memset(st_out, 0, sizeof *st_out);
    }
    if (stamp_out != nullptr) *stamp_out = text_stamp(text.data(), text.size());
    parse_lines(text.data(), text.size(), out);
    store_records_settle(out);
    return 1;
}

int store_index_read_tail(const std::string& dir, off_t from, uint64_t* stamp_out, bool* continues_out,
                          std::vector<StoreRecord>* out, struct stat* st_out) {
    out->clear();
    *stamp_out = 0;
    *continues_out = false;
    std::memset(st_out, 0, sizeof *st_out);
    const std::string path = dir + "/" + STORE_INDEX_NAME;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? 1 : 0;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > INDEX_FILE_MAX) {
        ::close(fd);
        return 0;
    }
    *st_out = st;
    char head[64];
    const ssize_t h = ::pread(fd, head, sizeof head, 0);
    if (h > 0) *stamp_out = text_stamp(head, static_cast<size_t>(h));
    // The bytes past `from` continue the covered part only when it ended with a whole line.
    if (from <= 0 || st.st_size < from) {
        ::close(fd);
        return 1;
    }
    std::string text(static_cast<size_t>(st.st_size - from + 1), '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n =
            ::pread(fd, text.data() + got, text.size() - got, from - 1 + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (got != text.size()) return 0;
    if (text[0] != '\n') return 1;
    *continues_out = true;
    parse_lines(text.data() + 1, text.size() - 1, out);
    return 1;
}

namespace {

// A fresh stamp: random, never 0.
uint64_t new_stamp() {
    uint64_t v = 0;
    if (::getrandom(&v, sizeof v, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof v)) {
        static std::atomic<uint64_t> counter{0};
        timespec ts{};
        ::clock_gettime(CLOCK_REALTIME, &ts);
        v = (uint64_t(ts.tv_sec) << 30 ^ uint64_t(ts.tv_nsec)) * 0x9E3779B97F4A7C15u ^
            (uint64_t(::getpid()) << 40) ^ counter.fetch_add(1);
    }
    return v != 0 ? v : 1;
}

// The header and stamp lines of a new index text; the stamp into *stamp_out.
std::string index_head(uint64_t* stamp_out) {
    const uint64_t stamp = new_stamp();
    char line[40];
    std::snprintf(line, sizeof line, "%s%016" PRIx64 "\n", INDEX_STAMP_TAG, stamp);
    if (stamp_out != nullptr) *stamp_out = stamp;
    return std::string(INDEX_HEADER) + line;
}

// The text of a whole index of `records` (plain lines).
std::string index_text(const std::vector<StoreRecord>& records, uint64_t* stamp_out) {
    std::string text = index_head(stamp_out);
    text.reserve(text.size() + records.size() * 48);
    char line[128];
    for (const StoreRecord& rec : records) {
        size_t n = format_record(rec, line, sizeof line);
        if (n == 0) continue;
        text.append(line, n);
        text += '\n';
    }
    return text;
}

}  // namespace

int store_index_prepare(const std::string& dir, const std::vector<StoreRecord>& records,
                        std::string* temp_out, uint64_t* stamp_out) {
    const std::string text = index_text(records, stamp_out);
    std::string temp = dir + "/" + STORE_INDEX_NAME + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) return 0;
    bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, text.data(), text.size()) && ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        ::unlink(temp.c_str());
        return 0;
    }
    *temp_out = temp;
    return 1;
}

int store_index_commit(const std::string& dir, const std::string& temp, struct stat* st_out) {
    const std::string path = dir + "/" + STORE_INDEX_NAME;
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return 0;
    }
    if (st_out != nullptr && ::stat(path.c_str(), st_out) != 0) std::memset(st_out, 0, sizeof *st_out);
    return 1;
}

void store_sync_dir(const std::string& dir) {
    sync_dir(dir);
}

int store_index_write(const std::string& dir, const std::vector<StoreRecord>& records, struct stat* st_out,
                      uint64_t* stamp_out) {
    const std::string text = index_text(records, stamp_out);
    std::string path = dir + "/" + STORE_INDEX_NAME;
    if (!fileio_write_atomic(path.c_str(), text.data(), text.size(), 0600)) return 0;
    if (st_out != nullptr && ::stat(path.c_str(), st_out) != 0) std::memset(st_out, 0, sizeof *st_out);
    return 1;
}

int store_index_append(const std::string& dir, const std::vector<StoreRecord>& records,
                       struct stat* before_out, struct stat* after_out, bool new_files, bool sync) {
    // The messages just moved or linked into the folder are filed whatever becomes of their records (a load
    // takes in a file without one): their names are made durable first, so no durable record lacks its file.
    if (new_files && sync) sync_dir(dir);
    std::string path = dir + "/" + STORE_INDEX_NAME;
    bool created = false;
    int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        created = fd >= 0;
    }
    if (fd < 0) return 0;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return 0;
    }
    std::string text;
    if (st.st_size == 0) {
        text = index_head(nullptr);
    } else {
        // A torn line at the end gets its line end first, so that it is not joined to the new one.
        char last = 0;
        if (::pread(fd, &last, 1, st.st_size - 1) != 1) {
            ::close(fd);
            return 0;
        }
        if (last != '\n') text += '\n';
    }
    char line[128];
    char crc[16];
    for (const StoreRecord& rec : records) {
        size_t n = format_record(rec, line, sizeof line);
        if (n == 0) continue;
        std::snprintf(crc, sizeof crc, " %08" PRIx32 "\n", record_crc(line, n));
        text += "+ ";
        text.append(line, n);
        text += crc;
    }
    bool ok = static_cast<uint64_t>(st.st_size) + text.size() <= INDEX_FILE_MAX &&
              write_all(fd, text.data(), text.size()) && (!sync || ::fsync(fd) == 0);
    if (!ok) {
        // Cut back whatever part was written: the old file stays as it was.
        if (created) {
            ::unlink(path.c_str());
        } else if (::ftruncate(fd, st.st_size) == 0) {
            ::fsync(fd);
        }
        ::close(fd);
        return 0;
    }
    if (after_out != nullptr && ::fstat(fd, after_out) != 0) std::memset(after_out, 0, sizeof *after_out);
    ::close(fd);
    if (created && sync) sync_dir(dir);  // the new index's own name
    if (before_out != nullptr) {
        if (created)
            std::memset(before_out, 0, sizeof *before_out);
        else
            *before_out = st;
    }
    return 1;
}

int store_index_sync(const std::string& dir) {
    sync_dir(dir);
    const int fd = ::open((dir + "/" + STORE_INDEX_NAME).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced ? 1 : 0;
}

std::string store_lock_path(const std::string& dir) {
    return dir + "/" + STORE_LOCK_NAME;
}

int store_name_allocate(const std::string& dir, char* name_out, size_t name_size) {
    std::string path = dir + "/" + STORE_SEQ_NAME;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    char buf[32] = {0};
    ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    unsigned long next = n > 0 ? std::strtoul(buf, nullptr, 10) : 0;
    if (next < 1) next = 1;
    for (;; ++next) {
        if (next > 99999999UL) {
            ::close(fd);
            return 0;
        }
        std::snprintf(name_out, name_size, "%08lu.MSG", next);
        struct stat st;
        if (::stat((dir + "/" + name_out).c_str(), &st) != 0) break;
    }
    int len = std::snprintf(buf, sizeof buf, "%lu\n", next + 1);
    bool ok = ::pwrite(fd, buf, static_cast<size_t>(len), 0) == len && ::ftruncate(fd, len) == 0;
    ::close(fd);
    return ok ? 1 : 0;
}

void store_name_sync(const std::string& dir, unsigned long* synced) {
    int fd = ::open((dir + "/" + STORE_SEQ_NAME).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buf[32] = {0};
    ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    const unsigned long value = n > 0 ? std::strtoul(buf, nullptr, 10) : 0;
    // Only this file's in-place writes change it: the same value read again is the value made durable.
    if (value == 0 || value != *synced) *synced = ::fsync(fd) == 0 ? value : 0;
    ::close(fd);
}

int store_spool(const char* in, size_t size, std::string* path_out, uint32_t* size_out, bool* mime_out,
                bool sync) {
    Spooler sp(sync);
    if (!sp.open()) return 0;
    sp.feed(in, size);
    return sp.close(path_out, size_out, mime_out);
}

int store_spool_fd(int fd, std::string* path_out, uint32_t* size_out, bool* mime_out, bool sync) {
    Spooler sp(sync);
    if (!sp.open()) return 0;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return 0;
        if (n == 0) break;
        sp.feed(buf, static_cast<size_t>(n));
    }
    return sp.close(path_out, size_out, mime_out);
}

size_t store_sync_spooled(std::vector<StoreSpooled>* items) {
    size_t synced = 0;
    int fs = -1;
    if (!items->empty()) fs = ::open(host_root_path("tmp").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // One sync of the file system the spool lies in covers every file of the batch; where that fails, each
    // file is synced on its own.
    const bool whole = fs >= 0 && ::syncfs(fs) == 0;
    if (fs >= 0) ::close(fs);
    for (StoreSpooled& item : *items) {
        if (item.path.empty()) continue;
        bool ok = whole;
        if (!ok) {
            const int fd = ::open(item.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            ok = fd >= 0 && ::fsync(fd) == 0;
            if (fd >= 0) ::close(fd);
        }
        if (ok) {
            ++synced;
        } else {
            ::unlink(item.path.c_str());
            item.path.clear();
        }
    }
    return synced;
}

int store_local_zone(int64_t t) {
    time_t tt = static_cast<time_t>(t);
    struct tm tm;
    if (::localtime_r(&tt, &tm) == nullptr) return 0;
    return static_cast<int>(-tm.tm_gmtoff / 1800);
}

void store_host_date(int64_t t, int zone, HostDate* out) {
    std::memset(out, 0, sizeof *out);
    // The days of the proleptic Gregorian calendar by arithmetic (as gmtime_r counts them, without its
    // lock), for every time whose year the record can hold; gmtime_r for the rest.
    constexpr int64_t SPAN = int64_t(1) << 40;
    if (t > -SPAN && t < SPAN) {
        const int64_t local = t - int64_t(zone) * 1800;
        int64_t days = local / 86400;
        int64_t secs = local % 86400;
        if (secs < 0) {
            secs += 86400;
            days -= 1;
        }
        const int64_t z = days + 719468;
        const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
        const int64_t doe = z - era * 146097;
        const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        const int64_t mp = (5 * doy + 2) / 153;
        const int64_t day = doy - (153 * mp + 2) / 5 + 1;
        const int64_t month = mp < 10 ? mp + 3 : mp - 9;
        const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0) - 1900;
        if (year < DT_YEAR_PIVOT || year > 255) return;
        out->year = static_cast<uint8_t>(year);
        out->month = static_cast<uint8_t>(month);
        out->day = static_cast<uint8_t>(day);
        out->hour = static_cast<uint8_t>(secs / 3600);
        out->minute = static_cast<uint8_t>(secs / 60 % 60);
        out->second = static_cast<uint8_t>(secs % 60);
        out->weekday = static_cast<uint8_t>(((days % 7) + 11) % 7);
        return;
    }
    time_t local = static_cast<time_t>(t - int64_t(zone) * 1800);
    struct tm tm;
    // The module reads a year byte below 80 as 2000 onward: a date before 1980 has no byte of its own, and
    // is left for the module to show as a date it cannot read rather than a century later.
    if (::gmtime_r(&local, &tm) == nullptr || tm.tm_year < DT_YEAR_PIVOT || tm.tm_year > 255) return;
    out->year = static_cast<uint8_t>(tm.tm_year);
    out->month = static_cast<uint8_t>(tm.tm_mon + 1);
    out->day = static_cast<uint8_t>(tm.tm_mday);
    out->hour = static_cast<uint8_t>(tm.tm_hour);
    out->minute = static_cast<uint8_t>(tm.tm_min);
    out->second = static_cast<uint8_t>(tm.tm_sec);
    out->weekday = static_cast<uint8_t>(tm.tm_wday);
}

int store_place(const std::string& dir, const std::string& spool, char* name_out, size_t name_size) {
    if (!store_name_allocate(dir, name_out, name_size)) return 0;
    return ::rename(spool.c_str(), (dir + "/" + name_out).c_str()) == 0 ? 1 : 0;
}

int store_file_in(const std::string& dir, std::vector<StoreSpooled>* items) {
    int filed = 0;
    if (store_make_dirs(dir)) {
        FileLock lock;
        if (lock.lock(store_lock_path(dir).c_str())) {
            std::vector<StoreRecord> added;
            for (StoreSpooled& item : *items) {
                if (item.path.empty()) continue;  // not spooled durably: already removed
                char name[HOST_FILE_NAME_SIZE];
                if (!store_place(dir, item.path, name, sizeof name)) break;
                item.path.clear();
                item.record.file = name;
                added.push_back(item.record);
            }
            // Should the index append fail, the files are in place all the same: the next load of the folder
            // takes them in (dated by their files, without flags).
            if (!added.empty()) store_index_append(dir, added, nullptr, nullptr);
            filed = static_cast<int>(added.size());
        }
    }
    for (StoreSpooled& item : *items)
        if (!item.path.empty()) ::unlink(item.path.c_str());
    return filed;
}

bool store_file_is_mime(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    char buf[65536];
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n <= 0) return false;
    std::string line;
    for (ssize_t i = 0; i < n; ++i) {
        char c = buf[i];
        if (c == '\r') continue;
        if (c != '\n') {
            if (line.size() < 64) line += c;
            continue;
        }
        if (line.empty()) break;
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
            if (strcasecmp(name.c_str(), "MIME-Version") == 0) return true;
        }
        line.clear();
    }
    return false;
}

int store_spool_stream(FILE* in, std::string* path_out, uint32_t* size_out, bool* mime_out) {
    Spooler sp;
    if (!sp.open()) return 0;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) sp.feed(buf, n);
    if (std::ferror(in)) return 0;
    return sp.close(path_out, size_out, mime_out);
}
