// Tokenizers on hostile text: every token must fit its buffer, every result must lie inside the text and
// move forward, and the walk must end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/str.h"

namespace {

const char* const DELIMITERS[4] = {" ", " \t", "} ", ","};
const char* const TERMINATORS[5] = {nullptr, "()", "()[", ")", " "};

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// Walks the whole text; `get` returns the next position like the tokenizers.
template <typename Get>
void walk(int len, int size, Get get) {
    std::vector<char> out(static_cast<size_t>(size));  // exactly `size` bytes, so ASan sees any overrun
    int pos = 0;
    for (int steps = 0;; steps++) {
        check(steps <= len + 1);
        int r = get(pos, out.data());
        if (r <= 0) break;
        check(r > pos && r <= len);
        check(std::strlen(out.data()) < static_cast<size_t>(size));
        pos = r;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
    if (n < 2) return 0;
    const int size = 1 + data[0] % 64;
    const int sel = data[1];
    std::vector<char> buf(reinterpret_cast<const char*>(data) + 2, reinterpret_cast<const char*>(data) + n);
    buf.push_back('\0');
    const char* text = buf.data();
    const int len = static_cast<int>(std::strlen(text));
    const char* delims = DELIMITERS[sel % 4];
    const char* terms = TERMINATORS[(sel / 4) % 5];
    const int flags = (sel & 0x20 ? STR_TOKEN_EMPTY_FIELDS : 0) | (sel & 0x40 ? STR_TOKEN_SINGLE_QUOTE : 0);

    walk(len, size, [&](int pos, char* out) { return str_get_token(text, delims, terms, out, size, pos); });
    walk(len, size,
         [&](int pos, char* out) { return str_get_token_ex(text, delims, terms, out, size, pos, flags); });

    // The parameter reader as the MIME parser drives it: the caller steps over each terminator.
    std::vector<char> name(static_cast<size_t>(size)), value(static_cast<size_t>(size));
    int pos = 0;
    for (int steps = 0;; steps++) {
        check(steps <= len + 1);
        int r = str_get_param(text, pos, name.data(), size, value.data(), size, "=", "\r\n;", sel & 0x1F);
        check(std::strlen(name.data()) < static_cast<size_t>(size));
        check(std::strlen(value.data()) < static_cast<size_t>(size));
        if (r <= 0 || name[0] == '\0') break;
        check(r >= pos && r <= len);
        if (text[r] == '\0') break;
        pos = r + 1;
    }
    return 0;
}
