// Kit initialisation: the instances, the process, the default and bold fonts with and without flag 16, the
// header font taken from the kit at registration, and the owner window and help file readers.
#include "ui/kit/kit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/win/win.h"
#include "ui/kit/hdr.h"

namespace {

class KitInitTest : public ::testing::Test {
protected:
    void SetUp() override {
        win_test_reset();
        kit_reset();
        hdr_reset_for_tests();
        hdr_set_font(nullptr);
    }
    void TearDown() override {
        kit_set_owner_window(nullptr);
        kit_set_help_file(nullptr);
    }
    int a = 0, b = 0;
    HINSTANCE one() { return reinterpret_cast<HINSTANCE>(&a); }
    HINSTANCE two() { return reinterpret_cast<HINSTANCE>(&b); }
};

}  // namespace

TEST_F(KitInitTest, WithoutFontsTheFontsStayUnset) {
    for (uint32_t flags : {0u, KIT_INIT_CONVERTER, 2u | 4u | 8u}) {
        SCOPED_TRACE(flags);
        kit_reset();
        EXPECT_EQ(kit_init(flags, one(), two()), 1);
        EXPECT_EQ(kit_state.class_instance, one());
        EXPECT_EQ(kit_state.resource_instance, two());
        EXPECT_EQ(kit_state.process_id, static_cast<uint32_t>(getpid()));
        EXPECT_EQ(kit_state.default_font, nullptr);
        EXPECT_EQ(kit_state.bold_font, nullptr);
    }
    // With no default font the header keeps the font it has.
    EXPECT_EQ(hdr_register_class(one()), 1);
    EXPECT_EQ(hdr_font(), nullptr);
}

TEST_F(KitInitTest, FlagSixteenMakesTheDefaultAndBoldFonts) {
    EXPECT_EQ(kit_init(KIT_INIT_FONTS | KIT_INIT_CONVERTER, one(), one()), 1);
    EXPECT_EQ(kit_state.default_font, reinterpret_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
    ASSERT_NE(kit_state.bold_font, nullptr);
    LOGFONT normal{}, bold{};
    ASSERT_GT(GetObject(kit_state.default_font, sizeof normal, &normal), 0);
    ASSERT_GT(GetObject(kit_state.bold_font, sizeof bold, &bold), 0);
    EXPECT_EQ(bold.lfWeight, FW_BOLD);
    EXPECT_EQ(bold.lfHeight, normal.lfHeight);
    EXPECT_STREQ(bold.lfFaceName, normal.lfFaceName);
    // A second initialisation keeps the one bold font (it is never deleted).
    HFONT first = kit_state.bold_font;
    kit_init(KIT_INIT_FONTS, one(), one());
    EXPECT_EQ(kit_state.bold_font, first);
    // The header's registration makes the default font the header font; hdr_set_font answers the old one.
    EXPECT_EQ(hdr_register_class(one()), 1);
    EXPECT_EQ(hdr_font(), kit_state.default_font);
    HFONT other = reinterpret_cast<HFONT>(GetStockObject(ANSI_FIXED_FONT));
    EXPECT_EQ(hdr_set_font(other), kit_state.default_font);
    EXPECT_EQ(hdr_font(), other);
    EXPECT_EQ(hdr_register_class(one()), 1);  // later calls change nothing
    EXPECT_EQ(hdr_font(), other);
}

TEST_F(KitInitTest, OwnerWindowAndHelpFile) {
    EXPECT_EQ(kit_owner_window(), nullptr);
    char out[16];
    EXPECT_EQ(kit_help_file(out, sizeof out), 0);
    HWND window = reinterpret_cast<HWND>(0x1234);
    EXPECT_EQ(kit_set_owner_window(window), 1);
    EXPECT_EQ(kit_owner_window(), window);
    EXPECT_EQ(kit_set_help_file("kit.hlp"), 1);
    EXPECT_EQ(kit_help_file(out, sizeof out), 1);
    EXPECT_STREQ(out, "kit.hlp");
    EXPECT_EQ(kit_help_file(out, 4), -1);
}
