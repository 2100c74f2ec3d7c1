// The host's network library: IPv4 listeners, connections with buffered line input and output and time-outs,
// TLS (STARTTLS and direct TLS, OpenSSL 3, TLS 1.2 or later with forward-secret AEAD suites only) and
// per-session transcripts. Received bytes are wiped from the library's buffers once they are handed to the
// caller. Thread safety: every function may be called from any thread. A connection is used by one thread at
// a time (its session thread; the listener before it hands the connection over); different connections,
// listeners and the instance settings may be used from many threads at once; tcp_get_client_data from any
// thread. No function raises SIGPIPE, whatever the process does with that signal.
#pragma once

#include <cstddef>
#include <cstdint>

#define TCP_API __attribute__((visibility("default")))
#define TCP_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

// A started library instance: >= 1. Results below 1 are failed starts; tcp_shutdown accepts them harmlessly.
typedef int TcpInstance;
// An open listening port: >= 1, never 0; 0 means "none" to callers.
typedef int TcpListener;
// A connection record (null: none). Made by tcp_new, released by tcp_close_connection or tcp_dispose.
typedef struct TcpConn* TcpConnection;

// Error numbers reported by tcp_get_last_error (socket error numbering, as the callers expect).
constexpr int TCP_ERR_NONE = 0;
constexpr int TCP_ERR_INTERRUPTED = 10004;
constexpr int TCP_ERR_BAD_HANDLE = 10009;
constexpr int TCP_ERR_ACCESS = 10013;
constexpr int TCP_ERR_INVALID = 10022;
constexpr int TCP_ERR_TOO_MANY_FILES = 10024;
constexpr int TCP_ERR_WOULD_BLOCK = 10035;
constexpr int TCP_ERR_IN_PROGRESS = 10036;  // an accept is in progress on the listener
constexpr int TCP_ERR_ADDR_IN_USE = 10048;
constexpr int TCP_ERR_ADDR_NOT_AVAIL = 10049;
constexpr int TCP_ERR_NET_DOWN = 10050;
constexpr int TCP_ERR_ABORTED = 10053;
constexpr int TCP_ERR_RESET = 10054;
constexpr int TCP_ERR_NO_BUFFERS = 10055;
constexpr int TCP_ERR_NOT_CONNECTED = 10057;
constexpr int TCP_ERR_SHUT_DOWN = 10058;  // the connection is closed or broken
constexpr int TCP_ERR_TIMED_OUT = 10060;
constexpr int TCP_ERR_REFUSED = 10061;
constexpr int TCP_ERR_FAILED = 10100;   // any other system error
constexpr int TCP_ERR_TLS = 10101;      // TLS handshake or record failure
constexpr int TCP_ERR_NO_CERT = 10102;  // no usable certificate file

// Options of tcp_set_global.
constexpr int TCP_GLOBAL_TIMEOUT = 0;   // integer: the global time-out in seconds (at least 1)
constexpr int TCP_GLOBAL_CERTFILE = 9;  // text: the PEM file with certificate chain and key; null or "" none

// Bits of tcp_set_socket_flags.
constexpr int TCP_SOCKFLAG_KEEPALIVE = 2;

// Buffer sizes of each connection: received bytes read ahead, and output kept until a flush.
constexpr int TCP_IN_BUFFER = 16384;
constexpr int TCP_OUT_BUFFER = 16384;

// ---- Instance and threads ----

// Makes a self-signed certificate and its private key for `common_name` (null or "": "localhost"; also
// named in subjectAltName with "localhost" and 127.0.0.1) and writes both as PEM to `path`, mode 0600,
// replaced atomically. Returns 1 when written, 0 on failure (the old file stays; the reason in err_out when
// err_size > 0).
TCP_API int tcp_make_certificate(const char* path, const char* common_name, char* err_out, size_t err_size);
// The certificate library's interactive creation, run on a window-system thread: asks (message boxes owned
// by `owner`) whether to create a self-signed certificate for `server_name` in the file named by
// `path_inout` (size bytes; an existing file is named as replaced, and No is then the default), makes it
// with tcp_make_certificate and tells the outcome. Returns 1 when the certificate was written, 0 when no
// file was named, the user said No, or it failed (a message box says why); the buffer is left as it was.
TCP_API int tcp_create_cert_interactive(void* owner, const char* server_name, char* path_inout, size_t size);
// Whether `path` names a PEM file whose certificate and private key TLS can use (tcp_starttls would succeed
// with it as far as the file goes). Returns 1 usable, 0 not (TCP_ERR_NO_CERT in the calling thread's error).
TCP_API int tcp_check_certfile(const char* path);

