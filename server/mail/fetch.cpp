// FETCH's shared writers: staging, the message handle and reader, the string writer, addresses, the
// envelope, the date text, the message texts and the item table with its simple writers.
#include "server/mail/fetch.h"

#include <strings.h>

#include <cassert>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/dt.h"
#include "server/mail/fcache.h"
#include "server/mail/mbox.h"
#include "server/mail/mime.h"
#include "server/proto/flags.h"
#include "server/proto/module_state.h"
#include "server/proto/session.h"

namespace {

// Room of the formatting buffer that covers nearly every piece; longer pieces are formatted again whole.
constexpr size_t FETCH_FORMAT_SIZE = 1024;
// Copy buffer between stages.
constexpr size_t FETCH_COPY_SIZE = 8192;

// Moves the staged memory text into the stage's temporary file, made on first use and kept (rewound) for
// later texts of the same stage. Returns 1, or 0 (stage failed).
int fetch_stage_spill(FetchStage* stage) {
    if (stage->file == nullptr) {
        char name[FETCH_TFNAME_SIZE] = "";
        if (g_host->host_service(HOST_SERVICE_TEMP_FILE, reinterpret_cast<intptr_t>(name),
                                 static_cast<intptr_t>(sizeof name)) != 1 ||
            name[0] == '\0') {
            return 0;
        }
        // The host fills this buffer, so its last byte is forced to zero before the name is used
        // as a C string.
        name[sizeof name - 1] = '\0';
        Stream* file = strm_open(nullptr, name, "w+b");
        if (file == nullptr) {
            // The stage has not recorded the name yet, so fetch_stage_close could not delete this
            // file; it is removed here.
            std::remove(name);
            return 0;
        }
        // From here the stage owns the file and its name, and fetch_stage_close closes and deletes
        // it even if the copy below fails.
        stage->file = file;
        std::memcpy(stage->tfname, name, sizeof name);
    } else if (strm_seek(stage->file, 0, STRM_SEEK_SET) != 1) {
        return 0;
    }
    char buffer[FETCH_COPY_SIZE];
    uint64_t moved = 0;
    // The memory stream stands where the last write or read left it, so it goes back to the start
    // before the copy.
    bool ok = strm_seek(stage->memory, 0, STRM_SEEK_SET) == 1;
    while (ok && moved < stage->length) {
        // A stage used again holds older text past its length: only `length` bytes are moved.
        const uint64_t left = stage->length - moved;
        const int64_t n = strm_read(stage->memory, buffer, left < sizeof buffer ? left : sizeof buffer);
        if (n <= 0) break;
        // A short write clears `ok` although `moved` still advances, which is why both are tested
        // after the loop.
        ok = strm_write(stage->file, buffer, static_cast<size_t>(n)) == n;
        moved += static_cast<uint64_t>(n);
    }
    if (!ok || moved != stage->length) return 0;
    // The stage switches to the file only after the whole text has arrived there. `in_file` stops
    // a second spill, and `moved` is 0 because the file already stands right behind the copied
    // bytes, so the next write appends without a seek.
    stage->stream = stage->file;
    stage->in_file = 1;
    stage->moved = 0;
    return 1;
}

// True for bytes 0x20 to 0x7E alone, and for an empty text. A tab, CR, LF, NUL, DEL or 8-bit byte
// makes it false, and fetch_write_string then chooses a literal instead of a quoted string.
bool fetch_printable(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

// Looser than fetch_printable: control characters pass here, so a mailbox holding one is still
// written, as a literal.
bool fetch_has_8bit(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(text[i]) >= 0x80) return true;
    }
    return false;
}

// A quoted string: only '"' and '\' escaped. The text must be printable. Short texts (nearly all of an
// envelope's) are built on the stack and written once.
int fetch_write_quoted(FetchStage* stage, const char* text, size_t length) {
    // In the worst case each byte is escaped and two quotes are added, so 256 bytes need at most
    // 514. The three bytes a"b come out as the six bytes "a\"b".
    constexpr size_t SHORT = 256;
    char small[2 * SHORT + 2];
    std::string big;
    char* q = small;
    if (length > SHORT) {
        big.resize(2 * length + 2);
        q = big.data();
    }
    size_t n = 0;
    q[n++] = '"';
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '"' || text[i] == '\\') q[n++] = '\\';
        q[n++] = text[i];
    }
    q[n++] = '"';
    return fetch_stage_write(stage, q, n);
}

// The first run of white space skipped, as the envelope takes a field's value.
size_t fetch_skip_blanks(const std::string& text, size_t from) {
    while (from < text.size() && (text[from] == ' ' || text[from] == '\t')) ++from;
    // This equals the text's size when only blanks are left, a start that substr accepts and turns
    // into an empty value.
    return from;
}

}  // namespace

// ---- staging ----

int fetch_stage_open(FetchStage* stage) {
    assert(stage != nullptr);
    // Pointers already held are overwritten, not closed, so a stage that is open goes through
    // fetch_stage_reset or fetch_stage_close instead.
    std::memset(stage, 0, sizeof *stage);
    stage->memory = strm_open("MEMFILE", "", "w+b");
    stage->stream = stage->memory;
    return stage->stream != nullptr ? 1 : 0;
}

int fetch_stage_reset(FetchStage* stage) {
    assert(stage != nullptr);
    // After a close or a failed open there is no memory stream to rewind, so the stage is made
    // anew.
    if (stage->memory == nullptr) {
        fetch_stage_close(stage);
        return fetch_stage_open(stage);
    }
    // Bytes past `length` are never read: both streams keep their room and their old text.
    stage->stream = stage->memory;
    // `file` and `tfname` stay set while `in_file` is cleared: the next text starts in memory
    // again, and a later spill finds the open file and only rewinds it.
    stage->in_file = 0;
    stage->failed = 0;
    stage->moved = 0;
    stage->length = 0;
    stage->span_count = 0;
    // Writing starts at offset 0 with `moved` at 0, so the position must really be there; if the
    // stream cannot be rewound, both streams are given up and the stage is opened afresh.
    if (strm_seek(stage->memory, 0, STRM_SEEK_SET) != 1) {
        fetch_stage_close(stage);
        return fetch_stage_open(stage);
    }
    return 1;
}

