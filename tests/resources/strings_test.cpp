// The string table: texts holding NUL bytes (the file dialogs' filters) are kept and copied whole.
#include "resources/strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(Strings, FiltersKeepTheirNulBytes) {
    struct Row {
        int id;
        std::string text;
    } rows[] = {
        {50, std::string("All files\0*.*\0", 14)},
        {51, std::string("Certificate files\0*.PEM\0All files\0*.*\0", 38)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.id);
        EXPECT_EQ(res_string_length(r.id), r.text.size());
        char out[127];
        memset(out, 'x', sizeof out);
        ASSERT_EQ(res_load_string(r.id, out, sizeof out), (int)r.text.size());
        // The copy's own NUL after the last pair's makes the empty text that ends the list.
        EXPECT_EQ(std::string(out, r.text.size() + 1), r.text + '\0');
        // Too small a buffer copies nothing: a cut list would lose its end.
        EXPECT_EQ(res_load_string(r.id, out, r.text.size()), 0);
        EXPECT_EQ(out[0], '\0');
    }
    // A plain text is still cut to fit, and knows its length.
    char out[5];
    EXPECT_EQ(res_load_string(1, out, sizeof out), 4);
    EXPECT_STREQ(out, "Kest");
    EXPECT_EQ(res_string_length(1), strlen("Kestrox IMAP4 Server"));
    EXPECT_EQ(res_string_length(5000), 0u);
}

}  // namespace
