// Message handles: a buffered reader over one stored message file. Offsets are byte offsets in the file;
// line reads drop the CR of a CR LF pair so that a line's length plus one equals its octets on the wire.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "host/root.h"
#include "host/store_internal.h"
#include "host/store_slots.h"
#include "tcp/tcp.h"

namespace {

constexpr size_t READER_BUFFER = 65536;
// A header line longer than this is cut (the rest is read and dropped).
constexpr size_t HEADER_LINE_MAX = 1 << 20;
constexpr int EOF_BYTE = -1;

class Reader {
public:
    ~Reader() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Opens `name` in the directory `dir_fd`. A message is a regular file: a link put in its place is never
    // followed, nor a FIFO waited on.
    bool open(int dir_fd, const char* name, int mode) {
        fd_ = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd_ < 0) return false;
        struct stat st;
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
        size_ = st.st_size;
        limit_ = size_;
        if (mode == MSG_OPEN_HEADER) limit_ = header_end();
        pos_ = 0;
        return true;
    }
    int peek() {
        if (pos_ >= limit_) return EOF_BYTE;
        if (pos_ < buf_start_ || pos_ >= buf_start_ + static_cast<int64_t>(buf_len_)) {
            if (!fill()) return EOF_BYTE;
        }
        return static_cast<unsigned char>(buf_[pos_ - buf_start_]);
    }
    int get() {
        if (pushed_ >= 0) {
            int c = pushed_;
            pushed_ = -1;
            return c;
        }
        int c = peek();
        if (c != EOF_BYTE) ++pos_;
        return c;
    }
    void unget(int c) { pushed_ = c & 0xFF; }
    int64_t tell() const { return pushed_ >= 0 && pos_ > 0 ? pos_ - 1 : pos_; }
    void seek(int64_t offset) {
        pushed_ = -1;
        header_done_ = false;
        pos_ = offset < 0 ? 0 : (offset > limit_ ? limit_ : offset);
    }
    // One line with its LF, the CR before the LF dropped, at most size - 1 bytes.
    // Copies whole runs out of the buffer; only a pushed-back byte and a CR at the edge of a run (its LF may
    // be in the next fill, or past the room left) go byte by byte.
    int gets(char* out, size_t size) {
        if (size < 2) return 0;
        const size_t room = size - 1;
        size_t n = 0;
        if (pushed_ >= 0) {
            int c = get();
            if (c != '\r' || peek() != '\n') {
                out[n++] = static_cast<char>(c);
                if (c == '\n') {
                    out[n] = '\0';
                    return static_cast<int>(n);
                }
            }
        }
        while (n < room) {
            if (peek() == EOF_BYTE) break;  // also loads the buffer around pos_
            const char* p = buf_ + (pos_ - buf_start_);
            int64_t end = buf_start_ + static_cast<int64_t>(buf_len_);
            if (end > limit_) end = limit_;
            size_t take = static_cast<size_t>(end - pos_);
            if (take > room - n) take = room - n;
            const char* lf = static_cast<const char*>(std::memchr(p, '\n', take));
            if (lf != nullptr) {
                size_t before = static_cast<size_t>(lf - p);
                size_t copy = before > 0 && p[before - 1] == '\r' ? before - 1 : before;
                std::memcpy(out + n, p, copy);
                n += copy;
                out[n++] = '\n';
                pos_ += static_cast<int64_t>(before + 1);
                break;
            }
            size_t copy = p[take - 1] == '\r' ? take - 1 : take;
            std::memcpy(out + n, p, copy);
            n += copy;
            pos_ += static_cast<int64_t>(copy);
            if (copy < take) {
                ++pos_;  // the CR; kept unless an LF follows
                if (peek() != '\n') out[n++] = '\r';
            }
        }
        out[n] = '\0';
        return static_cast<int>(n);
    }
    // Up to `size` stored bytes from the position, as they are. A read that the buffer does not hold goes
    // straight from the file into `out` (one copy), so large reads never pass through the buffer.
    int64_t read(char* out, size_t size) {
        size_t n = 0;
        if (pushed_ >= 0 && size > 0) {
            out[n++] = static_cast<char>(get());
        }
        while (n < size && pos_ < limit_) {
            const size_t want =
                static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(size - n), limit_ - pos_));
            if (pos_ >= buf_start_ && pos_ < buf_start_ + static_cast<int64_t>(buf_len_)) {
                const size_t have = static_cast<size_t>(buf_start_ + static_cast<int64_t>(buf_len_) - pos_);
                const size_t take = want < have ? want : have;
                std::memcpy(out + n, buf_ + (pos_ - buf_start_), take);
                n += take;
                pos_ += static_cast<int64_t>(take);
                continue;
            }
            ssize_t got = ::pread(fd_, out + n, want, static_cast<off_t>(pos_));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return n > 0 ? static_cast<int64_t>(n) : -1;
            if (got == 0) break;  // the file is shorter than when it was opened
            n += static_cast<size_t>(got);
            pos_ += got;
        }
        return static_cast<int64_t>(n);
    }
    // `count` bytes from `offset` to the connection straight from the file (tcp_write_file's results); a
    // range past the readable end sends what there is and gives -2.
    int send(int64_t offset, uint64_t count, TcpConnection connection) const {
        if (offset < 0 || offset > limit_) return -2;
        const uint64_t room = static_cast<uint64_t>(limit_ - offset);
        const int r = tcp_write_file(connection, fd_, offset, count < room ? count : room);
        return r == 1 && count > room ? -2 : r;
    }
    // One unfolded header line without its line end; false at the empty line or the end.
    bool header_line(std::string* out) {
        out->clear();
        if (header_done_) return false;
        bool any = false;
        for (;;) {
            int c = get();
            if (c == EOF_BYTE) break;
            any = true;
            if (c == '\r' && peek_next() == '\n') continue;
            if (c == '\n') {
                if (out->empty()) {
                    header_done_ = true;
                    return false;
                }
                int next = peek_next();
                if (next == ' ' || next == '\t') continue;
                return true;
            }
            if (out->size() < HEADER_LINE_MAX) out->push_back(static_cast<char>(c));
        }
        if (!any || out->empty()) {
            header_done_ = true;
            return false;
        }
        return true;
    }

