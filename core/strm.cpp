// Streams over runtime files and named drivers, and the "MEMFILE" memory-file driver.
#include "core/strm.h"

#include <strings.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/ama.h"

namespace {

// Gives callers one set of stream calls over two back ends: a C runtime FILE when the stream's
// driver pointer is null, else a driver function that gets an operation number, its own state and
// two integer arguments. Opening picks the back end once by name and stores it in the Stream;
// later calls only branch on that pointer. Drivers come from a fixed table shared by the threads
// under one mutex, while an open stream has no lock. The memory-file driver works on a growable
// buffer and relies on position <= length < capacity, which its growing, extending and seeking
// helpers keep.
struct StrmDriverSlot {
    char name[STRM_DRIVER_NAME_MAX + 1];
    StrmDriverFn function;
};

std::mutex g_driver_mutex;
StrmDriverSlot g_drivers[STRM_DRIVER_SLOTS];  // guarded by g_driver_mutex
bool g_memfile_registered = false;            // guarded by g_driver_mutex

// The caller holds g_driver_mutex. A null function marks a free slot, so it must not be
// registered. Names are not compared: a duplicate takes a further slot and is asked after the
// earlier one.
int strm_register_locked(const char* name, StrmDriverFn function) {
    for (StrmDriverSlot& slot : g_drivers) {
        if (slot.function) continue;
        std::strncpy(slot.name, name, STRM_DRIVER_NAME_MAX);
        slot.name[STRM_DRIVER_NAME_MAX] = '\0';
        slot.function = function;
        return 1;
    }
    return 0;
}

// True for null as well, so strm_open can compare any name that fails this test without a null
// check.
bool strm_is_file_driver(const char* name) {
    return !name || strcasecmp(name, "STREAM") == 0;
}

FILE* strm_file(Stream* s) {
    return static_cast<FILE*>(s->handle);
}

// Only for streams with a driver; a file stream has a null function pointer here.
intptr_t strm_call(Stream* s, uint32_t op, intptr_t a, intptr_t b) {
    return s->driver(op, s->handle, a, b);
}

// Without the clamp a count above INTPTR_MAX would arrive negative, which the memory driver takes
// as 0 bytes.
intptr_t strm_clamp_count(size_t count) {
    return count > static_cast<size_t>(INTPTR_MAX) ? INTPTR_MAX : static_cast<intptr_t>(count);
}

// Clamps instead of cutting off high bits: a plain cast would typically turn a driver result of
// 4294967296 into 0, which callers read as failure or end of data.
int strm_to_int(intptr_t r) {
    if (r > INT_MAX) return INT_MAX;
    if (r < INT_MIN) return INT_MIN;
    return static_cast<int>(r);
}

// --- memory file ---

void strm_mem_extend(StrmMemFile* m) {
    // Called after each write. Overwriting in the middle leaves the length as it is; only a
    // position beyond it moves the end.
    if (m->position > m->length) m->length = m->position;
}

// Makes room for n bytes at the position; one byte always stays free. Returns false when the size would
// overflow or the buffer cannot grow (buffer and contents unchanged).
bool strm_mem_grow(StrmMemFile* m, size_t n) {
    if (n > UINT32_MAX) return false;
    uint64_t need = static_cast<uint64_t>(m->position) + n;
    // Strictly less keeps the free byte. At position 1000, 23 more bytes need 1023 and fit in
    // 1024, but 24 need 1024 and grow the buffer to 2048.
    if (need < m->capacity) return true;
    uint64_t capacity = (need / STRM_MEMFILE_STEP + 1) * STRM_MEMFILE_STEP;
    if (capacity > UINT32_MAX) return false;
    void* grown = ama_realloc(m->buffer, static_cast<uint32_t>(capacity), AMA_ID_MEMFILE_GROW);
    if (!grown) return false;
    // The block may have moved, so callers must read m->buffer again after growing and keep no
    // older pointer into it.
    m->buffer = static_cast<char*>(grown);
    m->capacity = static_cast<uint32_t>(capacity);
    return true;
}

// The file starts empty whatever the mode says; only a 't' anywhere in it matters, and a null mode
// means binary.
intptr_t strm_mem_open(const char* mode) {
    auto* m = static_cast<StrmMemFile*>(ama_alloc(sizeof(StrmMemFile), AMA_ID_MEMFILE_STATE));
    if (!m) return 0;
    m->buffer = static_cast<char*>(ama_alloc(STRM_MEMFILE_STEP, AMA_ID_MEMFILE_BUFFER));
    if (!m->buffer) {
        ama_free(m);
        return 0;
    }
    m->flags = mode && std::strchr(mode, 't') ? STRM_MEMFILE_TEXT : 0;
    m->capacity = STRM_MEMFILE_STEP;
    m->length = 0;
    m->position = 0;
    return reinterpret_cast<intptr_t>(m);
}

// Two counts run here: stored includes the LF, counted does not. Text-mode data "ab\r\n" puts
// "ab\n" into out and returns 2; in binary mode the CR is kept and the result is 3.
intptr_t strm_mem_gets(StrmMemFile* m, char* out, intptr_t size) {
    if (!out || size <= 0) return 0;
    const bool text = m->flags & STRM_MEMFILE_TEXT;
    size_t stored = 0;
    intptr_t counted = 0;
    // Stopping at size - 1 counted bytes leaves room for the NUL, also when the last byte stored
    // is an LF, which ends the loop uncounted.
    while (counted < size - 1 && m->position < m->length) {
        char c = m->buffer[m->position++];
        // A dropped CR moves the position but takes no room in out.
        if (c == '\r' && text) continue;
        out[stored++] = c;
        if (c == '\n') break;
        ++counted;
    }
    out[stored] = '\0';
    // A line of nothing but its line end still is a line: only the end of the data gives 0.
    if (counted == 0 && stored > 0) return 1;
    return counted;
}

intptr_t strm_mem_puts(StrmMemFile* m, const char* text) {
    if (!text || !*text) return 0;
    size_t n = std::strlen(text);
    // Reserves for the full text before any CR is dropped, so the copy loop needs no bounds check.
    // A failed growth writes nothing.
    if (!strm_mem_grow(m, n)) return 0;
    size_t copied = 0;
    if (m->flags & STRM_MEMFILE_TEXT) {
        char* dst = m->buffer + m->position;
        for (size_t i = 0; i < n; ++i) {
            if (text[i] != '\r') dst[copied++] = text[i];
        }
    } else {
        std::memcpy(m->buffer + m->position, text, n);
        copied = n;
    }
    m->position += static_cast<uint32_t>(copied);
    strm_mem_extend(m);
    return static_cast<intptr_t>(copied);
}

// Works out the base first, then moves forward or back from it. With length 100 and position 40,
// +70 from the current position stops at 100, while -50 returns 0 and leaves the position at 40.
intptr_t strm_mem_seek(StrmMemFile* m, intptr_t offset, intptr_t origin) {
    uint32_t base;
    switch (origin) {
        case STRM_SEEK_SET:
            base = 0;
            break;
        case STRM_SEEK_CUR:
            base = m->position;
            break;
        case STRM_SEEK_END:
            base = m->length;
            break;
        default:
            return 0;
    }
    // Past the end stops at the end; before the start is refused.
    if (offset >= 0) {
        // Comparing with the room left, instead of adding first, keeps a huge offset from
        // overflowing. From the end the room is 0, so a positive offset stays there.
        uint64_t room = static_cast<uint64_t>(m->length - base);
        m->position =
            static_cast<uint64_t>(offset) >= room ? m->length : static_cast<uint32_t>(base + offset);
        return 1;
    }
    // Negating as unsigned is defined even for the smallest intptr_t, whose positive value does
    // not fit the signed type.
    uint64_t back = 0 - static_cast<uint64_t>(offset);
    if (back > static_cast<uint64_t>(base)) return 0;
    m->position = static_cast<uint32_t>(static_cast<uint64_t>(base) - back);
    return 1;
}

}  // namespace

