// The in-memory host of the benchmarks: message i's stored bytes are bench_texts()[i], and its record's
// file name holds i. One message is open at a time, as FETCH and SEARCH open them; line reads drop the CR
// of a CR LF pair and tell gives stored offsets, as the real host does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/host_api.h"

namespace bench_host {

inline std::vector<std::string>& bench_texts() {
    static std::vector<std::string> texts;
    return texts;
}

struct OpenText {
    const std::string* text = nullptr;
    size_t pos = 0;
    bool header_done = false;  // host_msg_header_line has passed the blank line
};
inline OpenText& open_text() {
    static OpenText open;
    return open;
}

inline MessageHandle msg_open(Message* message, int) {
    open_text() = OpenText{&bench_texts()[static_cast<size_t>(std::atoi(message->file_name))], 0, false};
    return 1;
}
inline int msg_close(MessageHandle) {
    open_text().text = nullptr;
    return 1;
}
inline int msg_gets(char* buffer, size_t size, MessageHandle) {
    OpenText& o = open_text();
    const std::string& t = *o.text;
    size_t n = 0;
    while (n + 1 < size && o.pos < t.size()) {
        const char c = t[o.pos++];
        if (c == '\r' && o.pos < t.size() && t[o.pos] == '\n') continue;
        buffer[n++] = c;
        if (c == '\n') break;
    }
    buffer[n] = '\0';
    return static_cast<int>(n);
}
inline uint16_t msg_getc(MessageHandle) {
    OpenText& o = open_text();
    return o.pos < o.text->size() ? static_cast<unsigned char>((*o.text)[o.pos++]) : 0xFFFF;
}
inline int msg_ungetc(uint16_t, MessageHandle) {
    if (open_text().pos > 0) --open_text().pos;
    return 1;
}
inline int64_t msg_tell(MessageHandle) {
    return static_cast<int64_t>(open_text().pos);
}
inline int msg_seek(MessageHandle, int64_t offset) {
    OpenText& o = open_text();
    const size_t size = o.text->size();
    o.pos = offset < 0 ? 0 : static_cast<uint64_t>(offset) > size ? size : static_cast<size_t>(offset);
    o.header_done = false;
    return 1;
}
// Header lines as they are stored (the texts are not folded), 0 after the blank line.
inline int msg_header_line(MessageHandle, char* buffer, size_t size) {
    OpenText& o = open_text();
    const std::string& t = *o.text;
    if (o.header_done || o.pos >= t.size()) return 0;
    size_t end = t.find("\r\n", o.pos);
    if (end == std::string::npos) end = t.size();
    const size_t length = end - o.pos;
    const size_t n = length < size - 1 ? length : size - 1;
    std::memcpy(buffer, t.data() + o.pos, n);
    buffer[n] = '\0';
    o.pos = end + 2 < t.size() ? end + 2 : t.size();
    if (length == 0) o.header_done = true;
    return length == 0 ? 0 : 1;
}

// Fills the message slots of `table` (version, open, close, line, byte and header reads, tell, seek).
inline void fill(HostFunctionTable* table) {
    table->version = HOST_TABLE_VERSION;
    table->host_msg_open = msg_open;
    table->host_msg_close = msg_close;
    table->host_msg_gets = msg_gets;
    table->host_msg_getc = msg_getc;
    table->host_msg_ungetc = msg_ungetc;
    table->host_msg_tell = msg_tell;
    table->host_msg_seek = msg_seek;
    table->host_msg_header_line = msg_header_line;
}

}  // namespace bench_host