void fetch_stage_close(FetchStage* stage) {
    // Closing twice does no harm, because each pointer is set to null below and free accepts null.
    if (stage == nullptr) return;
    if (stage->memory != nullptr) strm_close(stage->memory);
    if (stage->file != nullptr) {
        strm_close(stage->file);
        // The name is needed until the file is deleted, so it is cleared only further down, after
        // the stream is closed and the file removed.
        if (stage->tfname[0] != '\0') std::remove(stage->tfname);
    }
    std::free(stage->send_buffer);
    stage->send_buffer = nullptr;
    stage->memory = nullptr;
    stage->file = nullptr;
    stage->stream = nullptr;
    stage->in_file = 0;
    stage->tfname[0] = '\0';
    stage->length = 0;
    stage->span_count = 0;
}

int fetch_stage_write(FetchStage* stage, const void* data, size_t count) {
    assert(stage != nullptr);
    // A failure sticks until the stage is reset or reopened: each later write returns 0 at once,
    // so a text with a gap in it is not continued.
    if (stage->stream == nullptr || stage->failed) {
        stage->failed = 1;
        return 0;
    }
    if (count == 0) return 1;
    // A text of exactly FETCH_MEMORY_MAX bytes still fits in memory. The piece that would pass the
    // limit triggers the spill first and then goes whole to the file, so no piece is split between
    // the two streams.
    if (!stage->in_file && stage->length + count > FETCH_MEMORY_MAX && fetch_stage_spill(stage) != 1) {
        stage->failed = 1;
        return 0;
    }
    if (stage->moved) {
        // The end of the text, not of the stream: a stage used again has older text past it.
        if (strm_seek(stage->stream, static_cast<int64_t>(stage->length), STRM_SEEK_SET) != 1) {
            stage->failed = 1;
            return 0;
        }
        stage->moved = 0;
    }
    if (strm_write(stage->stream, data, count) != static_cast<int64_t>(count)) {
        stage->failed = 1;
        return 0;
    }
    // Only a complete write counts. `length`, not the stream's position or size, says where the
    // staged text ends.
    stage->length += count;
    return 1;
}

int fetch_stage_expect(FetchStage* stage, uint64_t count) {
    assert(stage != nullptr);
    if (stage->stream == nullptr || stage->failed) {
        stage->failed = 1;
        return 0;
    }
    // Called before a large copy of known size, this moves the stage to its file early, so the
    // bytes are not first gathered in memory and then copied over. It reserves nothing and does
    // not change `length`.
    if (stage->in_file || stage->length + count <= FETCH_MEMORY_MAX) return 1;
    if (fetch_stage_spill(stage) != 1) {
        stage->failed = 1;
        return 0;
    }
    return 1;
}

uint64_t fetch_stage_length(const FetchStage* stage) {
    return stage != nullptr ? stage->length : 0;
}

int fetch_stage_copy(FetchStage* to, FetchStage* from, uint64_t origin, uint64_t count) {
    // The two stages must differ, since reading and writing one stream would share a single
    // position.
    assert(to != nullptr && from != nullptr && to != from);
    // `origin` is checked first so that the subtraction cannot wrap; comparing `origin + count`
    // with the length could overflow. A bad range marks the target failed and leaves the source as
    // it was.
    if (from->stream == nullptr || from->failed || origin > from->length || count > from->length - origin) {
        to->failed = 1;
        return 0;
    }
    // Reading takes the source's position away from the end of its text. The mark is set before
    // the seek, so the source's next write seeks back even if this copy stops halfway.
    from->moved = 1;
    if (strm_seek(from->stream, static_cast<int64_t>(origin), STRM_SEEK_SET) != 1) {
        to->failed = 1;
        return 0;
    }
    char buffer[FETCH_COPY_SIZE];
    while (count > 0) {
        const size_t want = count < sizeof buffer ? static_cast<size_t>(count) : sizeof buffer;
        const int64_t n = strm_read(from->stream, buffer, want);
        if (n <= 0) {
            to->failed = 1;
            return 0;
        }
        // No mark is needed on this path, because fetch_stage_write has already set `to->failed`.
        if (fetch_stage_write(to, buffer, static_cast<size_t>(n)) != 1) return 0;
        count -= static_cast<uint64_t>(n);
    }
    return 1;
}

int fetch_stage_defer(FetchStage* stage, MessageHandle handle, int64_t from, uint64_t count) {
    assert(stage != nullptr && count > 0 && from >= 0);
    // A 0 from here does not mark the stage failed: with the span table full, fetch_write_range
    // copies the bytes into the stage instead.
    if (stage->stream == nullptr || stage->failed || stage->span_count >= FETCH_SPAN_MAX) return 0;
    // The span remembers the staged offset at which its bytes belong, and `length` does not grow.
    // With 50 bytes staged, a span of 1000 is stored at 50, and fetch_stage_total then gives 1050.
    // The handle must stay open until the stage is sent, because the bytes are read only then.
    stage->spans[stage->span_count++] = FetchSpan{stage->length, handle, from, count};
    return 1;
}

uint64_t fetch_stage_total(const FetchStage* stage) {
    if (stage == nullptr) return 0;
    // What goes out on the connection is the staged text plus the bytes of each span, which
    // `length` leaves out.
    uint64_t total = stage->length;
    for (int i = 0; i < stage->span_count; ++i) total += stage->spans[i].count;
    return total;
}

