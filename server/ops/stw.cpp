// Operator messages: the connection history, each connection's log and the general log file.
#include "server/ops/stw.h"

#include <fcntl.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/ama.h"
#include "server/ops/config.h"
#include "server/ops/glue.h"
#include "server/proto/module_state.h"
#include "server/proto/session.h"
#include "ui/stw_window.h"

List stw_history;
std::atomic<uint8_t> stw_separator_pending{0};
uint8_t stw_partial_line = 0;

namespace {

// List-view notices posted to the status window's lists.
constexpr uint32_t STW_LV_LINES_DROPPED = 0x64E;
constexpr uint32_t STW_LV_LINE_ADDED = 0x652;
constexpr uint32_t STW_LV_REFRESH = 0x64D;

// Control bytes of a formatted text become '.', except the line ends and the two marks that the history
// and its drawing interpret.
void clean_formatted(char* text) {
    for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p; p++) {
        if ((*p < 0x20 && *p != '\r' && *p != '\n' && *p != STW_SEPARATOR && *p != STW_ALARM) || *p == 0x7F)
            *p = '.';
    }
}

void set_up_history() {
    if (stw_history.item_size == 0) list_init(&stw_history, sizeof(char*), LIST_MODE_REF, 0);
}

void append_history(const char* text, uint16_t text_id, uint16_t node_id) {
    char* copy = ama_strdup(text, text_id);
    if (!copy) return;
    if (!list_append(&stw_history, copy, sizeof(char*), node_id)) ama_free(copy);
}

// Emits one line of the history: replaces the unfinished last line, or is appended.
void emit_line(const char* text, bool unfinished) {
    uint16_t text_id = unfinished ? AMA_ID_HIST_OPEN : AMA_ID_HIST_LINE;
    uint16_t node_id = unfinished ? AMA_ID_HIST_OPEN_NODE : AMA_ID_HIST_LINE_NODE;
    if (stw_partial_line && stw_history.tail) {
        char* copy = ama_strdup(text, text_id);
        if (copy) {
            ama_free(stw_history.tail->data);
            stw_history.tail->data = copy;
        }
        stw_partial_line = 0;
    } else {
        stw_partial_line = 0;
        append_history(text, text_id, node_id);
    }
}

void history_add(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

void history_add(const char* format, va_list args) {
    int removed = 0;
    ListNode* last = nullptr;
    {
        DlcsGuard guard(&conn_list_lock, DLCS_TAG_HISTORY_LINE);
        set_up_history();
        if (stw_separator_pending.exchange(0)) {
            char* separator = ama_strdup("\x01", AMA_ID_HIST_SEP);
            if (separator && !list_append(&stw_history, separator, sizeof(char*), AMA_ID_HIST_SEP_NODE))
                ama_free(separator);
        }

        char work[STW_HISTORY_TEXT_SIZE];
        size_t start = 0;
        work[0] = '\0';
        if (stw_partial_line && stw_history.tail && stw_history.tail->data) {
            std::snprintf(work, sizeof(work), "%s", static_cast<const char*>(stw_history.tail->data));
            start = std::strlen(work);
        }
        std::vsnprintf(work + start, sizeof(work) - start, format, args);
        clean_formatted(work + start);

        char line[STW_HISTORY_TEXT_SIZE];
        size_t w = 0;
        char previous = 0;
        line[0] = '\0';
        for (const char* p = work; *p; p++) {
            char c = *p;
            if (c == '\r') {
                line[w] = '\0';
                w = 0;
            } else if (c == '\n') {
                if (previous != '\r') {
                    line[w] = '\0';
                    w = 0;
                }
                emit_line(line, false);
            } else {
                line[w++] = c;
            }
            previous = c;
        }
        if (w > 0) {
            line[w] = '\0';
            emit_line(line, true);
            stw_partial_line = 1;
        }

        while (stw_history.count > STW_HISTORY_MAX) {
            ama_free(stw_history.head->data);
            list_remove(&stw_history, stw_history.head);
            removed++;
        }
        last = stw_history.tail;
    }
    if (removed > 0) stw_post_list(STW_ID_HISTORY_LIST, STW_LV_LINES_DROPPED, 0, 0);
    stw_post_list(STW_ID_HISTORY_LIST, STW_LV_LINE_ADDED, 1, reinterpret_cast<intptr_t>(last));
}

// Appends `text` to the general log file, leaving out every CR and 0x01 byte; a text that does not end
// its line gets a line feed so that the next text starts a line of its own. The caller holds the status
// lock, which keeps the lines of different threads whole.
void append_log_file(const char* text) {
    if (!LOGFILE || !*LOGFILE || !g_host || !g_host->host_log_path) return;
    char path[STW_LOG_PATH_SIZE];
    path[0] = '\0';
    if (!g_host->host_log_path(path, sizeof(path), LOGFILE) || !path[0]) return;
    // Made readable to its owner alone: it names peers and users.
    int handle = mod_open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0600);
    if (handle < 0) return;
    FILE* file = mod_fdopen(handle, "a");
    if (!file) {
        mod_close(handle);
        return;
    }
    char previous = '\n';
    for (const char* p = text; *p; p++) {
        if (*p == '\r' || *p == STW_SEPARATOR) continue;
        std::fputc(*p, file);
        previous = *p;
    }
    if (previous != '\n') std::fputc('\n', file);
    mod_fclose(file);
}

}  // namespace

