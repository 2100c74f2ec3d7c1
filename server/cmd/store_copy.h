// STORE and COPY: flag and colour changes of messages in the selected mailbox, announced to every session
// that has it selected, and copies of messages into another mailbox. Also the flag save and the flags
// notice that FETCH shares for its implicit \Seen. Callers hold the user's store (host_store_begin); the
// host writes the saves of one command to the folder index once, at host_store_end.
#pragma once

#include <cstdint>

#include "server/host_api.h"
#include "tcp/tcp.h"

struct ImapSession;

// Size of the buffer the flags notice is built in (without its closing "))" and line end).
constexpr int IMAP_NOTIFY_LINE_SIZE = 256;
// Longest colour item name echoed in replies ("X-COLOR" or "X-COLOUR" as the client spelled it).
constexpr int IMAP_COLOUR_NAME_MAX = 127;
// A STORE sequence set this long or longer is refused.
constexpr int IMAP_STORE_SET_MAX = 8161;
// Buffer of STORE's sequence set (NUL included).
constexpr int IMAP_STORE_SET_SIZE = 8192;
// Longest COPY command line, and COPY's set and mailbox-name buffers (NUL included).
constexpr int IMAP_COPY_LINE_MAX = 4064;
constexpr int IMAP_COPY_SET_SIZE = 4096;
constexpr int IMAP_COPY_NAME_SIZE = 256;

// STORE set item (UID STORE when `uid` is 1). Items: FLAGS, +FLAGS, -FLAGS (each also .SILENT) with a flag
// list, and X-COLOR / X-COLOUR (also .SILENT) with a number, optionally followed by a flags item. The items
// are parsed once before any message changes. Replies: NO for a read-only mailbox or a malformed set, BAD
// for an unknown item (no message changed), else the notices and OK. 1 OK sent, 0 NO or BAD sent, -1 a
// write failed.
int imap_cmd_store(TcpConnection connection, ImapSession* session, int uid);

// COPY set mailbox (UID COPY when `uid` is 1): copies the messages into another mailbox, then numbers the
// new messages for the sessions that have it selected (also after a copy failed part-way). NO for an
// unknown mailbox (TRYCREATE), a holder of folders, the selected mailbox itself or a failed copy; BAD for
// a quoting error. 1 OK sent, 0 NO or BAD sent, -1 a write failed.
int imap_cmd_copy(TcpConnection connection, ImapSession* session, int uid);

// Records the message's flags and colour with the host (host_msg_save); when the host reports that it
// rewrote the message file, the session's MIME structure cache is marked stale (mime_cache_invalidate).
// Returns the host's result: 0 failed, 1 recorded, above 1 recorded and the file rewritten.
int imap_store_save(ImapSession* session, Message* message);

// Queues the flags notice of `message` (sequence number `seq`) for every session that has the session's
// folder selected, this one included unless `silent`: "* seq FETCH (" ["UID n "] [extra " "] "FLAGS (...))"
// with \SEEN \DRAFT \ANSWERED \DELETED as set. `extra` (null or empty: none) is an item text such as the
// colour's "X-COLOR 5". Takes the session-list lock. Returns 1.
int imap_notify_flags_ex(TcpConnection connection, ImapSession* session, const Message* message, uint32_t seq,
                         int uid_mode, int silent, const char* extra);

// imap_notify_flags_ex without an extra item.
int imap_notify_flags(TcpConnection connection, ImapSession* session, const Message* message, uint32_t seq,
                      int uid_mode, int silent);
