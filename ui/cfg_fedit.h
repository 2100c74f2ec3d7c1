// The text-file editor's file work (the login-alias file): loading whole lines into the editor's text and
// saving it back through a temporary file and a rename, with the old file kept as ".BAK" and its line ends
// kept. Each run of the editor keeps its own FeditRun. UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/win/win.h"

// Line ends of a file: what the loaded file used (the first line end decides), LF for a new file.
constexpr int FEDIT_LF = 0;
constexpr int FEDIT_CRLF = 1;
// Largest file the editor loads; a larger one is refused with a message.
constexpr size_t FEDIT_FILE_MAX = 4 * 1024 * 1024;

// One run of the editor: the file it edits and what loading it found.
struct FeditRun {
    std::string file;      // the file name as given (relative to the working directory, or a path)
    int help_context = 0;  // the help context of the run
    int line_end = FEDIT_LF;
    bool load_failed = false;  // the file exists but could not be read: Save does not overwrite it
};

// Loads run->file: *text_out := its lines, each followed by CR LF (the edit control's line end; a last line
// without one gets one), and run->line_end := the file's. Returns 1 when read, 0 when the file does not exist
// (empty text, LF), -1 when it cannot be read or is larger than FEDIT_FILE_MAX (empty text,
// run->load_failed set, *message_out says why).
int ui_fedit_load(FeditRun* run, std::string* text_out, std::string* message_out);

// Saves `text` (the editor's text with every CR removed, LF line ends) to run->file with run->line_end: an
// existing file whose name has an extension is first copied to the same name with ".BAK"; then a temporary
// file beside it is written, synced and renamed over it (an existing file keeps its mode). Returns 1 when
// saved; 0 when the load had failed or the write failed (the old file stays whole; *message_out says why).
int ui_fedit_save(const FeditRun* run, const std::string& text, std::string* message_out);

// The backup name of `file`: its extension (after the last '.' of the file-name part) replaced by ".BAK";
// "" when the file-name part has no extension.
std::string ui_fedit_backup_name(const std::string& file);

// The text of control `id` of `window` (id 0: the window itself). Without a buffer: a new block from the
// runtime heap (the caller frees it with free), null when it cannot be had; with strip on, a word-wrapping
// control is first asked for its soft line breaks (EM_FMTLINES). With a buffer of size + 1 bytes: at most
// size characters are read into it and it is returned. With strip on every CR is removed and the text of a
// multi-line control that is not empty ends with LF.
char* ui_get_edit_text(HWND window, int id, char* buffer, size_t size, int strip);

// Replaces the text setting held in `setting` (LOGFILE, IMAPALIAS_FILE, SSL_CERTFILE, ...) by the text of
// item `item_id` of `window`, at most 255 characters, through mod_config_set_text: an empty item unsets it.
void ui_item_to_string(HWND window, int item_id, char** setting);

// The text-file editor (template FEDITP, or the one named) on `file`: a null or empty name beeps and
// returns 0. Otherwise runs the modal editor owned by `owner` (disabled meanwhile) with its own FeditRun;
// returns 1 when the user saved, 0 otherwise (also -1 from the dialog manager counts as 0). A failed read
// or write shows a message box and keeps the editor open; a file that could not be read is not saved over.
int ui_fedit_run(const char* file, LPCSTR template_name, int help_context, HWND owner = nullptr);
// ui_fedit_run with help context 0.
int ui_fedit_open(const char* file, LPCSTR template_name, HWND owner = nullptr);
// ui_fedit_open with the template FEDIT, which the module's resources lack (the call then returns 0).
int ui_fedit_default(const char* file);
// The editor's DialogCallback (ui/dlg.h).
uint32_t ui_fedit_callback(HWND dialog, int code, int control_id);
// Caption of the editor's message boxes.
constexpr const char* FEDIT_BOX_CAPTION = "Text editor";
