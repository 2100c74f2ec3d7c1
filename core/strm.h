// Streams: one handle over either a C runtime file or a named stream driver. The library's own driver,
// "MEMFILE", is a growable in-memory file. A Stream belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

// Driver operation numbers: (operation, state, a, b) -> result.
enum : uint32_t {
    STRM_OP_OPEN = 0,    // a path or argument, b mode text -> the new state (cast to intptr_t) or 0
    STRM_OP_CLOSE = 1,   // -> 1 closed cleanly, 0 error
    STRM_OP_READ = 2,    // a buffer, b count -> bytes read
    STRM_OP_WRITE = 3,   // a buffer, b count -> bytes written
    STRM_OP_GETS = 4,    // a buffer, b size -> > 0 when a line was read, 0 at the end
    STRM_OP_PUTS = 5,    // a text -> > 0 written, 0 error
    STRM_OP_GETC = 6,    // -> the byte 0-255, -1 at the end
    STRM_OP_PUTC = 7,    // a character -> 1 written, 0 error
    STRM_OP_SEEK = 8,    // a offset, b origin (STRM_SEEK_*) -> 1, 0 failure
    STRM_OP_TELL = 9,    // -> position
    STRM_OP_LENGTH = 10  // -> length in bytes
};

constexpr int STRM_SEEK_SET = 0;
constexpr int STRM_SEEK_CUR = 1;
constexpr int STRM_SEEK_END = 2;

// Driver operation function. `state` is null for STRM_OP_OPEN.
typedef intptr_t (*StrmDriverFn)(uint32_t op, void* state, intptr_t a, intptr_t b);

// Driver table: 10 slots; a name keeps at most 20 characters.
constexpr int STRM_DRIVER_SLOTS = 10;
constexpr size_t STRM_DRIVER_NAME_MAX = 20;

// Memory-file growth step and initial capacity.
constexpr uint32_t STRM_MEMFILE_STEP = 1024;
// Memory-file mode flag: text mode (CR dropped by puts and gets).
constexpr uint32_t STRM_MEMFILE_TEXT = 0x1;

struct Stream {
    StrmDriverFn driver;  // null: `handle` is a FILE*
    void* handle;         // the driver's state or the runtime file
};

// State of a "MEMFILE" stream (its `handle`). The buffer always keeps one byte free.
struct StrmMemFile {
    char* buffer;       // tracked block, AMA_ID_MEMFILE_BUFFER
    uint32_t flags;     // STRM_MEMFILE_TEXT
    uint32_t capacity;  // bytes allocated
    uint32_t length;    // end of the data: the highest position ever written
    uint32_t position;  // never above length
};

// Copies `name` (at most 20 characters) into the first free slot. Returns 1, or 0 when every slot is taken
// or an argument is null. Thread-safe.
int strm_register_driver(const char* name, StrmDriverFn function);

// Opens a stream. A null `driver_name` or "STREAM" (any case) opens the runtime file `path` with `mode`;
// any other name asks each matching driver (any case) in slot order, the first that opens wins.
// Returns the stream (release with strm_close) or null. The first call registers "MEMFILE".
Stream* strm_open(const char* driver_name, const char* path, const char* mode);
// Closes and always releases the stream. Returns 1 when closed cleanly, else 0 (also for null).
int strm_close(Stream* stream);
// Returns the bytes read or written (0 for a null stream).
int64_t strm_read(Stream* stream, void* buffer, size_t count);
int64_t strm_write(Stream* stream, const void* buffer, size_t count);
// Reads one line with its line end into `buffer` (at most size - 1 bytes, NUL-terminated). Returns 0 only
// at the end of the data (or for a null stream or size < 2); a file gives 1 for a line; a memory file the
// bytes stored before the LF, or 1 for a line that is nothing but its line end.
int strm_gets(char* buffer, int size, Stream* stream);
// Writes `text` (no line end added). A file gives 1 or 0; a memory file the bytes copied (0 for "").
int strm_puts(const char* text, Stream* stream);
// Returns the next byte 0-255, or -1 at the end (also for a null stream).
int strm_getc(Stream* stream);
// Writes one byte. Returns 1, or 0 on error.
int strm_putc(int character, Stream* stream);
// Moves to `offset` from `origin` (STRM_SEEK_*). Returns 1, or 0 on failure. A memory file stops at its end
// and refuses a position before the start.
int strm_seek(Stream* stream, int64_t offset, int origin);
// Returns the position (0 for a null stream, -1 on a file error).
int64_t strm_tell(Stream* stream);
// Flushes, then returns the length in bytes (0 for a null stream, -1 on a file error).
int64_t strm_length(Stream* stream);

// The "MEMFILE" driver's operation function.
intptr_t strm_memfile(uint32_t op, void* state, intptr_t a, intptr_t b);

// Tests only: empties the driver table so the next strm_open registers "MEMFILE" again.
void strm_reset_drivers();
