// APPEND name [(flags)] [date-time] {count}, then the literal.
#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/decimal.h"
#include "core/str.h"
#include "server/cmd/fold_list.h"
#include "server/cmd/status_append.h"
#include "server/mail/sess.h"
#include "server/mail/uidmap.h"
#include "server/ops/config.h"
#include "server/ops/glue.h"
#include "server/proto/flags.h"
#include "server/proto/module_state.h"
#include "server/proto/session.h"

namespace {

// The host temporary file that takes the literal; closed and deleted however the command ends.
struct AppendTemp {
    char path[IMAP_APPEND_PATH_SIZE] = "";
    FILE* file = nullptr;

    AppendTemp() = default;
    AppendTemp(const AppendTemp&) = delete;
    AppendTemp& operator=(const AppendTemp&) = delete;
    ~AppendTemp() {
        close();
        remove();
    }
    void close() {
        if (file != nullptr) mod_fclose(file);
        file = nullptr;
    }
    void remove() {
        if (path[0] != '\0') std::remove(path);
        path[0] = '\0';
    }
};

// The connection's read time-out for the literal, back to none (as while any command runs) afterwards.
struct AppendTimeout {
    TcpConnection connection;
    explicit AppendTimeout(TcpConnection c) : connection(c) {
        tcp_set_timeout(connection, TIMEOUT > 0 ? TIMEOUT.load() : 0);
    }
    ~AppendTimeout() { tcp_set_timeout(connection, 0); }
    AppendTimeout(const AppendTimeout&) = delete;
    AppendTimeout& operator=(const AppendTimeout&) = delete;
};

// The host flag that `word` names; *deleted_out set when it is \Deleted (the module's own mark).
uint32_t append_flag_bit(const char* word, uint8_t* deleted_out) {
    const int index = imap_flag_index(word);
    if (index < 0) return 0;
    if (imap_flags[index].host_bit == 0) *deleted_out = 1;
    return imap_flags[index].host_bit;
}

// The literal's count after its '{': digits only, at most IMAP_APPEND_LITERAL_MAX, then '}' at the end of
// the line (blanks aside). Returns the count, or -1.
int64_t append_literal_count(const char* text) {
    uint64_t count = 0;
    const int digits = dec_read(text, static_cast<uint64_t>(IMAP_APPEND_LITERAL_MAX), DEC_REFUSE, &count);
    if (digits < 1) return -1;
    const char* p = text + digits;
    if (*p++ != '}') return -1;
    while (*p == ' ' || *p == '\t') ++p;
    return *p == '\0' ? static_cast<int64_t>(count) : -1;
}

// `count` decimal digits at *p (a field of that width, whatever follows), moved past them. False when fewer
// are there.
bool append_digits(const char** p, int count, int* out) {
    uint64_t value = 0;
    if (dec_read_n(*p, static_cast<size_t>(count), UINT64_MAX, DEC_REFUSE, &value) != count) return false;
    *p += count;
    *out = static_cast<int>(value);
    return true;
}

int append_bad(TcpConnection connection, ImapSession* session) {
    return tcp_printf(connection, "%s BAD Syntax error in APPEND command.\r\n", session->tag) < 1 ? -1 : 0;
}

int append_no(TcpConnection connection, ImapSession* session, const char* text) {
    return tcp_printf(connection, "%s NO %s\r\n", session->tag, text) < 1 ? -1 : 0;
}

// False when a session has the folder selected and its numbering cannot give a UID to each message that
// waits for one plus this one while the next UID still fits in 32 bits: UIDs never wrap.
bool append_uid_left(Folder* folder) {
    DlcsGuard guard(&sess_list_lock, DLCS_TAG_MAILBOX_IN_USE);
    const ImapSession* first = sess_mailbox_in_use_locked(folder, nullptr);
    if (first == nullptr) return true;
    uint32_t waiting = 1;
    const List* messages = folder->messages;
    for (const ListNode* n = messages != nullptr ? messages->tail : nullptr;
         n != nullptr && static_cast<const Message*>(n->data)->uid == 0; n = n->prev) {
        ++waiting;
    }
    return waiting <= UINT32_MAX - first->next_uid;
}

}  // namespace

int imap_parse_date_time(const char* text, TimeValue* out) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* p = text;
    if (*p == ' ') ++p;
    int day = 0;
    const int day_digits = p[0] >= '0' && p[0] <= '9' && p[1] >= '0' && p[1] <= '9' ? 2 : 1;
    if (!append_digits(&p, day_digits, &day) || *p++ != '-') return 0;
    int month = 0;
    for (int i = 0; i < 12 && month == 0; ++i) {
        if (strncasecmp(p, months[i], 3) == 0) month = i + 1;
    }
    if (month == 0) return 0;
    p += 3;
    int year = 0, hour = 0, minute = 0, second = 0, zone_hours = 0, zone_minutes = 0;
    if (*p++ != '-' || !append_digits(&p, 4, &year) || *p++ != ' ' || !append_digits(&p, 2, &hour) ||
        *p++ != ':' || !append_digits(&p, 2, &minute) || *p++ != ':' || !append_digits(&p, 2, &second) ||
        *p++ != ' ') {
        return 0;
    }
    const char sign = *p++;
    if ((sign != '+' && sign != '-') || !append_digits(&p, 2, &zone_hours) ||
        !append_digits(&p, 2, &zone_minutes) || *p != '\0') {
        return 0;
    }
    if (year < IMAP_DATE_TIME_YEAR_MIN || year > IMAP_DATE_TIME_YEAR_MAX || zone_hours > 23 ||
        zone_minutes > 59)
        return 0;
    DateFields fields{};
    fields.year = static_cast<uint16_t>(year);
    fields.month = static_cast<uint16_t>(month);
    fields.day = static_cast<uint16_t>(day);
    fields.hour = static_cast<uint16_t>(hour);
    fields.minute = static_cast<uint16_t>(minute);
    fields.second = static_cast<uint16_t>(second);
    const int zone = zone_hours * 60 + zone_minutes;
    fields.zone = static_cast<int16_t>(sign == '-' ? -zone : zone);
    TimeValue value = 0;
    if (dt_from_datefields(&fields, &value, DT_MODE_ZONE) != 1) return 0;
    *out = value;
    return 1;
}

