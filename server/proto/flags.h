// The system flags the server keeps, in one table: each flag's host bit (or, for \Deleted, the module's
// own bit) and its two spellings: FETCH's ("\Seen") and the flag notices' ("\SEEN"). FETCH lists them as
// \Seen \Answered \Draft \Deleted; a notice lists \SEEN \DRAFT \ANSWERED \DELETED.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/host_api.h"

// Module bit of a message (Message::module_bits) for \Deleted, which the module keeps across sessions in
// the UID map file rather than in the host's flags.
constexpr uint32_t IMAP_MODULE_DELETED = 0x8;

struct ImapFlag {
    const char* name;         // as FETCH writes it
    const char* notice_name;  // as a flags notice writes it
    uint32_t host_bit;        // the host flag; 0 for \Deleted (IMAP_MODULE_DELETED, or the host's own mark)
    uint8_t notice_order;     // its place in a notice's list
};

constexpr int IMAP_FLAG_COUNT = 4;
// In FETCH's order.
extern const ImapFlag imap_flags[IMAP_FLAG_COUNT];

// Index into imap_flags of the flag `word` names (its backslash included, without regard to case), or -1.
int imap_flag_index(const char* word);

// 1 when `message` has flag `index` of imap_flags, else 0.
int imap_flag_set(const Message* message, int index);

// Which spelling and order a flag list takes.
enum ImapFlagForm : uint8_t { IMAP_FLAGS_FETCH, IMAP_FLAGS_NOTICE };

// The flags `message` has, separated by blanks, in the order and spelling of `form`, into `out` (`size`
// bytes, always terminated when size > 0; a longer list is cut). Returns the length of the whole list.
size_t imap_flags_text(const Message* message, ImapFlagForm form, char* out, size_t size);
