// The command reader: one command line with its literals inlined as quoted strings.
#include "server/proto/reader.h"

#include <strings.h>

#include <cassert>
#include <cstdint>
#include <cstring>

#include "core/decimal.h"
#include "core/str.h"
#include "server/proto/module_state.h"

namespace {

// Scratch size for dropping the rest of a refused line.
constexpr int READER_DROP_CHUNK = 512;

void reader_lost(const SessReaderIo* io, void* connection) {
    if (io->lost) io->lost(connection);
}

// Reads and drops what is left of the current line, up to and including its LF.
// Returns 1 when the LF was read, -1 when the connection was lost first (counted).
int reader_drop_rest(const SessReaderIo* io, void* connection) {
    char chunk[READER_DROP_CHUNK];
    for (;;) {
        int r = io->gets(connection, chunk, static_cast<int>(sizeof(chunk)));
        if (r < 1) {
            reader_lost(io, connection);
            return -1;
        }
        if (r > static_cast<int>(sizeof(chunk)) - 1) r = static_cast<int>(sizeof(chunk)) - 1;
        if (chunk[r - 1] == '\n') return 1;
    }
}

// Removes every trailing CR and LF; returns the new length.
size_t reader_trim_line_end(char* line, size_t length) {
    while (length > 0 && (line[length - 1] == '\r' || line[length - 1] == '\n')) line[--length] = '\0';
    return length;
}

// The byte count of a literal announced by the line of `length` characters: the line must end in "{digits}".
// Returns the count (saturated far above any accepted one, so a huge number cannot wrap), with *brace_out at
// its '{'; or -1 when the line announces no literal ('}' is then an ordinary atom character).
int64_t reader_literal_count(char* line, size_t length, char** brace_out) {
    if (length < 3 || line[length - 1] != '}') return -1;
    size_t at = length - 1;
    while (at > 0 && line[at - 1] >= '0' && line[at - 1] <= '9') --at;
    if (at == length - 1 || at == 0 || line[at - 1] != '{') return -1;
    uint64_t n = 0;
    dec_read(line + at, uint64_t{1} << 40, DEC_SATURATE, &n);
    *brace_out = line + at - 1;
    return static_cast<int64_t>(n);
}

// One piece read by gets: `length` bytes at `piece`. A piece without its LF is the start of a line longer
// than the room it was read into. Returns 1 when it ends with LF, 0 when it was cut.
bool reader_piece_complete(const char* piece, int length) {
    return length > 0 && piece[length - 1] == '\n';
}

// reader_piece's result for a whole piece: the read goes on.
constexpr int READER_PIECE_WHOLE = 2;

// One piece of the line read by gets into `at` (`room` bytes). Returns READER_PIECE_WHOLE with its length in
// `length_out` when it ends with LF and holds no NUL; otherwise the result the read ends with: -1 the
// connection was lost (reported), 0 a NUL byte, 1 a piece too long for the room (the rest of the line
// dropped; the cut line is longer than any command the dispatcher accepts).
int reader_piece(const SessReaderIo* io, void* connection, char* at, int room, int* length_out) {
    int r = io->gets(connection, at, room);
    if (r < 1) {
        reader_lost(io, connection);
        return -1;
    }
    if (r > room - 1) r = room - 1;
    at[r] = '\0';
    if (!reader_piece_complete(at, r)) {
        if (reader_drop_rest(io, connection) < 0) return -1;
        // A NUL would hide the cut line's length, so such a line is malformed.
        return memchr(at, '\0', static_cast<size_t>(r)) != nullptr ? 0 : 1;
    }
    // A NUL byte cannot stand in a command line.
    if (memchr(at, '\0', static_cast<size_t>(r)) != nullptr) return 0;
    *length_out = r;
    return READER_PIECE_WHOLE;
}

// Wipes a buffer when it goes out of scope.
struct ReaderWipe {
    ReaderWipe(char* block, size_t size) : block_(block), size_(size) {}
    ~ReaderWipe() { explicit_bzero(block_, size_); }
    ReaderWipe(const ReaderWipe&) = delete;
    ReaderWipe& operator=(const ReaderWipe&) = delete;
    char* block_;
    size_t size_;
};

}  // namespace

