#include "server/module/listener.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "core/ama.h"
#include "core/dlcs.h"
#include "core/dt.h"
#include "platform/platform.h"
#include "resources/strings.h"
#include "server/cmd/session_thread.h"
#include "server/module/module.h"
#include "server/ops/acl.h"
#include "server/ops/config.h"
#include "server/ops/stw.h"
#include "server/proto/session.h"
#include "ui/stw_window.h"

namespace {

// The open listening handles (0: not open), for mod_listener_port.
std::atomic<TcpListener> listener_handles[MOD_LISTENER_COUNT];
std::atomic<int> service_running{0};
std::atomic<int (*)(ListNode*)> session_starter{nullptr};

void service_main(void* argument) {
    mod_service_thread(argument);
    service_running.store(0);
}

void stop_listening(TcpListener handles[MOD_LISTENER_COUNT]) {
    for (int i = 0; i < MOD_LISTENER_COUNT; ++i) {
        if (handles[i] != 0) tcp_stop_listening(handles[i]);
        handles[i] = 0;
        listener_handles[i].store(0);
    }
}

// What one accept came to: a client taken (or refused by a rule), or none for want of descriptors or memory
// (the listener waits before its next try), or none for another reason.
enum class Accepted { CLIENT, NO_RESOURCES, NONE };

// Accepts the connection waiting on `handle` (listener `index`) and hands it to a new session thread, or
// refuses it by connection control or by the bound on connections not logged in.
Accepted accept_one(TcpListener handle, int index) {
    TcpConnection connection = tcp_new(mod_tcp_instance, 1, 0, 0);
    if (!connection) return Accepted::NO_RESOURCES;
    if (tcp_accept_connection(handle, connection) < 1) {
        const int error = tcp_get_last_error(connection);
        tcp_dispose(connection);
        return error == TCP_ERR_TOO_MANY_FILES || error == TCP_ERR_NO_BUFFERS ? Accepted::NO_RESOURCES
                                                                              : Accepted::NONE;
    }
    mod_stats_update(MOD_STAT_TOTAL, 1);

    ConnEntry entry{};
    uint32_t flags = 0;
    tcp_getpeername(connection, entry.peer, sizeof entry.peer, 0);
    int found = acl_lookup(&acl_list, tcp_getpeeraddress_v4(connection), &flags);
    if (found && (flags & CONN_ACL_REFUSE)) {
        tcp_puts(connection, MOD_REFUSAL_LINE);
        tcp_close_connection(connection);
        stw_session_log(nullptr, "Connection refused from '%s'.\r\n\x01", entry.peer);
        mod_stats_update(MOD_STAT_REJECTED, 1);
        return Accepted::CLIENT;
    }
    const int32_t waiting = UNAUTH_PER_ADDRESS > 0 ? mod_unauth_count(entry.peer) : 0;
    if (UNAUTH_PER_ADDRESS > 0 && waiting >= UNAUTH_PER_ADDRESS) {
        tcp_puts(connection, MOD_UNAUTH_REFUSAL_LINE);
        tcp_close_connection(connection);
        stw_session_log(nullptr,
                        "Connection refused from '%s': %d of its connections have not logged in.\r\n",
                        entry.peer, static_cast<int>(waiting));
        mod_stats_update(MOD_STAT_REJECTED, 1);
        return Accepted::CLIENT;
    }

    list_init_alloc(&entry.log, sizeof(char*), LIST_MODE_REF, 0, ama_alloc, ama_free);
    entry.connected = dt_now(1);
    entry.conn = connection;
    entry.acl_flags = found ? flags : 0;
    entry.listener = static_cast<uint32_t>(index);
    entry.accepted_ticks = plat_ticks();

    int32_t count = 0;
    ListNode* node = mod_conn_list_add(&entry, &count);
    if (!node) {
        tcp_close_connection(connection);
        stw_session_log(nullptr, "No memory for the connection from '%s'.\r\n", entry.peer);
        return Accepted::NO_RESOURCES;
    }
    mod_stats_update(MOD_STAT_PEAK, count);
    mod_stats_update(MOD_STAT_CURRENT, count);
    ama_checkpoint();
    tcp_set_client_data(connection, node);
    int (*starter)(ListNode*) = session_starter.load();
    if ((starter ? starter(node) : sess_thread_start(node)) == 0) {
        // No thread owns the entry: close its connection and remove it here.
        tcp_close_connection(conn_entry_take_connection(node));
        stw_session_log(nullptr, "No session thread for the connection from '%s'.\r\n", entry.peer);
        stw_end_connection(node);
    }
    return Accepted::CLIENT;
}

// The listener's wait after accepts that found no descriptors or memory: one history line when such a run
// begins and one when it ends, a growing pause between tries, never a loop that keeps a core busy.
struct AcceptBackoff {
    uint32_t wait_ms = 0;   // 0: accepts succeed
    int32_t low_free = -1;  // free descriptors when the run began for want of them; -1: it began on a failure