// Start an instance. `flags` is 0. `timeout_s` is the global time-out in seconds (below 1: 30); `name` the
// application's name (may be null). Returns the instance (>= 1), or 0 when TLS cannot be initialised.
TCP_API TcpInstance tcp_startup_ex(int flags, int timeout_s, const char* name);
// Stop an instance. 0, a failed start's result or an instance already stopped is harmless (returns 0);
// returns 1 when it was running. Connections made from it keep working until they are closed.
TCP_API int tcp_shutdown(TcpInstance instance);
// Set a global option: TCP_GLOBAL_TIMEOUT with seconds (at least 1). Returns 1, or 0 for an unknown instance,
// option or value (nothing changed). The time-out bounds every write, the TLS handshake and the close.
TCP_API int tcp_set_global(TcpInstance instance, int option, int value);
// Set a global text option: TCP_GLOBAL_CERTFILE with a path (null or "" clears it). Returns 1, or 0.
TCP_API int tcp_set_global(TcpInstance instance, int option, const char* text);
// Transcript settings: `directory` (null unchanged; "" none), file-name `prefix` (null unchanged; letters,
// digits, '_' and '-', at most 16), `mode` (negative unchanged, 0 off, other values on). Returns 1, or 0 when
// the instance is unknown or an argument is refused (nothing changed). Transcripts are written only while the
// mode is on and the directory is not empty; the directory is not created here.
TCP_API int tcp_set_global_logging(TcpInstance instance, const char* directory, const char* prefix, int mode);
// Copy the transcript directory into `directory_out` (at most size - 1 bytes and a NUL; null or size 0: no
// copy). Returns the transcript mode, non-zero when transcripts are on; 0 for an unknown instance.
TCP_API int tcp_get_global_logging(TcpInstance instance, char* directory_out, size_t size);
// First call of a thread that uses the library. Returns 1, or 0 when no instance is running (do not go on).
TCP_API int tcp_before();
// Last call of such a thread; `flag` is informational (1: the thread's work failed). Clears its last error.
TCP_API void tcp_after(int flag);
// Returns 1 while IPv4 sockets can be made, 0 when networking is gone.
TCP_API int tcp_is_available();
// The calling thread's last error (connection null), or the last error on `connection`. TCP_ERR_* values.
TCP_API int tcp_get_last_error(TcpConnection connection);
// Parse dotted IPv4 text. Returns the address in network byte order (0 when the text is not a dotted
// quad) and stores it through `out` too when `out` is not null.
TCP_API uint32_t tcp_string_to_ipv4(const char* text, uint32_t* out);

// ---- Listening ----