private:
    int peek_next() {
        if (pushed_ >= 0) return pushed_;
        return peek();
    }
    bool fill() {
        buf_start_ = pos_;
        buf_len_ = 0;
        for (;;) {
            ssize_t n = ::pread(fd_, buf_, READER_BUFFER, static_cast<off_t>(buf_start_));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            buf_len_ = static_cast<size_t>(n);
            return true;
        }
    }
    // Offset after the empty line that ends the header (the file's end when there is none).
    int64_t header_end() {
        int prev = -1;
        int64_t p = 0;
        while (p < size_) {
            pos_ = p;
            int c = peek();
            if (c == EOF_BYTE) break;
            ++p;
            if (c == '\r') continue;
            if (c == '\n' && prev == '\n') return p;
            prev = c;
        }
        return size_;
    }

    int fd_ = -1;
    int64_t size_ = 0;
    int64_t limit_ = 0;
    int64_t pos_ = 0;
    int pushed_ = -1;
    bool header_done_ = false;
    char buf_[READER_BUFFER];
    int64_t buf_start_ = 0;
    size_t buf_len_ = 0;
};

// The open handles, spread over shards by number so that sessions reading different messages rarely wait
// on one another; every line read looks its handle up. Numbers come from an atomic counter: opening a message
// takes no lock that all sessions share.
constexpr size_t HANDLE_SHARDS = 64;
struct alignas(64) HandleShard {
    std::mutex mutex;
    std::map<MessageHandle, std::unique_ptr<Reader>> readers;  // guarded by mutex
    // Handles removed from this shard so far (changed under mutex): a thread's remembered lookup of a
    // handle here holds only while the count is the one it saw.
    std::atomic<uint64_t> closes{0};
};
HandleShard g_shards[HANDLE_SHARDS];
std::atomic<uint32_t> g_next_handle{1};  // the next number to try; handles are 1 .. INT32_MAX - 1

// The next candidate handle number (1 .. INT32_MAX - 1, wrapping).
MessageHandle next_handle_number() {
    for (;;) {
        uint32_t n = g_next_handle.fetch_add(1, std::memory_order_relaxed);
        MessageHandle h = static_cast<MessageHandle>(n % static_cast<uint32_t>(INT32_MAX - 1));
        if (h > 0) return h;
    }
}

HandleShard& shard_of(MessageHandle handle) {
    return g_shards[static_cast<uint32_t>(handle) % HANDLE_SHARDS];
}

// The calling thread's last lookup. A reader reads a message line by line through one handle, so nearly
// every call finds its handle here and takes no lock.
struct LastLookup {
    MessageHandle handle = 0;
    Reader* reader = nullptr;
    uint64_t closes = 0;
};
thread_local LastLookup t_last;

// A handle is used by one session thread at a time; the table lookup is what needs the lock.
Reader* reader_of(MessageHandle handle) {
    HandleShard& shard = shard_of(handle);
    if (handle > 0 && t_last.handle == handle &&
        t_last.closes == shard.closes.load(std::memory_order_acquire))
        return t_last.reader;
    std::lock_guard<std::mutex> guard(shard.mutex);
    auto it = shard.readers.find(handle);
    if (it == shard.readers.end()) return nullptr;
    t_last = LastLookup{handle, it->second.get(), shard.closes.load(std::memory_order_relaxed)};
    return t_last.reader;
}

}  // namespace