char* stw_clean_text(char* out, size_t size, const char* text) {
    if (size == 0) return out;
    size_t i = 0;
    if (text) {
        for (; text[i] && i + 1 < size; i++) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            out[i] = (c < 0x20 || c == 0x7F) ? '.' : static_cast<char>(c);
        }
    }
    out[i] = '\0';
    return out;
}

namespace {

// Adds a text to the history only: for texts that reach the general log file by another way.
void history_only(const char* format, ...) __attribute__((format(printf, 1, 2)));

void history_only(const char* format, ...) {
    va_list args;
    va_start(args, format);
    history_add(format, args);
    va_end(args);
}

}  // namespace

void stw_history_printf(const char* format, ...) {
    // Every operator message also reaches the general log file, so a host without a window loses none.
    char text[STW_LOG_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    clean_formatted(text);
    DlcsGuard guard(&conn_list_lock, DLCS_TAG_HISTORY_LINE);
    history_only("%s", text);
    append_log_file(text);
}

void stw_session_log(ListNode* node, const char* format, ...) {
    char text[STW_LOG_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    clean_formatted(text);

    bool posted = false;
    {
        DlcsGuard guard(&conn_list_lock, DLCS_TAG_SESSION_LOG_LINE);
        ConnEntry* entry = conn_entry_at(node);
        if (!node || !entry) {
            history_only("%s\n", text);
        } else {
            char* copy = ama_strdup(text, AMA_ID_CONN_LOG_LINE);
            if (copy) {
                size_t length = std::strlen(copy);
                while (length > 0 && (copy[length - 1] == '\r' || copy[length - 1] == '\n'))
                    copy[--length] = '\0';
                if (entry->log.item_size == 0)
                    list_init_alloc(&entry->log, sizeof(char*), LIST_MODE_REF, 0, ama_alloc, ama_free);
                if (list_append(&entry->log, copy, sizeof(char*), AMA_ID_CONN_LOG_NODE))
                    posted = true;
                else
                    ama_free(copy);
            }
        }
        append_log_file(text);
    }
    if (posted) stw_post_list(STW_ID_CONNECTION_LIST, STW_LV_REFRESH, 0, 0);
}

void stw_end_connection(ListNode* node) {
    ConnEntry* entry = conn_entry_at(node);
    if (!entry) return;
    // Only this connection's own thread adds to its log, so the walk needs no lock; each line takes it.
    for (ListNode* line = entry->log.head; line; line = line->next) {
        if (line->data) history_only("%s\n", static_cast<const char*>(line->data));
    }
    int32_t count;
    {
        DlcsGuard guard(&conn_list_lock, DLCS_TAG_END_CONNECTION);
        for (ListNode* line = entry->log.head; line; line = line->next) {
            ama_free(line->data);
            line->data = nullptr;
        }
        list_clear(&entry->log);
        list_remove(&conn_list, node);
        count = conn_list.count;
        mod_stats_update(MOD_STAT_CURRENT, count);
    }
    stw_post_list(STW_ID_CONNECTION_LIST, STW_LV_REFRESH, 0, 0);
}

void stw_history_reset() {
    DlcsGuard guard(&conn_list_lock, DLCS_TAG_HISTORY_LINE);
    for (ListNode* node = stw_history.head; node; node = node->next) {
        ama_free(node->data);
        node->data = nullptr;
    }
    list_clear(&stw_history);
    stw_partial_line = 0;
    stw_separator_pending.store(0);
}