// Listen on IPv4 `port` (0: an ephemeral port, see tcp_listener_port) on `local_address` (dotted IPv4; null
// or "" all interfaces), with `backlog` waiting clients (0 or below: the default). Returns 1 and writes the
// handle (never 0) to *listener_out, or -1 (error in tcp_get_last_error; *listener_out untouched).
TCP_API int tcp_listen(int port, int backlog, const char* local_address, TcpListener* listener_out);
// The local port of a listener, 0 for an unknown handle.
TCP_API int tcp_listener_port(TcpListener listener);
// Told of every tcp_listen once it is decided: the port and local address asked for (address null: all
// interfaces), and 0, or the system's errno value that made it fail (EINVAL for bad arguments).
// Called on the listening thread, outside the library's locks. The host program uses it to report its ports.
typedef void (*TcpListenObserver)(int port, const char* local_address, int sys_errno);
// Sets the observer (null: none); replaces an earlier one.
TCP_API void tcp_set_listen_observer(TcpListenObserver observer);
// Close a listening port; waiting and accepting calls on it end with an error. Returns 1, or 0 when unknown.
TCP_API int tcp_stop_listening(TcpListener listener);
// Wait up to `wait_ms` milliseconds (below 0: 0) for a client. Returns 1 when one is waiting, 0 when none
// came, -1 on error: TCP_ERR_IN_PROGRESS while another thread is inside tcp_accept_connection on it.
TCP_API int tcp_check_for_connection(TcpListener listener, int wait_ms);
// Most listeners one tcp_check_for_connections call waits on.
constexpr int TCP_CHECK_LISTENERS_MAX = 16;
// Wait up to `wait_ms` milliseconds (below 0: 0) for a client on any of `count` listeners at once; 0 entries
// are skipped (with none left it only waits). Returns 1 with the lowest index of a listener that has a client
// waiting in *ready_out; 0 when none came; -1 on error, *ready_out the index concerned or -1: TCP_ERR_INVALID
// (null arguments, count outside 0..TCP_CHECK_LISTENERS_MAX), TCP_ERR_BAD_HANDLE (an unknown handle),
// TCP_ERR_SHUT_DOWN (the listener was closed). A listener with an accept in progress on another thread is
// left out of the wait; TCP_ERR_IN_PROGRESS (*ready_out -1) when every listed listener has one.
TCP_API int tcp_check_for_connections(const TcpListener* listeners, int count, int wait_ms, int* ready_out);

// ---- Connections ----

// Make a connection record for tcp_accept_connection. `kind` is 1 (a server-side stream); `flags` and
// `reserved` are 0. Returns the record, or null for an unknown instance, another kind or no memory.
TCP_API TcpConnection tcp_new(TcpInstance instance, int kind, int flags, int reserved);
// Accept the next client of `listener` into a record from tcp_new, waiting up to the global time-out when
// none is waiting. The connection's time-out starts as the global time-out. Returns 1 when accepted, 0 when
// not (time-out, error, a used record); the record stays the caller's (tcp_dispose).
// Direct TLS (a port where TLS starts at once): accept as usual, then call tcp_starttls before any read or
// write on the connection.
TCP_API int tcp_accept_connection(TcpListener listener, TcpConnection connection);
// Release a record that holds no live session (never accepted, or abandoned): no flush, no transcript line.
// Null is ignored.
TCP_API void tcp_dispose(TcpConnection connection);
// Deliver pending output (bounded by the global time-out), end TLS with a close notice, close the connection
// after the peer has taken what was sent (at most 2 s more, never past the global time-out), and release the
// record: the caller must not touch it again. Returns 1 when everything pending went out, -1 when not, 0
// for null.
TCP_API int tcp_close_connection(TcpConnection connection);
// Shuts the connection's socket down in both directions from any thread, so that a read or write blocked on
// another thread fails at once (-1). The record stays its owner's, who still closes it; the caller must know
// the record is alive (the owner has not closed it). Returns 1 when the socket was shut down, 0 for a bad
// handle.
TCP_API int tcp_abort(TcpConnection connection);
// The peer's dotted IPv4 address into `out` (NUL-terminated; `flags` 0). Returns 1, or 0 (out emptied when
// size > 0) when there is no peer or the text does not fit.
TCP_API int tcp_getpeername(TcpConnection connection, char* out, size_t size, int flags);
// The peer's IPv4 address in network byte order, 0 when none.
TCP_API uint32_t tcp_getpeeraddress_v4(TcpConnection connection);
// Socket options: TCP_SOCKFLAG_KEEPALIVE turns TCP keep-alive on. Returns 1, or 0 (other bits, no socket).
TCP_API int tcp_set_socket_flags(TcpConnection connection, int flags);
// One pointer of the caller's per connection (initially null); readable from any thread.
TCP_API void tcp_set_client_data(TcpConnection connection, void* data);
TCP_API void* tcp_get_client_data(TcpConnection connection);
// The connection's read time-out in seconds: each tcp_gets or tcp_read fails after this long; 0 means no
// limit. Returns 1, or 0 for a negative value or null.
TCP_API int tcp_set_timeout(TcpConnection connection, int seconds);
// Returns 1 while the connection runs over TLS, else 0.
TCP_API int tcp_is_secure(TcpConnection connection);

