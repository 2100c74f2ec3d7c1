// Decoders of the host table: strict base64, encoded words in header text, and the address-list splitter
// (quotes, angle brackets, comments and groups respected) that ENVELOPE uses.
#include <iconv.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "host/root.h"
#include "host/store_slots.h"

namespace {

int b64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Strict base64 (padding required, nothing but the alphabet); false on any fault.
bool b64_decode(const char* in, size_t len, std::string* out) {
    out->clear();
    if (len % 4 != 0) return false;
    for (size_t i = 0; i < len; i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            unsigned char c = static_cast<unsigned char>(in[i + static_cast<size_t>(k)]);
            if (c == '=') {
                // Padding only in the last group, only at its end.
                if (i + 4 != len || k < 2) return false;
                ++pad;
                v[k] = 0;
                continue;
            }
            if (pad > 0) return false;
            v[k] = b64_value(c);
            if (v[k] < 0) return false;
        }
        uint32_t word =
            (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
        out->push_back(static_cast<char>(word >> 16));
        if (pad < 2) out->push_back(static_cast<char>((word >> 8) & 0xFF));
        if (pad < 1) out->push_back(static_cast<char>(word & 0xFF));
    }
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void bounded_copy(char* out, size_t size, const std::string& text) {
    if (size == 0) return;
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// Converts `in` from `charset` to UTF-8. False for an unknown charset or bytes that do not convert.
bool to_utf8(const std::string& charset, const std::string& in, std::string* out) {
    std::string cs = charset;
    size_t star = cs.find('*');  // language suffix: charset*lang
    if (star != std::string::npos) cs.resize(star);
    if (strcasecmp(cs.c_str(), "utf-8") == 0 || strcasecmp(cs.c_str(), "us-ascii") == 0) {
        *out = in;
        return true;
    }
    iconv_t cd = ::iconv_open("UTF-8", cs.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    out->clear();
    char buf[1024];
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    bool ok = true;
    while (left > 0) {
        char* dst = buf;
        size_t room = sizeof buf;
        size_t r = ::iconv(cd, &src, &left, &dst, &room);
        out->append(buf, static_cast<size_t>(dst - buf));
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            ok = false;
            break;
        }
    }
    ::iconv_close(cd);
    return ok;
}

// Decodes the text of one encoded word ("B" or "Q"). False when malformed.
bool word_decode(char encoding, const std::string& text, std::string* out) {
    if (encoding == 'B' || encoding == 'b') {
        std::string padded = text;
        while (padded.size() % 4 != 0) padded.push_back('=');
        return b64_decode(padded.data(), padded.size(), out);
    }
    if (encoding != 'Q' && encoding != 'q') return false;
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '_') {
            out->push_back(' ');
        } else if (c == '=') {
            if (i + 2 >= text.size()) return false;
            int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi < 0 || lo < 0) return false;
            out->push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out->push_back(c);
        }
    }
    return true;
}

