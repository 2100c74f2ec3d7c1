// The store's slots of the host function table, as free functions named as the slots. Contracts are in
// server/host_api.h beside each slot; every one is thread-safe and starts with host_fault_check(its slot).
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/host_api.h"

// Slot 5.
int host_address_part(char* out, const char* value, size_t out_size);
// Slot 6.
int host_next_address(char* out, size_t out_size, const char* list, int* position);
// Slot 7.
int host_display_name(char* out, const char* address, size_t out_size);
// Slot 10.
int host_user_directory(char* out, size_t out_size, const char* user, const char* host);
// Slot 54.
MessageHandle host_msg_open(Message* message, int mode);
// Slot 55.
int host_msg_close(MessageHandle handle);
// Slot 56.
int host_msg_gets(char* buffer, size_t size, MessageHandle handle);
// Slot 57.
uint16_t host_msg_getc(MessageHandle handle);
// Slot 58.
int host_msg_ungetc(uint16_t byte, MessageHandle handle);
// Slot 59.
int64_t host_msg_read(MessageHandle handle, char* buffer, size_t size);
// Slot 60.
int64_t host_msg_tell(MessageHandle handle);
// Slot 61.
int host_msg_seek(MessageHandle handle, int64_t offset);
// Slot 62.
int host_msg_header_line(MessageHandle handle, char* buffer, size_t size);
// Slot 63.
int host_msg_send(MessageHandle handle, int64_t offset, uint64_t count, struct TcpConn* connection);
// Slot 79.
int host_base64_decode(char* out, size_t out_size, const char* in, int flags);
// Slot 101.
int host_msg_copy(Message* message, Folder* destination);
// Slot 102.
int host_msg_delete(Message* message, int mode);
// Slot 103.
int host_msg_move(Message* message, Folder* destination);
// Slot 104.
int host_msg_save(Message* message);
// Slot 114.
int host_folder_open(Folder* folder, int a, int b);
// Slot 115.
int host_folder_release(Folder* folder);
// Slot 122.
int host_folder_add_file(Folder* folder, const char* path, TimeValue date, int b, uint32_t host_flags);
// Slot 123.
StoreContext* host_store_open(const char* user, const char* password, int mode);
// Slot 124.
int host_store_close(StoreContext* store, int flag);
// Slot 128.
intptr_t host_folder_control(Folder* folder, int code, intptr_t a, intptr_t b);
// Slot 145.
int host_folder_entry(StoreContext* store, int a, int index, FolderEntry* entry_out);
// Slot 146.
int host_folder_parent(StoreContext* store, int32_t parent_id, FolderEntry* entry_out);
// Slot 151.
int host_folder_create(StoreContext* store, int holder, const char* leaf, int a, int32_t parent_id,
                       FolderEntry* entry_out);
// Slot 152.
int host_folder_delete(StoreContext* store, int32_t id);
// Slot 153.
int host_folder_users(StoreContext* store, Folder* folder);
// Slot 154.
int host_folder_move(StoreContext* store, int32_t id, int32_t new_parent_id);
// Slot 155.
int host_folder_rename(StoreContext* store, int32_t id, const char* new_leaf);
// Slot 156: takes the user's store lock for one command (re-entrantly).
void host_store_begin(StoreContext* store);
// Slot 157: the command's end: the folder changes of the command are written (by the last context of the user
// to end), then the lock is given back.
void host_store_end(StoreContext* store);

// The network library's wait hook (tcp_set_wait_hook), which table_fill installs: while the calling thread
// waits for a socket, the store locks that its commands hold (host_store_begin) are given back whole, and
// taken again when the wait is over. A session that waits for a slow client so holds nothing that the user's
// other sessions need; what a command changed before the wait is visible to them, as at any command's end.
void store_wait_begin();
void store_wait_end();
// Slot 175.
int host_decode_words(char* out, size_t out_size, const char* line, int mode);
