/*
 * Holds the connection list and its lock, and reaches a connection's entry through its list node
 * or client data.
 */
#include "server/proto/session.h"

List conn_list = {nullptr, nullptr,        0,       static_cast<uint16_t>(sizeof(ConnEntry)),
                  0,       LIST_MODE_COPY, nullptr, nullptr};
DlcsSection conn_list_lock;

ConnEntry* conn_entry_at(ListNode* node) {
    return node ? static_cast<ConnEntry*>(node->data) : nullptr;
}

ConnEntry* conn_entry_of(TcpConnection connection) {
    if (!connection) return nullptr;
    return conn_entry_at(static_cast<ListNode*>(tcp_get_client_data(connection)));
}

TcpConnection conn_entry_take_connection(ListNode* node) {
    ConnEntry* entry = conn_entry_at(node);
    if (!entry) return nullptr;
    DlcsGuard guard(&conn_list_lock, DLCS_TAG_END_CONNECTION);
    // One lock hold covers read and clear, so of two callers only the first gets the connection.
    TcpConnection connection = entry->conn;
    entry->conn = nullptr;
    return connection;
}