MessageHandle host_msg_open(Message* message, int mode) {
    host_fault_check(HOST_SLOT_MSG_OPEN);
    StoreMessage* m = static_cast<StoreMessage*>(message);
    if (m == nullptr || m->magic != STORE_MESSAGE_MAGIC) return 0;
    if (mode != MSG_OPEN_TEXT && mode != MSG_OPEN_HEADER && mode != MSG_OPEN_RAW) return 0;
    int dir_fd;
    char name[sizeof m->file_name];
    {
        std::lock_guard<std::recursive_mutex> guard(m->store->mutex);
        StoreFolder* f = m->folder;
        if (f == nullptr) return 0;
        // The directory stays open until the store is freed, which no open can outlive.
        if (f->dir_fd < 0) f->dir_fd = ::open(f->dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir_fd = f->dir_fd;
        std::memcpy(name, m->file_name, sizeof name);
        name[sizeof name - 1] = '\0';
    }
    if (dir_fd < 0) return -1;
    std::unique_ptr<Reader> reader(new Reader);  // default-initialised: its buffer is not zero-filled
    if (!reader->open(dir_fd, name, mode)) return -1;
    for (;;) {
        MessageHandle h = next_handle_number();
        HandleShard& shard = shard_of(h);
        std::lock_guard<std::mutex> guard(shard.mutex);
        // A number still in use (after a wrap) is passed over.
        if (shard.readers.try_emplace(h, std::move(reader)).second) return h;
    }
}

int host_msg_close(MessageHandle handle) {
    host_fault_check(HOST_SLOT_MSG_CLOSE);
    std::unique_ptr<Reader> reader;
    {
        HandleShard& shard = shard_of(handle);
        std::lock_guard<std::mutex> guard(shard.mutex);
        auto it = shard.readers.find(handle);
        if (it == shard.readers.end()) return 0;
        reader = std::move(it->second);
        shard.readers.erase(it);
        shard.closes.fetch_add(1, std::memory_order_release);
    }
    return 1;
}

int host_msg_gets(char* buffer, size_t size, MessageHandle handle) {
    host_fault_check(HOST_SLOT_MSG_GETS);
    Reader* r = reader_of(handle);
    if (buffer == nullptr || size == 0) return 0;
    buffer[0] = '\0';
    if (r == nullptr) return 0;
    return r->gets(buffer, size);
}

uint16_t host_msg_getc(MessageHandle handle) {
    host_fault_check(HOST_SLOT_MSG_GETC);
    Reader* r = reader_of(handle);
    if (r == nullptr) return 0xFFFF;
    int c = r->get();
    return c == EOF_BYTE ? 0xFFFF : static_cast<uint16_t>(c);
}

int host_msg_ungetc(uint16_t byte, MessageHandle handle) {
    host_fault_check(HOST_SLOT_MSG_UNGETC);
    Reader* r = reader_of(handle);
    if (r == nullptr || byte > 0xFF) return 0;
    r->unget(byte);
    return 1;
}

int64_t host_msg_read(MessageHandle handle, char* buffer, size_t size) {
    host_fault_check(HOST_SLOT_MSG_READ);
    Reader* r = reader_of(handle);
    if (r == nullptr || (buffer == nullptr && size != 0)) return -1;
    return r->read(buffer, size);
}

int host_msg_send(MessageHandle handle, int64_t offset, uint64_t count, TcpConnection connection) {
    host_fault_check(HOST_SLOT_MSG_SEND);
    Reader* r = reader_of(handle);
    if (r == nullptr || connection == nullptr) return 0;
    return r->send(offset, count, connection);
}

int64_t host_msg_tell(MessageHandle handle) {
    host_fault_check(HOST_SLOT_MSG_TELL);
    Reader* r = reader_of(handle);
    return r == nullptr ? -1 : r->tell();
}

int host_msg_seek(MessageHandle handle, int64_t offset) {
    host_fault_check(HOST_SLOT_MSG_SEEK);
    Reader* r = reader_of(handle);
    if (r == nullptr) return 0;
    r->seek(offset);
    return 1;
}

int host_msg_header_line(MessageHandle handle, char* buffer, size_t size) {
    host_fault_check(HOST_SLOT_MSG_HEADER_LINE);
    Reader* r = reader_of(handle);
    if (buffer == nullptr || size == 0) return 0;
    buffer[0] = '\0';
    if (r == nullptr) return 0;
    std::string line;
    if (!r->header_line(&line)) return 0;
    size_t n = line.size() < size - 1 ? line.size() : size - 1;
    std::memcpy(buffer, line.data(), n);
    buffer[n] = '\0';
    return 1;
}