// Finds an encoded word "=?charset?e?text?=" at `pos`; fills its parts and the position after it.
bool word_at(const std::string& s, size_t pos, std::string* charset, char* enc, std::string* text,
             size_t* end) {
    if (s.compare(pos, 2, "=?") != 0) return false;
    size_t q1 = s.find('?', pos + 2);
    if (q1 == std::string::npos || q1 == pos + 2 || q1 + 2 >= s.size() || s[q1 + 2] != '?') return false;
    size_t close = s.find("?=", q1 + 3);
    if (close == std::string::npos) return false;
    for (size_t i = pos + 2; i < close; ++i)
        if (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n') return false;
    *charset = s.substr(pos + 2, q1 - pos - 2);
    *enc = s[q1 + 1];
    *text = s.substr(q1 + 3, close - q1 - 3);
    *end = close + 2;
    return true;
}

// Skips a quoted string or a comment starting at s[i], within s[0, n); returns the index after it (n when
// it is not closed, and then *closed, when given, is false).
size_t skip_nested(const char* s, size_t i, size_t n, bool* closed = nullptr) {
    if (closed != nullptr) *closed = true;
    if (s[i] == '"') {
        for (++i; i < n; ++i) {
            if (s[i] == '\\' && i + 1 < n) {
                ++i;
            } else if (s[i] == '"') {
                return i + 1;
            }
        }
        if (closed != nullptr) *closed = false;
        return i;
    }
    int depth = 0;
    for (; i < n; ++i) {
        if (s[i] == '\\' && i + 1 < n) {
            ++i;
        } else if (s[i] == '(') {
            ++depth;
        } else if (s[i] == ')') {
            if (--depth == 0) return i + 1;
        }
    }
    if (closed != nullptr) *closed = false;
    return i;
}

bool is_blank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Narrows [*begin, *end) of s to leave out the white space at both ends.
void trim_range(const char* s, size_t* begin, size_t* end) {
    while (*begin < *end && is_blank(s[*begin])) ++*begin;
    while (*end > *begin && is_blank(s[*end - 1])) --*end;
}

void bounded_copy_n(char* out, size_t size, const char* text, size_t length) {
    if (size == 0) return;
    const size_t n = length < size - 1 ? length : size - 1;
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// s[0, n) with comments removed and quoted strings unquoted, into `to` (room for n bytes); returns the
// range of `to` without white space at its ends.
void unquote_into(const char* s, size_t n, bool drop_comments, char* to, size_t* begin, size_t* end) {
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        if (s[i] == '"') {
            for (++i; i < n && s[i] != '"'; ++i) {
                if (s[i] == '\\' && i + 1 < n) ++i;
                to[k++] = s[i];
            }
        } else if (s[i] == '(' && drop_comments) {
            i = skip_nested(s, i, n) - 1;
        } else {
            to[k++] = s[i];
        }
    }
    *begin = 0;
    *end = k;
    trim_range(to, begin, end);
}

// Scratch room for one address text: on the stack for the usual short ones.
class Scratch {
public:
    explicit Scratch(size_t size) : data_(small_) {
        if (size > sizeof small_) {
            big_.reset(new char[size]);
            data_ = big_.get();
        }
    }
    char* data() { return data_; }

private:
    char small_[512];
    std::unique_ptr<char[]> big_;
    char* data_;
};

// Index of the first '<' outside quotes and comments, or n.
size_t angle_start(const char* s, size_t n) {
    for (size_t i = 0; i < n;) {
        if (s[i] == '"' || s[i] == '(') {
            i = skip_nested(s, i, n);
            continue;
        }
        if (s[i] == '<') return i;
        ++i;
    }
    return n;
}

}  // namespace

int host_base64_decode(char* out, size_t out_size, const char* in, int flags) {
    host_fault_check(HOST_SLOT_BASE64_DECODE);
    (void)flags;
    if (out == nullptr || out_size == 0 || in == nullptr) return 0;
    out[0] = '\0';
    size_t len = std::strlen(in);
    while (len > 0 && (in[len - 1] == '\n' || in[len - 1] == '\r')) --len;
    std::string bytes;
    if (len == 0 || !b64_decode(in, len, &bytes) || bytes.size() > out_size || bytes.empty()) return 0;
    std::memcpy(out, bytes.data(), bytes.size());
    if (bytes.size() < out_size) out[bytes.size()] = '\0';
    return static_cast<int>(bytes.size());
}

int host_decode_words(char* out, size_t out_size, const char* line, int mode) {
    host_fault_check(HOST_SLOT_DECODE_WORDS);
    (void)mode;
    if (out == nullptr || out_size == 0 || line == nullptr) return 0;
    std::string s = line;
    std::string result;
    bool decoded = false;
    bool last_was_word = false;
    size_t pending_space_from = std::string::npos;  // white space after a word, dropped before the next word
    size_t i = 0;
    while (i < s.size()) {
        std::string charset, text, bytes, utf8;
        char enc = 0;
        size_t end = 0;
        if (word_at(s, i, &charset, &enc, &text, &end) && word_decode(enc, text, &bytes) &&
            to_utf8(charset, bytes, &utf8)) {
            if (last_was_word && pending_space_from != std::string::npos) result.resize(pending_space_from);
            result += utf8;
            decoded = true;
            last_was_word = true;
            pending_space_from = std::string::npos;
            i = end;
            continue;
        }
        char c = s[i++];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (last_was_word && pending_space_from == std::string::npos) pending_space_from = result.size();
        } else {
            last_was_word = false;
            pending_space_from = std::string::npos;
        }
        result.push_back(c);
    }
    if (!decoded) return 0;
    bounded_copy(out, out_size, result);
    return 1;
}

