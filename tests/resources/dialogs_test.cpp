// The system's dialog templates: per template the ids, classes, texts, styles and pixel size that the
// dialogs' code relies on, and a layout check (nothing visible overlaps, nothing leaves the dialog, every
// text fits its control in the dialogs' face).
#include "resources/dialogs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/win/win_gallery.h"

namespace {

// Holds the dialog templates against a hand-written table, then measures them and builds them as
// real windows. wants() hands the same static rows to the style test and the layout test, which
// look up the template through res_dialog; find_item ties a row to a template item and
// kind_matches judges its class and style bits. The drawing test walks res_dialogs instead, so the
// count check in the first test keeps table and module in step. Templates store dialog units, and
// MapDialogRect turns them into the pixels that the table and the measuring use.
enum Kind { GROUP, LABEL, CHECK, RADIO, PUSH, EDIT, DROPLIST };

// Ids are compared as 16-bit words, so an item whose id is stored as -1 matches this value too. An
// id of this value says nothing about which item is meant, hence the search by text.
constexpr int NONE = 0xFFFF;  // an item without an id of its own, found by its text

// Rows may stop early: {101, LABEL, "Current status:"} asks for a visible label and no further
// style bits. A hidden row has to spell out `must` first, if only as 0, because `hidden` is the
// last field.
struct Want {
    // With NONE here the text must not be null, since find_item refuses such a row and the test
    // then reports the item as absent.
    int id;
    Kind kind;
    const char* text;  // null: any (a field's text, or one of our own wording)
    DWORD must = 0;    // style bits the item needs beside its kind (WS_VISIBLE unless `hidden`)
    bool hidden = false;
};

// The fields are filled by position, so a new field in the middle shifts the meaning of the rows
// in wants().
struct TemplateWant {
    const char* name;
    // Measured without caption or frame: these are the template's cx and cy after conversion, not
    // the outer window size.
    int px_w, px_h;       // the client area in pixels
    const char* caption;  // null: none
    const char* cls;      // null: the system dialog class
    // All bits of `must` have to be set and none of `must_not`. Listing WS_CHILD in one and
    // WS_POPUP in the other keeps a page from turning into a free-standing window unnoticed.
    DWORD must, must_not;
    std::vector<Want> items;
};

const DWORD kVis = WS_VISIBLE;

// The table is built on the first call and lives until the program ends, so the reference stays
// valid for the tests. A template added to the module needs a row here, or the comparison with
// res_dialog_count fails.
const std::vector<TemplateWant>& wants() {
    static const std::vector<TemplateWant> w = {
        {"KI1",
         323,
         314,
         nullptr,
         "kdlg_kis",
         WS_CHILD | DS_SETFONT,
         WS_CAPTION | WS_POPUP,
         {
             {500, GROUP, " Current connections and status "},
             {101, LABEL, "Current status:"},
             {102, LABEL, "Ready"},
             {103, CHECK, "Pause", WS_TABSTOP},
             {88, LABEL, "Username,104,17;IP Address,90,17;Login time,90,17", 0, true},
             {NONE, LABEL, " Connection history:"},
             {87, LABEL, "", 0, true},
         }},
        {"CONFIG",
         332,
         432,
         nullptr,
         nullptr,
         WS_CHILD | DS_CONTROL | DS_SETFONT,
         WS_POPUP | WS_VISIBLE,
         {
             {NONE, GROUP, " General "},
             {NONE, LABEL, "TCP/IP timeout (seconds):"},
             {107, EDIT, nullptr, WS_TABSTOP},
             {NONE, LABEL, "IMAP idle Timeout (minutes):"},
             {101, EDIT, nullptr, WS_TABSTOP},
             {NONE, LABEL, "(Min. 30)"},
             {NONE, LABEL, "Listen on TCP p&ort:"},
             {102, EDIT, nullptr, WS_TABSTOP},
             {NONE, LABEL, "Default charset for folder names:"},
             {108, DROPLIST, nullptr, WS_TABSTOP},
             {NONE, LABEL, "IP &Interface to listen on:"},
             {103, EDIT, nullptr, WS_TABSTOP},
             {NONE, LABEL, "(Please see 'Help' before altering the IP Interface)"},
             {109, CHECK, "Refuse access when no password is defined", WS_TABSTOP},
             {NONE, GROUP, " Logging "},
             {NONE, LABEL, "&General logging:"},
             {104, EDIT, nullptr, WS_TABSTOP},
             {NONE, LABEL, "(Filename)"},
             {NONE, LABEL, "&Session logging:"},
             {105, EDIT, nullptr, WS_TABSTOP},
             {NONE, LABEL, "(Directory)"},
             {106, CHECK, "&Enable session logging", WS_TABSTOP},
             {NONE, GROUP, " Default foldering model for new users ", WS_DISABLED, true},
             {130, RADIO, nullptr, WS_DISABLED | WS_GROUP, true},
             {131, RADIO, "Folder-within-folder", WS_DISABLED, true},
         }},
        {"CONFIG2",
         332,
         431,
         nullptr,
         nullptr,
         WS_CHILD | DS_CONTROL | DS_SETFONT,
         WS_POPUP | WS_VISIBLE,
         {
             {NONE, GROUP, " Connection control "},
             {87, LABEL, "IP Address,174,17;Allow,50,21;Refuse,50,21", WS_DISABLED, true},
             {120, PUSH, "&Add restriction", WS_TABSTOP},
             {121, PUSH, "&Change selection", WS_TABSTOP},
             {122, PUSH, "&Remove selection", WS_TABSTOP},
             {NONE, GROUP, " IMAP login aliasing file "},
             {111, EDIT, nullptr, WS_TABSTOP},
             {112, PUSH, "&Edit...", WS_TABSTOP},
         }},
        {"CONFIG3",
         332,
         432,
         nullptr,
         nullptr,
         WS_CHILD | DS_CONTROL | DS_SETFONT,
         WS_POPUP | WS_VISIBLE,
         {
             {NONE, GROUP, " SSL/TLS support "},
             {101, CHECK, "Enable support for SSL/TLS secure connections", WS_TABSTOP},
             {102, CHECK, "Disable plaintext logins for non-SSL connections", WS_TABSTOP},
             {NONE, LABEL,
              "When you enable SSL, you must install a certificate using the controls below before SSL "
              "support "
              "will be available."},
             {NONE, GROUP, " Support for deprecated direct-connect SSL "},
             {150, CHECK, "Enabled (changing this control requires a Kestrox restart)", WS_TABSTOP},
             {151, LABEL, "Port (see help):"},
             {152, EDIT, nullptr, WS_TABSTOP},
             {153, LABEL, "Interface:"},
             {154, EDIT, nullptr, WS_TABSTOP},
             {NONE, GROUP, " Server's SSL certificate file "},
             {NONE, LABEL, "Filename:"},
             {110, EDIT, nullptr, WS_TABSTOP},
             {120, PUSH, "Browse...", WS_TABSTOP},
             {NONE, GROUP, " Certificate creation and management "},
             {NONE, LABEL, "Click 'create' to begin either process."},
             {112, PUSH, "&Create...", WS_TABSTOP},
         }},
        {"ACME",
         411,
         288,
         "Edit connection control entry",
         nullptr,
         WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT,
         WS_CHILD,
         {
             {NONE, GROUP, " Specify address or range of addresses for entry "},
             {NONE, LABEL, "&IP Address range - &from:"},
             {101, EDIT, nullptr, WS_TABSTOP},
             {NONE, LABEL, "&to:"},
             {102, EDIT, nullptr, WS_TABSTOP},
             {NONE, LABEL,
              "To create an entry that applies to a single address, leave the \"to\" field empty"},
             {NONE, GROUP, " Attributes for this entry "},
             {200, RADIO, "&Allow connections", WS_GROUP | WS_TABSTOP},
             {201, RADIO, "&Refuse connections"},
             {300, CHECK, "Allow plaintext logins even if they would otherwise be disabled", WS_TABSTOP},
             {301, CHECK, "Whitelist (exempt this address range from short-term blacklisting actions)",
              WS_TABSTOP},
             {IDOK, PUSH, "OK", WS_TABSTOP},
             {9, PUSH, "Help", WS_TABSTOP},
             {IDCANCEL, PUSH, "Cancel", WS_TABSTOP},
         }},
        {"CONFIG2E",
         330,
         140,
         "Edit connection restriction",
         nullptr,
         WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT,
         WS_CHILD,
         {
             {NONE, LABEL, "&IP Address:"},
             {101, EDIT, nullptr, WS_TABSTOP},
             {102, RADIO, "&Allow connections from this address group", WS_GROUP | WS_TABSTOP},
             {103, RADIO, "&Refuse connections from this address group"},
             {IDOK, PUSH, "OK", WS_TABSTOP},
             {9, PUSH, "Help", WS_TABSTOP},
             {IDCANCEL, PUSH, "Cancel", WS_TABSTOP},
         }},
        {"CCERT",
         363,
         124,
         "Create an SSL Certificate",
         nullptr,
         WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT,
         WS_CHILD,
         {
             {101, EDIT, nullptr, WS_TABSTOP},
             {110, PUSH, "&Browse...", WS_TABSTOP},
             {102, EDIT, nullptr, WS_TABSTOP},
             {IDOK, PUSH, "Create", WS_TABSTOP},
             {9, PUSH, "&Help", WS_TABSTOP},
             {IDCANCEL, PUSH, "Cancel", WS_TABSTOP},
         }},
        {"CCREAT",
         426,
         127,
         "SSL Certificate Created",
         nullptr,
         WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT,
         WS_CHILD,
         {
             {IDOK, PUSH, "OK", WS_TABSTOP},
         }},
        {"FEDITP",
         542,
         371,
         "IMAP Login Aliases",
         nullptr,
         WS_POPUP | WS_CAPTION | WS_THICKFRAME | DS_SETFONT,
         WS_CHILD,
         {
             {101, EDIT, nullptr,
              WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_AUTOHSCROLL | ES_WANTRETURN |
                  ES_NOHIDESEL},
             {105, LABEL, nullptr},
             {IDOK, PUSH, "Save", WS_TABSTOP},
             {102, PUSH, "Cut", WS_TABSTOP},
             {103, PUSH, "Copy", WS_TABSTOP},
             {104, PUSH, "Paste", WS_TABSTOP},
             {IDCANCEL, PUSH, "Cancel", WS_TABSTOP},
         }},
    };
    return w;
}

// Group boxes, check boxes, radios and push buttons share one window class and differ in the type
// bits alone. Those bits hold a number, not flags, so they are compared for equality: BS_GROUPBOX
// is 7 and BS_AUTOCHECKBOX is 3, and a test for set bits would take a group box for a check box.
bool kind_matches(const DLGITEMTEMPLATE& it, Kind k) {
    // A class may be given as a small integer in place of a pointer, and strcmp must not follow
    // that. It is read as an empty name, which matches no kind.
    const char* cls = IS_INTRESOURCE(it.class_name) ? "" : it.class_name;
    DWORD bs = it.style & BS_TYPEMASK;
    switch (k) {
        case GROUP:
            return !strcmp(cls, WC_BUTTON) && bs == BS_GROUPBOX;
        case CHECK:
            return !strcmp(cls, WC_BUTTON) && bs == BS_AUTOCHECKBOX;
        case RADIO:
            return !strcmp(cls, WC_BUTTON) && bs == BS_AUTORADIOBUTTON;
        case PUSH:
            // Both forms count as PUSH, so the table does not record which button is the dialog's
            // default.
            return !strcmp(cls, WC_BUTTON) && (bs == BS_PUSHBUTTON || bs == BS_DEFPUSHBUTTON);
        case LABEL:
            // SS_LEFT is 0, so it can't be tested as a bit; the type field is masked out and
            // compared as a whole.
            return !strcmp(cls, WC_STATIC) && (it.style & SS_TYPEMASK) == SS_LEFT;
        case EDIT:
            return !strcmp(cls, WC_EDIT);
        case DROPLIST:
            // The low two bits hold the combo box type. CBS_DROPDOWNLIST is 3, made of the bits of
            // CBS_SIMPLE (1) and CBS_DROPDOWN (2), so equality is needed to turn the other two
            // away.
            return !strcmp(cls, WC_COMBOBOX) && (it.style & 3) == CBS_DROPDOWNLIST;
    }
    // Reached when a Kind has no case above, so a newly added kind fails its check until it gets
    // one.
    return false;
}

// Returns the first match as a pointer into the template itself, or null. For a NONE row the text
// is part of the search, so a changed wording shows up as a missing item and not as a text
// difference.
const DLGITEMTEMPLATE* find_item(LPCDLGTEMPLATE t, const Want& w) {
    for (int i = 0; i < t->item_count; i++) {
        const DLGITEMTEMPLATE& it = t->items[i];
        // Both sides are cut to 16 bits, which makes -1 and 0xFFFF the same id.
        if ((WORD)it.id != (WORD)w.id) continue;
        if (w.id == NONE && (!w.text || !it.text || strcmp(w.text, it.text))) continue;
        return &it;
    }
    return nullptr;
}

TEST(DialogTemplates, IdsClassesTextsStylesAndSizes) {
    // Catches a template that has no row in the table; the loop below catches a row that has no
    // template.
    EXPECT_EQ(res_dialog_count, (int)wants().size());
    for (const TemplateWant& tw : wants()) {
        SCOPED_TRACE(tw.name);
        LPCDLGTEMPLATE t = res_dialog(tw.name);
        ASSERT_NE(t, nullptr);
        // The size in dialog units makes the client size in pixels.
        RECT r{0, 0, t->cx, t->cy};
        // Asserted because the size checks after it would otherwise compare unconverted dialog
        // units with pixels.
        ASSERT_TRUE(MapDialogRect(nullptr, &r));
        EXPECT_EQ(r.right, tw.px_w);
        EXPECT_EQ(r.bottom, tw.px_h);
        EXPECT_EQ(t->style & tw.must, tw.must);
        EXPECT_EQ(t->style & tw.must_not, 0u);
        if (tw.caption) {
            EXPECT_STREQ(t->caption, tw.caption);
        } else if (!(t->style & DS_CONTROL)) {
            // Templates with DS_CONTROL are left out, so a caption on the CONFIG pages goes
            // unreported. KI1 has no DS_CONTROL and must really have none.
            EXPECT_EQ(t->caption, nullptr);
        }
        if (tw.cls) {
            EXPECT_STREQ(t->class_name, tw.cls);
        } else {
            // A null class name selects the system's own dialog class.
            EXPECT_EQ(t->class_name, nullptr);
        }
        EXPECT_EQ(t->point_size, 8);
        for (const Want& w : tw.items) {
            SCOPED_TRACE(::testing::Message() << "id " << w.id << " " << (w.text ? w.text : ""));
            const DLGITEMTEMPLATE* it = find_item(t, w);
            ASSERT_NE(it, nullptr);
            EXPECT_TRUE(kind_matches(*it, w.kind));
            if (w.text) {
                // An item without text counts as one with an empty text, as the "" wanted for id
                // 87 in KI1 allows.
                EXPECT_STREQ(it->text ? it->text : "", w.text);
            }
            // Visibility is required unless the row is hidden; the check further down then demands
            // the opposite. For radio 130 of CONFIG the required bits are WS_DISABLED and
            // WS_GROUP, and WS_VISIBLE must be clear.
            DWORD must = w.must | (w.hidden ? 0 : kVis);
            EXPECT_EQ(it->style & must, must);
            if (w.hidden) {
                EXPECT_EQ(it->style & kVis, 0u);
            }
        }
        // Ids are unique, apart from the items that have none.
        for (int i = 0; i < t->item_count; i++)
            for (int j = i + 1; j < t->item_count; j++)
                if ((WORD)t->items[i].id != NONE) {
                    // The first id is known not to be NONE here, so a second item without an id
                    // can't compare equal to it.
                    EXPECT_NE((WORD)t->items[i].id, (WORD)t->items[j].id);
                }
    }
}

TEST(DialogTemplates, WhatTheDialogsCodeWalksIsThere) {
    // The entry editor walks its option boxes from 300 until an id is missing.
    LPCDLGTEMPLATE acme = res_dialog("acme");
    // The table spells this name in capitals, so the lookup has to find it in either case.
    ASSERT_NE(acme, nullptr);
    int options = 0;
    // Counts the unbroken run that starts at 300. With 300 and 301 present the loop stops at 302
    // and gives 2; a box numbered 303 would not be counted, just as the editor would not reach it.
    // The bound of 330 merely ends the loop.
    for (int id = 300; id < 330; id++) {
        bool found = false;
        for (int i = 0; i < acme->item_count; i++) found |= acme->items[i].id == id;
        if (!found) break;
        options++;
    }
    EXPECT_EQ(options, 2);
    // The General page's foldering radios lie below the page's bottom edge, out of reach.
    LPCDLGTEMPLATE config = res_dialog("CONFIG");
    // A radio that is absent passes this loop silently; its presence is established by the table
    // rows for 130 and 131.
    for (int i = 0; i < config->item_count; i++)
        if (config->items[i].id == 130 || config->items[i].id == 131) {
            // Both values are in dialog units, so they compare without conversion.
            EXPECT_GE(config->items[i].y, config->cy) << config->items[i].id;
        }
    // The status window's connection-list placeholder holds its three columns (284 pixels) inside the
    // builder's 2-pixel frame.
    LPCDLGTEMPLATE ki1 = res_dialog("KI1");
    for (int i = 0; i < ki1->item_count; i++)
        if (ki1->items[i].id == 88) {
            RECT r{0, 0, ki1->items[i].cx, 0};
            MapDialogRect(nullptr, &r);
            // The 4 is the 2-pixel frame on both sides. The columns need 104 + 90 + 90 = 284
            // pixels, so the placeholder must be at least 288 wide. The same widths stand in the
            // placeholder's text, and the two have to change together.
            EXPECT_GE(r.right - 4, 104 + 90 + 90);
        }
    EXPECT_EQ(res_dialog("GTXT"), nullptr);  // the kit's text-input template is not the module's
    EXPECT_EQ(res_dialog(nullptr), nullptr);
}

// The layout: visible items stay inside the dialog and apart from each other (group boxes frame others;
// a drop-down list counts with its closed height); every text fits its control in the dialogs' face.
TEST(DialogTemplates, LayoutNeitherOverlapsNorClips) {
    win_test_reset();
    // A memory context is enough, because the texts are measured and not drawn.
    HDC dc = CreateCompatibleDC(nullptr);
    bool builtin = false;
    for (const TemplateWant& tw : wants()) {
        SCOPED_TRACE(tw.name);
        LPCDLGTEMPLATE t = res_dialog(tw.name);
        // A negative height asks for the character height without the internal leading. At 96 dots
        // per inch 8 points give 8 * 96 / 72 = 10.67, which MulDiv rounds to 11 pixels.
        HFONT font = CreateFont(-MulDiv(t->point_size, 96, 72), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET,
                                0, 0, 0, 0, t->face);
        // Once set, this stays set for the remaining templates. Text measuring stops, while the
        // checks of position and overlap go on.
        builtin |= win_font_is_builtin(font) == 1;
        HGDIOBJ old = SelectObject(dc, font);
        // Converts the edges, not the size, so two items that meet at the same dialog unit also
        // meet at the same pixel and rounding can't make them overlap.
        auto px = [](const DLGITEMTEMPLATE& it) {
            RECT r{it.x, it.y, it.x + it.cx, it.y + it.cy};
            // The template height of a combo box includes its opened list. The closed height of 12
            // is in dialog units, so it has to be put in before the conversion.
            if (!IS_INTRESOURCE(it.class_name) && !strcmp(it.class_name, WC_COMBOBOX)) r.bottom = it.y + 12;
            MapDialogRect(nullptr, &r);
            return r;
        };
        // The class is compared first because the same low style bits mean something else in other
        // classes.
        auto group = [](const DLGITEMTEMPLATE& it) {
            return !strcmp(it.class_name, WC_BUTTON) && (it.style & BS_TYPEMASK) == BS_GROUPBOX;
        };
        RECT area{0, 0, t->cx, t->cy};
        MapDialogRect(nullptr, &area);
        for (int i = 0; i < t->item_count; i++) {
            const DLGITEMTEMPLATE& a = t->items[i];
            if (!(a.style & WS_VISIBLE)) continue;
            SCOPED_TRACE(a.text ? a.text : "");
            RECT ra = px(a);
            RECT in;
            IntersectRect(&in, &ra, &area);
            // The intersection is the part of the item that lies within the dialog. It equals the
            // whole item when nothing sticks out.
            EXPECT_TRUE(EqualRect(&in, &ra)) << "outside the dialog";
            // Starting at i + 1 compares each pair once and never an item with itself.
            for (int j = i + 1; j < t->item_count; j++) {
                const DLGITEMTEMPLATE& b = t->items[j];
                if (!(b.style & WS_VISIBLE) || group(a) || group(b)) continue;
                RECT rb = px(b);
                // Rectangles that merely share an edge don't intersect, since right and bottom are
                // exclusive: one ending at 50 and one starting at 50 pass. `in` is scratch space
                // here and its contents are not used again.
                EXPECT_FALSE(IntersectRect(&in, &ra, &rb)) << "overlaps " << (b.text ? b.text : "");
            }
            if (!a.text || !*a.text || builtin) continue;
            bool is_static = !strcmp(a.class_name, WC_STATIC);
            // Static texts are taken to wrap; a button's text does so with BS_MULTILINE and is
            // otherwise held to one line.
            bool multi = is_static || (a.style & BS_MULTILINE);
            // Check boxes and radios give their text what the box leaves; group boxes their caption line.
            DWORD type = a.style & BS_TYPEMASK;
            // The width in pixels that is left for the text; the deductions below are in pixels as
            // well.
            int room = ra.right - ra.left;
            if (!is_static && (type == BS_AUTOCHECKBOX || type == BS_AUTORADIOBUTTON)) room -= 16;
            if (!is_static && (type == BS_GROUPBOX)) room -= 16;
            if (!is_static && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON)) room -= 4;
            RECT tr{0, 0, room, 0};
            // DT_CALCRECT only updates the rectangle. Wrapped text keeps the given width and grows
            // downward, unless a single word is wider than `room`, which then pushes `right` out.
            // The & of a shortcut is not counted, so "&Edit..." is measured as "Edit...".
            DrawText(dc, a.text, -1, &tr, DT_CALCRECT | (multi ? DT_WORDBREAK : DT_SINGLELINE));
            EXPECT_LE(tr.right, room) << "too wide";
            if (multi && !group(a)) {
                // Measured for the failure message alone: it tells how wide the control would have
                // to be for one line.
                RECT one{0, 0, 0, 0};
                DrawText(dc, a.text, -1, &one, DT_CALCRECT | DT_SINGLELINE);
                EXPECT_LE(tr.bottom, ra.bottom - ra.top)
                    << "too many lines (" << one.right << " pixels in one)";
            }
        }
        // The font has to leave the context before it is deleted, as an object still selected must
        // not be destroyed.
        SelectObject(dc, old);
        DeleteObject(font);
    }
    DeleteDC(dc);
    // GTEST_SKIP returns from the test, so the context is freed before it.
    if (builtin) GTEST_SKIP() << "the DejaVu faces are missing: texts were not measured";
    win_test_reset();
}

