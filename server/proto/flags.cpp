// The system flags.
#include "server/proto/flags.h"

#include <strings.h>

#include <cstring>

// The notice_order values must stay a permutation of 0 to 3, since imap_flags_text uses them as
// array indexes.
const ImapFlag imap_flags[IMAP_FLAG_COUNT] = {
    {"\\Seen", "\\SEEN", HOST_FLAG_SEEN, 0},
    {"\\Answered", "\\ANSWERED", HOST_FLAG_ANSWERED, 2},
    {"\\Draft", "\\DRAFT", HOST_FLAG_DRAFT, 1},
    {"\\Deleted", "\\DELETED", 0, 3},
};

int imap_flag_index(const char* word) {
    for (int i = 0; i < IMAP_FLAG_COUNT; ++i) {
        if (strcasecmp(word, imap_flags[i].name) == 0) return i;
    }
    return -1;
}

int imap_flag_set(const Message* message, int index) {
    const ImapFlag& flag = imap_flags[index];
    // A zero host_bit marks \Deleted, which counts as set when either the module's bit or the
    // host's own flag is there.
    if (flag.host_bit != 0) return (message->host_flags & flag.host_bit) != 0 ? 1 : 0;
    return (message->module_bits & IMAP_MODULE_DELETED) != 0 || (message->host_flags & HOST_FLAG_DELETED) != 0
               ? 1
               : 0;
}

size_t imap_flags_text(const Message* message, ImapFlagForm form, char* out, size_t size) {
    int order[IMAP_FLAG_COUNT];
    for (int i = 0; i < IMAP_FLAG_COUNT; ++i) {
        if (form == IMAP_FLAGS_FETCH) {
            order[i] = i;
        } else {
            // Inverts the table: \Answered, index 1, has place 2, so order[2] = 1 and the notice
            // order becomes 0, 2, 1, 3.
            order[imap_flags[i].notice_order] = i;
        }
    }
    size_t n = 0;
    auto put = [&](const char* text) {
        const size_t length = std::strlen(text);
        if (size > 0 && n < size - 1) {
            const size_t room = size - 1 - n;
            std::memcpy(out + n, text, length < room ? length : room);
        }
        // Grows by the full length even when the copy was cut, so a result of `size` or more tells
        // the caller the list did not fit.
        n += length;
    };
    for (int index : order) {
        if (!imap_flag_set(message, index)) continue;
        if (n > 0) put(" ");
        put(form == IMAP_FLAGS_FETCH ? imap_flags[index].name : imap_flags[index].notice_name);
    }
    // "\Seen \Deleted" is 14 long; with size 8, seven characters are kept, the terminator goes to
    // index 7 and 14 is returned.
    if (size > 0) out[n < size ? n : size - 1] = '\0';
    return n;
}
