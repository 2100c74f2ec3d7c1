// File browsing for the configuration pages: the system's open and save dialogs, started from a suggested
// path, remembering the directory last chosen from.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win/win.h"
#include "resources/strings.h"
#include "ui/cfg_apply.h"
#include "ui/kit/kit.h"

namespace {

// The dialog's file buffer, the filter and title texts, and the last-used directory's buffer.
constexpr size_t BROWSE_FILE_SIZE = 512;
constexpr size_t BROWSE_FILTER_SIZE = 128;
constexpr size_t BROWSE_TITLE_SIZE = 80;
constexpr size_t BROWSE_LAST_DIR_SIZE = 128;
constexpr int BROWSE_DEFAULT_FILTER = 50;
constexpr const char* BROWSE_DEFAULT_TITLE = "Select file";

// The directory last chosen from (UI thread only); empty at start.
char browse_last_dir[BROWSE_LAST_DIR_SIZE] = "";

}  // namespace

int ui_browse_file(char* path, size_t size, int mode, int title_id, int filter_id, HWND owner) {
    if (!path || size == 0) return 0;
    char filter[BROWSE_FILTER_SIZE] = {};
    res_load_string(filter_id ? filter_id : BROWSE_DEFAULT_FILTER, filter, sizeof filter);
    char title[BROWSE_TITLE_SIZE] = {};
    if (title_id == 0 || res_load_string(title_id, title, sizeof title) == 0)
        std::snprintf(title, sizeof title, "%s", BROWSE_DEFAULT_TITLE);

    const BrowseSplit split = ui_browse_split(path);
    char file[BROWSE_FILE_SIZE] = {};
    std::snprintf(file, sizeof file, "%s", split.file.c_str());
    const std::string initial = split.has_directory ? split.directory : std::string(browse_last_dir);

    OPENFILENAME ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.hInstance = kit_state.resource_instance;
    ofn.lpstrFilter = filter[0] ? filter : nullptr;
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    ofn.lpstrInitialDir = initial.empty() ? nullptr : initial.c_str();
    ofn.lpstrTitle = title;
    ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | (mode == 0 ? OFN_OVERWRITEPROMPT : 0) |
                (mode == 1 ? OFN_FILEMUSTEXIST : 0);

    // The dialog is modal to its owner: the owner takes no input meanwhile.
    HWND focus = GetFocus();
    const bool disable = owner && IsWindowEnabled(owner);
    if (disable) EnableWindow(owner, FALSE);
    const BOOL chosen = mode == 0 ? GetSaveFileName(&ofn) : GetOpenFileName(&ofn);
    if (disable) EnableWindow(owner, TRUE);
    if (focus) SetFocus(focus);
    if (!chosen) return 0;

    if (!ui_browse_fits(file, size)) {
        char text[BROWSE_FILE_SIZE + 128];
        std::snprintf(text, sizeof text,
                      "The file name %s is too long for this setting (at most %zu characters).", file,
                      size - 1);
        MessageBox(owner, text, CFG_BOX_CAPTION, MB_OK | MB_ICONWARNING);
        return 0;
    }
    std::memcpy(path, file, std::strlen(file) + 1);
    if (file[0] && !split.has_directory) {
        const BrowseSplit chosen_split = ui_browse_split(file);
        if (chosen_split.has_directory && chosen_split.directory.size() < sizeof browse_last_dir)
            std::memcpy(browse_last_dir, chosen_split.directory.c_str(), chosen_split.directory.size() + 1);
    }
    return 1;
}

const char* ui_browse_last_dir() {
    return browse_last_dir;
}

void ui_browse_reset() {
    browse_last_dir[0] = '\0';
}
