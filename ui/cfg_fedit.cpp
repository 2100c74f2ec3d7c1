// The text-file editor's file work: whole lines in, the text back out atomically with its line ends kept.
#include "ui/cfg_fedit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "core/ama.h"
#include "core/util_path.h"
#include "server/ops/config.h"
#include "ui/dlg.h"
#include "ui/kit/kit.h"

namespace {

// Longest text ui_item_to_string reads.
constexpr int UI_ITEM_TEXT_MAX = 255;

std::string reason(const std::string& what, const std::string& file, int code) {
    return what + " " + file + ": " + std::strerror(code);
}

}  // namespace

// Returns an empty string for a name without an extension, which ui_fedit_save takes as no backup.
// Files that differ only in their extension share one backup name, so the later save replaces the
// earlier backup.
std::string ui_fedit_backup_name(const std::string& file) {
    const char* extension = util_path_extension(file.c_str());
    if (!extension) return "";
    return file.substr(0, static_cast<size_t>(extension - file.c_str())) + ".BAK";
}

// Returns 1 with the text, 0 for a file that does not exist and -1 for one that cannot be loaded.
// The line-end style and load_failed left in the run are what ui_fedit_save later goes by.
int ui_fedit_load(FeditRun* run, std::string* text_out, std::string* message_out) {
    text_out->clear();
    run->line_end = FEDIT_LF;
    run->load_failed = false;
    FILE* file = std::fopen(run->file.c_str(), "rb");
    if (!file) {
        // A missing file is a new, empty one: load_failed stays false, so saving may create it,
        // with LF line ends.
        if (errno == ENOENT) return 0;
        run->load_failed = true;
        *message_out = reason("Cannot read", run->file, errno);
        return -1;
    }
    std::string data;
    char buffer[8192];
    size_t n;
    bool too_large = false;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        // Tested before the append, so a file of exactly FEDIT_FILE_MAX bytes still loads.
        if (data.size() + n > FEDIT_FILE_MAX) {
            too_large = true;
            break;
        }
        data.append(buffer, n);
    }
    const bool failed = std::ferror(file) != 0;
    // Kept before fclose, which may change errno.
    const int code = errno;
    std::fclose(file);
    if (failed || too_large) {
        run->load_failed = true;
        *message_out = too_large ? "The file " + run->file + " is too large for the editor."
                                 : reason("Cannot read", run->file, code);
        return -1;
    }
    // The first line end decides for the whole file: "a\r\nb\n" counts as CR LF, and both lines
    // are saved that way.
    const size_t first_lf = data.find('\n');
    if (first_lf != std::string::npos && first_lf > 0 && data[first_lf - 1] == '\r')
        run->line_end = FEDIT_CRLF;
    // Whole lines, however long: each loses its CR LF or LF and gets the edit control's CR LF.
    size_t start = 0;
    // For "a\r\nb" the first pass has end 2 and stop 1 and appends "a\r\n"; the second finds no LF
    // and appends "b\r\n". An unfinished last line thus gains a line end, while an empty file
    // gives an empty text.
    while (start < data.size()) {
        size_t end = data.find('\n', start);
        size_t next = end == std::string::npos ? data.size() : end + 1;
        if (end == std::string::npos) end = data.size();
        size_t stop = end;
        // The bound keeps an empty line from looking back into the line before it.
        if (stop > start && data[stop - 1] == '\r') stop--;
        text_out->append(data, start, stop - start);
        text_out->append("\r\n");
        start = next;
    }
    return 1;
}

