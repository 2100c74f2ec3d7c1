// LIST, LSUB, SUBSCRIBE and UNSUBSCRIBE, and what they share with STATUS and APPEND: taking a mailbox
// argument from the command line and decoding it, and the form a folder name takes in a reply (modified
// UTF-7, quoted unless it is an atom). Callers hold the user's store (host_store_begin).
#pragma once

#include <cstddef>

#include "server/mail/fold.h"
#include "server/proto/mutf7.h"
#include "tcp/tcp.h"

struct ImapSession;

// Size of a mailbox or pattern argument (NUL included): at most 255 characters; a longer one names nothing.
constexpr int FOLD_ARG_SIZE = 256;
// Decoded size of an argument (mutf7_decode_name's size).
constexpr size_t FOLD_ARG_DECODED_SIZE = 255;
// Longest decoded reference or pattern that LIST accepts; a longer one is taken as an attack.
constexpr size_t FOLD_LIST_ARG_MAX = 253;
// Buffer that holds any full name prepared for a reply (encoded, then quoted), NUL included.
constexpr size_t FOLD_REPLY_NAME_SIZE = 2 * mutf7_encoded_size(FOLD_NAME_SIZE - 1) + 3;

// Takes the next argument of `line` from `position` (blanks delimit it; `terminators` as str_get_token,
// null for none) and decodes it into out (FOLD_ARG_SIZE bytes). Returns the position after it, or < 1 when
// it is missing or badly quoted. *exact_out is 1 when out holds exactly the name the client meant; 0 when
// the argument is longer than 255 characters or does not decode exactly (out then MUTF7_NO_NAME).
// *raw_length_out, when not null, receives the argument's length as sent (FOLD_ARG_SIZE when longer).
int fold_take_name(const char* line, int position, const char* terminators, char* out, int* exact_out,
                   int* raw_length_out);

// 1 when `text` is an IMAP atom (at least one character, none of them a control, a blank, 8-bit, or one
// of ( ) { % * " \ ]), else 0.
int fold_is_atom(const char* text);

// The reply form of the 8-bit name `name`: modified UTF-7, then an IMAP quoted string unless that is an
// atom (an empty name is ""). Writes into out (size bytes, FOLD_REPLY_NAME_SIZE holds any full name).
// Returns 1, or 0 with out empty when it does not fit.
int fold_reply_name(char* out, size_t size, const char* name);

// The LIST lines for `pattern` (decoded): INBOX first when it matches, then every matching entry of the
// host's tree in the host's order with its attributes. Returns the number of lines sent, -1 after a write
// failure.
int fold_list_matching(TcpConnection connection, ImapSession* session, const char* pattern);

// The LSUB lines for `pattern` (decoded): the subscribed names that match, in list order, re-read from the
// subscription file. Returns the number of lines sent, -1 after a write failure.
int fold_lsub_matching(TcpConnection connection, ImapSession* session, const char* pattern);

// The commands. Each returns 1 after its tagged OK, 0 after NO or BAD, -1 when the session must end (an
// attack, a write failure).
// LIST reference pattern: the reference is not used; an argument of more than 253 characters ends the
// session as an attack.
int imap_cmd_list(TcpConnection connection, ImapSession* session);
// LSUB reference pattern.
int imap_cmd_lsub(TcpConnection connection, ImapSession* session);
// SUBSCRIBE name: the folder need not exist; a name that does not decode exactly, holds a control
// character or cannot be saved is refused with NO.
int imap_cmd_subscribe(TcpConnection connection, ImapSession* session);
// UNSUBSCRIBE name: NO when the name is not subscribed or the change cannot be saved.
int imap_cmd_unsubscribe(TcpConnection connection, ImapSession* session);
