// The configuration sheet as a person sees it: the three pages, the connection-control entry editor and the
// text-file editor with a file loaded, drawn by the real code into the gallery; and pixel probes of the
// connection-control row painter: the address text from 2 pixels into the first column, the row's colours,
// and the 5 by 5 mark under "Allow" or "Refuse", black on a plain row and white on a selected one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/ui/cfg/sheet_fixture.h"

namespace {

using namespace cfgtest;

constexpr int LIST_ID = 100;
constexpr int HEADER_ID = 150;

TEST_F(SheetTest, PagesAndEditorsInTheGallery) {
    add_entry("127.0.0.0", "127.255.255.255", ACL_FLAG_PLAINTEXT);
    add_entry("10.0.0.1", nullptr, ACL_FLAG_REFUSE);
    add_entry("192.168.1.0", "192.168.1.255", ACL_FLAG_NO_BLACKLIST);
    write_file("ALIASES.TXT", "jsmith=john\r\nsales=alice\r\nhelp=bob\r\n");
    mod_config_set_text(&INTERFACE, "127.0.0.1", AMA_ID_CFG_INTERFACE);
    mod_config_set_text(&LOGFILE, "zazivovu.log", AMA_ID_CFG_LOGFILE);
    mod_config_set_text(&IMAPALIAS_FILE, "ALIASES.TXT", AMA_ID_CFG_ALIAS_FILE);
    mod_config_set_text(&SSL_CERTFILE, "host/certificate.pem", AMA_ID_CFG_CERTFILE);
    SSL_MODE = CONFIG_SSL_STARTTLS | CONFIG_SSL_DIRECT;
    std::string editor_title, fedit_text;
    const auto select_second = [] {
        HWND list = GetDlgItem(shown_page(), LIST_ID);
        ListNode* second = acl_list.head ? acl_list.head->next : nullptr;
        SetFocus(list);
        SendMessage(list, LV_MSG_SELECT_NODE, LV_SEL_CLEAR_OTHERS | LV_SEL_REFRESH,
                    reinterpret_cast<LPARAM>(second));
    };
    Script s{{[] { snap(sheet(), "cfg_general"); }, page(1), select_second,
              [] { snap(sheet(), "cfg_connection_control"); }, page(2), [] { snap(sheet(), "cfg_ssl"); },
              page(1), on_page(121),
              [&] {
                  char title[128] = "";
                  GetWindowText(active(), title, sizeof title);
                  editor_title = title;
                  snap(active(), "cfg_entry_editor");
              },
              press(IDCANCEL), on_page(112),
              [&] {
                  char title[128] = "";
                  GetWindowText(active(), title, sizeof title);
                  editor_title += std::string("|") + title;
                  char text[256] = "";
                  GetDlgItemText(active(), 101, text, sizeof text);
                  fedit_text = text;
                  snap(active(), "cfg_text_editor");
              },
              press(IDCANCEL), press(IDCANCEL)}};
    EXPECT_EQ(run(s), 1);
    EXPECT_EQ(s.next, s.steps.size()) << "the sheet ended before the script did";
    EXPECT_EQ(editor_title, "Edit connection control entry|IMAP Login Aliases - ALIASES.TXT");
    EXPECT_EQ(fedit_text, "jsmith=john\r\nsales=alice\r\nhelp=bob\r\n");
}

// One row painted by cfg_draw_acl_row into the real page's list, then read back.
struct Probe {
    COLORREF back = 0;
    bool ink_before_text = false;  // ink in the first column left of its text's start (left + 2)
    bool text_ink = false;         // pixels of the text colour in the first column
    bool ink_past_column = false;  // ink right of the first column before the mark's column
    COLORREF allow_centre = 0, refuse_centre = 0;
    bool allow_round = false, refuse_round = false;  // the mark's box leaves its corners to the background
    bool left_edge_ink = false;  // the row's left edge (left of the first column) is not all background
};

Probe paint_row(HWND page, ListNode* node, int state, COLORREF text_colour) {
    Probe p;
    HWND list = GetDlgItem(page, LIST_ID);
    HWND header = GetDlgItem(page, HEADER_ID);
    RECT row{};
    EXPECT_EQ(lv_row_rect(list, lv_instance(list), 1, &row), 1);
    HDC dc = GetDC(list);
    // The font the list view selects for its painter.
    HGDIOBJ old_font = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessage(list, WM_GETFONT, 0, 0)));
    cfg_draw_acl_row(node, dc, &row, state, reinterpret_cast<uintptr_t>(page));
    RECT c0{}, c1{}, c2{};
    lv_column_rect(header, 0, &row, &c0);
    lv_column_rect(header, 1, &row, &c1);
    lv_column_rect(header, 2, &row, &c2);
    p.back = GetPixel(dc, c0.right - 1, row.bottom - 1);
    for (int y = row.top; y < row.bottom; y++)
        if (GetPixel(dc, row.left, y) != p.back) p.left_edge_ink = true;
    for (int y = row.top; y < row.bottom; y++) {
        for (int x = c0.left; x < c0.right; x++) {
            const COLORREF px = GetPixel(dc, x, y);
            if (px == p.back) continue;
            if (x < c0.left + 2) p.ink_before_text = true;
            if (px == text_colour) p.text_ink = true;
        }
        for (int x = c0.right; x < c1.left; x++)
            if (GetPixel(dc, x, y) != p.back) p.ink_past_column = true;
    }
    const auto mark = [&](const RECT& cell, COLORREF* centre, bool* round) {
        const int x = cell.left + (cell.right - cell.left) / 2;
        *centre = GetPixel(dc, x - 1, row.top + 5);
        // The circle's box is (x - 3, top + 3) to (x + 2, top + 8): its corners and what lies outside are
        // the background.
        *round = GetPixel(dc, x - 3, row.top + 3) == p.back && GetPixel(dc, x - 5, row.top + 5) == p.back &&
                 GetPixel(dc, x + 3, row.top + 5) == p.back;
    };
    mark(c1, &p.allow_centre, &p.allow_round);
    mark(c2, &p.refuse_centre, &p.refuse_round);
    SelectObject(dc, old_font);
    ReleaseDC(list, dc);
    return p;
}

