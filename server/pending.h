// Two routines of the mailbox commands that the session's end and the dispatcher call before those
// commands exist. Until then no mailbox is ever selected and no subscription list is ever loaded, so each
// takes only its "nothing selected / nothing loaded" path.
#pragma once

#include "tcp/tcp.h"

struct ImapSession;

// Releases every subscribed name and empties the subscription list (which stays set up). A list that was
// never loaded is left as it is. Returns 1.
int fold_subs_free(ImapSession* session);

// CLOSE: with a selected mailbox removes the \Deleted messages when `expunge` is 1 (and the mailbox is not
// read-only), saves its UID map and releases it; unless `silent`, sends "%s OK CLOSE completed.". Returns 1,
// or -1 when the reply cannot be written.
int imap_cmd_close(TcpConnection connection, ImapSession* session, int expunge, int silent);
