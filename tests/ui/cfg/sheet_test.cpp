// The configuration sheet itself, driven by typed input and clicks under the modal watchdog: typed fields,
// then OK or Cancel, give these settings and these lines written back; an idle time-out below 30 minutes
// shows its message and keeps the sheet open on the General page with nothing of the page applied; the SSL
// page shows 993 for a port of 0 without storing it; the page fields take at most 255 characters. Skipped,
// saying so, while the window system lacks the standard controls the pages' templates name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ui/cfg/sheet_fixture.h"

namespace {

using namespace cfgtest;

TEST_F(SheetTest, TypedInputThenOkOrCancel) {
    struct Row {
        const char* what;
        std::vector<Step> steps;
        int32_t timeout, idle, port, ssl_port;
        int boxes;  // message boxes shown
        std::vector<std::string> ini;
    };
    const std::string long_name(300, 'x');
    const Row rows[] = {
        {"OK after typing",
         {type(107, "60"), type(101, "45"), type(102, "1143"), press(IDOK)},
         60,
         2700,
         1143,
         993,
         0,
         {"Timeout : 60", "Idle_Timeout : 2700", "Server_Port : 1143"}},
        {"Cancel after typing: the writer still runs with the old settings",
         {type(107, "60"), type(102, "1143"), press(IDCANCEL)},
         30,
         1800,
         143,
         993,
         0,
         {"Timeout : 30", "Server_Port : 143"}},
        // The sheet stays open on the General page and nothing of it is applied, TCP time-out included.
        {"idle time-out 29 is refused",
         {type(107, "60"), type(101, "29"), type(102, "1143"), press(IDOK), press(IDCANCEL)},
         30,
         1800,
         143,
         993,
         1,
         {"Timeout : 30", "Idle_Timeout : 1800", "Server_Port : 143"}},
        {"idle time-out 30 is stored as 1800 seconds",
         {type(101, "30"), press(IDOK)},
         30,
         1800,
         143,
         993,
         0,
         {"Idle_Timeout : 1800"}},
        // Opening the SSL page with SSL_PORT 0 shows 993 but stores nothing until OK.
        {"SSL page opened, then Cancel", {page(2), press(IDCANCEL)}, 30, 1800, 143, 0, 0, {}},
        {"SSL page opened, then OK", {page(2), press(IDOK)}, 30, 1800, 143, 993, 0, {"SSL_Port: 993"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        mod_config_reset();
        SSL_PORT = std::string(r.what).rfind("SSL page", 0) == 0 ? 0 : 993;
        win_msgbox_script(nullptr, 0);
        const int boxes_before = win_msgbox_count();
        Script s{r.steps};
        EXPECT_EQ(run(s), 1);
        EXPECT_EQ(s.next, r.steps.size()) << "the sheet ended before the script did";
        EXPECT_EQ(TIMEOUT.load(), r.timeout);
        EXPECT_EQ(IDLE_TIMEOUT.load(), r.idle);
        EXPECT_EQ(SERVER_PORT.load(), r.port);
        EXPECT_EQ(SSL_PORT.load(), r.ssl_port);
        EXPECT_EQ(win_msgbox_count() - boxes_before, r.boxes);
        if (r.boxes > 0) {
            WinMsgBoxCall call{};
            ASSERT_EQ(win_msgbox_call(win_msgbox_count() - 1, &call), 1);
            EXPECT_STREQ(call.text, "Idle Timeout cannot be set to less than 30 minutes");
            EXPECT_STREQ(call.caption, "ZazivovU Configuration");
        }
        for (const std::string& line : r.ini)
            EXPECT_TRUE(ini_has(line)) << line << "\n" << read_file("KESTROX.INI");
    }
}

// After the refused idle time-out the General page is still the one shown.
TEST_F(SheetTest, RefusedIdleTimeOutKeepsTheGeneralPage) {
    HWND general = nullptr, after = nullptr;
    Script s{{[&] { general = shown_page(); }, type(101, "10"), press(IDOK), [&] { after = shown_page(); },
              press(IDCANCEL)}};
    EXPECT_EQ(run(s), 1);
    ASSERT_NE(general, nullptr);
    EXPECT_EQ(after, general);
}

// The page fields take at most 255 characters of what is typed, on every page.
TEST_F(SheetTest, FieldsTakeAtMost255Characters) {
    struct Field {
        int page, id;
    };
    const Field fields[] = {{0, 107}, {0, 101}, {0, 102}, {0, 103}, {0, 104},
                            {0, 105}, {1, 111}, {2, 152}, {2, 154}, {2, 110}};
    std::vector<Step> steps;
    std::vector<int> lengths;
    for (const Field& f : fields) {
        steps.push_back(page(f.page));
        steps.push_back(type(f.id, std::string(300, '1')));
        steps.push_back(
            [&lengths, f] { lengths.push_back(GetWindowTextLength(GetDlgItem(shown_page(), f.id))); });
    }
    steps.push_back(press(IDCANCEL));
    SSL_MODE = CONFIG_SSL_DIRECT;  // the direct-connect port and interface are enabled
    Script s{steps};
    EXPECT_EQ(run(s), 1);
    ASSERT_EQ(lengths.size(), sizeof fields / sizeof fields[0]);
    for (size_t i = 0; i < lengths.size(); i++) EXPECT_EQ(lengths[i], 255) << "item " << fields[i].id;
}

// What the interface field took is what OK stores.
TEST_F(SheetTest, TypedInterfaceIsStoredOnOk) {
    Script s{{type(103, std::string(300, '1')), press(IDOK)}};
    EXPECT_EQ(run(s), 1);
    EXPECT_EQ(setting(&INTERFACE), std::string(255, '1'));
}

// An entry added on the connection-control page acts on the live list at once and is saved by the writer
// even when the sheet is cancelled; an address that is no address keeps the editor open.
TEST_F(SheetTest, ConnectionControlEntryAddedThenSheetCancelled) {
    const int beeps = win_beep_count(MB_OK);
    Script s{{page(1), on_page(120), type_editor(101, "10.1.2"), press(IDOK), type_editor(101, "10.0.0.1"),
              press(IDOK), press(IDCANCEL)}};
    EXPECT_EQ(run(s), 1);
    EXPECT_EQ(s.next, s.steps.size());
    EXPECT_EQ(win_beep_count(MB_OK) - beeps, 1) << "the three-part address beeps";
    EXPECT_EQ(acl_list.count, 1);
    EXPECT_NE(read_file("ZAZIVOVU.ACL").find("10.0.0.1"), std::string::npos) << read_file("ZAZIVOVU.ACL");
}

}  // namespace