namespace {

// Sends the staged bytes from the stream's position up to staged offset `to` (from `*sent`). 1 / -1.
int fetch_send_staged(TcpConnection connection, FetchStage* stage, uint64_t* sent, uint64_t to) {
    char buffer[FETCH_SEND_READ];
    // `*sent` is an offset in the staged text, without span bytes. When two spans follow each
    // other directly it already equals `to`, and nothing is sent between them.
    while (*sent < to) {
        const uint64_t left = to - *sent;
        const size_t want = left < FETCH_SEND_READ ? static_cast<size_t>(left) : FETCH_SEND_READ;
        const int64_t n = strm_read(stage->stream, buffer, want);
        if (n <= 0) return -1;  // the staged text cannot be read back: the response would be cut
        // Raw bytes: NUL bytes of a message go out as they are.
        if (tcp_write(connection, buffer, static_cast<size_t>(n)) < 1) return -1;
        *sent += static_cast<uint64_t>(n);
    }
    return 1;
}

// Sends a span's bytes read from its message. 1, -1 write failed, -2 the message gave too few bytes.
int fetch_send_span(TcpConnection connection, FetchStage* stage, const FetchSpan& span) {
    if (span.count >= FETCH_SPAN_DIRECT_MIN && g_host->host_msg_send != nullptr) {
        const int r = g_host->host_msg_send(span.handle, span.from, span.count, connection);
        if (r != 0) return r;  // else this connection takes only bytes that pass through here
    }
    // The buffer is made for the first span that needs it and kept on the stage for later spans
    // and later texts; fetch_stage_close frees it.
    if (stage->send_buffer == nullptr) stage->send_buffer = static_cast<char*>(std::malloc(FETCH_SPAN_READ));
    // Without the buffer (no memory to be had) the reads are smaller, nothing else changes.
    char local[FETCH_SEND_READ];
    char* const buffer = stage->send_buffer != nullptr ? stage->send_buffer : local;
    const size_t room = stage->send_buffer != nullptr ? FETCH_SPAN_READ : sizeof local;
    // Other readers and spans may share this handle, so its position is set for each span and not
    // assumed.
    if (g_host->host_msg_seek(span.handle, span.from) != 1) return -2;
    uint64_t left = span.count;
    while (left > 0) {
        const size_t want = left < room ? static_cast<size_t>(left) : room;
        const size_t n = mime_read_raw(span.handle, buffer, want);
        // The literal's byte count has already gone out in front of these bytes, so a message that
        // ends early cannot be made good here; -2 tells the caller this apart from a failed write.
        if (n == 0) return -2;
        if (tcp_write(connection, buffer, n) < 1) return -1;
        left -= n;
    }
    return 1;
}

}  // namespace

int fetch_stage_send(TcpConnection connection, FetchStage* stage) {
    assert(stage != nullptr && stage->stream != nullptr);
    // Sending reads the stage's own stream, so a later write to this stage must first seek back to
    // the end of the text.
    stage->moved = 1;
    if (strm_seek(stage->stream, 0, STRM_SEEK_SET) != 1) return -1;
    uint64_t sent = 0;
    // Spans are appended as the text grows, so their offsets never decrease and one forward pass
    // is enough. With 60 bytes staged and a span at 50, staged bytes 0 to 49 go first, then the
    // span, and the call after the loop sends the last 10.
    for (int i = 0; i < stage->span_count; ++i) {
        const FetchSpan& span = stage->spans[i];
        if (fetch_send_staged(connection, stage, &sent, span.at) != 1) return -1;
        const int r = fetch_send_span(connection, stage, span);
        // The codes of fetch_send_span pass through unchanged, so -1 and -2 keep their separate
        // meanings for the caller.
        if (r != 1) return r;
    }
    return fetch_send_staged(connection, stage, &sent, stage->length);
}

