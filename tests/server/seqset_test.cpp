// The sequence-set reader on its own: elements and bounds, where a set ends, what is well formed, the
// overflow rule, and the ranges with '*'.
#include "server/proto/seqset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// An element written back as "first:last" with '*' and '?' (an invalid bound), "!" before it when oversize.
std::string show(const std::vector<SeqElement>& elements) {
    auto bound = [](const SeqBound& b) {
        return b.star ? std::string("*") : b.valid ? std::to_string(b.value) : std::string("?");
    };
    std::string out;
    for (const SeqElement& e : elements) {
        if (!out.empty()) out += ',';
        if (e.oversize) out += '!';
        out += bound(e.first);
        if (e.is_range) out += ':' + bound(e.last);
    }
    return out;
}

TEST(SeqSet, ElementsValidityAndLength) {
    const std::string long_number = std::string(SEQSET_ELEMENT_MAX - 1, '0') + "7";
    const struct {
        std::string text;
        const char* elements;
        bool valid;
        size_t length;
    } cases[] = {
        {"1", "1", true, 1},
        {"1:3,5,*", "1:3,5,*", true, 7},
        {"*:4", "*:4", true, 3},
        {"7:2", "7:2", true, 3},
        {"4294967295", "4294967295", true, 10},
        {"4294967296", "?", false, 10},  // past 2^32 - 1: no number
        {"99999999999999999999", "?", false, 20},
        {"2:4294967296", "2:?", false, 12},
        {"007", "7", true, 3},
        {"", "?", false, 0},
        {"1,", "1,?", false, 2},
        {",1", "?,1", false, 2},
        {"1,,2", "1,?,2", false, 4},
        {"1:2:3", "1:?", false, 5},  // the first colon splits
        {"1:", "1:?", false, 2},
        {"-1", "?", false, 2},
        {"+1", "?", false, 2},
        {"1a", "?", false, 2},
        {"**", "?", false, 2},
        {"1:*5", "1:?", false, 4},
        {"3 FLAGS", "3", true, 1},  // a blank, a tab, CR or LF ends the set
        {"3\t4", "3", true, 1},
        {"3\r\n", "3", true, 1},
        {long_number, "7", true, SEQSET_ELEMENT_MAX},
        {long_number + "1", "!71", true, SEQSET_ELEMENT_MAX + 1},  // the walk skips it, SEARCH takes it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        std::vector<SeqElement> elements{SeqElement{}};
        EXPECT_EQ(seqset_parse(c.text.c_str(), &elements), c.valid);
        EXPECT_EQ(show(elements), c.elements);
        EXPECT_EQ(seqset_length(c.text.c_str()), c.length);
    }
}

TEST(SeqSet, RangesTakeStarAndGoLowestFirst) {
    const struct {
        const char* text;
        uint32_t star;
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
    } cases[] = {
        {"1:3,5", 9, {{1, 3}, {5, 5}}},
        {"7:2", 9, {{2, 7}}},
        {"*", 9, {{9, 9}}},
        {"*:4,4:*", 2, {{2, 4}, {2, 4}}},  // '*' below the other end
        {"*", 0, {{0, 0}}},                // an empty folder
        {"x:3,0", 9, {{0, 3}, {0, 0}}},    // an invalid bound counts as 0
        {"4294967295:*", 1, {{1, 4294967295u}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<SeqElement> elements;
        seqset_parse(c.text, &elements);
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
        for (const SeqElement& e : elements) {
            uint32_t low = 1;
            uint32_t high = 1;
            seqset_range(e, c.star, &low, &high);
            ranges.emplace_back(low, high);
        }
        EXPECT_EQ(ranges, c.ranges);
    }
}

}  // namespace