    void short_of(int32_t free_now) {
        if (wait_ms == 0) {
            low_free = free_now;
            if (free_now >= 0) {
                stw_history_printf(
                    "Not accepting connections: %d file descriptors left, %d are kept for the running "
                    "sessions.\r\n",
                    static_cast<int>(free_now), static_cast<int>(MOD_DESCRIPTOR_RESERVE));
            } else {
                stw_history_printf(
                    "Cannot accept connections: no file descriptors or memory left; trying again "
                    "later.\r\n");
            }
            wait_ms = MOD_ACCEPT_BACKOFF_MIN_MS;
        } else {
            wait_ms = wait_ms * 2 > MOD_ACCEPT_BACKOFF_MAX_MS ? MOD_ACCEPT_BACKOFF_MAX_MS : wait_ms * 2;
        }
        plat_sleep(wait_ms);
    }

    // A run that began for want of free descriptors is under way.
    bool short_of_descriptors() const { return wait_ms != 0 && low_free >= 0; }

    void recovered() {
        if (wait_ms == 0) return;
        wait_ms = 0;
        stw_history_printf("Accepting connections again.\r\n");
    }
};

}  // namespace

int mod_service_start() {
    service_running.store(1);
    if (plat_thread_start(service_main, nullptr, PLAT_THREAD_STACK) == 0) {
        service_running.store(0);
        return 0;
    }
    return 1;
}

int mod_service_running() {
    return service_running.load();
}

void mod_service_thread(void* argument) {
    plat_thread_set_name("zz-service");
    stw_history_printf("%s", MOD_BANNER_1);
    stw_history_printf("%s", MOD_BANNER_2);
    stw_separator_pending.store(1);
    uint8_t shown = mod_run.load() ? 0 : 1;
    // The window the state was last shown in: a status window made while the listener runs starts with its
    // template's "Ready" and is told the state when the listener returns, whatever was shown before.
    HWND shown_in = nullptr;
    while (!mod_stopping.load()) {
        uint8_t run = mod_run.load() ? 1 : 0;
        HWND window = stw_window();
        if (window && (run != shown || window != shown_in)) {
            shown = run;
            shown_in = window;
            char text[STW_STATUS_TEXT_SIZE];
            res_load_string(run ? STW_TEXT_READY : STW_TEXT_OFFLINE, text, sizeof text);
            stw_set_status_text(text);
        }
        if (run) {
            if (mod_listener(argument) == 0) return;
        } else {
            plat_sleep(MOD_IDLE_SLEEP_MS);
        }
    }
}