int host_next_address(char* out, size_t out_size, const char* list, int* position) {
    host_fault_check(HOST_SLOT_NEXT_ADDRESS);
    if (out == nullptr || out_size == 0) return 0;
    out[0] = '\0';
    if (list == nullptr || position == nullptr || *position < 0) return 0;
    size_t len = std::strlen(list);
    size_t i = static_cast<size_t>(*position);
    while (i < len) {
        // One element: up to a ',' or ';' outside quotes, comments and angle brackets.
        size_t start = i;
        bool angle = false;
        while (i < len) {
            char c = list[i];
            if (c == '"' || c == '(') {
                i = skip_nested(list, i, len);
                continue;
            }
            if (c == '<') angle = true;
            if (c == '>') angle = false;
            if (!angle && (c == ',' || c == ';')) break;
            if (!angle && c == ':') {
                // A group name: what came before is the group's name, its members follow.
                start = i + 1;
            }
            ++i;
        }
        size_t end = i;
        trim_range(list, &start, &end);
        if (i < len) ++i;
        if (end > start) {
            *position = static_cast<int>(i);
            bounded_copy_n(out, out_size, list + start, end - start);
            return 1;
        }
    }
    *position = static_cast<int>(len);
    return 0;
}

int host_display_name(char* out, const char* address, size_t out_size) {
    host_fault_check(HOST_SLOT_DISPLAY_NAME);
    if (out == nullptr || out_size == 0) return 0;
    out[0] = '\0';
    if (address == nullptr) return 0;
    const size_t n = std::strlen(address);
    // The phrase before '<' (outside quotes), else the first comment: joe@x (Joe).
    const size_t lt = angle_start(address, n);
    Scratch scratch(n + 1);
    const char* name = nullptr;
    size_t begin = 0, end = 0;
    if (lt < n) {
        unquote_into(address, lt, true, scratch.data(), &begin, &end);
        name = scratch.data();
    } else {
        const char* open = std::strchr(address, '(');
        if (open != nullptr) {
            const size_t at = static_cast<size_t>(open - address);
            bool closed = true;
            const size_t close = skip_nested(address, at, n, &closed);
            // A comment left open runs to the end: its last character is text, not the ')'.
            begin = at + 1;
            end = closed ? close - 1 : n;
            trim_range(address, &begin, &end);
            name = address;
        }
    }
    if (name == nullptr || end <= begin) return 0;
    bounded_copy_n(out, out_size, name + begin, end - begin);
    return 1;
}

int host_address_part(char* out, const char* value, size_t out_size) {
    host_fault_check(HOST_SLOT_ADDRESS_PART);
    if (out == nullptr || out_size == 0) return 0;
    out[0] = '\0';
    if (value == nullptr) return 0;
    const size_t n = std::strlen(value);
    const size_t lt = angle_start(value, n);
    Scratch scratch(n + 1);
    const char* addr = value;
    size_t begin = 0, end = 0;
    if (lt < n) {
        const char* gt = static_cast<const char*>(std::memchr(value + lt, '>', n - lt));
        begin = lt + 1;
        end = gt == nullptr ? n : static_cast<size_t>(gt - value);
        trim_range(value, &begin, &end);
        // A source route (<@a,@b:user@host>) is dropped.
        if (end > begin && value[begin] == '@') {
            const char* colon = static_cast<const char*>(std::memchr(value + begin, ':', end - begin));
            begin = colon == nullptr ? end : static_cast<size_t>(colon - value) + 1;
        }
    } else {
        unquote_into(value, n, true, scratch.data(), &begin, &end);
        addr = scratch.data();
    }
    // Folding white space inside an address is no part of it.
    char* clean = scratch.data();
    size_t k = 0;
    for (size_t i = begin; i < end; ++i) {
        const char c = addr[i];
        if (c != '\r' && c != '\n' && c != '\t') clean[k++] = c;
    }
    if (k == 0) return 0;
    bounded_copy_n(out, out_size, clean, k);
    return 1;
}
