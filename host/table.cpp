/*
 * Connects the module to the host by filling a table of function pointers through which the module
 * calls back. The TCP wait hooks are installed first, then the table is zeroed, stamped with its
 * version and filled slot by slot. Each slot takes the host function of the same name directly,
 * with no adapter between them, so a function whose signature differs from its slot's type does
 * not compile. Nothing is kept here between calls.
 */
#include "host/table.h"

#include <cstring>

#include "host/config.h"
#include "host/logs.h"
#include "host/service.h"
#include "host/stats.h"
#include "host/store_slots.h"
#include "host/users.h"
#include "tcp/tcp.h"

// `table` must point to writable storage for a whole HostFunctionTable, as it is written without a
// null check. The hooks set here belong to the TCP layer and not to the table, so filling a second
// table sets the same pair again.
void table_fill(HostFunctionTable* table) {
    // A session that waits for its client gives the user's store lock back for the wait.
    tcp_set_wait_hook(store_wait_begin, store_wait_end);
    // Clearing has to come first, since it would wipe the version and any slot set before it. A
    // new host function needs its own assignment below, or its slot stays null.
    std::memset(table, 0, sizeof *table);
    table->version = HOST_TABLE_VERSION;
    // Process side: settings, users, services, statistics, logs.
    table->host_get_setting = host_get_setting;
    table->host_find_user = host_find_user;
    table->host_check_password = host_check_password;
    table->host_merge_config = host_merge_config;
    table->host_lock_user = host_lock_user;
    table->host_unlock_user = host_unlock_user;
    table->host_service = host_service;
    table->host_stats_group = host_stats_group;
    table->host_stats_register = host_stats_register;
    table->host_stats_update = host_stats_update;
    table->host_log_text = host_log_text;
    table->host_log_path = host_log_path;
    // The store: addresses, messages, folders, contexts, decoders.
    table->host_address_part = host_address_part;
    table->host_next_address = host_next_address;
    table->host_display_name = host_display_name;
    table->host_user_directory = host_user_directory;
    table->host_msg_open = host_msg_open;
    table->host_msg_close = host_msg_close;
    table->host_msg_gets = host_msg_gets;
    table->host_msg_getc = host_msg_getc;
    table->host_msg_read = host_msg_read;
    table->host_msg_send = host_msg_send;
    table->host_msg_ungetc = host_msg_ungetc;
    table->host_msg_tell = host_msg_tell;
    table->host_msg_seek = host_msg_seek;
    table->host_msg_header_line = host_msg_header_line;
    table->host_base64_decode = host_base64_decode;
    table->host_msg_copy = host_msg_copy;
    table->host_msg_delete = host_msg_delete;
    table->host_msg_move = host_msg_move;
    table->host_msg_save = host_msg_save;
    table->host_folder_open = host_folder_open;
    table->host_folder_release = host_folder_release;
    table->host_folder_add_file = host_folder_add_file;
    table->host_store_open = host_store_open;
    table->host_store_close = host_store_close;
    table->host_folder_control = host_folder_control;
    table->host_folder_entry = host_folder_entry;
    table->host_folder_parent = host_folder_parent;
    table->host_folder_create = host_folder_create;
    table->host_folder_delete = host_folder_delete;
    table->host_folder_users = host_folder_users;
    table->host_folder_move = host_folder_move;
    table->host_folder_rename = host_folder_rename;
    table->host_store_begin = host_store_begin;
    table->host_store_end = host_store_end;
    table->host_decode_words = host_decode_words;
}