int fetch_write_number(FetchStage* stage, const char* before, uint64_t value, const char* after) {
    // Null and empty texts are treated alike, so an item can give just a prefix or just a suffix.
    const size_t b = before != nullptr ? std::strlen(before) : 0;
    const size_t a = after != nullptr ? std::strlen(after) : 0;
    constexpr size_t DIGITS = 20;  // UINT64_MAX
    char text[128];
    // The inner call passes no texts, so it needs 20 bytes at most and cannot come back to this
    // branch.
    if (b + DIGITS + a > sizeof text) {
        // Texts this long are not written by the items; written in pieces all the same.
        return (b == 0 || fetch_stage_write(stage, before, b) == 1) &&
                       fetch_write_number(stage, nullptr, value, nullptr) == 1 &&
                       (a == 0 || fetch_stage_write(stage, after, a) == 1)
                   ? 1
                   : 0;
    }
    if (b > 0) std::memcpy(text, before, b);
    char digits[DIGITS];
    size_t d = 0;
    // The body runs at least once, so that 0 gives the digit "0". Digits come out lowest first:
    // 120 is stored as 0, 2, 1 and then copied backwards.
    do {
        digits[d++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    size_t n = b;
    while (d > 0) text[n++] = digits[--d];
    if (a > 0) std::memcpy(text + n, after, a);
    // Prefix, number and suffix go out in one write, so the common case costs a single pass
    // through the stage's checks.
    return fetch_stage_write(stage, text, n + a);
}

int fetch_printf(FetchStage* stage, const char* format, ...) {
    char small[FETCH_FORMAT_SIZE];
    va_list ap;
    va_start(ap, format);
    va_list again;
    // The first vsnprintf uses up `ap`, so the second formatting of a long text needs its own
    // copy, taken beforehand.
    va_copy(again, ap);
    const int n = vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    int r;
    if (n < 0) {
        // A formatting error fails the stage just as a failed write does, so the response cannot
        // go on with a piece left out.
        stage->failed = 1;
        r = 0;
    } else if (static_cast<size_t>(n) < sizeof small) {
        r = fetch_stage_write(stage, small, static_cast<size_t>(n));
    } else {
        // `n` does not count the terminating NUL. A text of exactly 1024 characters therefore
        // comes here too, since the small buffer holds 1023 and the NUL.
        std::vector<char> big(static_cast<size_t>(n) + 1);
        vsnprintf(big.data(), big.size(), format, again);
        r = fetch_stage_write(stage, big.data(), static_cast<size_t>(n));
    }
    va_end(again);
    return r;
}

// ---- the message ----

void fetch_message_init(FetchMessage* out, Message* message, uint32_t seq) {
    assert(out != nullptr);
    out->message = message;
    out->seq = seq;
    // The message is not opened here. fetch_message_handle does that on first need, so items
    // answered from the record or the cache never open it.
    out->handle = 0;
    out->tried = 0;
    // -1 stands for a size not yet known, as 0 is a possible size.
    out->size = -1;
    out->cache = nullptr;
    out->cache_cursor = nullptr;
    out->cache_text = nullptr;
}

bool fetch_find_cached(FetchMessage* message, int item, std::string* out) {
    // Without a cache each lookup is a miss, so the writers need no separate test for it.
    if (message->cache == nullptr) return false;
    // The text is copied while the cache's lock is held, so the caller can use it after another
    // session has changed the entry. The callback only assigns a string and calls nothing of the
    // cache.
    return fcache_use(
        message->cache, message->message, static_cast<FcacheItem>(item),
        [](void* arg, const std::string& text) { static_cast<std::string*>(arg)->assign(text); }, out,
        message->cache_cursor);
}

int fetch_write_cached(FetchStage* stage, FetchMessage* message, int item) {
    std::string local;
    // A string lent by the caller keeps its room from one message to the next, which saves an
    // allocation for each cached item.
    std::string* text = message->cache_text != nullptr ? message->cache_text : &local;
    // A miss is -1 so that it differs from 0, a failed stage: on a miss the caller builds the
    // text, on 0 it must give up.
    if (!fetch_find_cached(message, item, text)) return -1;
    return fetch_stage_write(stage, text->data(), text->size());
}

void fetch_keep_cached(FetchStage* stage, FetchMessage* message, int item, uint64_t from) {
    // `from` is compared with the length first, because the unsigned subtraction after it would
    // otherwise wrap.
    if (message->cache == nullptr || stage->stream == nullptr || stage->failed || from > stage->length ||
        stage->length - from > FCACHE_TEXT_MAX)
        return;
    std::string text(static_cast<size_t>(stage->length - from), '\0');
    stage->moved = 1;
    // A failed read is not reported: the item is already staged and complete, and only the copy
    // for later fetches is lost.
    if (strm_seek(stage->stream, static_cast<int64_t>(from), STRM_SEEK_SET) != 1 ||
        strm_read(stage->stream, text.data(), text.size()) != static_cast<int64_t>(text.size()))
        return;
    fcache_keep(message->cache, message->message, static_cast<FcacheItem>(item), text);
}

bool fetch_keep_header(FetchMessage* message, MessageHandle handle, uint64_t length, std::string* out) {
    // False means only that the header was not kept, and the caller then writes it by the ordinary
    // path. After a false, `*out` may hold part of a header and must not be used.
    if (message->cache == nullptr || length == 0 || length > FCACHE_TEXT_MAX) return false;
    out->resize(static_cast<size_t>(length));
    if (g_host->host_msg_seek(handle, 0) != 1) return false;
    size_t got = 0;
    while (got < out->size()) {
        // One read may give fewer bytes than asked for, so reading goes on until the announced
        // length is there; an early end keeps nothing.
        const size_t n = mime_read_raw(handle, out->data() + got, out->size() - got);
        if (n == 0) return false;
        got += n;
    }
    fcache_keep(message->cache, message->message, FCACHE_HEADER, *out);
    return true;
}

MessageHandle fetch_message_handle(FetchMessage* message) {
    assert(message != nullptr);
    if (!message->tried) {
        // This is set before the open and stays set when it fails, so a message that cannot be
        // opened is tried once and not again for each further item. Callers test the handle for
        // being above 0.
        message->tried = 1;
        message->handle = g_host->host_msg_open(message->message, MSG_OPEN_RAW);
        if (message->handle > 0) g_host->host_msg_seek(message->handle, 0);
    }
    return message->handle;
}

int64_t fetch_message_size(FetchMessage* message) {
    if (message->size >= 0) return message->size;
    const MessageHandle h = fetch_message_handle(message);
    // Measuring leaves the handle at the end of the message, so a caller that reads afterwards has
    // to seek first.
    if (h < 1) return -1;
    // A seek is clamped to the message: its end is its size.
    if (g_host->host_msg_seek(h, INT64_MAX) != 1) return -1;
    const int64_t end = g_host->host_msg_tell(h);
    // A failed tell is returned but not stored, so the next call measures again.
    if (end >= 0) message->size = end;
    return end;
}

void fetch_message_close(FetchMessage* message) {
    if (message->tried && message->handle > 0) g_host->host_msg_close(message->handle);
    // With `tried` cleared as well, a later fetch_message_handle opens the message again. A size
    // already measured stays known.
    message->handle = 0;
    message->tried = 0;
}

// ---- the reader ----

void fetch_reader_init(FetchReader* reader, MessageHandle handle, int64_t offset, uint64_t limit) {
    reader->handle = handle;
    reader->offset = offset < 0 ? 0 : offset;
    reader->left = limit;
    reader->pos = 0;
    reader->len = 0;
    reader->chunk = FETCH_READ_FIRST;
    // The reader seeks only here and then relies on the handle's position. Another seek or read on
    // the same handle while the reader is in use would make its next refill take the wrong bytes.
    g_host->host_msg_seek(handle, reader->offset);
}

namespace {

// Refills the buffer when it is used up. Returns false at the end.
bool fetch_reader_fill(FetchReader* reader) {
    // Unused bytes are never overwritten: a refill happens only once `pos` has reached `len`.
    if (reader->pos < reader->len) return true;
    reader->pos = 0;
    reader->len = 0;
    if (reader->left == 0) return false;
    // Reads start small and grow, so a header scan reads little more than the header.
    size_t want = reader->chunk;
    reader->chunk = reader->chunk * 2 < FETCH_READ_SIZE ? reader->chunk * 2 : FETCH_READ_SIZE;
    if (reader->left < want) want = static_cast<size_t>(reader->left);
    const size_t n = mime_read_raw(reader->handle, reader->buffer, want);
    if (n == 0) {
        // An early end of the message is made final, so later calls return false without reading
        // again.
        reader->left = 0;
        return false;
    }
    reader->len = n;
    reader->left -= n;
    return true;
}

}  // namespace

int fetch_read_line(FetchReader* reader, std::string* line) {
    line->clear();
    while (fetch_reader_fill(reader)) {
        const char* from = reader->buffer + reader->pos;
        const size_t avail = reader->len - reader->pos;
        const void* lf = std::memchr(from, '\n', avail);
        const size_t take =
            lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - from) + 1 : avail;
        // A line that crosses the end of the buffer is joined piece by piece, even when its CR and
        // LF fall into different reads. The line end is kept, and the last line may have none.
        line->append(from, take);
        reader->pos += take;
        // `offset` counts the bytes handed out, not those read ahead into the buffer, so that
        // fetch_scan_header can return it as a position in the message.
        reader->offset += static_cast<int64_t>(take);
        if (lf != nullptr) break;
    }
    // An empty result can only mean the end, because a blank line still carries its LF.
    return line->empty() ? 0 : 1;
}

int fetch_reader_copy(FetchReader* reader, FetchStage* stage, uint64_t count) {
    while (count > 0) {
        // Running out of bytes returns 0 without marking the stage failed, while a failed write
        // marks it. fetch_write_text tells the two errors apart by this.
        if (!fetch_reader_fill(reader)) return 0;
        const size_t avail = reader->len - reader->pos;
        const size_t take = count < avail ? static_cast<size_t>(count) : avail;
        if (fetch_stage_write(stage, reader->buffer + reader->pos, take) != 1) return 0;
        reader->pos += take;
        reader->offset += static_cast<int64_t>(take);
        count -= take;
    }
    return 1;
}

size_t fetch_line_content(const std::string& line) {
    // All CRs and LFs at the end are dropped, not just one pair: "ab\r\r\n" gives 2, and a blank
    // line gives 0.
    size_t n = line.size();
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
    return n;
}

// ---- strings, addresses, envelope ----

int fetch_write_string(FetchStage* stage, const char* text, size_t length, int nil_when_empty) {
    if (length == 0)
        return nil_when_empty ? fetch_stage_write(stage, "NIL", 3) : fetch_stage_write(stage, "\"\"", 2);
    if (fetch_printable(text, length)) return fetch_write_quoted(stage, text, length);
    // The number counts bytes, not characters: a Z, an o and an e with diaeresis in UTF-8 are
    // announced as {4}, followed by the four raw bytes.
    if (fetch_write_number(stage, "{", length, "}\r\n") != 1) return 0;
    return fetch_stage_write(stage, text, length);
}

int fetch_write_nstring(FetchStage* stage, const std::string& text) {
    return fetch_write_string(stage, text.data(), text.size(), 1);
}

int fetch_write_nstring_sp(FetchStage* stage, const std::string& text) {
    if (fetch_write_nstring(stage, text) != 1) return 0;
    return fetch_stage_write(stage, " ", 1);
}

int fetch_write_addresses(FetchStage* stage, const std::string& list_text) {
    // The host's address routines read C strings: a NUL byte ends the list.
    const char* list = list_text.c_str();
    const size_t length = std::strlen(list);
    // Each outcome of this function ends in a blank, which separates it from the next envelope
    // field.
    if (length == 0) return fetch_stage_write(stage, "NIL ", 4);
    // One block for the three outputs, on the stack for the usual short lists.
    const size_t room = length + 2;
    // The stack block serves lists of up to 510 bytes, since each of the three outputs needs the
    // length plus 2.
    constexpr size_t SMALL = 512;
    char small[3 * SMALL];
    std::unique_ptr<char[]> big;
    char* address = small;
    if (room > SMALL) {
        big.reset(new char[3 * room]);
        address = big.get();
    }
    char* name = address + room;
    char* part = name + room;
    int position = 0;
    int written = 0;
    for (;;) {
        // The output is emptied before each call, so a host routine that finds no further address
        // and writes nothing ends the loop.
        address[0] = '\0';
        g_host->host_next_address(address, room, list, &position);
        if (address[0] == '\0') break;
        name[0] = '\0';
        part[0] = '\0';
        g_host->host_display_name(name, address, room);
        g_host->host_address_part(part, address, room);
        address[room - 1] = name[room - 1] = part[room - 1] = '\0';
        // A display name that merely repeats part of the address tells the client nothing and
        // becomes NIL, as with the name "ann" before the mailbox "ann".
        if (name[0] != '\0' && std::strstr(part, name) != nullptr) name[0] = '\0';

        const size_t whole = std::strlen(part);
        const char* at = static_cast<const char*>(std::memchr(part, '@', whole));
        const char* mailbox = part;
        // The mailbox is what stands before the first '@', or the whole text when there is none. A
        // part such as "@host" leaves it empty and gets the placeholder below.
        size_t mailbox_length = at == nullptr ? whole : static_cast<size_t>(at - part);
        if (mailbox_length == 0) {
            mailbox = "MALFORMED-ADDRESS";
            // The strings are written by count, so this number must match the placeholder's
            // length; the same holds for the 16 and the 14 below.
            mailbox_length = 17;
        } else if (fetch_has_8bit(mailbox, mailbox_length)) {
            mailbox = "ILLEGAL-USERNAME";
            mailbox_length = 16;
        }
        // The first address also opens the list. Two addresses give ((...)(...)), and the final
        // write adds the outer parenthesis and the blank.
        if (fetch_stage_write(stage, written == 0 ? "((" : "(", written == 0 ? 2 : 1) != 1) return 0;
        ++written;
        // Each address has four parts: the display name, a route that is always NIL here, the
        // mailbox and the domain.
        if (fetch_write_string(stage, name, std::strlen(name), 1) != 1 ||
            fetch_stage_write(stage, " NIL ", 5) != 1 ||
            fetch_write_string(stage, mailbox, mailbox_length, 1) != 1 ||
            fetch_stage_write(stage, " ", 1) != 1)
            return 0;
        if (at == nullptr) {
            if (fetch_stage_write(stage, "NIL", 3) != 1) return 0;
        } else {
            const char* domain = at + 1;
            // For the part "ann@b " the whole is 6 bytes and the domain starts at 4, which leaves
            // 2; the trailing blank is then cut and 1 remains.
            size_t domain_length = whole - static_cast<size_t>(domain - part);
            while (domain_length > 0 &&
                   (domain[domain_length - 1] == ' ' || domain[domain_length - 1] == '\t'))
                --domain_length;
            // A domain is never a literal.
            if (!fetch_printable(domain, domain_length)) {
                domain = "ILLEGAL-DOMAIN";
                domain_length = 14;
            }
            // A part that ends in '@' has an empty domain and gets "", while a part without '@'
            // gets NIL.
            if (fetch_write_quoted(stage, domain, domain_length) != 1) return 0;
        }
        if (fetch_stage_write(stage, ")", 1) != 1) return 0;
    }
    // A list that names no address (empty, or a group without members) is NIL.
    return written == 0 ? fetch_stage_write(stage, "NIL ", 4) : fetch_stage_write(stage, ") ", 2);
}

namespace {

// The envelope's fields, each the value of the last header line of its name.
struct FetchEnvelope {
    std::string date, subject, from, sender, reply_to, to, cc, bcc, in_reply_to, message_id;
};

void fetch_envelope_take(FetchEnvelope* env, const std::string& line) {
    // The names include their colon, so "TO:" does not match a line that begins "Topic:". Matching
    // ignores case.
    static const struct {
        const char* name;
        std::string FetchEnvelope::*field;
    } names[] = {
        {"DATE:", &FetchEnvelope::date},
        {"SUBJECT:", &FetchEnvelope::subject},
        {"FROM:", &FetchEnvelope::from},
        {"SENDER:", &FetchEnvelope::sender},
        {"REPLY-TO:", &FetchEnvelope::reply_to},
        {"TO:", &FetchEnvelope::to},
        {"CC:", &FetchEnvelope::cc},
        {"BCC:", &FetchEnvelope::bcc},
        {"IN-REPLY-TO:", &FetchEnvelope::in_reply_to},
        {"MESSAGE-ID:", &FetchEnvelope::message_id},
    };
    for (const auto& n : names) {
        const size_t len = std::strlen(n.name);
        if (line.size() >= len && strncasecmp(line.c_str(), n.name, len) == 0) {
            env->*n.field = line.substr(fetch_skip_blanks(line, len));
            return;
        }
    }
}

}  // namespace

int fetch_write_envelope(FetchStage* stage, ImapSession* session, MessageHandle handle, uint64_t limit) {
    (void)session;
    FetchEnvelope env;
    // Parsing starts where the handle stands, so the caller seeks to the start of the header
    // first.
    const int64_t at = g_host->host_msg_tell(handle);
    std::unique_ptr<FetchReader> reader(new FetchReader);  // its buffer needs no zeroing
    fetch_reader_init(reader.get(), handle, at < 0 ? 0 : at, limit);
    std::string line, field;
    bool have_field = false;
    while (fetch_read_line(reader.get(), &line) == 1) {
        const size_t n = fetch_line_content(line);
        if (n == 0) break;  // the blank line ends the header
        if ((line[0] == ' ' || line[0] == '\t') && have_field) {
            // "Subject: a" followed by a line " b" becomes "Subject: a b".
            field.append(line, 0, n);  // unfolded: the line end goes, the blank stays
            continue;
        }
        // A field is known to be complete only when the next one begins, so each is taken one step
        // late and the last one after the loop.
        if (have_field) fetch_envelope_take(&env, field);
        field.assign(line, 0, n);
        have_field = true;
    }
    if (have_field) fetch_envelope_take(&env, field);

    // The order of the fields is fixed by the protocol. An empty Sender or Reply-To is replaced by
    // From. The address writer adds its own blank, the other fields use the _sp form, and the last
    // field has no blank because the closing parenthesis follows.
    return fetch_write_nstring_sp(stage, env.date) == 1 && fetch_write_nstring_sp(stage, env.subject) == 1 &&
                   fetch_write_addresses(stage, env.from) == 1 &&
                   fetch_write_addresses(stage, env.sender.empty() ? env.from : env.sender) == 1 &&
                   fetch_write_addresses(stage, env.reply_to.empty() ? env.from : env.reply_to) == 1 &&
                   fetch_write_addresses(stage, env.to) == 1 && fetch_write_addresses(stage, env.cc) == 1 &&
                   fetch_write_addresses(stage, env.bcc) == 1 &&
                   fetch_write_nstring_sp(stage, env.in_reply_to) == 1 &&
                   fetch_write_nstring(stage, env.message_id) == 1
               ? 1
               : 0;
}

// ---- dates ----

char* fetch_format_date(const HostDate* date, int zone, char* out, size_t size, int flags) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    assert(out != nullptr && size > 0);
    const int year = dt_hostdate_year(date->year, DT_YEAR_WINDOWED);
    // A month outside 1 to 12 is shown as Jan, which keeps the index inside the table.
    const int month = date->month >= 1 && date->month <= 12 ? date->month - 1 : 0;
    // Flag 1 pads a one-digit day with a blank, so that day 5 takes two columns, like day 15.
    int n = std::snprintf(out, size, (flags & 1) && date->day < 10 ? " %d-%s-%d" : "%d-%s-%d", date->day,
                          months[month], year);
    // The time is added only when the date fitted whole, since otherwise `out + n` would lie past
    // the buffer.
    if ((flags & 2) && n >= 0 && static_cast<size_t>(n) < size) {
        // The zone counts half hours west of UTC: a positive zone is behind it.
        const char sign = zone > 0 ? '-' : '+';
        // A zone of 7 is 210 minutes, which gives 3 * 100 + 30 and prints as -0330; a zone of -11
        // is 330 minutes and prints as +0530.
        const int minutes = (zone < 0 ? -zone : zone) * 30;
        std::snprintf(out + n, size - static_cast<size_t>(n), " %02d:%02d:%02d %c%04d", date->hour,
                      date->minute, date->second, sign, (minutes / 60) * 100 + minutes % 60);
    }
    return out;
}

