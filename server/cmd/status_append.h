// STATUS and APPEND: the counters of any mailbox without selecting it, and a message added to a mailbox
// from an IMAP literal that APPEND reads itself (the command reader hands APPEND lines over untouched).
// Callers hold the user's store (host_store_begin).
#pragma once

#include <cstdint>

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
// request (a folder selected by a session that has no UID left for the message gets NO: UIDs never wrap),
// then reads the literal (with the read time-out TIMEOUT) into a host temporary file and hands it to the
// host with the \Seen, \Answered and \Draft flags. 1 OK sent; 0 BAD or NO sent (the literal, once asked
// for, has been read); -1 the connection is lost or a write failed (the session ends).
int imap_cmd_append(TcpConnection connection, ImapSession* session);