intptr_t strm_memfile(uint32_t op, void* state, intptr_t a, intptr_t b) {
    // Must come before the null test, since opening is the one operation that has no state yet.
    if (op == STRM_OP_OPEN) return strm_mem_open(reinterpret_cast<const char*>(b));
    auto* m = static_cast<StrmMemFile*>(state);
    // For GETC 0 would be a valid byte, so its failure value is -1.
    if (!m) return op == STRM_OP_GETC ? -1 : 0;
    switch (op) {
        case STRM_OP_CLOSE:
            ama_free(m->buffer);
            ama_free(m);
            return 1;
        case STRM_OP_READ: {
            auto n = static_cast<size_t>(b < 0 ? 0 : b);
            // Cannot wrap, because the position does not pass the length.
            size_t left = m->length - m->position;
            if (n > left) n = left;
            if (n) std::memcpy(reinterpret_cast<void*>(a), m->buffer + m->position, n);
            m->position += static_cast<uint32_t>(n);
            return static_cast<intptr_t>(n);
        }
        case STRM_OP_WRITE: {
            auto n = static_cast<size_t>(b < 0 ? 0 : b);
            if (!strm_mem_grow(m, n)) return 0;
            if (n) std::memcpy(m->buffer + m->position, reinterpret_cast<const void*>(a), n);
            m->position += static_cast<uint32_t>(n);
            strm_mem_extend(m);
            return static_cast<intptr_t>(n);
        }
        case STRM_OP_GETS:
            return strm_mem_gets(m, reinterpret_cast<char*>(a), b);
        case STRM_OP_PUTS:
            return strm_mem_puts(m, reinterpret_cast<const char*>(a));
        case STRM_OP_GETC:
            if (m->position >= m->length) return -1;
            // The unsigned cast makes byte 0xFF come back as 255 and not as -1, the end mark.
            return static_cast<unsigned char>(m->buffer[m->position++]);
        case STRM_OP_PUTC:
            if (!strm_mem_grow(m, 1)) return 0;
            m->buffer[m->position++] = static_cast<char>(a);
            strm_mem_extend(m);
            return 1;
        case STRM_OP_SEEK:
            return strm_mem_seek(m, a, b);
        case STRM_OP_TELL:
            return m->position;
        case STRM_OP_LENGTH:
            return m->length;
        default:
            return 0;
    }
}

