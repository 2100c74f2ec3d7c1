// Modified UTF-7 folder names: the character-set tables, the default character set, the modified base64
// routines and the name decoder and encoder.
#include "server/proto/mutf7.h"

#include <strings.h>

#include <atomic>
#include <cassert>
#include <cstring>

const char* const mutf7_charset_names[MUTF7_CHARSET_COUNT] = {"ISO-8859-1", "ISO-8859-15", "ISO-8859-2",
                                                              "CP1250"};

namespace {

// Upper half of code page 1252; its five undefined bytes stand for the C1 controls of the same value.
// clang-format off
const uint16_t TABLE_CP1252[128] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};
// ISO/IEC 8859-2 upper half; 0x80-0x9F are the C1 controls.
const uint16_t TABLE_ISO8859_2[128] = {
    0x0080, 0x0081, 0x0082, 0x0083, 0x0084, 0x0085, 0x0086, 0x0087,
    0x0088, 0x0089, 0x008A, 0x008B, 0x008C, 0x008D, 0x008E, 0x008F,
    0x0090, 0x0091, 0x0092, 0x0093, 0x0094, 0x0095, 0x0096, 0x0097,
    0x0098, 0x0099, 0x009A, 0x009B, 0x009C, 0x009D, 0x009E, 0x009F,
    0x00A0, 0x0104, 0x02D8, 0x0141, 0x00A4, 0x013D, 0x015A, 0x00A7,
    0x00A8, 0x0160, 0x015E, 0x0164, 0x0179, 0x00AD, 0x017D, 0x017B,
    0x00B0, 0x0105, 0x02DB, 0x0142, 0x00B4, 0x013E, 0x015B, 0x02C7,
    0x00B8, 0x0161, 0x015F, 0x0165, 0x017A, 0x02DD, 0x017E, 0x017C,
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};
// Upper half of code page 1250; its five undefined bytes are U+FFFD.
const uint16_t TABLE_CP1250[128] = {
    0x20AC, 0xFFFD, 0x201A, 0xFFFD, 0x201E, 0x2026, 0x2020, 0x2021,
    0xFFFD, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};
// clang-format on

// Inverse of the base64 alphabet over 7-bit characters; -1 outside it.
struct B64Inverse {
    int8_t value[128];
    constexpr B64Inverse() : value() {
        for (int i = 0; i < 128; i++) value[i] = -1;
        for (int i = 0; i < 64; i++)
            value[static_cast<unsigned char>(MUTF7_B64_ALPHABET[i])] = static_cast<int8_t>(i);
    }
};
constexpr B64Inverse B64_INVERSE;

int b64_value(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u < 128 ? B64_INVERSE.value[u] : -1;
}

// Set by the loader and the configuration dialog, read by every session thread.
std::atomic<int> g_default_charset{0};

// Characters of a run decoded at once: a multiple of four, so every piece but the last ends on a group
// and gives an even number of bytes.
constexpr size_t RUN_PIECE = 256;

// The byte a decoded code unit stands for with `table`, or -1 when the table cannot hold it.
int unit_byte(const uint16_t* table, uint16_t unit) {
    if ((unit >= 0x01 && unit <= 0x1F) || unit == 0x7F) return unit;
    if (unit < 0x80 || unit == 0xFFFD) return -1;  // printable ASCII is never encoded; U+FFFD names no byte
    for (int i = 0; i < 128; i++)
        if (table[i] == unit) return 0x80 + i;
    return -1;
}

// Bytes that go into a base64 run: the upper half and the control characters.
bool needs_run(unsigned char c) {
    return c >= 0x80 || c < 0x20 || c == 0x7F;
}