// ---- message texts ----

int64_t fetch_scan_header(MessageHandle handle, int64_t from, uint64_t limit) {
    std::unique_ptr<FetchReader> reader(new FetchReader);  // its buffer needs no zeroing
    fetch_reader_init(reader.get(), handle, from, limit);
    std::string line;
    while (fetch_read_line(reader.get(), &line) == 1) {
        if (fetch_line_content(line) == 0) break;
    }
    // This is the position just past the blank line, or the end of the range when there is none.
    // For "A: b\r\n\r\nhi" read from 0 it is 8.
    return reader->offset;
}

int fetch_write_text(FetchStage* stage, ImapSession* session, FetchMessage* message, int mode) {
    // The header as the message-structure cache keeps it (never empty), or read once and kept there.
    std::string local;
    std::string& header = message->cache_text != nullptr ? *message->cache_text : local;
    auto write_header = [&]() {
        if (fetch_write_number(stage, "{", header.size(), "}\r\n") == 1 &&
            fetch_stage_write(stage, header.data(), header.size()) == 1)
            return 1;
        session->fetch_error = FETCH_ERR_TEXT_STAGE;
        return 0;
    };
    // A hit returns before the message is opened. Only the header is looked up, since the whole
    // message and the body are not cached.
    if (mode == FETCH_TEXT_HEADER && fetch_find_cached(message, FCACHE_HEADER, &header))
        return write_header();
    const MessageHandle h = fetch_message_handle(message);
    const int64_t size = h > 0 ? fetch_message_size(message) : -1;
    if (h < 1 || size < 0) {
        session->fetch_error = FETCH_ERR_TEXT_OPEN;
        return 0;
    }
    int64_t from = 0;
    int64_t to = size;
    if (mode != FETCH_TEXT_ALL) {
        // The header's end splits the message: header mode takes what lies before it, blank line
        // included, and body mode what lies after.
        const int64_t end = fetch_scan_header(h, 0, static_cast<uint64_t>(size));
        if (mode == FETCH_TEXT_HEADER) {
            to = end;
        } else {
            from = end;
        }
    }
    // Fetching the whole message or its body asks for it to be marked as seen, while fetching the
    // header alone does not. This comes after the open has succeeded, so an unreadable message is
    // not marked.
    if (mode != FETCH_TEXT_HEADER) session->seen_pending = 1;
    // A header that is empty, too long or not readable in full, or a message without a cache,
    // falls through to the range writer.
    if (mode == FETCH_TEXT_HEADER && fetch_keep_header(message, h, static_cast<uint64_t>(to), &header))
        return write_header();
    if (fetch_write_range(stage, h, from, static_cast<uint64_t>(to - from), 1) != 1) {
        session->fetch_error = stage->failed ? FETCH_ERR_TEXT_STAGE : FETCH_ERR_TEXT_OPEN;
        return 0;
    }
    return 1;
}