// Expects lines ended by LF alone, as ui_get_edit_text gives with strip set; a CR already in the
// text would be doubled in a CR LF file. The new content goes to a temporary file that replaces
// the old one only once complete, so a failed save leaves the old file in place.
int ui_fedit_save(const FeditRun* run, const std::string& text, std::string* message_out) {
    if (run->load_failed) {
        *message_out = "The file " + run->file + " could not be read, so it is not overwritten.";
        return 0;
    }
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n' && run->line_end == FEDIT_CRLF) out.push_back('\r');
        out.push_back(c);
    }
    struct stat st;
    const bool exists = ::stat(run->file.c_str(), &st) == 0;
    const std::string backup = ui_fedit_backup_name(run->file);
    // The backup is a courtesy: a copy that fails leaves the save to go on.
    if (exists && !backup.empty()) (void)util_copy_file(backup.c_str(), run->file.c_str());

    // Placed beside the target because rename cannot cross file systems. mkstemp writes the real
    // name over the X's, so temp is what the later rename and unlink need.
    std::string temp = run->file + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        *message_out = reason("Cannot write", run->file, errno);
        return 0;
    }
    // mkstemp creates the file for its owner only; the old file's permission bits are carried
    // over, or 0644 is given to a new file.
    bool ok = fchmod(fd, exists ? (st.st_mode & 07777) : 0644) == 0;
    for (size_t done = 0; ok && done < out.size();) {
        const ssize_t w = write(fd, out.data() + done, out.size() - done);
        if (w < 0 && errno == EINTR) continue;
        // A write may take only part of the data, so the loop goes on from done. Zero bytes
        // written counts as failure, or the loop might never end.
        if (w <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(w);
    }
    // Flushed before the rename, so that the file's name does not come to stand for data that has
    // not reached the disk.
    ok = ok && fsync(fd) == 0;
    int code = errno;
    // Closed on every path, but its error counts only when nothing failed earlier, so the first
    // cause is the one reported.
    if (close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (ok && std::rename(temp.c_str(), run->file.c_str()) != 0) {
        ok = false;
        code = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        *message_out = reason("Cannot write", run->file, code ? code : EIO);
        return 0;
    }
    return 1;
}

// With a null buffer the result is a malloc block that the caller frees; otherwise buffer must
// hold size + 1 bytes. An id of 0 means window is itself the control. Null means no control or no
// memory, never an empty text.
char* ui_get_edit_text(HWND window, int id, char* buffer, size_t size, int strip) {
    HWND control = id == 0 ? window : GetDlgItem(window, id);
    if (!control) return nullptr;
    char* text = buffer;
    if (!buffer) {
        if (strip) SendMessage(control, EM_FMTLINES, TRUE, 0);
        const int length = GetWindowTextLength(control);
        text = static_cast<char*>(std::malloc(static_cast<size_t>(length > 0 ? length : 0) + 4));
        if (!text) return nullptr;
        GetWindowText(control, text, length + 1);
        text[length > 0 ? length : 0] = '\0';
    } else {
        GetWindowText(control, buffer, static_cast<int>(size) + 1);
        buffer[size] = '\0';
    }
    if (!strip) return text;
    // Removes the CRs in place; w never overtakes r, so no unread character is overwritten.
    size_t w = 0;
    for (size_t r = 0; text[r]; r++) {
        if (text[r] != '\r') text[w++] = text[r];
    }
    text[w] = '\0';
    // Only a multi-line control's text gets a closing LF, and an empty text stays empty. With a
    // caller's size of 5, "abcd" becomes "abcd\n" but "abcde" stays as it is.
    const bool multiline = (GetWindowLongPtr(control, GWL_STYLE) & ES_MULTILINE) != 0;
    // Room for the LF: the block has 4 bytes to spare; a caller's buffer holds size + 1 bytes.
    if (multiline && w > 0 && text[w - 1] != '\n' && (!buffer || w < size)) {
        text[w++] = '\n';
        text[w] = '\0';
    }
    return text;
}

void ui_item_to_string(HWND window, int item_id, char** setting) {
    // The setting's own allocator id, so that the counts stay by setting.
    const uint16_t id = setting == &LOGFILE          ? AMA_ID_CFG_LOGFILE
                        : setting == &IMAPALIAS_FILE ? AMA_ID_CFG_ALIAS_FILE
                        : setting == &SSL_CERTFILE   ? AMA_ID_CFG_CERTFILE
                                                     : AMA_ID_CFG_INTERFACE;
    char text[UI_ITEM_TEXT_MAX + 1] = "";
    GetDlgItemText(window, item_id, text, sizeof text);
    mod_config_set_text(setting, text[0] ? text : nullptr, id);
}

namespace {

// Control ids of the editor's template.
constexpr int FEDIT_ID_TEXT = 101;
constexpr int FEDIT_ID_CUT = 102;
constexpr int FEDIT_ID_COPY = 103;
constexpr int FEDIT_ID_PASTE = 104;
constexpr size_t FEDIT_TITLE_MAX = 255;
constexpr size_t FEDIT_CAPTION_MAX = 254;

// The runs that are open, innermost last: each dialog finds its own, so a second editor never redirects
// the first one's Save. The run being opened waits in `pending` until its dialog initialises.
std::vector<std::pair<HWND, FeditRun*>> fedit_runs;
FeditRun* fedit_pending = nullptr;

FeditRun* run_of(HWND dialog) {
    for (auto& entry : fedit_runs) {
        if (entry.first == dialog) return entry.second;
    }
    return nullptr;
}

void show(HWND dialog, const std::string& text) {
    MessageBox(dialog, text.c_str(), FEDIT_BOX_CAPTION, MB_OK | MB_ICONWARNING);
}

}  // namespace

uint32_t ui_fedit_callback(HWND dialog, int code, int control_id) {
    HWND edit = GetDlgItem(dialog, FEDIT_ID_TEXT);
    if (code == UI_CB_INIT) {
        FeditRun* run = fedit_pending;
        // Cleared at once, so that only one dialog can claim this run.
        fedit_pending = nullptr;
        if (!run) return 0;
        fedit_runs.emplace_back(dialog, run);
        char caption[FEDIT_CAPTION_MAX + 1] = "";
        GetWindowText(dialog, caption, sizeof caption);
        std::string title = std::string(caption) + " - " + util_path_filename(run->file.c_str());
        if (title.size() > FEDIT_TITLE_MAX) title.resize(FEDIT_TITLE_MAX);
        SetWindowText(dialog, title.c_str());
        std::string text, message;
        // After a failed load the editor still opens, empty, and load_failed makes OK refuse to
        // overwrite the file.
        if (ui_fedit_load(run, &text, &message) < 0) show(dialog, message);
        SetWindowText(edit, text.c_str());
        SetFocus(edit);
        PostMessage(edit, EM_SETSEL, 0, 0);
        return 1;
    }
    FeditRun* run = run_of(dialog);
    switch (code) {
        case UI_CB_OK: {
            if (!run) return 0;
            char* text = ui_get_edit_text(dialog, FEDIT_ID_TEXT, nullptr, 0, 1);
            if (!text) {
                show(dialog, "The editor's text cannot be read: " + run->file + " is left as it was.");
                return UI_CB_KEEP;
            }
            std::string message;
            const int saved = ui_fedit_save(run, text, &message);
            std::free(text);
            if (!saved) {
                show(dialog, message);
                // Keeps the dialog open with the user's text, so a failed save loses no typing.
                return UI_CB_KEEP;
            }
            SendMessage(edit, WM_SETFONT, 0, 0);
            return 0;
        }
        case UI_CB_CANCEL:
            SendMessage(edit, WM_SETFONT, 0, 0);
            return 0;
        case UI_CB_HELP: {
            char help[256];
            if (run && kit_help_file(help, sizeof help) > 0)
                WinHelp(kit_owner_window(), help, HELP_CONTEXT, static_cast<ULONG_PTR>(run->help_context));
            return 0;
        }
        case UI_CB_BUTTON: {
            const UINT message = control_id == FEDIT_ID_CUT     ? WM_CUT
                                 : control_id == FEDIT_ID_COPY  ? WM_COPY
                                 : control_id == FEDIT_ID_PASTE ? WM_PASTE
                                                                : 0;
            if (message) SendMessage(edit, message, 0, 0);
            // The click moved the focus to the button; typing should go on in the text.
            SetFocus(edit);
            return 0;
        }
        default:
            return 0;
    }
}

int ui_fedit_run(const char* file, LPCSTR template_name, int help_context, HWND owner) {
    if (!file || !*file) {
        MessageBeep(0);
        return 0;
    }
    FeditRun run;
    run.file = file;
    run.help_context = help_context;
    // Put back after the dialog, so that a dialog that never initialised leaves no pointer to this
    // function's local run.
    FeditRun* outer_pending = fedit_pending;
    fedit_pending = &run;
    const INT_PTR result = ui_run_dialog(template_name, ui_fedit_callback, owner);
    fedit_pending = outer_pending;
    // The entries point at the local run and must go before it does; walking backwards keeps the
    // indexes still to visit valid after an erase.
    for (size_t i = fedit_runs.size(); i-- > 0;) {
        if (fedit_runs[i].second == &run) fedit_runs.erase(fedit_runs.begin() + static_cast<ptrdiff_t>(i));
    }
    return result == 1 ? 1 : 0;
}

int ui_fedit_open(const char* file, LPCSTR template_name, HWND owner) {
    return ui_fedit_run(file, template_name, 0, owner);
}

int ui_fedit_default(const char* file) {
    return ui_fedit_open(file, "FEDIT");
}
