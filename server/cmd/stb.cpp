// Short-term blacklist of hosts that tried a buffer-overflow attack.
#include "server/cmd/stb.h"

#include "core/ama.h"
#include "core/dlcs.h"
#include "platform/platform.h"
#include "server/mail/sess.h"
#include "server/ops/acl.h"
#include "server/ops/stw.h"
#include "server/proto/module_state.h"
#include "server/proto/session.h"

// The exemption bit of a connection-control entry is the one the sessions test before blacklisting a peer.
static_assert(ACL_FLAG_NO_BLACKLIST == CONN_ACL_NO_BLACKLIST && ACL_FLAG_NO_BLACKLIST == 4);
static_assert(ACL_FLAG_PLAINTEXT == CONN_ACL_PLAIN_LOGIN && ACL_FLAG_REFUSE == CONN_ACL_REFUSE);

List stb_list;
std::atomic<int64_t> stb_next_check{0};

namespace {
// Null selects plat_unix_time. Atomic because stb_now reads it without taking a lock.
std::atomic<int64_t (*)()> g_clock{nullptr};
}  // namespace

int64_t stb_now(int64_t* out) {
    // Loaded once, so a stb_set_clock(nullptr) from another thread cannot turn the pointer null
    // between the test and the call.
    int64_t (*clock)() = g_clock.load();
    int64_t now = clock ? clock() : plat_unix_time();
    if (out) *out = now;
    return now;
}

void stb_set_clock(int64_t (*clock)()) {
    g_clock.store(clock);
}

void stb_add_host(TcpConnection connection) {
    if (!connection) return;
    auto* node = static_cast<ListNode*>(tcp_get_client_data(connection));
    ConnEntry* entry = conn_entry_at(node);
    if (!entry) return;
    {
        DlcsGuard guard(&sess_blacklist_lock, DLCS_TAG_BLACKLIST_ADD);
        // An item_size of 0 marks a list not yet set up; testing it under the lock keeps two first
        // additions from both initialising it.
        if (stb_list.item_size == 0)
            list_init_alloc(&stb_list, sizeof(BlacklistEntry), LIST_MODE_COPY, 0, ama_alloc, ama_free);
        // No search for an earlier entry: a host added twice has two, and stays listed until the
        // newer one is removed.
        BlacklistEntry added{stb_now(nullptr), tcp_string_to_ipv4(entry->peer, nullptr)};
        list_append(&stb_list, &added, sizeof(added), AMA_ID_BLACKLIST);
        mod_stats_update(MOD_STAT_BLACKLIST_CURRENT, stb_list.count);
        mod_stats_update(MOD_STAT_BLACKLIST_PEAK, stb_list.count);
    }
    // Cleaning and logging the peer text need no list access, so the lock is already released
    // here.
    char peer[CONN_PEER_SIZE];
    stw_clean_text(peer, sizeof(peer), entry->peer);
    stw_session_log(node, "Host %s added to short-term blacklist", peer);
}

void stb_expire() {
    DlcsGuard guard(&sess_blacklist_lock, DLCS_TAG_BLACKLIST_EXPIRE);
    if (stb_list.count == 0) return;
    int64_t now = stb_now(nullptr);
    ListNode* node = stb_list.head;
    while (node) {
        // Taken before list_remove can unlink the node, so the walk never reads a removed one.
        ListNode* next = node->next;
        const auto* entry = static_cast<const BlacklistEntry*>(node->data);
        // Strictly older: an entry added at 1000 survives a run at 2800 and goes at 2801.
        if (entry && now - entry->added > STB_LIFETIME_S) list_remove(&stb_list, node);
        node = next;
    }
}

int stb_is_listed(const char* peer) {
    int64_t now = stb_now(nullptr);
    int64_t next = stb_next_check.load();
    // After a run at 1000 the next is due from 1031. This precedes the guard below because
    // stb_expire takes the same lock itself.
    if (now > next) {
        stb_expire();
        stb_next_check.store(now + STB_SCHEDULE_S);
    }
    uint32_t address = tcp_string_to_ipv4(peer ? peer : "", nullptr);
    DlcsGuard guard(&sess_blacklist_lock, DLCS_TAG_BLACKLIST_LOOKUP);
    for (ListNode* node = stb_list.head; node; node = node->next) {
        const auto* entry = static_cast<const BlacklistEntry*>(node->data);
        // Age is not tested here, so an entry past its lifetime still matches until an expiry run
        // removes it.
        if (entry && entry->address == address) return 1;
    }
    return 0;
}

void stb_reset() {
    {
        DlcsGuard guard(&sess_blacklist_lock, DLCS_TAG_BLACKLIST_EXPIRE);
        list_clear(&stb_list);
    }
    // With 0 stored, the next lookup at any positive clock time runs the expiry.
    stb_next_check.store(0);
}