int fetch_write_range(FetchStage* stage, MessageHandle handle, int64_t from, uint64_t count,
                      int nil_when_empty) {
    if (count == 0)
        return nil_when_empty ? fetch_stage_write(stage, "NIL", 3) : fetch_stage_write(stage, "{0}\r\n", 5);
    // The count is announced before any byte has been read, so exactly `count` bytes have to
    // follow, whether deferred or copied.
    if (fetch_write_number(stage, "{", count, "}\r\n") != 1) return 0;
    // Deferring is tried first because the bytes then go from the message to the connection
    // without being staged.
    if (fetch_stage_defer(stage, handle, from, count) == 1) return 1;
    if (fetch_stage_expect(stage, count) != 1) return 0;
    std::unique_ptr<FetchReader> reader(new FetchReader);  // its buffer needs no zeroing
    fetch_reader_init(reader.get(), handle, from, count);
    reader->chunk = FETCH_READ_SIZE;  // a copy of known length: no reason to start small
    return fetch_reader_copy(reader.get(), stage, count);
}

// ---- the item writers ----

int fetch_item_envelope(FetchStage* stage, ImapSession* session, FetchMessage* message, const FetchStep*) {
    const int cached = fetch_write_cached(stage, message, FCACHE_ENVELOPE);
    // 1 and 0 are both final answers; only a miss goes on to read the message.
    if (cached >= 0) return cached;
    const MessageHandle h = fetch_message_handle(message);
    if (h < 1) {
        session->fetch_error = FETCH_ERR_HEADER_OPEN;
        return 0;
    }
    // An earlier item may have left the shared handle anywhere, and fetch_write_envelope reads
    // from where it stands.
    g_host->host_msg_seek(h, 0);
    // Other items may already be staged, so the start of this one is noted and only its own bytes,
    // from "ENVELOPE (" to the closing parenthesis, go into the cache.
    const uint64_t from = fetch_stage_length(stage);
    if (fetch_stage_write(stage, "ENVELOPE (", 10) != 1 || fetch_write_envelope(stage, session, h) != 1 ||
        fetch_stage_write(stage, ")", 1) != 1)
        return 0;
    fetch_keep_cached(stage, message, FCACHE_ENVELOPE, from);
    return 1;
}