int sess_read_command_line_io(const SessReaderIo* io, void* connection, char* buffer, int size) {
    assert(io != nullptr && io->gets != nullptr && io->send_continuation != nullptr && io->read != nullptr);
    assert(buffer != nullptr && size >= SESS_LINE_MIN_SIZE);
    const int limit = size - SESS_LINE_RESERVE;
    buffer[0] = '\0';

    int r = 0;
    const int first = reader_piece(io, connection, buffer, limit, &r);
    if (first != READER_PIECE_WHOLE) return first;

    const char* space = strchr(buffer, ' ');
    if (space == nullptr) return 0;
    const char* word = space + 1;
    while (*word == ' ' || *word == '\t' || *word == '\r' || *word == '\n') ++word;
    size_t length = static_cast<size_t>(r);
    if (strncasecmp(word, "APPEND", 6) == 0) {
        reader_trim_line_end(buffer, length);
        return 1;
    }

    char tok[SESS_LITERAL_SIZE];
    char tbuf[SESS_QUOTE_SIZE];
    // A literal may be a password: its copies here do not outlive the read.
    ReaderWipe wipe_tok(tok, sizeof(tok));
    ReaderWipe wipe_tbuf(tbuf, sizeof(tbuf));
    for (;;) {
        length = reader_trim_line_end(buffer, length);
        char* brace = nullptr;
        const int64_t count = reader_literal_count(buffer, length, &brace);
        if (count < 0) return 1;
        const size_t line_length = length;  // with the braces and the count
        *brace = '\0';
        length = static_cast<size_t>(brace - buffer);
        // A refused count gets no continuation request, so a client that waits for one sends nothing more.
        if (count >= SESS_LITERAL_SIZE) return 0;
        if (count + static_cast<int64_t>(line_length) + 3 >= limit) return 0;

        const int n = static_cast<int>(count);
        if (io->send_continuation(connection, n) < 1) return -1;
        if (n > 0 && io->read(connection, tok, static_cast<int>(sizeof(tok)), n) < 1) {
            reader_lost(io, connection);
            return -1;
        }
        tok[n] = '\0';

        // From here on the rest of the command follows the literal: a refusal drops it. A NUL byte cannot
        // stand in a literal of a command line (it would cut a user name or password short).
        if (memchr(tok, '\0', static_cast<size_t>(n)) != nullptr)
            return reader_drop_rest(io, connection) < 0 ? -1 : 0;
        if (str_quote(tbuf, sizeof(tbuf), tok) == nullptr)
            return reader_drop_rest(io, connection) < 0 ? -1 : 0;
        const size_t quoted = strlen(tbuf);
        if (length + quoted >= static_cast<size_t>(limit))
            return reader_drop_rest(io, connection) < 0 ? -1 : 0;
        memcpy(buffer + length, tbuf, quoted + 1);
        length += quoted;

        const int room = limit - static_cast<int>(length);
        if (room < 3) return reader_drop_rest(io, connection) < 0 ? -1 : 0;
        const int next = reader_piece(io, connection, buffer + length, room, &r);
        if (next != READER_PIECE_WHOLE) return next;
        length += static_cast<size_t>(r);
    }
}

namespace {

int reader_tcp_gets(void* connection, char* buffer, int size) {
    return tcp_gets(static_cast<TcpConnection>(connection), buffer, size);
}

int reader_tcp_continuation(void* connection, int count) {
    return tcp_bprintf(0, static_cast<TcpConnection>(connection), "+ Ready for %d bytes\r\n", count);
}

int reader_tcp_read(void* connection, void* buffer, int size, int count) {
    return tcp_read(static_cast<TcpConnection>(connection), buffer, size, count);
}

void reader_tcp_lost(void*) {
    mod_stats_update(MOD_STAT_ABNORMAL, 1);
}

const SessReaderIo reader_tcp_io = {reader_tcp_gets, reader_tcp_continuation, reader_tcp_read,
                                    reader_tcp_lost};

}  // namespace

int sess_read_command_line(TcpConnection connection, char* buffer, int size) {
    return sess_read_command_line_io(&reader_tcp_io, connection, buffer, size);
}
