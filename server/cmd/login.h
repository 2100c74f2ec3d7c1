// Login and authentication: LOGIN, AUTHENTICATE PLAIN, the login-alias lookup and the two login hooks.
// Both commands run in the not-authenticated state; both map the login name through the alias files and go
// through one host sequence (find user, check password, reserve the mailbox, open the store). Over-long input
// is an attack: counted, logged, the peer blacklisted unless exempt, the session ended.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tcp/tcp.h"

struct ImapSession;

// Longest LOGIN command line, and longest AUTHENTICATE command line, that is not an attack.
constexpr size_t LOGIN_LINE_MAX = 256;
constexpr size_t AUTH_LINE_MAX = 384;
// Longest PLAIN continuation line (its line end included) that is not an attack.
constexpr size_t AUTH_RESPONSE_LINE_MAX = 256;
// Password buffer: at most 79 - 1 characters are accepted.
constexpr size_t LOGIN_PASSWORD_SIZE = 79;
// User name buffer of the session (`user`).
constexpr size_t LOGIN_USER_SIZE = 128;
// The host's alias file, consulted after IMAPALIAS_FILE (or alone when that is unset).
constexpr const char* LOGIN_HOST_ALIAS_FILE = "POPALIAS.KES";
// Longest alias-file line (line end excluded); a longer line is skipped whole.
constexpr size_t LOGIN_ALIAS_LINE_MAX = 255;
// The login name handed to host_find_user, the host part it writes, and the PLAIN response (as text and
// decoded).
constexpr size_t LOGIN_ADDRESS_SIZE = 256;
constexpr size_t LOGIN_HOST_SIZE = 256;
constexpr size_t AUTH_RESPONSE_SIZE = 512;
// Buffer of an alias file's path in the base directory.
constexpr size_t LOGIN_ALIAS_PATH_SIZE = 1024;
// Failed logins after which the connection is ended (guessing costs a new connection and its handshake).
constexpr uint32_t LOGIN_FAILURES_MAX = 3;
// Longest single sleep while a failed login waits for its answer (LOGIN_FAILURE_DELAY, on the platform
// ticks).
constexpr uint32_t LOGIN_FAILURE_WAIT_STEP_MS = 100;

// LOGIN user password. Returns 1 when logged in (store and user reservation held), 0 after a NO or BAD
// reply (the session goes on), -1 when the session must end (attack, hook refusal, reply not written).
// Both commands wipe the session's command line (it held the secret) and their own buffers before returning.
int imap_cmd_login(TcpConnection connection, ImapSession* session);

// AUTHENTICATE PLAIN [initial-response]; without an initial response sends the continuation "+ " and reads
// the response line under the TIMEOUT setting. Results as imap_cmd_login.
int imap_cmd_authenticate(TcpConnection connection, ImapSession* session);

// Looks `name` up in the alias file `file_name` (a bare name is taken in the base directory): the first line
// "alias = user" whose alias equals the name ignoring case replaces the name by the user (cut to size - 1).
// Returns 1 when replaced, 0 otherwise (also when the file cannot be opened). Comment lines begin with
// '#', ';' or '*'; over-long lines are skipped.
int imap_alias_lookup(char* name, size_t size, const char* file_name);

// Hook before LOGIN, AUTHENTICATE and LOGOUT; below 1 ends the session without a reply. Returns 1.
int imap_auth_gate(TcpConnection connection, ImapSession* session);

// Hook after a successful login; its result becomes the handler's result. Returns 1.
int imap_after_login(TcpConnection connection, ImapSession* session);

// 1 when plaintext login must be refused: SSL_MODE bit 0, LOGIN_DISABLED non-zero, the connection not under
// TLS and the session's acl_flags without 2. Shared by LOGIN and AUTHENTICATE.
int login_plaintext_refused(TcpConnection connection, const ImapSession* session);

// ---- Shared by the two login commands (login.cpp) ----

// Which command is logging in: picks the log line, the OK reply and the counter.
enum LoginKind { LOGIN_KIND_LOGIN, LOGIN_KIND_AUTHENTICATE };

// The login lock held for one login: leave() may come early; the destructor leaves it otherwise, so a host
// call that throws never leaves the lock held.
class LoginLock {
public:
    LoginLock() = default;
    ~LoginLock() { leave(); }
    LoginLock(const LoginLock&) = delete;
    LoginLock& operator=(const LoginLock&) = delete;
    void enter(uint32_t site_tag);  // takes sess_login_lock with the site tag; not held before
    void leave();                   // leaves it when held

private:
    bool held_ = false;
};

// Wipes a buffer that held a secret when it goes out of scope (also when a host call throws).
struct LoginWipe {
    LoginWipe(void* block, size_t size) : block_(block), size_(size) {}
    ~LoginWipe();
    LoginWipe(const LoginWipe&) = delete;
    LoginWipe& operator=(const LoginWipe&) = delete;
    void* block_;
    size_t size_;
};

// The attack path: counter 3406, the connection-log line naming the command, the peer blacklisted unless
// acl_flags has 4, then the untagged BAD line. Returns -1.
int login_attack(TcpConnection connection, ImapSession* session, LoginKind kind);

// A failed login: the connection-log line "Password failure, ..." (user and peer cleaned of control bytes),
// `lock` left when not null; then, no lock held, a wait until LOGIN_FAILURE_DELAY milliseconds of the
// platform ticks have passed since `started` (the command's start, so that the answer's time tells nothing of
// the user or the hash), then "%s NO Username or password incorrect.". The LOGIN_FAILURES_MAX-th failure of
// the connection also gets "* BYE Too many failed logins." and ends the session. Returns 0, or -1 when the
// session ends (that limit, or a reply not written).
int login_refuse(TcpConnection connection, ImapSession* session, LoginLock* lock, uint32_t started);

// The common login sequence, entered with `lock` held: alias mapping and host_find_user under it; then
// host_check_password with the lock left (the slow hash serialises no other login); host_lock_user under the
// lock taken again (the command's site tag); then, the lock left, host_store_open, the OK reply and the
// counter. An unknown user still costs a password hash (the host's, against a stand-in hash). `started` is
// the command's start on the platform ticks (login_refuse). Returns the handler's result; the lock is never
// held on return. A fault raised by host_store_open is caught for LOGIN only.
int login_common(TcpConnection connection, ImapSession* session, const char* password, LoginKind kind,
                 LoginLock* lock, uint32_t started);
