// Mailbox access for the commands: walking an IMAP sequence set over the selected mailbox, finding messages
// by UID, the session's buffered reply line (imap_out_printf) and the plausibility test of host dates.
// The selected mailbox is the session's `folder`; its message list (node data: Message*) is in sequence
// order. Callers hold the user's store lock (host_store_begin) while they walk or change it.
#pragma once

#include <cstdint>

#include "core/dt.h"
#include "server/host_api.h"
#include "server/proto/flags.h"
#include "server/proto/seqset.h"
#include "tcp/tcp.h"

struct ImapSession;

// One element of a sequence set with its NUL: a longer element names no message (server/proto/seqset.h).
constexpr int IMAP_SET_ELEMENT_SIZE = static_cast<int>(SEQSET_ELEMENT_MAX) + 1;

// Module bits of a message (Message::module_bits).
constexpr uint32_t IMAP_MODULE_UID_FROM_MAP = 0x4;  // the UID came from the folder's UID map file
// IMAP_MODULE_DELETED (server/proto/flags.h): \Deleted, kept across sessions in the UID map file.

// Per-message routine of a set walk. `number` is the sequence number, or in UID mode the UID; `is_range` is
// 1 when it came from an element with a colon; `message` is the message it names (never null) and `seq` its
// sequence number. Returns 1 to go on, 0 or -1 to stop the walk. It must not remove messages from the folder.
typedef int (*ImapSetCallback)(TcpConnection connection, ImapSession* session, uint32_t number, int is_range,
                               Message* message, uint32_t seq, void* arg);

// Walks the set text (seqset_parse: elements "n", "a:b" or with '*' at either end, separated by ',') over
// the session's folder, in each element's ascending order, calling `callback` for each message that exists.
// An invalid bound reads as 0. A range is
// clamped to the messages that exist; in UID mode (`uid_mode` 1) an element with first number 0 selects
// nothing. Returns 1 when the whole set was walked, else the first callback result below 1; 0 with no folder
// selected.
int imap_for_each_in_set(TcpConnection connection, ImapSession* session, const char* set,
                         ImapSetCallback callback, void* arg, int uid_mode);

// The message of the selected folder whose UID equals `uid` (the first one from the head), or null (also for
// UID 0 or no folder); *seq_out, when not null, receives its sequence number (0 when there is none).
Message* imap_msg_by_uid(ImapSession* session, uint32_t uid, uint32_t* seq_out);

// The message at sequence number `seq` (1-based) of the selected folder, or null.
Message* imap_msg_by_seq(ImapSession* session, uint32_t seq);

// The highest UID in the selected folder; 0 when there is no folder or no message with a UID.
uint32_t imap_last_uid(ImapSession* session);

// The smallest UID in the selected folder greater than `uid` (unsigned); 0 when there is none.
uint32_t imap_next_uid_after(ImapSession* session, uint32_t uid);

// imap_next_uid_after(session, 0).
uint32_t imap_first_uid(ImapSession* session);

// The message's UID (FETCH UID); the session is not used.
uint32_t imap_msg_uid(ImapSession* session, const Message* message);

// Formats onto the end of the session's reply text (`scratch`); once the text ends with a line feed it is
// sent with tcp_puts and emptied. A line longer than the scratch buffer is sent whole all the same (the part
// that does not fit is sent together with what was kept). Returns 0 when the text is empty or the format
// failed (the text then as it was), 1 when it was kept, else tcp_puts's result (1 sent, -1 write failure).
int imap_out_printf(TcpConnection connection, ImapSession* session, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The years a message record's date can name and FETCH shows as they are: the year byte read as a record's
// (DT_YEAR_WINDOWED) gives 1980 onward, and later than 2080 is not plausible.
constexpr int IMAP_DATE_YEAR_MIN = 1900 + DT_YEAR_PIVOT;
constexpr int IMAP_DATE_YEAR_MAX = 2080;

// 1 when the date is plausible: a year byte up to 180 (at most IMAP_DATE_YEAR_MAX), month 1-12, day 1-31
// (at most 29 in month 2), hour <= 24, minute <= 59, second <= 59; else 0.
int imap_date6_valid(const HostDate* date);
