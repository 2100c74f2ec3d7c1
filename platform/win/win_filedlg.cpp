// The open and save file dialogs, headless: each call is recorded and logged, and answered from the script
// of choices; a choice is checked against the call's flags as the user's typed name would be.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "platform/win/win_internal.h"
#include "platform/win/win_record.h"

namespace {

// A scripted choice: a path, or none for Cancel.
using Choice = std::optional<std::string>;
win::Recorder<WinFileDlgCall, Choice> g_record;
// Per thread. A refused call leaves its code here, while a choice or a cancel leaves 0, so a
// caller that got FALSE can tell Cancel from an error.
thread_local DWORD t_error = 0;

// The filter's bytes up to and including the NUL of its final empty text.
size_t filter_length(const char* filter) {
    // The list is a run of NUL-ended texts closed by an empty one. For "All\0*.*\0\0" n goes 0, 4,
    // 8, and the result is 9. Null gives 0, an empty list 1.
    if (!filter) return 0;
    size_t n = 0;
    while (filter[n]) n += strlen(filter + n) + 1;
    return n + 1;
}

// The caller's initial directory wins over the process's current one. "a.txt" with "/data" gives
// "/data/a.txt"; "." and ".." parts are not resolved.
std::string absolute(const std::string& path, const char* initial_dir) {
    if (!path.empty() && path[0] == '/') return path;
    std::string dir;
    if (initial_dir && *initial_dir) {
        dir = initial_dir;
    } else {
        char cwd[4096];
        dir = getcwd(cwd, sizeof cwd) ? cwd : ".";
    }
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir + path;
}

// 1 a regular (or other non-directory) file, 2 a directory, 0 nothing.
int path_kind(const std::string& path) {
    struct stat st;
    // stat follows symbolic links, so a link to a folder counts as a folder. Any failure, not just
    // a missing name, reads as nothing there.
    if (stat(path.c_str(), &st) != 0) return 0;
    return S_ISDIR(st.st_mode) ? 2 : 1;
}

std::string dir_of(const std::string& path) {
    // A file directly under the root has its slash at 0, where the substring would be empty, so
    // "/" is returned.
    size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Checks one choice against the flags; shows the message box of a refusal. True when it is accepted.
bool accept(const WinFileDlgCall& c, const std::string& path) {
    // The order picks the message: a folder is refused whatever the flags, and a missing parent is
    // reported before a missing file. OFN_FILEMUSTEXIST alone also checks the parent.
    std::string text;
    int kind = path_kind(path);
    if (kind == 2) {
        text = path + "\nis a folder, not a file.";
    } else if ((c.flags & (OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST)) && path_kind(dir_of(path)) != 2) {
        text = path + "\nPath does not exist.\nCheck the path and try again.";
    } else if ((c.flags & OFN_FILEMUSTEXIST) && kind == 0) {
        text = path + "\nFile not found.\nCheck the file name and try again.";
    } else if (c.save && (c.flags & OFN_OVERWRITEPROMPT) && kind == 1) {
        // The answer to this box decides. Anything but Yes makes run count a refusal and go on to
        // the next scripted choice.
        std::string ask = path + " already exists.\nDo you want to replace it?";
        return MessageBox(c.owner, ask.c_str(), c.title, MB_YESNO | MB_ICONWARNING) == IDYES;
    } else {
        return true;
    }
    MessageBox(c.owner, text.c_str(), c.title, MB_OK | MB_ICONWARNING);
    return false;
}

// The single exit for calls that end in an error: the code is set for CommDlgExtendedError and the
// call is still recorded, with whatever fields run had filled by then.
BOOL fail(WinFileDlgCall* c, DWORD code, const char* why) {
    t_error = code;
    win::log_line("file dialog \"%s\": %s", c->title, why);
    c->result = FALSE;
    g_record.record(*c);
    return FALSE;
}

BOOL run(OPENFILENAME* ofn, int save) {
    WinFileDlgCall c{};
    c.save = save;
    // Set before the first check so that a refusal logs a usable title even without a record to
    // read one from.
    snprintf(c.title, sizeof c.title, "%s", save ? "Save As" : "Open");
    if (!ofn || ofn->lStructSize != sizeof(OPENFILENAME)) {
        return fail(&c, CDERR_STRUCTSIZE, "refused: no record, or the record's size is wrong");
    }
    c.owner = ofn->hwndOwner;
    c.flags = ofn->Flags;
    if (ofn->lpstrTitle) snprintf(c.title, sizeof c.title, "%s", ofn->lpstrTitle);
    if (!ofn->lpstrFile || ofn->nMaxFile == 0)
        return fail(&c, CDERR_INITIALIZATION, "refused: no file buffer");
    snprintf(c.initial_dir, sizeof c.initial_dir, "%s", ofn->lpstrInitialDir ? ofn->lpstrInitialDir : "");
    // The caller's buffer need not hold a NUL, so the scan stops at nMaxFile and the copy is
    // bounded by that length.
    size_t suggested = strnlen(ofn->lpstrFile, ofn->nMaxFile);
    snprintf(c.file, sizeof c.file, "%.*s", (int)std::min(suggested, sizeof c.file - 1), ofn->lpstrFile);
    size_t flen = filter_length(ofn->lpstrFilter);
    c.filter_length = (int)std::min(flen, sizeof c.filter);
    // The filter contains NULs, so it is copied by count. A filter longer than the field is cut,
    // and filter_length tells how many bytes are valid.
    if (flen) memcpy(c.filter, ofn->lpstrFilter, (size_t)c.filter_length);
    // A refused choice moves on to the next one, as a user would retype. An exhausted script
    // leaves the loop and counts as Cancel.
    for (Choice choice; g_record.next(&choice);) {
        if (!choice) break;
        if (choice->empty()) {
            win::log_line("file dialog \"%s\": an empty name is not a choice", c.title);
            c.refused++;
            continue;
        }
        std::string path = absolute(*choice, ofn->lpstrInitialDir);
        if (!accept(c, path)) {
            c.refused++;
            continue;
        }
        // One byte is needed for the NUL, so a 10-character path needs nMaxFile of 11. The 0xFFFF
        // limit keeps the offsets below within a WORD. Unlike a refusal in accept, this ends the
        // call, with the caller's buffer unchanged.
        if (path.size() + 1 > ofn->nMaxFile || path.size() > 0xFFFF) {
            return fail(&c, FNERR_BUFFERTOOSMALL,
                        "refused: the chosen path does not fit the caller's buffer");
        }
        memcpy(ofn->lpstrFile, path.c_str(), path.size() + 1);
        // For "/tmp/a.txt" the name starts at 5 and the extension at 7. In "/a.b/c" the dot lies
        // before the name, so the extension offset is 0.
        size_t name = path.rfind('/') + 1;
        size_t dot = path.rfind('.');
        ofn->nFileOffset = (WORD)name;
        ofn->nFileExtension = (WORD)(dot != std::string::npos && dot >= name ? dot + 1 : 0);
        if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > 0) {
            snprintf(ofn->lpstrFileTitle, ofn->nMaxFileTitle, "%s", path.c_str() + name);
        }
        snprintf(c.chosen, sizeof c.chosen, "%s", path.c_str());
        c.result = TRUE;
        t_error = 0;
        win::log_line("file dialog \"%s\": chose %s", c.title, path.c_str());
        g_record.record(c);
        return TRUE;
    }
    t_error = 0;
    win::log_line("file dialog \"%s\": cancelled", c.title);
    g_record.record(c);
    return FALSE;
}

}  // namespace

BOOL GetOpenFileName(OPENFILENAME* ofn) {
    return run(ofn, 0);
}

BOOL GetSaveFileName(OPENFILENAME* ofn) {
    return run(ofn, 1);
}

DWORD CommDlgExtendedError() {
    return t_error;
}

// A null entry stands for Cancel, and a null array gives an empty script, under which each dialog
// cancels.
void win_filedlg_script(const char* const* choices, int count) {
    std::deque<Choice> script;
    for (int i = 0; choices && i < count; i++) {
        script.push_back(choices[i] ? Choice(choices[i]) : Choice());
    }
    g_record.script(std::move(script));
}

int win_filedlg_count() {
    return g_record.count();
}

int win_filedlg_call(int index, WinFileDlgCall* out) {
    return g_record.call(index, out);
}

namespace win {

void filedlg_reset() {
    g_record.reset();
}

}  // namespace win
