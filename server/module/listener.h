// The service thread and the listener: the module's one long-lived thread, which keeps the status window's
// Ready/Offline text current and, while the run switch is set, listens on the main, alternate and direct-SSL
// ports, applies connection control, records each accepted connection in the connection list and starts a
// session thread for it.
#pragma once

#include <cstdint>

#include "core/list.h"

struct ConnEntry;

// Listening ports (indexes of ConnEntry::listener).
constexpr int MOD_LISTENER_COUNT = 3;
// Longest wait for a client on the open ports before the run switch is read again, in milliseconds.
constexpr int MOD_LISTEN_POLL_MS = 50;
// Sleep after a poll that found an accept in progress, and between two looks at a clear run switch.
constexpr uint32_t MOD_IN_PROGRESS_SLEEP_MS = 300;
constexpr uint32_t MOD_IDLE_SLEEP_MS = 250;
// The refusal line of connection control, and its history line.
constexpr const char* MOD_REFUSAL_LINE = "* NO Connection not accepted from this address\r\n";
// The line a client gets when its address already holds UNAUTH_PER_ADDRESS connections not logged in.
constexpr const char* MOD_UNAUTH_REFUSAL_LINE =
    "* BYE Too many connections from this address have not logged in.\r\n";
// A connection that has not logged in this long after its accept is ended (logged-in ones wait IDLE_TIMEOUT).
constexpr uint32_t MOD_LOGIN_TIME_LIMIT_MS = 60000;
// How often the listener looks for connections past the login time limit, in ticks.
constexpr uint32_t MOD_LOGIN_CHECK_MS = 1000;
// Descriptors kept free for the sessions already running (mailboxes, appends, transcripts): below this many
// the listener accepts no client.
constexpr int32_t MOD_DESCRIPTOR_RESERVE = 64;
// Once short, the listener takes clients again only with this many more free, so a count that wavers at
// the reserve does not start a new run (and a new history line) with each client.
constexpr int32_t MOD_DESCRIPTOR_RESUME_MARGIN = 16;
// Waits after an accept refused for want of descriptors or memory (or with too few free): the first, doubled
// on each further one up to the last.
constexpr uint32_t MOD_ACCEPT_BACKOFF_MIN_MS = 100;
constexpr uint32_t MOD_ACCEPT_BACKOFF_MAX_MS = 2000;
// Banner lines written into the history when the service thread starts.
constexpr const char* MOD_BANNER_1 = "ZazivovU IMAP4 Server Module, version 1.0,\r\n";
constexpr const char* MOD_BANNER_2 = "Serving IMAP4rev1 for the Kestrox mail host.\r\n\r\n";

// The thread routine that kpmi_startup starts (argument null). Returns only when a shutdown asks it to, or
// when the listener cannot start (networking gone, tcp_before refused, main port not opened).
void mod_service_thread(void* argument);
// Starts mod_service_thread on its own thread (PLAT_THREAD_STACK). Returns 1 when it runs, 0 when not.
int mod_service_start();
// 1 while the service thread runs (from mod_service_start until it returns).
int mod_service_running();

// One listener run: opens the ports, accepts connections until the run switch is cleared or a shutdown
// begins, then closes the ports and returns 1. Returns 0 when it could not start (see mod_service_thread).
int mod_listener(void* argument);

// The local port of listener `index` while it is open, 0 when not (tests bind port 0 and ask for it).
int mod_listener_port(int index);

// Shuts down the socket of every connection in the connection list so that each session thread's blocked
// read ends; the session threads then close and remove their entries. Returns the number of connections
// told.
// Takes the status lock.
int mod_abort_connections();

// Ends every connection of the list that has not logged in within MOD_LOGIN_TIME_LIMIT_MS of its accept
// (plat_ticks() `now`): its socket is shut so its session thread's wait ends, and the history names it once.
// Returns the number ended. Takes the status lock.
int mod_end_late_logins(uint32_t now);

// Connections in the list from `peer` (dotted address) that have not logged in. Takes the status lock.
int32_t mod_unauth_count(const char* peer);

// Replaces the routine that starts a session thread for a new entry (tests: a starter that fails, or one
// that keeps the node); null restores sess_thread_start. Returns 1 when started, 0 when not.
void mod_set_session_starter(int (*starter)(ListNode* node));

// Appends a copy of `entry` to the connection list under the status lock and returns its node (count_out:
// the list's count afterwards), or null when no memory.
ListNode* mod_conn_list_add(const ConnEntry* entry, int32_t* count_out);