// Start TLS on the server side (`mode` 0; `flags`, such as 0xC00, are ignored) with the PEM file `certfile`
// holding certificate chain and key (null or "": the global certificate file). Pending output is flushed
// first, then every byte already received in plain text is discarded. The handshake is bounded by the global
// time-out. Returns 1 when TLS is up; 0 when nothing was tried (no certificate, bad file, already secure,
// bad arguments: the connection is unchanged); -1 when the flush or the handshake failed (it is broken).
TCP_API int tcp_starttls(TcpConnection connection, const char* certfile, int mode, unsigned flags);

// Read one line into `buffer`: up to and including LF, at most size - 1 bytes (the rest of a longer line
// comes with the next call), NUL-terminated, CR LF kept. Returns the number of bytes (>= 1); -1 when the
// connection failed, the peer closed before a line end, or the time-out passed (bytes of an unfinished line
// stay for the next call); 0 for bad arguments (null, size below 2).
TCP_API int tcp_gets(TcpConnection connection, char* buffer, int size);
// Read exactly `count` bytes into `buffer` (no NUL added). Returns count (1 when count is 0); -1 when the
// connection failed, closed or timed out first; 0, reading nothing, when count is negative or above `size`.
TCP_API int tcp_read(TcpConnection connection, void* buffer, int size, int count);

// Format and buffer output (no length limit; a full buffer is sent on its own). Returns 1; -1 on a write
// failure (the connection is then broken); 0 for bad arguments or a format error. Pass client text only as
// an argument, never as the format.
TCP_API int tcp_printf(TcpConnection connection, const char* format, ...) TCP_PRINTF(2, 3);
// Send what is buffered, then the formatted text at once. `flags` is 0. Results as tcp_printf.
TCP_API int tcp_bprintf(int flags, TcpConnection connection, const char* format, ...) TCP_PRINTF(3, 4);
// Buffer `text` as it is (it is no format). Results as tcp_printf.
TCP_API int tcp_puts(TcpConnection connection, const char* text);
// Buffer `length` bytes of `data` as they are (NUL bytes included). Results as tcp_printf.
TCP_API int tcp_write(TcpConnection connection, const void* data, size_t length);
// Send `count` bytes of the open file `fd` from `offset` after what is buffered, straight from the file
// (the kernel's sendfile: the bytes are not copied through the caller). Only plain connections without a
// transcript send this way. Returns 1 sent; 0 when this connection cannot (TLS, a transcript, a file the
// kernel cannot send from) or for bad arguments: nothing of the file went out (what was buffered may
// have), so the caller writes the bytes itself; -1 on a write failure (the connection is then broken); -2
// when the file ended before `count` bytes (those before it went out).
TCP_API int tcp_write_file(TcpConnection connection, int fd, int64_t offset, uint64_t count);
// Send what is buffered. Returns 1 (also when nothing was), -1 on a write failure, 0 for null.
// A write fails when its data is not taken by the peer within the global time-out.
// tcp_flush and tcp_bprintf also ask the kernel to acknowledge what the peer sends next at once (no delayed
// acknowledgement), so that a client whose Nagle holds back the end of its data (a literal's closing CR LF
// sent in a write of its own) is not kept waiting.
TCP_API int tcp_flush(TcpConnection connection);

// ---- Waits ----

// A process-wide hook around every wait of the library for a socket (reads, writes, TLS, accepts): `before`
// runs on the waiting thread just before it blocks, `after` as soon as the wait is over, whatever its result.
// The host gives up its store lock there, so that a session waiting for a slow client holds nothing that
// other sessions need; the hooks must not call into this library. Null pointers: no hook. Set before
// connections are used; calling it again replaces both.
typedef void (*TcpWaitHook)();
TCP_API void tcp_set_wait_hook(TcpWaitHook before, TcpWaitHook after);

// Write the caller's text into the session transcript (control bytes shown as '.'). Returns 1 when written,
// 0 when transcripts are off or cannot be written. Transcripts: one file per connection in the transcript
// directory, named <prefix><date>-<time>-<pid>-<n>.log, mode 0600, made at its first line. They hold what was
// read ("C: ") and sent ("S: ") and the library's notes ("-- "); secrets of LOGIN and AUTHENTICATE are "***".
TCP_API int tcp_debug_fprintf(TcpConnection connection, const char* format, ...) TCP_PRINTF(2, 3);