int imap_cmd_append(TcpConnection connection, ImapSession* session) {
    const char* line = session->line;
    char name[FOLD_ARG_SIZE];
    int exact = 0;
    int pos = fold_take_name(line, session->pos, nullptr, name, &exact, nullptr);
    if (pos < 1) return append_bad(connection, session);

    uint32_t flags = 0;
    uint8_t deleted = 0;
    TimeValue date = 0;  // none: the host dates the message now
    int64_t count = -1;
    char word[FOLD_ARG_SIZE];
    while (count < 0) {
        pos = str_get_token(line, " ", "{(", word, sizeof word, pos);
        if (pos < 1) return append_bad(connection, session);
        if (std::strcmp(word, "(") == 0) {
            for (;;) {
                pos = str_get_token(line, " ", "()", word, sizeof word, pos);
                if (pos < 1) return append_bad(connection, session);
                if (std::strcmp(word, ")") == 0) break;
                flags |= append_flag_bit(word, &deleted);
            }
        } else if (std::strcmp(word, "{") == 0) {
            count = append_literal_count(line + pos);
            if (count < 0) return append_bad(connection, session);
        } else if (date != 0 || imap_parse_date_time(word, &date) != 1) {
            // Any other argument is the date-time, given once.
            return append_bad(connection, session);
        }
    }
    session->pos = static_cast<int32_t>(std::strlen(line));

    if (!exact) return append_no(connection, session, "Invalid mailbox name.");
    FolderEntry entry{};
    if (imap_find_folder(session->store, name, &entry) != 1)
        return append_no(connection, session, "[TRYCREATE] No such folder.");
    if (entry.kind == FOLDER_KIND_HOLDER)
        return append_no(connection, session, "Not a valid destination folder.");
    if (entry.folder == nullptr) return append_no(connection, session, "[TRYCREATE] No such folder.");
    Folder* folder = entry.folder;
    if (!append_uid_left(folder)) return append_no(connection, session, "No UIDs left in this mailbox.");

    if (tcp_bprintf(0, connection, "+ Ready to receive %d bytes\r\n", static_cast<int>(count)) < 1) return -1;

    AppendTemp temp;
    if (g_host->host_service(HOST_SERVICE_TEMP_FILE, reinterpret_cast<intptr_t>(temp.path),
                             sizeof temp.path) == 1) {
        temp.path[sizeof temp.path - 1] = '\0';
        temp.file = mod_fopen(temp.path, "wb");
    } else {
        temp.path[0] = '\0';
    }
    // An empty message is refused like a failed write.
    bool error = count == 0;
    {
        AppendTimeout timeout(connection);
        char buffer[IMAP_APPEND_BUFFER_SIZE];
        // The literal is read to its end whatever happens to the file, so the protocol stays in step.
        for (int64_t left = count; left > 0;) {
            const int piece = left < IMAP_APPEND_PIECE ? static_cast<int>(left) : IMAP_APPEND_PIECE;
            if (tcp_read(connection, buffer, sizeof buffer, piece) != piece)
                return -1;  // the connection is lost
            if (temp.file != nullptr &&
                std::fwrite(buffer, 1, static_cast<size_t>(piece), temp.file) != static_cast<size_t>(piece))
                error = true;
            left -= piece;
        }
        // The rest of the command line, up to its line end.
        for (;;) {
            const int r = tcp_gets(connection, buffer, sizeof buffer);
            if (r < 1) return -1;
            if (buffer[r - 1] == '\n') break;
        }
    }
    if (temp.file == nullptr || std::fflush(temp.file) != 0 || std::ferror(temp.file)) error = true;
    temp.close();
    if (error) return append_no(connection, session, "File or I/O error during APPEND.");
    if (g_host->host_folder_add_file(folder, temp.path, date, 0, flags) == 0)
        return append_no(connection, session, "File or I/O error during APPEND.");
    temp.remove();

    // A \Deleted mark is recorded with the new UID, so it is on disk before the OK like the host's flags.
    uidmap_mark_new(session, folder, &deleted, 1);
    UidmapLater* map = nullptr;
    sess_assign_new_uids(folder, &map);
    if (sess_send_pending(connection, session) < 1) {
        uidmap_later_free(map);
        return -1;
    }
    // The OK goes once the store lock is given back: the host syncs the message's record then, and the
    // UID map's appended lines are synced here. The message is stored and has its UID whatever that sync
    // does: a NO would have the client append it again. A failed sync is logged, and the map is written
    // whole at its next save.
    sess_reply_later(&session->after_lock, map, nullptr, "OK APPEND complete.", "");
    return 1;
}
