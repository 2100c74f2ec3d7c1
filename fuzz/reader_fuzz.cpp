// The command reader over a fake connection that serves the fuzz input as the client's bytes: every call
// reads one command line until the input is used up. Checks the reader's bounds on each result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "server/proto/reader.h"

namespace {

struct FakeConnection {
    const uint8_t* data;
    size_t size;
    size_t at;
    int continuations_left;  // continuation requests that still succeed
};

// As the network library's line read: up to and including LF, at most size - 1 bytes, NUL-terminated.
int fake_gets(void* connection, char* buffer, int size) {
    FakeConnection* c = static_cast<FakeConnection*>(connection);
    if (size < 2) return 0;
    int n = 0;
    while (n < size - 1) {
        if (c->at >= c->size) return -1;  // closed before the line end
        const char ch = static_cast<char>(c->data[c->at++]);
        buffer[n++] = ch;
        if (ch == '\n') break;
    }
    buffer[n] = '\0';
    return n;
}

int fake_continuation(void* connection, int count) {
    FakeConnection* c = static_cast<FakeConnection*>(connection);
    if (count < 0 || count >= SESS_LITERAL_SIZE) abort();  // refused counts never get a request
    return c->continuations_left-- > 0 ? 1 : -1;
}

int fake_read(void* connection, void* buffer, int size, int count) {
    FakeConnection* c = static_cast<FakeConnection*>(connection);
    if (count < 0 || count > size) return 0;
    if (c->size - c->at < static_cast<size_t>(count)) return -1;
    memcpy(buffer, c->data + c->at, static_cast<size_t>(count));
    c->at += static_cast<size_t>(count);
    return count == 0 ? 1 : count;
}

const SessReaderIo fake_io = {fake_gets, fake_continuation, fake_read, nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte chooses how many continuation requests can be sent before the connection fails.
    FakeConnection c{data + 1, size - 1, 0, data[0] & 0x0F};
    static char buffer[8192 + 16];
    const int line_size = 8192;
    for (int calls = 0; calls < 10000; ++calls) {
        memset(buffer + line_size, 0x5A, 16);
        const int r = sess_read_command_line_io(&fake_io, &c, buffer, line_size);
        for (int i = 0; i < 16; ++i) {
            if (buffer[line_size + i] != 0x5A) abort();  // wrote past the buffer
        }
        if (r < 0) break;
        if (r == 1 && strlen(buffer) > static_cast<size_t>(line_size - SESS_LINE_RESERVE - 1)) abort();
        if (r != 0 && r != 1) abort();
    }
    return 0;
}