// Takes the lock that strm_register_locked expects. A driver registered before the first strm_open
// lands in a slot ahead of "MEMFILE".
int strm_register_driver(const char* name, StrmDriverFn function) {
    if (!name || !function) return 0;
    std::lock_guard<std::mutex> lock(g_driver_mutex);
    return strm_register_locked(name, function);
}

// Streams already open keep working, since each holds its own function pointer.
void strm_reset_drivers() {
    std::lock_guard<std::mutex> lock(g_driver_mutex);
    for (StrmDriverSlot& slot : g_drivers) slot = StrmDriverSlot();
    g_memfile_registered = false;
}

// Collects the matching drivers under the lock but calls them after releasing it, so a driver's
// open may itself register a driver or open a stream without deadlocking on the non-recursive
// mutex.
Stream* strm_open(const char* driver_name, const char* path, const char* mode) {
    StrmDriverFn candidates[STRM_DRIVER_SLOTS];
    int n = 0;
    {
        std::lock_guard<std::mutex> lock(g_driver_mutex);
        if (!g_memfile_registered) {
            g_memfile_registered = true;
            strm_register_locked("MEMFILE", strm_memfile);
        }
        if (!strm_is_file_driver(driver_name)) {
            for (const StrmDriverSlot& slot : g_drivers) {
                // Compares only the 20 characters a slot can hold, so a longer name still finds
                // the driver registered under it.
                if (slot.function && strncasecmp(slot.name, driver_name, STRM_DRIVER_NAME_MAX) == 0) {
                    candidates[n++] = slot.function;
                }
            }
            if (n == 0) return nullptr;
        }
    }

    // Allocated before any driver or file is opened, so running out of memory leaves nothing open
    // to undo.
    auto* s = static_cast<Stream*>(ama_alloc(sizeof(Stream), AMA_ID_STREAM));
    if (!s) return nullptr;
    if (strm_is_file_driver(driver_name)) {
        FILE* f = path && mode ? std::fopen(path, mode) : nullptr;
        if (!f) {
            ama_free(s);
            return nullptr;
        }
        s->driver = nullptr;
        s->handle = f;
        return s;
    }
    for (int i = 0; i < n; ++i) {
        intptr_t state = candidates[i](STRM_OP_OPEN, nullptr, reinterpret_cast<intptr_t>(path),
                                       reinterpret_cast<intptr_t>(mode));
        if (state) {
            s->driver = candidates[i];
            s->handle = reinterpret_cast<void*>(state);
            return s;
        }
    }
    ama_free(s);
    return nullptr;
}

