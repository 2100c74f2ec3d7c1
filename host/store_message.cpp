// Message handles: a buffered reader over one stored message file. Offsets are byte offsets in the file;
// line reads drop the CR of a CR LF pair so that a line's length plus one equals its octets on the wire.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "host/root.h"
#include "host/store_internal.h"
#include "host/store_slots.h"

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
    bool open(const std::string& path, int mode) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return false;
        off_t end = ::lseek(fd_, 0, SEEK_END);
        if (end < 0) return false;
        size_ = end;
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
    int gets(char* out, size_t size) {
        if (size < 2) return 0;
        size_t n = 0;
        while (n < size - 1) {
            int c = get();
            if (c == EOF_BYTE) break;
            if (c == '\r' && peek_next() == '\n') continue;
            out[n++] = static_cast<char>(c);
            if (c == '\n') break;
        }
        out[n] = '\0';
        return static_cast<int>(n);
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

std::mutex g_handles_mutex;
std::map<MessageHandle, std::unique_ptr<Reader>> g_handles;  // guarded by g_handles_mutex
MessageHandle g_next_handle = 1;                             // guarded by g_handles_mutex

// A handle is used by one session thread at a time; the table lookup is what needs the lock.
Reader* reader_of(MessageHandle handle) {
    std::lock_guard<std::mutex> guard(g_handles_mutex);
    auto it = g_handles.find(handle);
    return it == g_handles.end() ? nullptr : it->second.get();
}

}  // namespace

MessageHandle host_msg_open(Message* message, int mode) {
    host_fault_check(HOST_SLOT_MSG_OPEN);
    StoreMessage* m = static_cast<StoreMessage*>(message);
    if (m == nullptr || m->magic != STORE_MESSAGE_MAGIC) return 0;
    if (mode != MSG_OPEN_TEXT && mode != MSG_OPEN_HEADER && mode != MSG_OPEN_RAW) return 0;
    std::string path;
    {
        std::lock_guard<std::recursive_mutex> guard(m->store->mutex);
        if (m->folder == nullptr) return 0;
        path = m->folder->dir + "/" + m->file_name;
    }
    auto reader = std::make_unique<Reader>();
    if (!reader->open(path, mode)) return -1;
    std::lock_guard<std::mutex> guard(g_handles_mutex);
    MessageHandle h = g_next_handle;
    while (g_handles.count(h) != 0 || h <= 0) h = h >= INT32_MAX - 1 ? 1 : h + 1;
    g_next_handle = h >= INT32_MAX - 1 ? 1 : h + 1;
    g_handles[h] = std::move(reader);
    return h;
}

int host_msg_close(MessageHandle handle) {
    host_fault_check(HOST_SLOT_MSG_CLOSE);
    std::unique_ptr<Reader> reader;
    {
        std::lock_guard<std::mutex> guard(g_handles_mutex);
        auto it = g_handles.find(handle);
        if (it == g_handles.end()) return 0;
        reader = std::move(it->second);
        g_handles.erase(it);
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
