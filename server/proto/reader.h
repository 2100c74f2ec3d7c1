// The command reader: one IMAP command line for the dispatcher, with every literal ("{digits}" at a line's
// end; any other '}' is an ordinary atom character) read after a "+ Ready for %d bytes" continuation and
// put into the line as a quoted string, so handlers only ever parse atoms and quoted strings. APPEND lines
// come back as they were sent (APPEND reads its literal). Whatever of a line the reader refuses is read and
// dropped up to its LF, so no remainder becomes a command.
#pragma once

#include "tcp/tcp.h"

// The reader's line limit is the buffer size less this reserve; every read into the line is bounded by it.
constexpr int SESS_LINE_RESERVE = 10;
// The literal buffer: a literal of at most SESS_LITERAL_SIZE - 1 bytes is accepted.
constexpr int SESS_LITERAL_SIZE = 1024;
// The quoting buffer: a literal as a quoted string with its NUL must fit.
constexpr int SESS_QUOTE_SIZE = 1200;
// Smallest buffer the reader accepts (a programmer error below it).
constexpr int SESS_LINE_MIN_SIZE = 64;

// The connection operations the reader uses: the network library's by default, a fake one in tests and the
// fuzz target. Each has the network library's contract (tcp_gets, tcp_bprintf of the continuation request,
// tcp_read; results below 1 are failures).
struct SessReaderIo {
    int (*gets)(void* connection, char* buffer, int size);
    int (*send_continuation)(void* connection, int count);
    int (*read)(void* connection, void* buffer, int size, int count);
    // Called once for every line or literal that could not be read (counter "Abnormal connection
    // terminations"); may be null.
    void (*lost)(void* connection);
};

// Reads one command line into `buffer` (`size` bytes, at least SESS_LINE_MIN_SIZE) without its CR LF.
// Returns 1: a line is in the buffer (a line longer than size - SESS_LINE_RESERVE - 1 bytes comes back as its
// first size - SESS_LINE_RESERVE - 1 bytes, which the dispatcher refuses as too long; the rest was dropped);
// 0: malformed line or refused literal (the caller answers "* BAD Malformed command or oversize literal.",
// then the tagged BAD when a tag was read): the buffer still begins with the line's text up to the refusal
// (its tag and command word, when they came before it);
// -1: the connection is lost (read failure or time-out, counted; or the continuation request not sent).
int sess_read_command_line(TcpConnection connection, char* buffer, int size);

// sess_read_command_line over the operations `io` on `connection`.
int sess_read_command_line_io(const SessReaderIo* io, void* connection, char* buffer, int size);
