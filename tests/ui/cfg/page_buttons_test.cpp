// The pages' buttons through the real sheet: Browse on the SSL page (the file dialog answered from a
// script), the certificate's Create (its questions answered from a script), the Help buttons of the sheet
// and the entry editor, and a double click on a connection-control row opening the entry editor.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tcp/tcp.h"
#include "tests/ui/cfg/sheet_fixture.h"

namespace {

using namespace cfgtest;

constexpr int SSL_PAGE = 2;
constexpr int SSL_CERTFILE_ID = 110;
constexpr int SSL_CREATE_ID = 112;
constexpr int SSL_BROWSE_ID = 120;

std::string field(int id) {
    char text[1024] = "";
    GetDlgItemText(shown_page(), id, text, sizeof text);
    return text;
}

// Browse: the chosen file lands in the field and in SSL_CERTFILE at once (kept after Cancel); a name too
// long for the setting is refused with a message and changes nothing; Cancel changes nothing.
TEST_F(SheetTest, BrowseForTheCertificateFile) {
    write_file("chosen.pem", "x");
    std::string deep = root_;
    for (int i = 0; i < 3; i++) {
        deep += "/" + std::string(100, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    const std::string long_name = deep + "/c.pem";
    {
        std::ofstream f(long_name);
        f << "x";
    }
    const std::string chosen = root_ + "/chosen.pem";
    struct Row {
        const char* what;
        const char* choice;  // null: the user cancels
        std::string after;   // the field and the setting after Browse, and after the sheet's Cancel
        bool refused;        // a message box says the name is too long
    };
    const Row rows[] = {
        {"a file is chosen", chosen.c_str(), chosen, false},
        {"a name too long for the setting", long_name.c_str(), "old.pem", true},
        {"the user cancels", nullptr, "old.pem", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        mod_config_set_text(&SSL_CERTFILE, "old.pem", AMA_ID_CFG_CERTFILE);
        const char* choices[] = {r.choice};
        win_filedlg_script(choices, 1);
        const int boxes = win_msgbox_count();
        std::string shown;
        HWND owner = nullptr;
        Script s{{page(SSL_PAGE), [&] { owner = sheet(); }, on_page(SSL_BROWSE_ID),
                  [&] { shown = field(SSL_CERTFILE_ID); }, press(IDCANCEL)}};
        EXPECT_EQ(run(s), 1);
        EXPECT_EQ(s.next, s.steps.size());
        EXPECT_EQ(shown, r.after);
        EXPECT_EQ(setting(&SSL_CERTFILE), r.after);
        WinFileDlgCall call{};
        ASSERT_EQ(win_filedlg_call(win_filedlg_count() - 1, &call), 1);
        EXPECT_EQ(call.owner, owner) << "the dialog is owned by the sheet";
        EXPECT_EQ(call.save, 0);
        EXPECT_STREQ(call.file, "old.pem") << "the current file is suggested";
        ASSERT_EQ(win_msgbox_count() - boxes, r.refused ? 1 : 0);
        if (r.refused) {
            WinMsgBoxCall box{};
            ASSERT_EQ(win_msgbox_call(win_msgbox_count() - 1, &box), 1);
            EXPECT_NE(std::string(box.text).find("too long"), std::string::npos) << box.text;
        }
    }
}

// Create: the certificate goes to the file the page shows (typed there or chosen), after the user says Yes;
// over an existing file the question defaults to No, and No leaves the file as it was.
TEST_F(SheetTest, CreateTheCertificate) {
    struct Row {
        const char* what;
        const char* existing;  // the file's bytes before, null: no file
        const char* typed;     // typed into the field first, null: the field as the page opened it
        std::vector<int> answers;
        bool replaced;  // the file now holds a certificate and its key
        UINT question_default;
    };
    const Row rows[] = {
        {"a new file, Yes", nullptr, nullptr, {IDYES, IDOK}, true, 0},
        {"an existing file, No", "old bytes", nullptr, {IDNO}, false, MB_DEFBUTTON2},
        {"an existing file, Yes", "old bytes", nullptr, {IDYES, IDOK}, true, MB_DEFBUTTON2},
        {"a name typed on the page", nullptr, "typed.pem", {IDYES, IDOK}, true, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string file = r.typed ? r.typed : "cert.pem";
        std::remove((root_ + "/" + file).c_str());
        if (r.existing) write_file(file, r.existing);
        mod_config_set_text(&SSL_CERTFILE, "cert.pem", AMA_ID_CFG_CERTFILE);
        win_msgbox_script(r.answers.data(), static_cast<int>(r.answers.size()));
        const int boxes = win_msgbox_count();
        std::vector<Step> steps{page(SSL_PAGE)};
        if (r.typed) steps.push_back(type(SSL_CERTFILE_ID, r.typed));
        steps.push_back(on_page(SSL_CREATE_ID));
        steps.push_back(press(IDCANCEL));
        Script s{steps};
        EXPECT_EQ(run(s), 1);
        EXPECT_EQ(s.next, s.steps.size());
        ASSERT_EQ(win_msgbox_count() - boxes, static_cast<int>(r.answers.size()));
        WinMsgBoxCall question{};
        ASSERT_EQ(win_msgbox_call(boxes, &question), 1);
        EXPECT_STREQ(question.caption, "Create an SSL Certificate");
        EXPECT_NE(std::string(question.text).find(file), std::string::npos) << question.text;
        EXPECT_EQ(question.type & MB_DEFBUTTON2, r.question_default);
        const std::string bytes = read_file(file);
        if (r.replaced) {
            EXPECT_NE(bytes.find("BEGIN CERTIFICATE"), std::string::npos);
            EXPECT_NE(bytes.find("PRIVATE KEY"), std::string::npos);
            struct stat st {};
            ASSERT_EQ(stat((root_ + "/" + file).c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u) << "the key is for the owner only";
        } else {
            EXPECT_EQ(bytes, r.existing ? r.existing : "");
        }
        EXPECT_EQ(setting(&SSL_CERTFILE), "cert.pem") << "Create does not choose the file; OK does";
    }
}

// Help asks the host for the page's topic (130 on General and Connection control, 29 on SSL, 130 in the
// entry editor); no help file is opened.
TEST_F(SheetTest, HelpButtonsAskTheHostForTheirTopic) {
    struct Row {
        const char* what;
        std::vector<Step> steps;
        std::vector<intptr_t> topics;
    };
    const Row rows[] = {
        {"General", {press(IDHELP)}, {130}},
        {"Connection control", {page(1), press(IDHELP)}, {130}},
        {"SSL", {page(2), press(IDHELP)}, {29}},
        {"the entry editor", {page(1), on_page(120), press(IDHELP), press(IDCANCEL)}, {130}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        help_topics().clear();
        const int winhelp = win_help_count();
        std::vector<Step> steps = r.steps;
        steps.push_back(press(IDCANCEL));
        Script s{steps};
        EXPECT_EQ(run(s), 1);
        EXPECT_EQ(s.next, s.steps.size());
        EXPECT_EQ(help_topics(), r.topics);
        EXPECT_EQ(win_help_count(), winhelp) << "no help file is opened";
    }
}

// Edit... opens the file the alias field names, typed or not yet stored, and POPALIAS.KES when it is empty.
TEST_F(SheetTest, EditOpensTheAliasFile) {
    struct Row {
        const char* typed;
        const char* title;
    };
    const Row rows[] = {
        {"", "IMAP Login Aliases - POPALIAS.KES"},
        {"ALIASES.TXT", "IMAP Login Aliases - ALIASES.TXT"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.typed);
        mod_config_set_text(&IMAPALIAS_FILE, "STORED.TXT", AMA_ID_CFG_ALIAS_FILE);
        std::string title;
        Script s{{page(1), type(111, r.typed), on_page(112),
                  [&] {
                      char text[128] = "";
                      GetWindowText(active(), text, sizeof text);
                      title = text;
                  },
                  press(IDCANCEL), press(IDCANCEL)}};
        EXPECT_EQ(run(s), 1);
        EXPECT_EQ(s.next, s.steps.size());
        EXPECT_EQ(title, r.title);
        EXPECT_EQ(setting(&IMAPALIAS_FILE), "STORED.TXT") << "the field is stored only on OK";
    }
}

// The alias file edited from the page and saved: the loaded file's line ends kept, LF for a new file, the
// old file kept as .BAK; Cancel leaves it alone, and the sheet's Cancel afterwards does not undo a save.
TEST_F(SheetTest, AliasFileSavedFromTheEditor) {
    struct Row {
        const char* what;
        const char* before;  // null: no file
        int button;          // Save (IDOK) or Cancel
        const char* after;   // null: no file
        const char* backup;  // ALIASES.BAK afterwards, null: none
    };
    const Row rows[] = {
        {"CR LF kept", "al=alice\r\n", IDOK, "bo=bob\r\ncy=cyd\r\n", "al=alice\r\n"},
        {"LF kept", "al=alice\n", IDOK, "bo=bob\ncy=cyd\n", "al=alice\n"},
        {"a new file gets LF", nullptr, IDOK, "bo=bob\ncy=cyd\n", nullptr},
        {"Cancel", "al=alice\r\n", IDCANCEL, "al=alice\r\n", nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::remove((root_ + "/ALIASES.TXT").c_str());
        std::remove((root_ + "/ALIASES.BAK").c_str());
        if (r.before) write_file("ALIASES.TXT", r.before);
        Script s{{page(1), type(111, "ALIASES.TXT"), on_page(112), type_editor(101, "bo=bob\ncy=cyd"),
                  press(r.button), press(IDCANCEL)}};
        EXPECT_EQ(run(s), 1);
        EXPECT_EQ(s.next, s.steps.size());
        EXPECT_EQ(exists("ALIASES.TXT") ? read_file("ALIASES.TXT") : "(none)", r.after ? r.after : "(none)");
        EXPECT_EQ(exists("ALIASES.BAK") ? read_file("ALIASES.BAK") : "(none)",
                  r.backup ? r.backup : "(none)");
    }
}

// The entry editor and the text editor run owned by the sheet, which takes no input meanwhile and takes it
// again afterwards.
TEST_F(SheetTest, EditorsAreModalToTheSheet) {
    struct Row {
        const char* what;
        int button;  // on the Connection control page
    };
    const Row rows[] = {{"the entry editor", 120}, {"the text editor", 112}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        HWND the_sheet = nullptr, owner = nullptr;
        bool enabled_during = true, enabled_after = false;
        Script s{{page(1), [&] { the_sheet = sheet(); }, on_page(r.button),
                  [&] {
                      owner = GetWindow(active(), GW_OWNER);
                      enabled_during = IsWindowEnabled(the_sheet) != 0;
                  },
                  press(IDCANCEL), [&] { enabled_after = IsWindowEnabled(the_sheet) != 0; },
                  press(IDCANCEL)}};
        EXPECT_EQ(run(s), 1);
        EXPECT_EQ(s.next, s.steps.size());
        EXPECT_EQ(owner, the_sheet);
        EXPECT_FALSE(enabled_during);
        EXPECT_TRUE(enabled_after);
    }
}

// A double click on a row opens the entry editor on that row's entry: OK stores what was typed there,
// Cancel changes nothing.
TEST_F(SheetTest, DoubleClickOnARowOpensTheEntryEditor) {
    const auto double_click_row = [](int row) {
        return [row] {
            HWND list = GetDlgItem(shown_page(), 100);
            RECT r{};
            ASSERT_EQ(lv_row_rect(list, lv_instance(list), row, &r), 1);
            POINT p{r.left + 20, (r.top + r.bottom) / 2};
            ClientToScreen(list, &p);
            win_inject_click(p.x, p.y, 0);
            win_inject_click(p.x, p.y, 0);
        };
    };
    struct Row {
        const char* what;
        std::vector<Step> in_editor;
        std::vector<std::string> after;
    };
    const Row rows[] = {
        {"Refuse and OK", {press(201), press(IDOK)}, {"10.0.0.1 allow", "10.0.0.2 refuse"}},
        {"edit and OK", {type_editor(101, "10.0.0.9"), press(IDOK)}, {"10.0.0.1 allow", "10.0.0.9 allow"}},
        {"edit and Cancel",
         {type_editor(101, "10.0.0.9"), press(IDCANCEL)},
         {"10.0.0.1 allow", "10.0.0.2 allow"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        acl_clear(&acl_list);
        lv_gesture_reset();  // the list views' double clicks are timed process-wide
        add_entry("10.0.0.1", nullptr, 0);
        add_entry("10.0.0.2", nullptr, 0);
        std::string opened;
        std::vector<Step> steps{page(1), double_click_row(2), [&] {
                                    char text[64] = "";
                                    GetDlgItemText(active(), 101, text, sizeof text);
                                    opened = text;
                                }};
        steps.insert(steps.end(), r.in_editor.begin(), r.in_editor.end());
        steps.push_back(press(IDCANCEL));
        Script s{steps};
        EXPECT_EQ(run(s), 1);
        EXPECT_EQ(s.next, s.steps.size());
        EXPECT_EQ(opened, "10.0.0.2") << "the editor shows the double-clicked entry";
        EXPECT_EQ(acl_rows(), r.after);
    }
}

}  // namespace
