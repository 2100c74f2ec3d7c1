/*
 * Holds the dialog layouts as constant data and finds one of them by name. Each layout is an item
 * array followed by a DLGTEMPLATE that gives the frame style, size, caption and font and takes the
 * array and its count through ITEMS, so an added item is counted by itself. res_dialogs lists the
 * templates under their names, and res_dialog searches that list. The order of items in an array
 * is also their Tab order. Ids are local to a template: 101 is a label in KI1, an edit field in
 * CONFIG and a check box in CONFIG3; items with -1 cannot be told apart by id.
 */
#include "resources/dialogs.h"

#include <strings.h>

// Sizes and positions are dialog units (4 across make 6 pixels, 8 down make 13). Every dialog uses the
// 8-point condensed face, which fits the status window's pixel column widths.
#define ITEMS(a) a, (int)(sizeof(a) / sizeof(a[0]))

namespace {

// In Win32 the dialog's font defines the dialog unit, so another face or size changes the pixel
// size of every item. The column widths inside the list placeholders are pixels and would not
// follow.
constexpr const char* kFace = "DejaVu Sans Condensed";
// The size and face of a template count only when its style has DS_SETFONT, which is why every
// style used below carries it.
constexpr WORD kPoints = 8;

// A label takes no focus. The mnemonic in its caption (the letter after &) moves on to the next
// item that can take focus, so a label must stand directly before its field in the array.
constexpr DWORD kLabel = WS_VISIBLE | SS_LEFT;
// A group box only draws a frame with a caption. The controls inside it are its siblings, not its
// children, so moving a frame means moving each of them too.
constexpr DWORD kGroup = WS_VISIBLE | BS_GROUPBOX;
// Without ES_AUTOHSCROLL a field would accept no more text than fits its visible width, which is
// too little for paths.
constexpr DWORD kEdit = WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
// The auto style flips the check mark on a click by itself, so the dialog's code has no toggling
// to do.
constexpr DWORD kCheck = WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX;
// Has no WS_TABSTOP and no WS_GROUP: the first button of a set adds both where it is used, and the
// arrow keys move within the set. The set ends at the next item with WS_GROUP, so that item needs
// the style too, or it would join the set.
constexpr DWORD kRadio = WS_VISIBLE | BS_AUTORADIOBUTTON;
constexpr DWORD kButton = WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
// Enter presses this button from any control that does not take the key itself, so a dialog has
// one at most.
constexpr DWORD kDefButton = WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON;
// Property-sheet pages: children of the sheet that Tab walks into; their captions are never shown.
constexpr DWORD kPage = WS_CHILD | DS_CONTROL | DS_SETFONT;
// The small modal dialogs.
constexpr DWORD kModal = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;

// ---- The status window: a child of the host's window, of the private class kdlg_kis ----

const DLGITEMTEMPLATE ki1_items[] = {
    {" Current connections and status ", 500, WC_BUTTON, kGroup, 4, 2, 207, 102, 0},
    {"Current status:", 101, WC_STATIC, kLabel, 10, 14, 54, 8, 0},
    {"Ready", 102, WC_STATIC, kLabel, 66, 14, 80, 8, 0},
    {"Pause", 103, WC_BUTTON, kCheck, 166, 13, 40, 10, 0},
    // The connection list's placeholder: 3 columns of 284 pixels inside a 2-pixel frame.
    {"Username,104,17;IP Address,90,17;Login time,90,17", 88, WC_STATIC, SS_LEFT, 10, 28, 195, 70, 0},
    {" Connection history:", -1, WC_STATIC, kLabel, 4, 108, 120, 8, 0},
    {"", 87, WC_STATIC, SS_LEFT, 4, 118, 207, 71, 0},
};
// The only template that names a window class, which must be registered before the dialog is
// created. Placeholders 88 and 87 lack WS_VISIBLE, so the column list in the caption of 88 is
// never seen as text. Its widths fit: 195 units are 195 * 6 / 4 = 292 pixels, less 2 * 2 for the
// frame 288, and the columns take 104 + 90 + 90 = 284.
const DLGTEMPLATE ki1 = {WS_CHILD | WS_VISIBLE | DS_SETFONT,
                         0,
                         0,
                         0,
                         215,
                         193,
                         nullptr,
                         "kdlg_kis",
                         kPoints,
                         kFace,
                         ITEMS(ki1_items)};

// ---- The configuration sheet's pages ----

const DLGITEMTEMPLATE config_items[] = {
    {" General ", -1, WC_BUTTON, kGroup, 4, 4, 213, 128, 0},
    {"TCP/IP timeout (seconds):", -1, WC_STATIC, kLabel, 10, 20, 118, 8, 0},
    {"", 107, WC_EDIT, kEdit | ES_NUMBER, 130, 18, 40, 12, 0},
    {"IMAP idle Timeout (minutes):", -1, WC_STATIC, kLabel, 10, 36, 118, 8, 0},
    {"", 101, WC_EDIT, kEdit | ES_NUMBER, 130, 34, 40, 12, 0},
    {"(Min. 30)", -1, WC_STATIC, kLabel, 174, 36, 38, 8, 0},
    {"Listen on TCP p&ort:", -1, WC_STATIC, kLabel, 10, 52, 118, 8, 0},
    {"", 102, WC_EDIT, kEdit | ES_NUMBER, 130, 50, 40, 12, 0},
    {"Default charset for folder names:", -1, WC_STATIC, kLabel, 10, 68, 118, 8, 0},
    {"", 108, WC_COMBOBOX, WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, 130, 66, 80, 60, 0},
    {"IP &Interface to listen on:", -1, WC_STATIC, kLabel, 10, 84, 118, 8, 0},
    {"", 103, WC_EDIT, kEdit, 130, 82, 80, 12, 0},
    {"(Please see 'Help' before altering the IP Interface)", -1, WC_STATIC, kLabel, 10, 98, 200, 8, 0},
    {"Refuse access when no password is defined", 109, WC_BUTTON, kCheck, 10, 114, 200, 10, 0},
    {" Logging ", -1, WC_BUTTON, kGroup, 4, 140, 213, 70, 0},
    {"&General logging:", -1, WC_STATIC, kLabel, 10, 156, 64, 8, 0},
    {"", 104, WC_EDIT, kEdit, 76, 154, 94, 12, 0},
    {"(Filename)", -1, WC_STATIC, kLabel, 174, 156, 40, 8, 0},
    {"&Session logging:", -1, WC_STATIC, kLabel, 10, 174, 64, 8, 0},
    {"", 105, WC_EDIT, kEdit, 76, 172, 94, 12, 0},
    {"(Directory)", -1, WC_STATIC, kLabel, 174, 174, 40, 8, 0},
    {"&Enable session logging", 106, WC_BUTTON, kCheck, 10, 192, 200, 10, 0},
    // Out of reach: disabled, hidden and below the page's bottom edge.
    {" Default foldering model for new users ", -1, WC_BUTTON, BS_GROUPBOX | WS_DISABLED, 4, 280, 213, 40, 0},
    {"Wrenfax classic model", 130, WC_BUTTON, BS_AUTORADIOBUTTON | WS_DISABLED | WS_GROUP, 10, 292, 200, 10,
     0},
    {"Folder-within-folder", 131, WC_BUTTON, BS_AUTORADIOBUTTON | WS_DISABLED, 10, 304, 200, 10, 0},
};
// The page is 266 units high and the foldering group starts at 280. A taller page would still not
// show that group, because its items also lack WS_VISIBLE.
const DLGTEMPLATE config = {
    kPage, 0, 0, 0, 221, 266, "General", nullptr, kPoints, kFace, ITEMS(config_items)};

// The three list buttons share one tight row: 8 to 68, 71 to 140 and 143 to 212, with 3 units
// between them and the frame ending at 217. Widening one means moving those to its right. The
// placeholder's columns add up to 174 + 50 + 50 = 274 pixels.
const DLGITEMTEMPLATE config2_items[] = {
    {" Connection control ", -1, WC_BUTTON, kGroup, 4, 4, 213, 180, 0},
    // The list's placeholder: columns of 274 pixels inside a 2-pixel frame.
    {"IP Address,174,17;Allow,50,21;Refuse,50,21", 87, WC_STATIC, SS_LEFT | WS_DISABLED, 10, 16, 201, 140, 0},
    // The two longer captions get the wider buttons, so that neither touches its button's edges.
    {"&Add restriction", 120, WC_BUTTON, kButton, 8, 162, 60, 14, 0},
    {"&Change selection", 121, WC_BUTTON, kButton, 71, 162, 69, 14, 0},
    {"&Remove selection", 122, WC_BUTTON, kButton, 143, 162, 69, 14, 0},
    {" IMAP login aliasing file ", -1, WC_BUTTON, kGroup, 4, 192, 213, 36, 0},
    {"", 111, WC_EDIT, kEdit, 10, 207, 148, 12, 0},
    {"&Edit...", 112, WC_BUTTON, kButton, 162, 206, 49, 14, 0},
};
// Without WS_VISIBLE in kPage a page stays hidden after its creation until it is shown.
const DLGTEMPLATE config2 = {
    kPage, 0, 0, 0, 221, 265, "Connection control", nullptr, kPoints, kFace, ITEMS(config2_items)};

// The frames stack with 6 units between them: 4 to 72, 78 to 134, 140 to 174 and 180 to 256, so a
// taller one pushes down everything below it. The labels 151 and 153 have ids of their own, unlike
// the other labels, so code can address them together with their fields 152 and 154. Check box 150
// is 18 units high and BS_MULTILINE because its caption needs two lines.
const DLGITEMTEMPLATE config3_items[] = {
    {" SSL/TLS support ", -1, WC_BUTTON, kGroup, 4, 4, 213, 68, 0},
    {"Enable support for SSL/TLS secure connections", 101, WC_BUTTON, kCheck, 10, 16, 200, 10, 0},
    {"Disable plaintext logins for non-SSL connections", 102, WC_BUTTON, kCheck, 10, 28, 200, 10, 0},
    {"When you enable SSL, you must install a certificate using the controls below before SSL support will "
     "be available.",
     -1, WC_STATIC, kLabel, 10, 42, 200, 24, 0},
    {" Support for deprecated direct-connect SSL ", -1, WC_BUTTON, kGroup, 4, 78, 213, 56, 0},
    {"Enabled (changing this control requires a Kestrox restart)", 150, WC_BUTTON, kCheck | BS_MULTILINE, 10,
     90, 201, 18, 0},
    {"Port (see help):", 151, WC_STATIC, kLabel, 10, 116, 56, 8, 0},
    {"", 152, WC_EDIT, kEdit | ES_NUMBER, 66, 114, 30, 12, 0},
    {"Interface:", 153, WC_STATIC, kLabel, 104, 116, 36, 8, 0},
    {"", 154, WC_EDIT, kEdit, 142, 114, 69, 12, 0},
    {" Server's SSL certificate file ", -1, WC_BUTTON, kGroup, 4, 140, 213, 34, 0},
    {"Filename:", -1, WC_STATIC, kLabel, 10, 156, 36, 8, 0},
    {"", 110, WC_EDIT, kEdit, 48, 154, 110, 12, 0},
    {"Browse...", 120, WC_BUTTON, kButton, 162, 153, 49, 14, 0},
    {" Certificate creation and management ", -1, WC_BUTTON, kGroup, 4, 180, 213, 76, 0},
    {"Kestrox can create a self-signed certificate for this server, or a certificate request that you "
     "send to a certificate authority for a certificate that mail clients trust at once.",
     -1, WC_STATIC, kLabel, 10, 192, 200, 34, 0},
    {"Click 'create' to begin either process.", -1, WC_STATIC, kLabel, 10, 236, 146, 8, 0},
    {"&Create...", 112, WC_BUTTON, kButton, 162, 234, 49, 14, 0},
};
const DLGTEMPLATE config3 = {kPage, 0, 0, 0, 221, 266, "SSL", nullptr, kPoints, kFace, ITEMS(config3_items)};

// ---- The connection-control entry editors ----

const DLGITEMTEMPLATE acme_items[] = {
    {" Specify address or range of addresses for entry ", -1, WC_BUTTON, kGroup, 6, 4, 262, 58, 0},
    {"&IP Address range - &from:", -1, WC_STATIC, kLabel, 12, 20, 92, 8, 0},
    {"", 101, WC_EDIT, kEdit, 106, 18, 72, 12, 0},
    {"&to:", -1, WC_STATIC, kLabel, 184, 20, 12, 8, 0},
    {"", 102, WC_EDIT, kEdit, 198, 18, 64, 12, 0},
    {"To create an entry that applies to a single address, leave the \"to\" field empty", -1, WC_STATIC,
     kLabel, 12, 38, 250, 18, 0},
    {" Attributes for this entry ", -1, WC_BUTTON, kGroup, 6, 68, 262, 82, 0},
    {"&Allow connections", 200, WC_BUTTON, kRadio | WS_GROUP | WS_TABSTOP, 12, 82, 120, 10, 0},
    {"&Refuse connections", 201, WC_BUTTON, kRadio, 140, 82, 120, 10, 0},
    {"Allow plaintext logins even if they would otherwise be disabled", 300, WC_BUTTON, kCheck | WS_GROUP, 12,
     100, 250, 10, 0},
    {"Whitelist (exempt this address range from short-term blacklisting actions)", 301, WC_BUTTON,
     kCheck | BS_MULTILINE, 12, 114, 250, 20, 0},
    {"OK", IDOK, WC_BUTTON, kDefButton | WS_GROUP, 106, 157, 50, 14, 0},
    {"Help", 9, WC_BUTTON, kButton, 162, 157, 50, 14, 0},
    {"Cancel", IDCANCEL, WC_BUTTON, kButton, 218, 157, 50, 14, 0},
};
// DS_CENTER places the dialog, so the position 0, 0 has no effect. The buttons are 50 wide in
// steps of 56 and end at 218 + 50 = 268, level with the group frames (6 + 262) and 6 short of the
// right edge. Check box 300 has WS_GROUP to end the Allow and Refuse radio set.
const DLGTEMPLATE acme = {
    kModal | DS_CENTER, 0, 0, 0, 274, 177, "Edit connection control entry", nullptr, kPoints, kFace,
    ITEMS(acme_items)};

// Here the OK button's WS_GROUP ends the radio set of 102 and 103.
const DLGITEMTEMPLATE config2e_items[] = {
    {"&IP Address:", -1, WC_STATIC, kLabel, 8, 12, 44, 8, 0},
    {"", 101, WC_EDIT, kEdit, 54, 10, 110, 12, 0},
    {"&Allow connections from this address group", 102, WC_BUTTON, kRadio | WS_GROUP | WS_TABSTOP, 8, 30, 204,
     10, 0},
    {"&Refuse connections from this address group", 103, WC_BUTTON, kRadio, 8, 44, 204, 10, 0},
    {"OK", IDOK, WC_BUTTON, kDefButton | WS_GROUP, 52, 66, 50, 14, 0},
    {"Help", 9, WC_BUTTON, kButton, 108, 66, 50, 14, 0},
    {"Cancel", IDCANCEL, WC_BUTTON, kButton, 164, 66, 50, 14, 0},
};
// The button row follows the same measure as in ACME: the last button ends at 164 + 50 = 214, 6
// units before the edge at 220.
const DLGTEMPLATE config2e = {
    kModal | DS_CENTER,   0, 0, 0, 220, 86, "Edit connection restriction", nullptr, kPoints, kFace,
    ITEMS(config2e_items)};

// ---- The certificate dialogs ----

const DLGITEMTEMPLATE ccert_items[] = {
    {"Certificate &file:", -1, WC_STATIC, kLabel, 8, 12, 60, 8, 0},
    {"", 101, WC_EDIT, kEdit, 70, 10, 110, 12, 0},
    {"&Browse...", 110, WC_BUTTON, kButton, 184, 9, 50, 14, 0},
    {"&Server name:", -1, WC_STATIC, kLabel, 8, 32, 60, 8, 0},
    {"", 102, WC_EDIT, kEdit, 70, 30, 164, 12, 0},
    {"Create", IDOK, WC_BUTTON, kDefButton | WS_GROUP, 74, 54, 50, 14, 0},
    {"&Help", 9, WC_BUTTON, kButton, 130, 54, 50, 14, 0},
    {"Cancel", IDCANCEL, WC_BUTTON, kButton, 186, 54, 50, 14, 0},
};
const DLGTEMPLATE ccert = {
    kModal | DS_CENTER, 0, 0, 0, 242, 76, "Create an SSL Certificate", nullptr, kPoints, kFace,
    ITEMS(ccert_items)};

// The ids of the three texts are -1 because they are fixed; OK is the only item that reports
// anything.
const DLGITEMTEMPLATE ccreat_items[] = {
    {"A self-signed SSL certificate has been created for this server.", -1, WC_STATIC, kLabel, 10, 10, 264, 8,
     0},
    {"You can see its attributes from the SSL page of the configuration.", -1, WC_STATIC, kLabel, 10, 24, 264,
     8, 0},
    {"Mail clients may have to be told to trust it before they connect over SSL.", -1, WC_STATIC, kLabel, 10,
     38, 264, 8, 0},
    {"OK", IDOK, WC_BUTTON, kDefButton | WS_GROUP, 117, 56, 50, 14, 0},
};
// The single button is centred by hand: (284 - 50) / 2 = 117. A new width needs a new position for
// it.
const DLGTEMPLATE ccreat = {
    kModal | DS_CENTER, 0, 0, 0, 284, 78, "SSL Certificate Created", nullptr, kPoints, kFace,
    ITEMS(ccreat_items)};

// ---- The text-file editor: a resizable frame ----

const DLGITEMTEMPLATE feditp_items[] = {
    {"", 101, WC_EDIT,
     WS_VISIBLE | WS_BORDER | WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_AUTOHSCROLL |
         ES_WANTRETURN | ES_NOHIDESEL,
     6, 6, 349, 172, 0},
    {"Each line holds a login name, an '=' sign and the real local user name that the login stands for, as "
     "in: jsmith=john",
     105, WC_STATIC, kLabel, 6, 182, 349, 16, 0},
    {"Save", IDOK, WC_BUTTON, kDefButton | WS_GROUP, 6, 206, 50, 14, 0},
    {"Cut", 102, WC_BUTTON, kButton, 62, 206, 50, 14, 0},
    {"Copy", 103, WC_BUTTON, kButton, 118, 206, 50, 14, 0},
    {"Paste", 104, WC_BUTTON, kButton, 174, 206, 50, 14, 0},
    {"Cancel", IDCANCEL, WC_BUTTON, kButton, 305, 206, 50, 14, 0},
};
// WS_THICKFRAME takes the place of DS_MODALFRAME, so the item positions are only the starting
// layout. In the edit field, ES_WANTRETURN lets Enter begin a new line instead of pressing Save,
// ES_NOHIDESEL keeps the selection visible while the focus is on Cut or Copy, and ES_AUTOHSCROLL
// prevents wrapping, so one alias stays on one line.
const DLGTEMPLATE feditp = {WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_SETFONT | DS_CENTER,
                            0,
                            0,
                            0,
                            361,
                            228,
                            "IMAP Login Aliases",
                            nullptr,
                            kPoints,
                            kFace,
                            ITEMS(feditp_items)};

}  // namespace

