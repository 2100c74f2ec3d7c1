// The host's decoders that ENVELOPE and the header cache run over a message's header text: the address-list
// splitter, display names and address parts, encoded words and strict base64. The first byte picks the
// output size (1 to 256, or as long as the text); the rest is the text (a NUL ends it, as in a C string).
// Checks: no output passes its size and each is terminated inside it; the splitter's position only moves
// forward and the walk ends; a call that finds nothing leaves what its contract says.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host/store_slots.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

constexpr size_t CANARY = 16;

// An output buffer of exactly `size` bytes with a guard after it.
struct Out {
    std::vector<char> bytes;
    size_t size;
    explicit Out(size_t n) : bytes(n + CANARY, '\x5A'), size(n) {}
    char* data() { return bytes.data(); }
    void verify() const {
        for (size_t i = size; i < bytes.size(); ++i) check(bytes[i] == '\x5A');
    }
    bool terminated() const { return std::memchr(bytes.data(), '\0', size) != nullptr; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const char* list = text.c_str();
    const size_t length = std::strlen(list);
    const size_t room = data[0] == 0 ? length + 2 : data[0];

    // The splitter, and each address it gives through the two address routines.
    int position = 0;
    for (size_t steps = 0;; ++steps) {
        check(steps <= length + 1);
        Out address(room);
        const int before = position;
        const int r = host_next_address(address.data(), room, list, &position);
        address.verify();
        check(address.terminated());
        check(position >= before && static_cast<size_t>(position) <= length);
        if (r != 1) {
            check(r == 0 && address.data()[0] == '\0');
            break;
        }
        check(position > before);
        Out name(room), part(room);
        const int named = host_display_name(name.data(), address.data(), room);
        const int parted = host_address_part(part.data(), address.data(), room);
        name.verify();
        part.verify();
        check(name.terminated() && part.terminated());
        check(named == 1 || (named == 0 && name.data()[0] == '\0'));
        check(parted == 1 || (parted == 0 && part.data()[0] == '\0'));
    }
    // The same routines on the whole text as one address.
    {
        Out name(room), part(room);
        check(host_display_name(name.data(), list, room) >= 0 &&
              host_address_part(part.data(), list, room) >= 0);
        name.verify();
        part.verify();
        check(name.terminated() && part.terminated());
    }

    Out words(room);
    words.data()[0] = 'W';
    words.data()[1 % room] = '\0';
    const int decoded = host_decode_words(words.data(), room, list, 2);
    words.verify();
    check(decoded == 0 || decoded == 1);
    if (decoded == 1) check(words.terminated());
    if (decoded == 0) check(words.data()[0] == (room > 1 ? 'W' : '\0'));

    Out bytes(room);
    const int n = host_base64_decode(bytes.data(), room, list, 0);
    bytes.verify();
    check(n >= 0 && static_cast<size_t>(n) <= room && static_cast<size_t>(n) <= length);
    return 0;
}