// Every template made into a dialog with the standard controls and drawn, into the gallery. The status
// window's private class is stood in for by one with its background that passes everything on.
LRESULT status_standin(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    // Hands messages to DefDlgProc and not DefWindowProc, because the window of this class is
    // created as a dialog and needs the dialog manager's handling.
    return DefDlgProc(h, msg, wp, lp);
}

TEST(DialogTemplates, EveryTemplateIsMadeAndDrawn) {
    win_test_reset();
    WNDCLASS sc{};
    sc.lpfnWndProc = status_standin;
    // DefDlgProc keeps its own data in these extra bytes, so a private dialog class must reserve
    // them.
    sc.cbWndExtra = DLGWINDOWEXTRA;
    // System colours are passed as a brush by their number plus one, which keeps colour 0 apart
    // from a null brush.
    sc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    // Must equal the class named in the KI1 template; otherwise the dialog can't be created.
    sc.lpszClassName = "kdlg_kis";
    ASSERT_NE(RegisterClass(&sc), 0);
    WNDCLASS hc{};
    hc.lpfnWndProc = DefWindowProc;
    hc.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    hc.lpszClassName = "gallery_host";
    ASSERT_NE(RegisterClass(&hc), 0);
    std::string missing;
    for (int i = 0; i < res_dialog_count; i++) {
        const DLGRESOURCE& r = res_dialogs[i];
        SCOPED_TRACE(r.name);
        // A standard control that is not there yet leaves the template out (and the test skipped).
        const char* absent = nullptr;
        // Stops at the first class that is not registered, so the message names one class per
        // template even when several are absent.
        for (int k = 0; k < r.tmpl->item_count && !absent; k++) {
            WNDCLASS wc;
            if (!GetClassInfo(nullptr, r.tmpl->items[k].class_name, &wc))
                absent = r.tmpl->items[k].class_name;
        }
        if (absent) {
            missing += std::string(" ") + r.name + " (" + absent + ")";
            continue;
        }
        HWND host = nullptr, d;
        // A child template can't stand alone. It gets a host window without caption or border,
        // whose client area is just the dialog's pixel size.
        if (r.tmpl->style & WS_CHILD) {
            RECT px{0, 0, r.tmpl->cx, r.tmpl->cy};
            MapDialogRect(nullptr, &px);
            host = CreateWindowEx(0, "gallery_host", "", WS_POPUP | WS_VISIBLE, 10, 10, px.right, px.bottom,
                                  nullptr, nullptr, nullptr, nullptr);
            d = CreateDialogIndirectParam(nullptr, r.tmpl, host, nullptr, 0);
            // The CONFIG pages carry no WS_VISIBLE and would stay hidden without this call.
            if (d) ShowWindow(d, SW_SHOWNA);
        } else {
            d = CreateDialogIndirectParam(nullptr, r.tmpl, nullptr, nullptr, 0);
            if (d) ShowWindow(d, SW_SHOWNORMAL);
        }
        ASSERT_NE(d, nullptr);
        // The texts of the template are the items' texts.
        for (int k = 0; k < r.tmpl->item_count; k++) {
            const DLGITEMTEMPLATE& it = r.tmpl->items[k];
            // Items without an id can't be addressed by GetDlgItemText, so their texts are not
            // compared here.
            if ((WORD)it.id == 0xFFFF || !it.text) continue;
            // A drop-down list reports its selected entry as its text, not the text from the
            // template.
            if (!strcmp(it.class_name, WC_COMBOBOX)) continue;
            // A template text of 256 characters or more would be cut here and fail the comparison.
            char text[256];
            GetDlgItemText(d, it.id, text, sizeof text);
            EXPECT_STREQ(text, it.text);
        }
        win_pump();
        std::string name = std::string("dialog_") + r.name;
        win_gallery_save(host ? host : d, name.c_str());
        // Destroying the host takes its child dialog along; a popup has no host and is destroyed
        // directly.
        DestroyWindow(host ? host : d);
    }
    win_test_reset();
    // Comes last so that the templates whose controls exist are drawn and checked before the test
    // counts as skipped.
    if (!missing.empty()) GTEST_SKIP() << "not drawn, a control class is missing:" << missing;
}

}  // namespace
