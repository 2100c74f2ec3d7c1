/*
 * Splits a sequence set such as "2,4:*" into elements in one pass, leaving '*' symbolic until
 * seqset_range is given the number it stands for.
 */
#include "server/proto/seqset.h"

#include <cassert>

#include "core/decimal.h"

namespace {

SeqBound seqset_bound(const char* text, size_t length) {
    if (length == 1 && text[0] == '*') return {0, 1, 1};
    uint64_t value = 0;
    const int digits = dec_read(text, UINT32_MAX, DEC_REFUSE, &value);
    // The digits must fill the whole bound, so an empty bound, "12a" or the "2:3" left over from
    // "1:2:3" is invalid.
    if (digits < 1 || static_cast<size_t>(digits) != length) return {0, 0, 0};
    return {static_cast<uint32_t>(value), 0, 1};
}

}  // namespace

size_t seqset_length(const char* text) {
    size_t n = 0;
    while (!seqset_end(text[n])) ++n;
    return n;
}

bool seqset_parse(const char* text, std::vector<SeqElement>* out) {
    assert(text != nullptr && out != nullptr);
    out->clear();
    bool valid = true;
    const char* p = text;
    // The body runs again after a trailing comma, so "1," yields a second, empty and invalid
    // element.
    for (;;) {
        const char* start = p;
        const char* colon = nullptr;
        while (*p != ',' && !seqset_end(*p)) {
            if (*p == ':' && colon == nullptr) colon = p;
            ++p;
        }
        const size_t length = static_cast<size_t>(p - start);
        SeqElement e{};
        // Only recorded here: an oversize element does not make the result false.
        e.oversize = length > SEQSET_ELEMENT_MAX ? 1 : 0;
        e.is_range = colon != nullptr ? 1 : 0;
        e.first = seqset_bound(start, colon != nullptr ? static_cast<size_t>(colon - start) : length);
        e.last = colon != nullptr ? seqset_bound(colon + 1, static_cast<size_t>(p - colon - 1)) : e.first;
        // A bad element does not stop the scan, so out holds every element even on false.
        valid = valid && e.first.valid && e.last.valid;
        out->push_back(e);
        if (*p != ',') break;
        ++p;
    }
    return valid;
}

// Bounds may come in either order: with star 10, "12:*" gives 10 to 12.
void seqset_range(const SeqElement& element, uint32_t star, uint32_t* low_out, uint32_t* high_out) {
    const uint32_t a = element.first.star ? star : element.first.value;
    const uint32_t b = element.last.star ? star : element.last.value;
    *low_out = a < b ? a : b;
    *high_out = a < b ? b : a;
}