// The pointer is invalid afterwards even when 0 comes back. For a file, 0 can mean that the final
// flush of buffered writes failed.
int strm_close(Stream* stream) {
    if (!stream) return 0;
    int result;
    if (stream->driver) {
        result = strm_call(stream, STRM_OP_CLOSE, 0, 0) == 1 ? 1 : 0;
    } else {
        result = std::fclose(strm_file(stream)) == 0 ? 1 : 0;
    }
    ama_free(stream);
    return result;
}

int64_t strm_read(Stream* stream, void* buffer, size_t count) {
    if (!stream || !buffer) return 0;
    if (stream->driver)
        return strm_call(stream, STRM_OP_READ, reinterpret_cast<intptr_t>(buffer), strm_clamp_count(count));
    return static_cast<int64_t>(std::fread(buffer, 1, count, strm_file(stream)));
}

int64_t strm_write(Stream* stream, const void* buffer, size_t count) {
    if (!stream || !buffer) return 0;
    if (stream->driver) {
        return strm_call(stream, STRM_OP_WRITE, reinterpret_cast<intptr_t>(buffer), strm_clamp_count(count));
    }
    return static_cast<int64_t>(std::fwrite(buffer, 1, count, strm_file(stream)));
}

// With a usable buffer, the early exits and a failed file read leave an empty string, so old
// contents are not mistaken for a line.
int strm_gets(char* buffer, int size, Stream* stream) {
    if (!buffer || size <= 0) return 0;
    if (size < 2 || !stream) {
        buffer[0] = '\0';
        return 0;
    }
    if (stream->driver)
        return strm_to_int(strm_call(stream, STRM_OP_GETS, reinterpret_cast<intptr_t>(buffer), size));
    if (!std::fgets(buffer, size, strm_file(stream))) {
        buffer[0] = '\0';
        return 0;
    }
    return 1;
}

int strm_puts(const char* text, Stream* stream) {
    if (!stream || !text) return 0;
    if (stream->driver)
        return strm_to_int(strm_call(stream, STRM_OP_PUTS, reinterpret_cast<intptr_t>(text), 0));
    return std::fputs(text, strm_file(stream)) >= 0 ? 1 : 0;
}

int strm_getc(Stream* stream) {
    if (!stream) return -1;
    if (stream->driver) return strm_to_int(strm_call(stream, STRM_OP_GETC, 0, 0));
    int c = std::fgetc(strm_file(stream));
    return c == EOF ? -1 : c;
}

int strm_putc(int character, Stream* stream) {
    if (!stream) return 0;
    if (stream->driver) return strm_to_int(strm_call(stream, STRM_OP_PUTC, character, 0));
    return std::fputc(character, strm_file(stream)) == EOF ? 0 : 1;
}

// Drivers get the STRM_SEEK_* number as it is; files need it mapped to the runtime's constants.
// Unlike a memory file, a runtime file may be positioned beyond its end.
int strm_seek(Stream* stream, int64_t offset, int origin) {
    if (!stream) return 0;
    if (stream->driver)
        return strm_to_int(strm_call(stream, STRM_OP_SEEK, static_cast<intptr_t>(offset), origin));
    int whence;
    switch (origin) {
        case STRM_SEEK_SET:
            whence = SEEK_SET;
            break;
        case STRM_SEEK_CUR:
            whence = SEEK_CUR;
            break;
        case STRM_SEEK_END:
            whence = SEEK_END;
            break;
        default:
            return 0;
    }
    return fseeko(strm_file(stream), static_cast<off_t>(offset), whence) == 0 ? 1 : 0;
}

int64_t strm_tell(Stream* stream) {
    if (!stream) return 0;
    if (stream->driver) return strm_call(stream, STRM_OP_TELL, 0, 0);
    return static_cast<int64_t>(ftello(strm_file(stream)));
}

int64_t strm_length(Stream* stream) {
    if (!stream) return 0;
    if (stream->driver) return strm_call(stream, STRM_OP_LENGTH, 0, 0);
    FILE* f = strm_file(stream);
    // fstat sees only what has reached the system, so bytes still in the FILE buffer would be
    // missing from the size.
    if (std::fflush(f) != 0) return -1;
    struct stat st;
    if (fstat(fileno(f), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}
