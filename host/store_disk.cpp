// The store's files: user and folder directories, the folder index, message file names, spooling a message
// in with CR LF line ends, and dates.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/fileio.h"
#include "host/root.h"
#include "host/store_internal.h"
#include "host/users.h"

namespace {

constexpr size_t INDEX_FILE_MAX = size_t(256) << 20;
constexpr const char* INDEX_HEADER = "# kestrox folder index 1\n";

bool valid_message_name(const char* s) {
    for (int i = 0; i < 8; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return std::strcmp(s + 8, ".MSG") == 0;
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
    bool open() {
        std::string tmp = host_root_path("tmp");
        if (!store_make_dirs(tmp)) return false;
        path_ = tmp + "/spool.XXXXXX";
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
        if (ok_ && ::fsync(fd_) != 0) ok_ = false;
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

int store_index_read(const std::string& dir, std::vector<StoreRecord>* out, struct stat* st_out) {
    out->clear();
    std::string path = dir + "/" + STORE_INDEX_NAME;
    std::string text;
    int r = fileio_read_all(path.c_str(), INDEX_FILE_MAX, &text);
    if (r < 0) return 0;
    if (st_out != nullptr) {
        if (r == 0 || ::stat(path.c_str(), st_out) != 0) std::memset(st_out, 0, sizeof *st_out);
    }
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty() || line[0] == '#') continue;
        char file[HOST_FILE_NAME_SIZE];
        unsigned flags = 0, colour = 0, size = 0;
        long long t = 0;
        int zone = 0;
        if (std::sscanf(line.c_str(), "%37s %x %u %lld %d %u", file, &flags, &colour, &t, &zone, &size) != 6)
            continue;
        if (!valid_message_name(file) || colour > 0xFFFF || zone < -48 || zone > 48) continue;
        StoreRecord rec;
        rec.file = file;
        rec.flags = flags;
        rec.colour = static_cast<uint16_t>(colour);
        rec.time = t;
        rec.zone = zone;
        rec.size = size;
        out->push_back(std::move(rec));
    }
    std::sort(out->begin(), out->end(),
              [](const StoreRecord& a, const StoreRecord& b) { return a.file < b.file; });
    out->erase(std::unique(out->begin(), out->end(),
                           [](const StoreRecord& a, const StoreRecord& b) { return a.file == b.file; }),
               out->end());
    return 1;
}

int store_index_write(const std::string& dir, const std::vector<StoreRecord>& records, struct stat* st_out) {
    std::string text = INDEX_HEADER;
    char line[128];
    for (const StoreRecord& rec : records) {
        std::snprintf(line, sizeof line, "%s %08" PRIx32 " %u %lld %d %" PRIu32 "\n", rec.file.c_str(),
                      rec.flags, unsigned(rec.colour), static_cast<long long>(rec.time), rec.zone, rec.size);
        text += line;
    }
    std::string path = dir + "/" + STORE_INDEX_NAME;
    if (!fileio_write_atomic(path.c_str(), text.data(), text.size(), 0600)) return 0;
    if (st_out != nullptr && ::stat(path.c_str(), st_out) != 0) std::memset(st_out, 0, sizeof *st_out);
    return 1;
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

int store_spool(const char* in, size_t size, std::string* path_out, uint32_t* size_out, bool* mime_out) {
    Spooler sp;
    if (!sp.open()) return 0;
    sp.feed(in, size);
    return sp.close(path_out, size_out, mime_out);
}

int store_spool_fd(int fd, std::string* path_out, uint32_t* size_out, bool* mime_out) {
    Spooler sp;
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

int store_local_zone(int64_t t) {
    time_t tt = static_cast<time_t>(t);
    struct tm tm;
    if (::localtime_r(&tt, &tm) == nullptr) return 0;
    return static_cast<int>(-tm.tm_gmtoff / 1800);
}

void store_host_date(int64_t t, int zone, HostDate* out) {
    time_t local = static_cast<time_t>(t - int64_t(zone) * 1800);
    struct tm tm;
    std::memset(out, 0, sizeof *out);
    if (::gmtime_r(&local, &tm) == nullptr || tm.tm_year < 0 || tm.tm_year > 255) return;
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
        std::vector<StoreRecord> records;
        if (lock.lock(store_lock_path(dir).c_str()) && store_index_read(dir, &records, nullptr)) {
            std::vector<StoreRecord> added;
            for (StoreSpooled& item : *items) {
                char name[HOST_FILE_NAME_SIZE];
                if (!store_place(dir, item.path, name, sizeof name)) break;
                item.path.clear();
                item.record.file = name;
                added.push_back(item.record);
            }
            records.insert(records.end(), added.begin(), added.end());
            // Should the index write fail, the files are in place all the same: the next load of the folder
            // takes them in (dated by their files, without flags).
            store_index_write(dir, records, nullptr);
            filed = static_cast<int>(added.size());
        }
    }
    for (StoreSpooled& item : *items)
        if (!item.path.empty()) ::unlink(item.path.c_str());
    return filed;
}

bool store_file_is_mime(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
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
