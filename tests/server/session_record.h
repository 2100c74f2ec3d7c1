// One logged-in session as the session thread sets it up, on the server end of a real loopback connection
// whose client end the caller holds, without the test framework: the command fixtures (loopback_session.h)
// and the session fuzz target build on it.
#pragma once

#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/dlcs.h"
#include "core/list.h"
#include "server/cmd/session_thread.h"
#include "server/mail/sess.h"
#include "server/proto/module_state.h"
#include "server/proto/session.h"
#include "tests/server/loopback_socket.h"

namespace sessiontest {

// One session as the session thread sets it up, and the client end of its connection.
struct Session {
    ImapSession s{};
    char line[SESS_LINE_SIZE] = {};
    char scratch[SESS_SCRATCH_SIZE] = {};
    ConnEntry entry{};
    ListNode node{};
    TcpConnection conn = nullptr;
    int fd = -1;

    bool send(const std::string& text) const {
        return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // Everything the server sent since the last call, read up to a marker sent after it.
    std::string output() const {
        if (tcp_printf(conn, "MARK\r\n") != 1 || tcp_flush(conn) != 1) return "<write failed>";
        return read_until_mark(fd);
    }
    std::vector<std::string> logs() const {
        std::vector<std::string> out;
        for (ListNode* n = entry.log.head; n != nullptr; n = n->next)
            out.push_back(static_cast<const char*>(n->data));
        return out;
    }
};

// Logs the accepted session `c` in as LOGIN leaves it: its scratch buffer set, user alice (password "secret")
// with her store open, the state authenticated and the session on the list. Returns 1, or 0 when the store
// did not open or the session could not join the list.
inline int session_log_in(Session& c) {
    c.s.scratch = c.scratch;
    std::strcpy(c.s.user, "alice");
    c.s.store = g_host->host_store_open("alice", "secret", 2);
    if (c.s.store == nullptr) return 0;
    c.s.state = SESS_STATE_AUTH;
    return sess_join(&c.s, DLCS_TAG_SESSION_JOIN) == 1 ? 1 : 0;
}

// Runs `line` (shorter than the line buffer) as the session thread does (sess_run_line: the state rules,
// the store bracket, the UID forms) and returns the handler's result.
inline int session_run(Session& c, const std::string& line) {
    std::memcpy(c.line, line.data(), line.size());
    c.line[line.size()] = '\0';
    return sess_run_line(c.conn, &c.s, &c.entry);
}

}  // namespace sessiontest