// Decodes the run of `length` characters at `run` onto out[*n...]; false when it is ill-formed, holds a
// unit the table cannot hold, or does not fit before the terminator.
bool decode_run(const char* run, size_t length, const uint16_t* table, char* out, size_t size, size_t* n) {
    uint8_t bytes[RUN_PIECE / 4 * 3];
    for (size_t at = 0; at < length; at += RUN_PIECE) {
        const size_t piece = length - at < RUN_PIECE ? length - at : RUN_PIECE;
        size_t count = 0;
        if (mutf7_b64_decode(run + at, piece, bytes, sizeof bytes, &count) != 1 || count % 2 != 0)
            return false;
        for (size_t i = 0; i < count; i += 2) {
            const int b = unit_byte(table, static_cast<uint16_t>(bytes[i] << 8 | bytes[i + 1]));
            if (b < 0 || *n + 1 >= size) return false;
            out[(*n)++] = static_cast<char>(b);
        }
    }
    return true;
}

// The index of the character set called `name` (any case), or -1 for none (null or empty included).
int charset_named(const char* name) {
    if (name == nullptr) return -1;
    for (int i = 0; i < MUTF7_CHARSET_COUNT; i++)
        if (strcasecmp(name, mutf7_charset_names[i]) == 0) return i;
    return -1;
}

// Leaves the name that finds no folder in out (as much of it as fits). Returns 0.
int no_name(char* out, size_t size) {
    if (size > std::strlen(MUTF7_NO_NAME)) {
        std::strcpy(out, MUTF7_NO_NAME);
    } else {
        out[0] = '\0';
    }
    return 0;
}

}  // namespace

const uint16_t* const mutf7_tables[MUTF7_CHARSET_COUNT] = {TABLE_CP1252, TABLE_CP1252, TABLE_ISO8859_2,
                                                           TABLE_CP1250};

void mutf7_set_default_charset(const char* name) {
    const int index = charset_named(name);
    g_default_charset.store(index >= 0 ? index : 0);
}

int mutf7_default_charset() {
    return g_default_charset.load();
}

int mutf7_charset_index(const char* name) {
    const int index = charset_named(name);
    return index >= 0 ? index : mutf7_default_charset();
}

int mutf7_b64_decode(const char* run, size_t length, uint8_t* out, size_t out_size, size_t* length_out) {
    assert(length_out != nullptr && (run != nullptr || length == 0));
    *length_out = 0;
    if (length % 4 == 1 || length / 4 * 3 + (length % 4 ? length % 4 - 1 : 0) > out_size) return 0;
    uint32_t bits = 0;  // the undelivered low bits
    int held = 0;       // how many there are (0 to 7)
    size_t n = 0;
    for (size_t i = 0; i < length; i++) {
        const int v = b64_value(run[i]);
        if (v < 0) return 0;
        bits = bits << 6 | static_cast<uint32_t>(v);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out[n++] = static_cast<uint8_t>(bits >> held);
            bits &= (1u << held) - 1;
        }
    }
    if (bits != 0) return 0;  // fill bits of the last group must be zero
    *length_out = n;
    return 1;
}

char* mutf7_b64_group(const uint8_t* bytes, int kind, char* out) {
    assert(kind >= 1 && kind <= 3);
    uint32_t v = static_cast<uint32_t>(bytes[0]) << 16;
    if (kind > 1) v |= static_cast<uint32_t>(bytes[1]) << 8;
    if (kind > 2) v |= bytes[2];
    *out++ = MUTF7_B64_ALPHABET[v >> 18 & 63];
    *out++ = MUTF7_B64_ALPHABET[v >> 12 & 63];
    if (kind > 1) *out++ = MUTF7_B64_ALPHABET[v >> 6 & 63];
    if (kind > 2) *out++ = MUTF7_B64_ALPHABET[v & 63];
    return out;
}

int mutf7_b64_encode(char* out, size_t out_size, const uint8_t* bytes, size_t count) {
    const size_t need = count / 3 * 4 + (count % 3 ? count % 3 + 1 : 0);
    if (need >= out_size) {
        if (out_size > 0) out[0] = '\0';
        return 0;
    }
    char* p = out;
    for (size_t i = 0; i < count; i += 3)
        p = mutf7_b64_group(bytes + i, count - i < 3 ? int(count - i) : 3, p);
    *p = '\0';
    return 1;
}

