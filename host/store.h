// The mail store's entry points for the command line: `kestrox deliver` and `kestrox import`. Both work while
// `serve` runs on the same root: messages are spooled under ROOT/tmp, renamed into the folder's directory and
// recorded in its index under the folder's file lock; a running `serve` takes them in at its next check.
// Messages are stored with CR LF line ends (bare LF converted), otherwise byte for byte.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// Delivers the message read from `in` (to its end) to user `user` (any case, or "name@MYNAME") into the
// folder `folder`: null, "" or INBOX (any case) is the inbox; a missing '/'-separated name is made when
// `create`, and refused ("no such folder") otherwise. Returns 1 delivered, 0 failed with a message in err_out
// (bounded; err_size 0 writes nothing).
int store_deliver(const char* user, const char* folder, FILE* in, char* err_out, size_t err_size,
                  bool create = true);

// Imports an mbox file, or a Maildir folder (a directory with cur/ and new/), at `path` into the folder
// `folder` of `user` (made when missing). Dates come from the mbox "From " lines or the Maildir files;
// Status/X-Status fields and Maildir flags give \Seen, \Answered and \Draft. Inside a Maildir only regular
// files are taken: no symbolic link is followed (`path` itself may be one); each entry passed over is added
// to *skipped_out (when not null) as "sub/name: reason". Returns the number of messages imported (>= 0), or
// -1 with a message in err_out when nothing could be imported.
int store_import(const char* user, const char* folder, const char* path, char* err_out, size_t err_size,
                 std::vector<std::string>* skipped_out = nullptr);
