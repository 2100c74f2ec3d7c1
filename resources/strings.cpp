/*
 * Keeps the module's texts in one constant table sorted by id and serves them as a pointer, a
 * length or a copy. All three lookups go through the binary search of res_find, and res_length
 * settles whether a text's length is stored or must be measured.
 */
#include "resources/strings.h"

#include <algorithm>
#include <cstring>

// Entries must stay in ascending id order, or the binary search misses some of them; gaps are
// fine. The filter of id 50 has length 14 (9 + 1 + 3 + 1), and the literal's own NUL after it
// makes the double NUL that ends such a list.
const ResString res_strings[] = {
    {1, "Kestrox IMAP4 Server"},
    {2, "ZazivovU"},
    // Filters of the file dialogs: name and pattern pairs.
    {50, RES_NULS("All files\0*.*\0")},
    {51, RES_NULS("Certificate files\0*.PEM\0All files\0*.*\0")},
    {100, "ZazivovU IMAP4 Server"},
    // Line formats of the configuration writer (208 to 210 are never written).
    {201, "Scratch : %s\n"},
    {203, "Logfile : %s\n"},
    {206, "Timeout : %u\n"},
    {208, "Stack : %d\n"},
    {209, "Refuse : %d.%d.%d.%d\n"},
    {210, "Allow : %d.%d.%d.%d\n"},
    {213, "Server_Port : %d\n"},
    {214, "Charset : %s\n"},
    {215, "Interface : %s\n"},
    {216, "Session_logging : %s\n"},
    {217, "Session_logmode : %d\n"},
    {220, "Idle_Timeout : %d\n"},
    {221, "FolderMode : %d\n"},
    {222, "IMAPAlias_file : %s\n"},
    {223, "SSL_Mode : %d\n"},
    {224, "SSL_Certfile : %s\n"},
    {225, "Login_Disabled : %d\n"},
    {226, "No_NUL_passwords : %d\n"},
    {227, "Alt_Interface : %s\n"},
    {228, "SSL_Interface : %s\n"},
    {229, "Alt_Port: %d\n"},
    {230, "SSL_Port: %d\n"},
    {231, "Login_Failure_Delay : %d\n"},
    {240, "Unauth_Per_Address : %d\n"},
    // Character sets of the General page, in charset-index order.
    {500, "ISO-8859-1"},
    {501, "ISO-8859-15"},
    {502, "ISO-8859-2"},
    {503, "CP1250"},
    {750, "Ready"},
    {751, "Offline"},
    // Property-sheet page titles.
    {800, "General"},
    {801, "Connection control"},
    {802, "SSL"},
    // Statistics counter names (the id is the counter's id).
    {3400, "Total incoming connections"},
    {3401, "Current active connections"},
    {3402, "Peak connections"},
    {3403, "SSL connections successful"},
    {3404, "SSL connection errors/failures"},
    {3405, "Connections rejected"},
    {3406, "Attacks detected and defeated"},
    {3407, "Abnormal connection terminations"},
    {3408, "Connections refused short-term"},
    {3409, "Short-term blacklist - current"},
    {3410, "Short-term blacklist - peak"},
    {3411, "Successful LOGINs"},
    {3412, "Successful AUTHs"},
};

const size_t res_string_count = sizeof(res_strings) / sizeof(res_strings[0]);

namespace {

const ResString* res_find(int id) {
    const ResString* end = res_strings + res_string_count;
    const ResString* it = std::lower_bound(res_strings, end, id,
                                           [](const ResString& entry, int key) { return entry.id < key; });
    // lower_bound gives the first id not below the one sought: 202 lands on 203 and is refused,
    // and an id above 3412 gives end, which must not be read.
    return it != end && it->id == id ? it : nullptr;
}

// Entries written without a length have 0 there, by aggregate initialisation.
size_t res_length(const ResString* entry) {
    return entry->length ? entry->length : strlen(entry->text);
}

}  // namespace

// The pointer leads into the constant table: it stays valid and is not to be freed.
const char* res_string(int id) {
    const ResString* entry = res_find(id);
    return entry ? entry->text : nullptr;
}

size_t res_string_length(int id) {
    const ResString* entry = res_find(id);
    return entry ? res_length(entry) : 0;
}

int res_load_string(int id, char* out, size_t size) {
    if (!out || size == 0) return 0;
    out[0] = '\0';
    const ResString* entry = res_find(id);
    if (!entry) return 0;
    size_t length = res_length(entry);
    // size is at least 1 here, so size - 1 cannot wrap.
    if (length > size - 1) {
        // Id 50 needs 15 bytes; with size 14 nothing is copied.
        if (entry->length) return 0;
        // A plain text is cut instead: "Ready" with size 4 gives "Rea" and returns 3.
        length = size - 1;
    }
    memcpy(out, entry->text, length);
    // For a filter this is the second NUL, which ends the list.
    out[length] = '\0';
    return static_cast<int>(length);
}