int mutf7_decode(char* out, const char* in, size_t size, const char* charset) {
    assert(in != nullptr);
    if (size == 0) return -1;
    const uint16_t* table = mutf7_tables[mutf7_charset_index(charset)];
    size_t n = 0;
    bool exact = true;
    const char* p = in;
    while (*p) {
        if (*p != '&' || p[1] == '-') {
            // Beyond the room the name is no longer exact; the scan goes on for an unterminated run.
            if (n + 1 < size) {
                out[n++] = *p;
            } else {
                exact = false;
            }
            p += *p == '&' ? 2 : 1;
            continue;
        }
        const char* run = p + 1;
        const char* dash = std::strchr(run, '-');
        if (dash == nullptr) {
            out[0] = '\0';
            return 0;
        }
        if (exact && !decode_run(run, static_cast<size_t>(dash - run), table, out, size, &n)) exact = false;
        p = dash + 1;
    }
    if (!exact) {
        out[0] = '\0';
        return -1;
    }
    out[n] = '\0';
    return 1;
}

int mutf7_encode(char* out, const char* in, size_t size, const char* charset) {
    assert(in != nullptr);
    if (size == 0) return 0;
    const uint16_t* table = mutf7_tables[mutf7_charset_index(charset)];
    size_t n = 0;
    bool fits = true;
    // Room for `count` more characters and the terminator.
    auto room = [&](size_t count) { return fits = fits && n + count < size; };
    const unsigned char* p = reinterpret_cast<const unsigned char*>(in);
    while (*p && fits) {
        if (!needs_run(*p)) {
            if (!room(*p == '&' ? 2 : 1)) break;
            out[n++] = static_cast<char>(*p);
            if (*p++ == '&') out[n++] = '-';
            continue;
        }
        // One run for the whole stretch, however long: never a "-&" null shift.
        if (!room(1)) break;
        out[n++] = '&';
        uint8_t group[3];
        int held = 0;
        auto push = [&](uint8_t byte) {
            group[held++] = byte;
            if (held == 3 && room(4)) {
                n = static_cast<size_t>(mutf7_b64_group(group, 3, out + n) - out);
                held = 0;
            }
        };
        for (; *p && needs_run(*p); p++) {
            const uint16_t unit = *p >= 0x80 ? table[*p - 0x80] : *p;
            push(static_cast<uint8_t>(unit >> 8));
            if (!fits) break;
            push(static_cast<uint8_t>(unit & 0xFF));
            if (!fits) break;
        }
        if (!room(held > 0 ? static_cast<size_t>(held) + 2 : 1)) break;
        if (held > 0) n = static_cast<size_t>(mutf7_b64_group(group, held, out + n) - out);
        out[n++] = '-';
    }
    if (!fits) {
        out[0] = '\0';
        return 0;
    }
    out[n] = '\0';
    return 1;
}

int mutf7_decode_name(char* out, const char* in, size_t size) {
    assert(in != nullptr);
    if (size == 0) return 0;
    if (*in == '\0') {
        out[0] = '\0';
        return 1;
    }
    const char* amp = std::strchr(in, '&');
    if (amp != nullptr && std::strchr(amp + 1, '-') != nullptr) {
        const int r = mutf7_decode(out, in, size, nullptr);
        if (r == 1) return 1;
        if (r < 0) return no_name(out, size);
    }
    // Nothing to decode, or an unterminated run: the name as the client sent it, when it fits whole.
    const size_t length = std::strlen(in);
    if (length >= size) return no_name(out, size);
    std::memcpy(out, in, length + 1);
    return 1;
}

int mutf7_encode_name(char* out, const char* in, size_t size) {
    assert(in != nullptr);
    if (size == 0) return 0;
    if (*in == '\0') {
        out[0] = '\0';
        return 1;
    }
    return mutf7_encode(out, in, size, nullptr);
}
