// Mailbox arguments and LIST patterns on hostile text. The input is a command line's argument text; up to
// its first LF it is also a pattern and after it a folder name. Checks: an argument taken exactly comes
// back, through its reply form (modified UTF-7, quoted unless an atom), as the same name; an inexact one
// holds MUTF7_NO_NAME; every output is terminated within its size; the wildcard match agrees with a plain
// backtracking reading of '*' (any run) and '%' (any run without the delimiter), letters without regard to
// case.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/str.h"
#include "server/cmd/fold_list.h"
#include "server/mail/fold.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// memo[i][j]: -1 unknown, else whether pattern[i..] matches name[j..].
bool reference_match(const std::string& p, const std::string& n, size_t i, size_t j,
                     std::vector<std::vector<int8_t>>& memo) {
    int8_t& m = memo[i][j];
    if (m >= 0) return m == 1;
    bool r;
    if (i == p.size()) {
        r = j == n.size();
    } else if (p[i] == '*' || p[i] == '%') {
        r = reference_match(p, n, i + 1, j, memo);
        for (size_t k = j; !r && k < n.size(); ++k) {
            if (p[i] == '%' && n[k] == FOLD_DELIMITER) break;
            r = reference_match(p, n, i + 1, k + 1, memo);
        }
    } else {
        r = j < n.size() && str_toupper_cp437(p[i]) == str_toupper_cp437(n[j]) &&
            reference_match(p, n, i + 1, j + 1, memo);
    }
    m = r ? 1 : 0;
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string line = "X " + text.substr(0, std::strlen(text.c_str()));

    char out[FOLD_ARG_SIZE + 8];
    std::memset(out, 0x5A, sizeof out);
    int exact = -1;
    int raw_length = -1;
    const int next = fold_take_name(line.c_str(), 1, nullptr, out, &exact, &raw_length);
    for (size_t i = FOLD_ARG_SIZE; i < sizeof out; ++i) check(out[i] == 0x5A);
    check(std::memchr(out, '\0', FOLD_ARG_SIZE) != nullptr);
    check(exact == 0 || exact == 1);
    if (next >= 1) {
        check(next <= static_cast<int>(line.size()));
        check(raw_length >= 0 && raw_length <= FOLD_ARG_SIZE);
        if (!exact) check(std::strcmp(out, MUTF7_NO_NAME) == 0);
    }
    if (next >= 1 && exact == 1) {
        char reply[FOLD_REPLY_NAME_SIZE];
        check(fold_reply_name(reply, sizeof reply, out) == 1);
        const std::string again = "X " + std::string(reply);
        char back[FOLD_ARG_SIZE];
        int exact_back = 0;
        // A reply form longer than an argument may be is refused as such, never taken as another name.
        const int back_next = fold_take_name(again.c_str(), 1, nullptr, back, &exact_back, nullptr);
        check(back_next >= 1);
        if (std::strlen(reply) < static_cast<size_t>(FOLD_ARG_SIZE) - 2 || exact_back == 1)
            check(exact_back == 1 && std::strcmp(back, out) == 0);
    }

    // The wildcard match, on short texts (the reference is quadratic).
    const size_t lf = text.find('\n');
    if (lf != std::string::npos && lf <= 64 && text.size() - lf - 1 <= 64) {
        const std::string pattern = text.substr(0, lf);
        const std::string name = text.substr(lf + 1);
        if (pattern.find('\0') == std::string::npos && name.find('\0') == std::string::npos) {
            std::vector<std::vector<int8_t>> memo(pattern.size() + 1,
                                                  std::vector<int8_t>(name.size() + 1, -1));
            const bool want = reference_match(pattern, name, 0, 0, memo);
            check(imap_wildcard_match(pattern.c_str(), name.c_str()) == (want ? 1 : 0));
        }
    }
    return 0;
}