TEST_F(SheetTest, ConnectionControlRowPainter) {
    List rows{};
    acl_init(&rows);
    ASSERT_EQ(acl_add_text(&rows, "10.0.0.1", nullptr, 0), 1);
    ASSERT_EQ(acl_add_text(&rows, "192.168.1.0", "192.168.1.255", ACL_FLAG_REFUSE), 1);
    ListNode* allow = rows.head;
    ListNode* refuse = rows.head->next;
    const COLORREF window = GetSysColor(COLOR_WINDOW), highlight = GetSysColor(COLOR_HIGHLIGHT),
                   face = GetSysColor(COLOR_BTNFACE);
    const COLORREF black = RGB(0, 0, 0), white = RGB(255, 255, 255);
    struct Row {
        const char* what;
        ListNode* node;
        int state;
        COLORREF back, text, allow_mark, refuse_mark;  // the mark columns' centres
    };
    const Row table[] = {
        {"allowed, plain", allow, 0, window, GetSysColor(COLOR_WINDOWTEXT), black, window},
        {"refused, plain", refuse, 0, window, GetSysColor(COLOR_WINDOWTEXT), window, black},
        {"allowed, selected", allow, LV_DRAW_SELECTED, highlight, GetSysColor(COLOR_HIGHLIGHTTEXT), white,
         highlight},
        {"refused, selected", refuse, LV_DRAW_SELECTED, highlight, GetSysColor(COLOR_HIGHLIGHTTEXT),
         highlight, white},
        {"refused, selected without the focus", refuse, LV_DRAW_SELECTED | LV_DRAW_INACTIVE, face,
         GetSysColor(COLOR_BTNTEXT), face, white},
        {"no entry: background only", nullptr, 0, window, GetSysColor(COLOR_WINDOWTEXT), window, window},
    };
    std::vector<Probe> got;
    std::vector<Probe> focus;
    Script s{{page(1),
              [&] {
                  win_set_builtin_font(1);
                  for (const Row& r : table) got.push_back(paint_row(shown_page(), r.node, r.state, r.text));
                  allow->flags |= LV_NODE_FOCUS;
                  focus.push_back(paint_row(shown_page(), allow, 0, table[0].text));
                  allow->flags &= static_cast<uint16_t>(~LV_NODE_FOCUS);
              },
              press(IDCANCEL)}};
    EXPECT_EQ(run(s), 1);
    ASSERT_EQ(got.size(), sizeof table / sizeof table[0]);
    for (size_t i = 0; i < got.size(); i++) {
        const Row& r = table[i];
        const Probe& p = got[i];
        SCOPED_TRACE(r.what);
        EXPECT_EQ(p.back, r.back);
        EXPECT_FALSE(p.left_edge_ink) << "no focus rectangle";
        EXPECT_EQ(p.text_ink, r.node != nullptr);
        EXPECT_FALSE(p.ink_before_text);
        EXPECT_FALSE(p.ink_past_column);
        EXPECT_EQ(p.allow_centre, r.allow_mark);
        EXPECT_EQ(p.refuse_centre, r.refuse_mark);
        EXPECT_TRUE(p.allow_round && p.refuse_round);
    }
    ASSERT_EQ(focus.size(), 1u);
    EXPECT_TRUE(focus[0].left_edge_ink) << "the focus row has its focus rectangle";
    EXPECT_EQ(focus[0].allow_centre, black);
    acl_clear(&rows);
}

}  // namespace
