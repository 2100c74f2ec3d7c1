// STATUS and APPEND: the counters of any mailbox without selecting it, and a message added to a mailbox
// from an IMAP literal that APPEND reads itself (the command reader hands APPEND lines over untouched).
// Callers hold the user's store (host_store_begin).
#pragma once

#include <cstdint>

#include "core/dt.h"
#include "server/mail/mbox.h"
#include "tcp/tcp.h"

struct ImapSession;

// Largest literal APPEND accepts (a count of digits only, at most this value).
constexpr int64_t IMAP_APPEND_LITERAL_MAX = 2147483647;
// Largest piece of the literal read at once, and the read buffer's size.
constexpr int IMAP_APPEND_PIECE = 2047;
constexpr int IMAP_APPEND_BUFFER_SIZE = 2048;
// Size of a host temporary file name.
constexpr int IMAP_APPEND_PATH_SIZE = 256;

// STATUS name (items): the asked items in the order MESSAGES RECENT UIDNEXT UIDVALIDITY UNSEEN; MESSAGES,
// RECENT and UNSEEN refresh the folder's counters first. 1 OK sent; 0 BAD or NO sent; -1 write failure.
int imap_cmd_status(TcpConnection connection, ImapSession* session);

// APPEND name [(flags)] [date-time] {count}: checks the line and the folder before the continuation
// request (a malformed date-time or a second one gets the syntax BAD; a folder selected by a session that
// has no UID left for the message gets NO: UIDs never wrap), then reads the literal (with the read time-out
// TIMEOUT) into a host temporary file and hands it to the host with the \Seen, \Answered and \Draft flags
// and the date-time as its internal date (none: the host dates it now). 1 OK sent; 0 BAD or NO sent (the
// literal, once asked for, has been read); -1 the connection is lost or a write failed (the session ends).
int imap_cmd_append(TcpConnection connection, ImapSession* session);

// Oldest and newest year of an APPEND date-time: what a message record's date holds and FETCH shows.
constexpr int IMAP_DATE_TIME_YEAR_MIN = IMAP_DATE_YEAR_MIN;
constexpr int IMAP_DATE_TIME_YEAR_MAX = IMAP_DATE_YEAR_MAX;

// Reads an IMAP date-time, "dd-Mon-yyyy hh:mm:ss +zzzz" (the day also as one digit, after a blank or not;
// the month in any case), as the whole of `text`. Returns 1 with *out a TimeValue in the text's zone; 0 when
// the text is no such date-time, names a day, time or zone that does not exist, or a year outside
// IMAP_DATE_TIME_YEAR_MIN to _MAX (*out untouched).
int imap_parse_date_time(const char* text, TimeValue* out);
