// Sequence sets: the one reader of "n", "*", "n:m" elements separated by commas, as FETCH, STORE, COPY and
// SEARCH name messages. A set ends at NUL, a blank, a tab, CR or LF. A bound is '*' alone or decimal digits
// only of at most 4294967295: anything else, an overflow included, makes the bound invalid, and a lenient
// reader (the set walk) takes an invalid bound as 0, while SEARCH refuses the set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// An element longer than SEQSET_ELEMENT_MAX bytes names no message.
constexpr size_t SEQSET_ELEMENT_MAX = 511;

struct SeqBound {
    uint32_t value;  // the number; 0 for '*' and for an invalid bound
    uint8_t star;    // '*'
    uint8_t valid;   // '*' or digits within the limit
};

struct SeqElement {
    SeqBound first;
    SeqBound last;     // the same as `first` for a single number
    uint8_t is_range;  // it had a colon (the first one splits; the rest belongs to `last`)
    uint8_t oversize;  // longer than SEQSET_ELEMENT_MAX bytes: it names no message
};

// True for the bytes that end a set.
inline bool seqset_end(char c) {
    return c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Bytes of the set that starts at `text`, up to its end.
size_t seqset_length(const char* text);

// Reads the set at `text` into `out` (emptied first), one element per comma-separated piece, in order.
// Returns true when the set is well formed: at least one element, each of one or two valid bounds.
bool seqset_parse(const char* text, std::vector<SeqElement>* out);

// The numbers an element spans, with '*' as `star`, lowest first (an invalid bound counts as 0).
void seqset_range(const SeqElement& element, uint32_t star, uint32_t* low_out, uint32_t* high_out);
