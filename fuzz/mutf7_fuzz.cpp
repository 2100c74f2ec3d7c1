// The modified UTF-7 decoder and encoder on hostile names. The first byte picks the character set and the
// output size; the rest is the name. Every output must stay within its exactly sized buffer and be
// terminated; a name that decodes exactly must encode to 7-bit printable text without a "-&" null shift
// and decode back to itself (bytes that code page 1250 leaves undefined aside, as they share U+FFFD).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "server/proto/mutf7.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

bool terminated(const std::vector<char>& buffer) {
    return std::memchr(buffer.data(), '\0', buffer.size()) != nullptr;
}

bool round_trips(const char* name, int charset) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; p++)
        if (*p >= 0x80 && mutf7_tables[charset][*p - 0x80] == 0xFFFD) return false;
    return true;
}

// No base64 run follows another directly: each stretch of 8-bit and control bytes is one run.
bool one_run_per_stretch(const char* text) {
    bool after_run = false;
    while (*text) {
        if (text[0] == '&' && text[1] != '-') {
            const char* dash = std::strchr(text + 1, '-');
            if (after_run || dash == nullptr) return false;
            text = dash + 1;
            after_run = true;
            continue;
        }
        text += text[0] == '&' ? 2 : 1;
        after_run = false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int charset = data[0] % MUTF7_CHARSET_COUNT;
    const size_t out_size = 1 + (data[0] >> 2);  // 1 to 64 bytes
    mutf7_set_default_charset(mutf7_charset_names[charset]);
    const std::string name(reinterpret_cast<const char*>(data + 1),
                           strnlen(reinterpret_cast<const char*>(data + 1), size - 1));

    // Decoding into a small buffer and into one that holds any decoding (never longer than the input).
    std::vector<char> small(out_size);
    const int small_exact = mutf7_decode_name(small.data(), name.c_str(), small.size());
    check(terminated(small));
    check(small_exact == 1 || std::strcmp(small.data(), out_size > 1 ? MUTF7_NO_NAME : "") == 0);
    std::vector<char> decoded(name.size() + 1);
    const int exact = mutf7_decode_name(decoded.data(), name.c_str(), decoded.size());
    check(terminated(decoded));
    check(small_exact == 0 || (exact == 1 && std::strcmp(small.data(), decoded.data()) == 0));

    // The encoder on the raw input, small and whole.
    const int small_encoded = mutf7_encode_name(small.data(), name.c_str(), small.size());
    check(terminated(small));
    check(small_encoded == 1 || small[0] == '\0');
    std::vector<char> encoded(mutf7_encoded_size(name.size()));
    check(mutf7_encode_name(encoded.data(), name.c_str(), encoded.size()) == 1);
    for (const char* p = encoded.data(); *p; p++) check(*p >= 0x20 && *p < 0x7F);
    check(one_run_per_stretch(encoded.data()));
    if (round_trips(name.c_str(), charset)) {
        std::vector<char> back(name.size() + 1);
        check(mutf7_decode_name(back.data(), encoded.data(), back.size()) == 1);
        check(std::strcmp(back.data(), name.c_str()) == 0);
    }

    if (exact == 1 && round_trips(decoded.data(), charset)) {
        std::vector<char> again(mutf7_encoded_size(std::strlen(decoded.data())));
        check(mutf7_encode_name(again.data(), decoded.data(), again.size()) == 1);
        std::vector<char> back(std::strlen(decoded.data()) + 1);
        check(mutf7_decode_name(back.data(), again.data(), back.size()) == 1);
        check(std::strcmp(back.data(), decoded.data()) == 0);
    }

    // The base64 decoder on the raw name, into an exactly sized buffer.
    std::vector<uint8_t> bytes(name.size() * 3 / 4 + 1);
    size_t count = 0;
    const int b64 = mutf7_b64_decode(name.data(), name.size(), bytes.data(), bytes.size(), &count);
    check(count <= bytes.size() && (b64 == 1 || count == 0));
    return 0;
}
