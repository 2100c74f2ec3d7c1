// Decoders of the host table: strict base64, encoded words in header text, and the address-list splitter
// (quotes, angle brackets, comments and groups respected) that ENVELOPE uses.
#include <iconv.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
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

// Skips a quoted string or a comment starting at s[i]; returns the index after it.
size_t skip_nested(const char* s, size_t i) {
    if (s[i] == '"') {
        for (++i; s[i] != '\0'; ++i) {
            if (s[i] == '\\' && s[i + 1] != '\0') {
                ++i;
            } else if (s[i] == '"') {
                return i + 1;
            }
        }
        return i;
    }
    int depth = 0;
    for (; s[i] != '\0'; ++i) {
        if (s[i] == '\\' && s[i + 1] != '\0') {
            ++i;
        } else if (s[i] == '(') {
            ++depth;
        } else if (s[i] == ')') {
            if (--depth == 0) return i + 1;
        }
    }
    return i;
}

std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

// The text with comments removed and quoted strings unquoted.
std::string unquote(const std::string& s, bool drop_comments) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '"') {
            for (++i; i < s.size() && s[i] != '"'; ++i) {
                if (s[i] == '\\' && i + 1 < s.size()) ++i;
                out.push_back(s[i]);
            }
        } else if (s[i] == '(' && drop_comments) {
            i = skip_nested(s.c_str(), i) - 1;
        } else {
            out.push_back(s[i]);
        }
    }
    return trim(out);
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
                i = skip_nested(list, i);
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
        std::string item = trim(std::string(list + start, i - start));
        if (i < len) ++i;
        if (!item.empty()) {
            *position = static_cast<int>(i);
            bounded_copy(out, out_size, item);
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
    std::string a = address;
    std::string name;
    // The phrase before '<' (outside quotes), else the first comment: joe@x (Joe).
    size_t lt = std::string::npos;
    for (size_t i = 0; i < a.size();) {
        if (a[i] == '"' || a[i] == '(') {
            i = skip_nested(a.c_str(), i);
            continue;
        }
        if (a[i] == '<') {
            lt = i;
            break;
        }
        ++i;
    }
    if (lt != std::string::npos) {
        name = unquote(a.substr(0, lt), true);
    } else {
        size_t open = a.find('(');
        if (open != std::string::npos) {
            size_t close = skip_nested(a.c_str(), open);
            if (close >= open + 2) name = trim(a.substr(open + 1, close - open - 2));
        }
    }
    if (name.empty()) return 0;
    bounded_copy(out, out_size, name);
    return 1;
}

int host_address_part(char* out, const char* value, size_t out_size) {
    host_fault_check(HOST_SLOT_ADDRESS_PART);
    if (out == nullptr || out_size == 0) return 0;
    out[0] = '\0';
    if (value == nullptr) return 0;
    std::string v = value;
    std::string addr;
    size_t lt = std::string::npos;
    for (size_t i = 0; i < v.size();) {
        if (v[i] == '"' || v[i] == '(') {
            i = skip_nested(v.c_str(), i);
            continue;
        }
        if (v[i] == '<') {
            lt = i;
            break;
        }
        ++i;
    }
    if (lt != std::string::npos) {
        size_t gt = v.find('>', lt);
        addr = trim(v.substr(lt + 1, (gt == std::string::npos ? v.size() : gt) - lt - 1));
        // A source route (<@a,@b:user@host>) is dropped.
        if (!addr.empty() && addr[0] == '@') {
            size_t colon = addr.find(':');
            addr = colon == std::string::npos ? std::string() : addr.substr(colon + 1);
        }
    } else {
        addr = unquote(v, true);
    }
    // Folding white space inside an address is no part of it.
    std::string clean;
    for (char c : addr)
        if (c != '\r' && c != '\n' && c != '\t') clean.push_back(c);
    if (clean.empty()) return 0;
    bounded_copy(out, out_size, clean);
    return 1;
}