// A template that is not entered here cannot be found by name. The order is free, as the search is
// linear, but of two entries with the same name only the first would be found. The extern
// declaration in the header gives this const table external linkage.
const DLGRESOURCE res_dialogs[] = {
    {"KI1", &ki1},         {"CONFIG", &config}, {"CONFIG2", &config2},
    {"CONFIG3", &config3}, {"ACME", &acme},     {"CONFIG2E", &config2e},
    {"CCERT", &ccert},     {"CCREAT", &ccreat}, {"FEDITP", &feditp},
};
// Must be computed here: the header declares the array without a size, so sizeof cannot be applied
// to it elsewhere.
const int res_dialog_count = (int)(sizeof(res_dialogs) / sizeof(res_dialogs[0]));

LPCDLGTEMPLATE res_dialog(LPCSTR name) {
    // Win32 lets a caller pass a small number in place of a name pointer. Such a value must not
    // reach strcasecmp, which would read memory at that address; all templates here have text
    // names, so it finds nothing.
    if (!name || IS_INTRESOURCE(name)) return nullptr;
    // Whole names are compared: "config2" finds CONFIG2 and never CONFIG2E.
    for (const DLGRESOURCE& r : res_dialogs)
        if (strcasecmp(r.name, name) == 0) return r.tmpl;
    return nullptr;
}
