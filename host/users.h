// The host's users: the users file ROOT/host/users ("name:hash" lines, mode 0600), the name rules, password
// hashing (libcrypt yescrypt, or SHA-512 crypt where yescrypt is missing) and the per-user reservation lock.
// User names are [A-Za-z0-9._-], start with a letter or digit, hold at most USERS_NAME_MAX characters and are
// matched without regard to case; the name as given to `adduser` is the canonical one. Passwords are never
// logged or shown. Every function is thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "server/host_api.h"

#define USERS_NAME_MAX 64
// Longest password a client can send (the module's login buffers hold 78 characters).
#define USERS_PASSWORD_MAX 78

// Results of users_add and users_set_password.
#define USERS_OK 1
#define USERS_BAD_NAME 0
#define USERS_EXISTS -1
#define USERS_NO_USER -2
#define USERS_BAD_PASSWORD -3
#define USERS_IO_ERROR -4

// 1 when `name` follows the name rules ("." and ".." are refused), 0 otherwise.
int users_name_valid(const char* name);

// Looks up `login` ("name", or "name@MYNAME" with the host's own name, any case) in the users file.
// Returns 1 and writes the canonical user name into out (bounded by out_size) when the user exists;
// 0 when there is no such user, the name breaks the rules, the host part is another host, or out is too
// small.
int users_canonical(const char* login, char* out, size_t out_size);

// Checks `password` against the stored hash of `user` (found as users_canonical finds it), in constant time.
// Returns 1 when correct, 0 when wrong or there is no such user (an unknown user costs the same hashing
// time). A correct password leaves a pass for a few seconds: the next check of that user with the same
// password against the same stored hash (a login's second check) consumes it instead of hashing again. Only a
// keyed digest is held, never the password; a wrong password or a changed hash always hashes and never
// matches.
int users_verify(const char* user, const char* password);
// Test hooks: the clock (monotonic milliseconds) that times the passes, null for the steady clock; and the
// number of password hashes checked since the process started.
void users_verify_clock_set(int64_t (*now_ms)());
uint64_t users_hash_count();

// Adds a user with the given password (which may be empty). Returns USERS_OK, USERS_BAD_NAME, USERS_EXISTS
// (a user of that name in any case exists), USERS_BAD_PASSWORD (longer than USERS_PASSWORD_MAX or holding a
// line break) or USERS_IO_ERROR. The users file is replaced atomically under a lock shared with other
// processes.
int users_add(const char* name, const char* password);
// Sets a user's password: USERS_OK, USERS_BAD_NAME, USERS_NO_USER, USERS_BAD_PASSWORD or USERS_IO_ERROR.
int users_set_password(const char* name, const char* password);

// Reads a password from `in`, one line without its line end. When `in` is a terminal, prompts on stderr with
// echo off and, when `confirm` is 1, asks twice. Returns 1 read, 0 on end of input, a mismatch or a line
// longer than out_size - 1 (message on stderr). The buffer is cleared on failure.
int users_read_password(FILE* in, int confirm, char* out, size_t out_size);

// Test hook: while on, every host_lock_user fails as if the user were reserved elsewhere.
// KESTROX_LOCK_FAIL=1 in the environment switches it on at start-up.
void users_lock_fail_set(bool on);

// Slot 3: `login` is "name" or "name@MYNAME" (any case). 1 for a local user, with the canonical name in
// user_out and an empty host part in host_out (each bounded by its size); 0 unknown or a buffer too small.
int host_find_user(const char* login, char* user_out, size_t user_size, char* host_out, size_t host_size);
// Slot 12: 1 when `password` is the user's password (mode 1, plain text; no other mode is known), else 0.
int host_check_password(const char* user, const char* host, const char* password, int mode);
// Slot 47: reserves the user for this process. Sessions of this process share one reservation (a count);
// the first takes an exclusive file lock ROOT/host/locks/<name>, so another process on the same root is
// refused. 1 held (token_out filled), 0 unknown user, reserved by another process, or the test hook is on.
int host_lock_user(const char* user, const char* host, UserLockToken* token_out);
// Slot 48: drops one share of the reservation and clears the token; the last share drops the file lock.
// 1 released, 0 when the token held none.
int host_unlock_user(UserLockToken* token);