int fetch_item_flags(FetchStage* stage, ImapSession*, FetchMessage* message, const FetchStep*) {
    char text[64] = "FLAGS (";  // room for all four flags
    size_t n = 7;
    // The room passed on is one byte less than what is left, which keeps a place for the closing
    // parenthesis.
    n += imap_flags_text(message->message, IMAP_FLAGS_FETCH, text + n, sizeof text - n - 1);
    text[n++] = ')';
    return fetch_stage_write(stage, text, n);
}

int fetch_item_internaldate(FetchStage* stage, ImapSession*, FetchMessage* message, const FetchStep*) {
    const Message* m = message->message;
    char text[64];
    if (imap_date6_valid(&m->date)) {
        // The 3 sets both flags: a padded day, and the time with its zone.
        fetch_format_date(&m->date, m->zone, text, sizeof text, 3);
    } else {
        // The item has to carry some date, so a message whose stored date is not valid gets this
        // fixed one, with zone 0.
        const HostDate fixed{100, 1, 1, 0, 0, 0, 6};
        fetch_format_date(&fixed, 0, text, sizeof text, 3);
    }
    return fetch_printf(stage, "INTERNALDATE \"%s\"", text);
}

int fetch_item_rfc822(FetchStage* stage, ImapSession* session, FetchMessage* message, const FetchStep*) {
    if (fetch_stage_write(stage, "RFC822 ", 7) != 1) return 0;
    return fetch_write_text(stage, session, message, FETCH_TEXT_ALL);
}