int mod_listener(void* /*argument*/) {
    if (tcp_is_available() == 0 || tcp_before() == 0) return 0;
    TcpListener handles[MOD_LISTENER_COUNT] = {0, 0, 0};
    // The settings as they stand now: the sheet may replace them while the ports are open.
    std::string interface_text, alt_interface, ssl_interface;
    const char* interface = mod_config_text(&INTERFACE, &interface_text) ? interface_text.c_str() : nullptr;
    const char* alt = mod_config_text(&ALT_INTERFACE, &alt_interface) ? alt_interface.c_str() : nullptr;
    const char* ssl = mod_config_text(&SSL_INTERFACE, &ssl_interface) ? ssl_interface.c_str() : nullptr;
    const int server_port = SERVER_PORT.load();
    const int alt_port = ALT_PORT.load();
    const int ssl_port = SSL_PORT.load();
    if (tcp_listen(server_port, 0, interface, &handles[0]) < 0) {
        stw_history_printf("Cannot listen on port %d.\r\n", server_port);
        tcp_after(1);
        return 0;
    }
    if (alt_port != 0) tcp_listen(alt_port, 0, alt, &handles[1]);
    if ((SSL_MODE & CONFIG_SSL_DIRECT) && ssl_port != 0) tcp_listen(ssl_port, 0, ssl, &handles[2]);
    if (handles[0] == 0 && handles[1] == 0 && handles[2] == 0) {
        tcp_after(1);
        return 0;
    }
    for (int i = 0; i < MOD_LISTENER_COUNT; ++i) listener_handles[i].store(handles[i]);

    AcceptBackoff backoff;
    uint32_t login_checked = plat_ticks();
    for (;;) {
        if (!mod_run.load() || mod_stopping.load()) {
            stop_listening(handles);
            tcp_after(0);
            return 1;
        }
        const uint32_t now = plat_ticks();
        if (now - login_checked >= MOD_LOGIN_CHECK_MS) {
            login_checked = now;
            mod_end_late_logins(now);
        }
        // One wait over every open port: a client on any of them is taken at once, the main port first.
        int ready = -1;
        int r = tcp_check_for_connections(handles, MOD_LISTENER_COUNT, MOD_LISTEN_POLL_MS, &ready);
        if (r > 0) {
            // A client waits: it stays in the queue while the running sessions need the last descriptors.
            const int32_t free_now = plat_descriptors_free();
            const int32_t needed =
                MOD_DESCRIPTOR_RESERVE + (backoff.short_of_descriptors() ? MOD_DESCRIPTOR_RESUME_MARGIN : 0);
            if (free_now < needed) {
                backoff.short_of(free_now);
            } else if (accept_one(handles[ready], ready) == Accepted::NO_RESOURCES) {
                backoff.short_of(-1);
            } else {
                backoff.recovered();
            }
        } else if (r < 0) {
            int error = tcp_get_last_error(nullptr);
            if (error == TCP_ERR_IN_PROGRESS) {
                plat_sleep(MOD_IN_PROGRESS_SLEEP_MS);
            } else if (ready >= 0 && (error == TCP_ERR_BAD_HANDLE || error == TCP_ERR_SHUT_DOWN)) {
                // That port can take no client any more: it is dropped, so the others are still waited on.
                tcp_stop_listening(handles[ready]);
                handles[ready] = 0;
                listener_handles[ready].store(0);
            } else {
                plat_sleep(MOD_LISTEN_POLL_MS);
            }
        }
    }
}

void mod_set_session_starter(int (*starter)(ListNode* node)) {
    session_starter.store(starter);
}

int mod_listener_port(int index) {
    if (index < 0 || index >= MOD_LISTENER_COUNT) return 0;
    TcpListener handle = listener_handles[index].load();
    return handle ? tcp_listener_port(handle) : 0;
}

ListNode* mod_conn_list_add(const ConnEntry* entry, int32_t* count_out) {
    DlcsGuard guard(&conn_list_lock, DLCS_TAG_LISTENER_ADD);
    if (list_append(&conn_list, entry, sizeof(ConnEntry), AMA_ID_CONN_ENTRY) != 1) return nullptr;
    if (count_out) *count_out = conn_list.count;
    return conn_list.tail;
}

int mod_end_late_logins(uint32_t now) {
    std::vector<std::string> ended;
    {
        DlcsGuard guard(&conn_list_lock, DLCS_TAG_END_CONNECTION);
        for (ListNode* node = conn_list.head; node; node = node->next) {
            ConnEntry* entry = conn_entry_at(node);
            if (!entry || !entry->conn || entry->user[0] != '\0' || entry->login_expired) continue;
            if (now - entry->accepted_ticks < MOD_LOGIN_TIME_LIMIT_MS) continue;
            entry->login_expired = 1;
            tcp_abort(entry->conn);
            ended.emplace_back(entry->peer);
        }
    }
    for (const std::string& peer : ended) {
        stw_session_log(nullptr, "Connection from '%s' ended: no login within %u seconds.\r\n", peer.c_str(),
                        static_cast<unsigned>(MOD_LOGIN_TIME_LIMIT_MS / 1000));
    }
    return static_cast<int>(ended.size());
}

int32_t mod_unauth_count(const char* peer) {
    int32_t count = 0;
    DlcsGuard guard(&conn_list_lock, DLCS_TAG_LISTENER_ADD);
    for (ListNode* node = conn_list.head; node; node = node->next) {
        const ConnEntry* entry = conn_entry_at(node);
        if (entry && entry->conn && entry->user[0] == '\0' && std::strcmp(entry->peer, peer) == 0) ++count;
    }
    return count;
}

int mod_abort_connections() {
    int told = 0;
    DlcsGuard guard(&conn_list_lock, DLCS_TAG_END_CONNECTION);
    for (ListNode* node = conn_list.head; node; node = node->next) {
        ConnEntry* entry = conn_entry_at(node);
        if (entry && entry->conn) {
            tcp_abort(entry->conn);
            ++told;
        }
    }
    return told;
}
