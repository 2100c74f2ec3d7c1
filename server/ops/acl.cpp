// Connection control: the address list, its file and the lookup made for every accepted connection.
#include "server/ops/acl.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/ama.h"
#include "core/decimal.h"
#include "core/util_path.h"
#include "server/ops/glue.h"
#include "server/ops/stw.h"

// Keeps IPv4 entries, flags with a first and last address, and finds the one that governs a peer's
// address. Text from file lines, legacy values and other callers goes through acl_parse_address
// into network-order values, and single additions pass through append_entry, which orders the
// range and appends under acl_lock. A file load instead fills a private list and exchanges it with
// the live one. Lookup and the file writer walk the list under the same lock. Address comparisons
// convert to host order first, because the stored byte order does not sort numerically on
// little-endian machines.
List acl_list;
DlcsSection acl_lock;
// Changed by acl_reload_file: 1 when the file exists but cannot be read, 0 when it was read or is
// missing.
std::atomic<uint8_t> acl_file_unreadable{0};

namespace {

// Size of the buffer that holds a file's resolved path.
constexpr size_t ACL_PATH_SIZE = 4096;

// Gives the lock its time-out and log name while the module loads, before any thread can take it.
struct AclLockSetup {
    // Statics in one source file are constructed in order of definition, so acl_lock, defined
    // above, already exists when this constructor runs.
    AclLockSetup() { dlcs_init(&acl_lock, DLCS_TIMEOUT_ACL_MS, DLCS_LOG_ACL, 0); }
} g_acl_lock_setup;

// Host-order value of a network-order address.
uint32_t host_order(uint32_t address) {
    const auto* b = reinterpret_cast<const unsigned char*>(&address);
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

// Network-order value from four parts, the first part first.
uint32_t from_parts(const unsigned parts[4]) {
    uint32_t address = 0;
    auto* b = reinterpret_cast<unsigned char*>(&address);
    for (int i = 0; i < 4; i++) b[i] = static_cast<unsigned char>(parts[i]);
    return address;
}

void to_parts(uint32_t address, unsigned parts[4]) {
    const auto* b = reinterpret_cast<const unsigned char*>(&address);
    for (int i = 0; i < 4; i++) parts[i] = b[i];
}

// The entry's first address, then `between` and its last one when it is a range, written at `out + n`
// (the text before it already there); cut to `size` like snprintf.
void acl_append_addresses(const AclEntry* entry, const char* between, char* out, size_t size, int n) {
    // A negative n means the caller's snprintf failed and n >= size that its text was cut;
    // continuing would make the unsigned size - n wrap to a huge length.
    if (n < 0 || static_cast<size_t>(n) >= size) return;
    unsigned a[4];
    to_parts(entry->first, a);
    n += std::snprintf(out + n, size - static_cast<size_t>(n), "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
    // snprintf returns the length it wanted to write, not what fitted, so n must be checked again
    // before the second address.
    if (entry->last == 0 || n < 0 || static_cast<size_t>(n) >= size) return;
    unsigned b[4];
    to_parts(entry->last, b);
    std::snprintf(out + n, size - static_cast<size_t>(n), "%s%u.%u.%u.%u", between, b[0], b[1], b[2], b[3]);
}

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

void set_up(List* list) {
    list_init_alloc(list, sizeof(AclEntry), LIST_MODE_COPY, 0, ama_alloc, ama_free);
}

bool is_set_up(const List* list) {
    // The item size doubles as the set-up mark, so a zeroed List counts as not set up.
    return list->item_size == sizeof(AclEntry);
}

// The entry is taken by value, so normalising it leaves the caller's copy alone. A list not yet
// set up is set up here under the lock, which lets additions come before acl_init.
int append_entry(List* list, AclEntry entry, uint16_t id) {
    acl_normalize_range(&entry);
    DlcsGuard guard(&acl_lock, DLCS_TAG_ACL_CHANGE);
    if (!is_set_up(list)) set_up(list);
    return list_append(list, &entry, sizeof(entry), id);
}

void log_ignored(const char* text) {
    // The buffer is 48 bytes below STW_HISTORY_TEXT_SIZE, more than the 37 fixed characters of
    // ACL_IGNORED_TEXT, so the whole message stays within that size.
    char clean[STW_HISTORY_TEXT_SIZE - 48];
    stw_clean_text(clean, sizeof(clean), text);
    stw_history_printf(ACL_IGNORED_TEXT, clean);
}

// Parses one file line into `entry`. 1 parsed, 0 no blank (silently skipped), -1 an address that does not
// parse or a line too long to be an entry.
int parse_line(const char* line, AclEntry* entry) {
    std::string text(line);
    while (!text.empty() && is_blank(text.back())) text.pop_back();
    // Measured after trailing blanks are stripped, so a line end does not count towards the limit.
    if (text.size() > ACL_LINE_MAX) return -1;
    size_t blank = text.find(' ');
    if (blank == std::string::npos) return 0;

    std::string flags_text = text.substr(0, blank);
    size_t pos = blank + 1;
    while (pos < text.size() && is_blank(text[pos])) pos++;
    size_t end = text.find(' ', pos);
    std::string first_text = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    std::string last_text;
    if (end != std::string::npos) {
        pos = end + 1;
        while (pos < text.size() && is_blank(text[pos])) pos++;
        // Takes the whole remainder, so extra text after the second address makes its parse fail
        // and the line is refused.
        last_text = text.substr(pos);
    }

    // Parsing into a zeroed local leaves last at 0 for a single address and keeps *entry untouched
    // on failure.
    AclEntry parsed{};
    // strtoul stops at the first non-digit and gives 0 when there is no number, so a bad flags
    // field alone does not reject the line.
    parsed.flags = static_cast<uint32_t>(std::strtoul(flags_text.c_str(), nullptr, 10));
    if (!acl_parse_address(first_text.c_str(), &parsed.first)) return -1;
    if (!last_text.empty() && !acl_parse_address(last_text.c_str(), &parsed.last)) return -1;
    *entry = parsed;
    return 1;
}

// The path of a connection-control file: a bare name (no '/', '\' or ':') in the base directory.
bool resolve_path(const char* file_name, char* out, size_t size) {
    if (!file_name || !*file_name) return false;
    if (std::strpbrk(file_name, "/\\:")) {
        if (std::strlen(file_name) >= size) return false;
        std::memcpy(out, file_name, std::strlen(file_name) + 1);
        return true;
    }
    util_path_in_base_dir(out, size, file_name);
    // An empty result counts as failure, so callers never open an empty path.
    return out[0] != '\0';
}

}  // namespace

int acl_parse_address(const char* text, uint32_t* address_out) {
    if (!text) return 0;
    unsigned parts[4];
    const char* p = text;
    for (int i = 0; i < 4; i++) {
        if (i > 0) {
            if (*p != '.') return 0;
            p++;
        }
        uint64_t value = 0;
        const int digits = dec_read(p, 255, DEC_REFUSE, &value);
        // Refuses an empty part and one longer than three digits, so "1..2.3" and "0001.2.3.4"
        // both fail.
        if (digits < 1 || digits > 3) return 0;
        p += digits;
        parts[i] = static_cast<unsigned>(value);
    }
    // Anything after the fourth part, even a blank, refuses the text; the output is stored after
    // this check.
    if (*p != '\0') return 0;
    *address_out = from_parts(parts);
    return 1;
}

int acl_init(List* list) {
    DlcsGuard guard(&acl_lock, DLCS_TAG_ACL_CHANGE);
    // Old entries are released first, since setting the list up again would lose track of them.
    if (is_set_up(list)) list_clear(list);
    set_up(list);
    return 1;
}

int acl_read_file(List* list, const char* file_name) {
    char path[ACL_PATH_SIZE];
    if (!resolve_path(file_name, path, sizeof(path))) return 0;
    FILE* file = mod_fopen(path, "r");
    if (!file) return 0;

    // The file's entries go into a list of their own that then replaces the old entries whole, so a
    // lookup never sees a half-read list.
    List fresh{};
    set_up(&fresh);
    std::vector<std::string> ignored;
    char* line = nullptr;
    size_t capacity = 0;
    while (getline(&line, &capacity, file) != -1) {
        AclEntry entry;
        int rc = parse_line(line, &entry);
        if (rc > 0) {
            // This path bypasses append_entry, so it must order the range itself. No lock is
            // needed while fresh is still private to this call.
            acl_normalize_range(&entry);
            list_append(&fresh, &entry, sizeof(entry), AMA_ID_ACL_LINE);
        } else if (rc < 0) {
            ignored.emplace_back(line);
        }
    }
    std::free(line);
    // A read that fails part way (a directory, an I/O error) is no end of the file: the list stays as it is.
    const bool failed = std::ferror(file) != 0;
    // Saved before closing the file and clearing the list, which may change errno; acl_reload_file
    // reports the restored value.
    const int code = errno;
    mod_fclose(file);
    if (failed) {
        list_clear(&fresh);
        errno = code;
        return 0;
    }

    {
        // Held just for the exchange, so lookups do not wait for file reading and parsing.
        DlcsGuard guard(&acl_lock, DLCS_TAG_ACL_CHANGE);
        if (is_set_up(list)) {
            // The structures are exchanged without copying nodes: ownership of the old nodes moves
            // to fresh, and they are released after the lock is dropped.
            List old = *list;
            *list = fresh;
            fresh = old;
        } else {
            *list = fresh;
            // The nodes now belong to *list; without this reset the list_clear below would free
            // them while in use.
            fresh = List{};
        }
    }
    list_clear(&fresh);
    for (std::string& text : ignored) {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        // Reported once the new list is in place and the lock released; a file that fails part way
        // reports no ignored lines.
        log_ignored(text.c_str());
    }
    return 1;
}

int acl_parse_line(List* list, const char* line) {
    if (!line) return 0;
    AclEntry entry;
    int rc = parse_line(line, &entry);
    if (rc < 0) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        log_ignored(text.c_str());
        return 0;
    }
    if (rc == 0) return 0;
    return append_entry(list, entry, AMA_ID_ACL_LINE);
}

int acl_write_file(List* list, const char* file_name, const char* /*section*/) {
    char path[ACL_PATH_SIZE];
    if (!resolve_path(file_name, path, sizeof(path))) return 0;
    std::string text;
    {
        // The lock covers formatting into memory and ends before the disk is touched, so slow
        // storage does not hold up lookups. An empty list produces an empty file.
        DlcsGuard guard(&acl_lock, DLCS_TAG_ACL_WRITE);
        char line[ACL_LINE_SIZE];
        for (ListNode* node = list->head; node; node = node->next) {
            if (acl_format_line(list, node, line, sizeof(line))) {
                text += line;
                text += '\n';
            }
        }
    }
    return mod_replace_file(path, text.data(), text.size());
}

int acl_format_line(List* /*list*/, ListNode* node, char* out, size_t size) {
    if (!node || !node->data) {
        if (size > 0) out[0] = '\0';
        return 0;
    }
    const auto* entry = static_cast<const AclEntry*>(node->data);
    // The longest line is 10 digits of flags, two spaces and two 15-character addresses, 42
    // characters, which fits ACL_LINE_SIZE.
    const int n = std::snprintf(out, size, "%lu ", static_cast<unsigned long>(entry->flags));
    acl_append_addresses(entry, " ", out, size, n);
    return 1;
}

int acl_add_wildcard(List* list, const char* text, uint32_t flags) {
    AclEntry entry{};
    entry.flags = flags;
    if (!acl_parse_address(text, &entry.first)) {
        log_ignored(text ? text : "");
        return 0;
    }
    unsigned parts[4];
    to_parts(entry.first, parts);
    bool wildcard = false;
    for (unsigned& part : parts) {
        if (part == 0) {
            part = 255;
            wildcard = true;
        }
    }
    entry.last = wildcard ? from_parts(parts) : 0;
    return append_entry(list, entry, AMA_ID_ACL_LEGACY);
}

int acl_lookup(List* list, uint32_t address, uint32_t* flags_out) {
    uint32_t target = host_order(address);
    DlcsGuard guard(&acl_lock, DLCS_TAG_ACL_LOOKUP);
    const AclEntry* candidate = nullptr;
    uint32_t candidate_span = 0;
    for (ListNode* node = list->head; node; node = node->next) {
        const auto* entry = static_cast<const AclEntry*>(node->data);
        if (!entry) continue;
        uint32_t first = host_order(entry->first);
        if (entry->last == 0) {
            // Returning here lets a single address override a range candidate found earlier; among
            // duplicate single entries the first in the list wins.
            if (first == target) {
                if (flags_out) *flags_out = entry->flags;
                return 1;
            }
            continue;
        }
        uint32_t last = host_order(entry->last);
        if (first <= target && target <= last) {
            uint32_t span = last - first;
            // The strict comparison keeps the earlier entry when spans are equal, so list order
            // matters.
            if (!candidate || span < candidate_span) {
                candidate = entry;
                candidate_span = span;
            }
        }
    }
    if (!candidate) return 0;
    // candidate points into a list node, so its flags are copied out while the guard still holds
    // the lock.
    if (flags_out) *flags_out = candidate->flags;
    return 1;
}

int acl_normalize_range(AclEntry* entry) {
    if (entry->last != 0 && host_order(entry->last) < host_order(entry->first)) {
        uint32_t swap = entry->first;
        entry->first = entry->last;
        entry->last = swap;
    }
    return 1;
}

// Reads the node without taking acl_lock, so the caller must hold it for as long as it uses the
// node.
int acl_format_range(ListNode* node, char* out, size_t size) {
    if (!node || !node->data) {
        if (size > 0) out[0] = '\0';
        return 0;
    }
    acl_append_addresses(static_cast<const AclEntry*>(node->data), " - ", out, size, 0);
    return 1;
}

// Takes no lock either; the caller keeps the node valid by holding acl_lock.
uint32_t acl_entry_flags(ListNode* node) {
    if (!node || !node->data) return 0;
    return static_cast<const AclEntry*>(node->data)->flags;
}

int acl_add_range(List* list, uint32_t first, uint32_t last, uint32_t flags) {
    return append_entry(list, AclEntry{flags, first, last}, AMA_ID_ACL_RANGE);
}

// Both texts are parsed before anything is appended. Unlike acl_add_wildcard, a refused text
// leaves no history line.
int acl_add_text(List* list, const char* first_text, const char* last_text, uint32_t flags) {
    AclEntry entry{flags, 0, 0};
    if (!acl_parse_address(first_text, &entry.first)) return 0;
    if (last_text && *last_text && !acl_parse_address(last_text, &entry.last)) return 0;
    return append_entry(list, entry, AMA_ID_ACL_TEXT);
}

int acl_lookup_text(List* list, const char* text, uint32_t* flags_out) {
    uint32_t address;
    // A text that does not parse leaves *flags_out unchanged, as does an address without an entry.
    if (!acl_parse_address(text, &address)) return 0;
    return acl_lookup(list, address, flags_out);
}

int acl_clear(List* list) {
    DlcsGuard guard(&acl_lock, DLCS_TAG_ACL_CHANGE);
    list_clear(list);
    return 1;
}

int acl_reload_file(List* list, const char* file_name) {
    // Cleared so that an old error is not reported: a name too long for the path buffer fails
    // without setting errno, and the 0 then selects "the name does not fit".
    errno = 0;
    if (acl_read_file(list, file_name)) {
        acl_file_unreadable.store(0);
        return 1;
    }
    // Saved before acl_file_missing, whose access call can overwrite errno.
    const int code = errno;
    if (acl_file_missing(file_name)) {
        // With no file there are no entries to lose, so cfg_write is free to create it.
        acl_file_unreadable.store(0);
        return 0;
    }
    acl_file_unreadable.store(1);
    char clean[STW_HISTORY_TEXT_SIZE / 2];
    stw_clean_text(clean, sizeof(clean), file_name);
    stw_history_printf(
        "Warning: %s cannot be read (%s): its entries are not in use and it is not rewritten.\n", clean,
        code ? std::strerror(code) : "the name does not fit");
    return -1;
}

int acl_add_entry(List* list, const AclEntry* entry, uint16_t id) {
    return append_entry(list, *entry, id);
}

int acl_file_missing(const char* file_name) {
    char path[ACL_PATH_SIZE];
    if (!resolve_path(file_name, path, sizeof(path))) return 0;
    // Just ENOENT counts as missing. Another failure, such as a directory without search
    // permission, answers 0, which makes acl_reload_file treat the file as present but unreadable.
    return access(path, F_OK) != 0 && errno == ENOENT ? 1 : 0;
}