int fetch_item_rfc822_header(FetchStage* stage, ImapSession* session, FetchMessage* message,
                             const FetchStep*) {
    if (fetch_stage_write(stage, "RFC822.HEADER ", 14) != 1) return 0;
    return fetch_write_text(stage, session, message, FETCH_TEXT_HEADER);
}

int fetch_item_rfc822_size(FetchStage* stage, ImapSession*, FetchMessage* message, const FetchStep*) {
    // The size comes from the message's record, so this item does not open the message.
    return fetch_write_number(stage, "RFC822.SIZE ", message->message->size, nullptr);
}

int fetch_item_rfc822_text(FetchStage* stage, ImapSession* session, FetchMessage* message, const FetchStep*) {
    if (fetch_stage_write(stage, "RFC822.TEXT ", 12) != 1) return 0;
    return fetch_write_text(stage, session, message, FETCH_TEXT_BODY);
}

int fetch_item_body(FetchStage* stage, ImapSession* session, FetchMessage* message, const FetchStep* step) {
    // BODY has two meanings: with a section it writes that part of the message, without one it
    // writes the structure. The last argument of each call separates it from BODY.PEEK and
    // BODYSTRUCTURE.
    if (step->has_section) return fetch_body_section(stage, session, message, step->section, 1);
    return fetch_body_structure(stage, session, message, 0);
}

int fetch_item_body_peek(FetchStage* stage, ImapSession* session, FetchMessage* message,
                         const FetchStep* step) {
    // No test of `has_section` is made here, so a step that leads to this writer must carry a
    // section.
    return fetch_body_section(stage, session, message, step->section, 0);
}

int fetch_item_bodystructure(FetchStage* stage, ImapSession* session, FetchMessage* message,
                             const FetchStep*) {
    return fetch_body_structure(stage, session, message, 1);
}

int fetch_item_uid(FetchStage* stage, ImapSession* session, FetchMessage* message, const FetchStep*) {
    const uint32_t uid = imap_msg_uid(session, message->message);
    // A UID of 0 means that the message has none, and NIL takes its place.
    if (uid == 0) return fetch_stage_write(stage, "UID NIL", 7);
    return fetch_write_number(stage, "UID ", uid, nullptr);
}

int fetch_item_x_colour(FetchStage* stage, ImapSession*, FetchMessage* message, const FetchStep*) {
    return fetch_write_number(stage, "X-COLOUR ", message->message->colour, nullptr);
}

int fetch_item_x_color(FetchStage* stage, ImapSession*, FetchMessage* message, const FetchStep*) {
    // This gives the same value as X-COLOUR, answered under the spelling the client asked for.
    return fetch_write_number(stage, "X-COLOR ", message->message->colour, nullptr);
}

int fetch_write_error(FetchStage*, ImapSession* session, FetchMessage*, const FetchStep* step) {
    // A step can carry an error in place of an item. Nothing is staged, and the 0 stops the
    // response as a failed writer would.
    session->fetch_error = step->error;
    return 0;
}
