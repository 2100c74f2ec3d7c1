// What the configuration sheet's pages do with the user's input: checked whole, then applied to the live
// settings, the file dialog's path split, the entry editor's parsing and write-back, the sheet's reload.
#include "ui/cfg_apply.h"

#include <strings.h>

#include <cerrno>
#include <cstring>

#include "core/ama.h"
#include "core/util_path.h"
#include "server/host_api.h"
#include "server/ops/config.h"
#include "server/proto/module_state.h"
#include "server/proto/mutf7.h"

namespace {

// Prefix handed to the network library for transcript file names.
constexpr const char* CFG_TRANSCRIPT_PREFIX = "KI";
// The character set stored as no setting at all.
constexpr const char* CFG_DEFAULT_CHARSET = "ISO-8859-1";

// A decimal number as typed: blanks around it, an optional sign, then digits only. Returns false for
// anything else (no digits, letters after them). Saturates far beyond any setting's range.
bool read_decimal(const std::string& text, int64_t* value_out) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && (text[i] == ' ' || text[i] == '\t')) i++;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const size_t digits_start = i;
    int64_t value = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
        if (value < (int64_t{1} << 40)) value = value * 10 + (text[i] - '0');
        i++;
    }
    if (i == digits_start) return false;
    while (i < n && (text[i] == ' ' || text[i] == '\t')) i++;
    if (i != n) return false;
    *value_out = negative ? -value : value;
    return true;
}

std::string cut(const std::string& text, size_t most) {
    return text.size() > most ? text.substr(0, most) : text;
}

// An empty text unsets the setting; otherwise it gets a copy (at most CFG_FIELD_MAX characters).
void store_text(char** setting, const std::string& text, uint16_t id) {
    const std::string value = cut(text, CFG_FIELD_MAX);
    mod_config_set_text(setting, value.empty() ? nullptr : value.c_str(), id);
}

void say(std::string* message_out, const std::string& text) {
    if (message_out) *message_out = text;
}

}  // namespace

int cfg_general_apply(const CfgGeneralInput& in, std::string* message_out) {
    if (message_out) message_out->clear();
    // Every field is checked before anything is applied, so a refused page leaves every setting as it was.
    int64_t timeout = 0;
    if (!read_decimal(in.timeout, &timeout)) timeout = CONFIG_TIMEOUT_MIN;
    int64_t minutes = 0;
    if (!read_decimal(in.idle_minutes, &minutes) || minutes < CFG_IDLE_MIN_MINUTES) {
        say(message_out, "Idle Timeout cannot be set to less than 30 minutes");
        return 0;
    }
    if (minutes > INT32_MAX / 60) {
        say(message_out, "The idle time-out is too long.");
        return 0;
    }
    int64_t port = 0;
    if (!read_decimal(in.port, &port) || port < CONFIG_SERVER_PORT_MIN || port > CONFIG_PORT_MAX) {
        say(message_out, "The TCP port to listen on must be a number from 1 to 65535.");
        return 0;
    }
    const std::string logfile = cut(in.logfile, CFG_FIELD_MAX);
    if (!mod_config_logfile_ok(logfile.c_str())) {
        say(message_out,
            "The general log must be a file name without a directory: the host keeps its logs in a directory "
            "of "
            "its own.");
        return 0;
    }
    const std::string dir = cut(in.session_dir, CFG_FIELD_MAX);
    if (!dir.empty() && util_path_kind_exists(dir.c_str()) == 1) {
        say(message_out, "The session logging directory names a file: " + dir);
        return 0;
    }

    if (timeout < CONFIG_TIMEOUT_MIN) timeout = CONFIG_TIMEOUT_MIN;
    if (timeout > INT32_MAX) timeout = INT32_MAX;
    TIMEOUT = static_cast<int32_t>(timeout);
    tcp_set_global(mod_tcp_instance, TCP_GLOBAL_TIMEOUT, static_cast<int>(timeout));
    IDLE_TIMEOUT = static_cast<int32_t>(minutes * 60);
    mod_config_set_server_port(port);
    if (in.interface_changed) store_text(&INTERFACE, in.interface, AMA_ID_CFG_INTERFACE);

    const std::string charset = cut(in.charset, CFG_CHARSET_MAX);
    if (strcasecmp(charset.c_str(), CFG_DEFAULT_CHARSET) == 0) {
        CHARSET[0] = '\0';
    } else {
        std::memcpy(CHARSET, charset.c_str(), charset.size() + 1);
    }
    mutf7_set_default_charset(CHARSET);
    FOLDERMODE = in.folder_in_folder ? 1 : 0;
    NO_NUL_PASSWORDS = in.no_nul_passwords ? 1 : 0;
    store_text(&LOGFILE, logfile, AMA_ID_CFG_LOGFILE);

    if (!dir.empty() && in.session_logging && util_path_kind_exists(dir.c_str()) == 0 &&
        !util_make_dirs(dir.c_str())) {
        say(message_out, "The session logging directory " + dir + " cannot be made: " + std::strerror(errno));
    }
    SESSION_LOGMODE = in.session_logging ? 1 : 0;
    tcp_set_global_logging(mod_tcp_instance, dir.c_str(), CFG_TRANSCRIPT_PREFIX, in.session_logging ? 1 : 0);
    return 1;
}

int cfg_ssl_apply(const CfgSslInput& in, std::string* message_out) {
    if (message_out) message_out->clear();
    int64_t port = 0;
    if (!read_decimal(in.port, &port) || port < CONFIG_SSL_PORT_MIN || port > CONFIG_PORT_MAX) {
        say(message_out, "The direct-connect SSL port must be a number from 0 to 65535.");
        return 0;
    }
    SSL_MODE =
        static_cast<int8_t>((in.starttls ? CONFIG_SSL_STARTTLS : 0) | (in.direct ? CONFIG_SSL_DIRECT : 0));
    LOGIN_DISABLED = in.login_disabled ? 1 : 0;
    store_text(&SSL_CERTFILE, in.certfile, AMA_ID_CFG_CERTFILE);
    mod_config_set_ssl_port(port);
    store_text(&SSL_INTERFACE, in.interface, AMA_ID_CFG_INTERFACE);
    mod_config_check_certificate();
    return 1;
}

int32_t cfg_ssl_port_shown() {
    const int32_t port = SSL_PORT.load();
    return port == 0 ? CFG_SSL_PORT_SHOWN_FOR_0 : port;
}

BrowseSplit ui_browse_split(const char* path) {
    BrowseSplit split{"", "", false};
    if (!path || !*path) return split;
    const char* last = nullptr;
    for (const char* p = path; *p; p++) {
        if (*p == ':' || *p == '\\' || *p == '/') last = p;
    }
    const char* name = last ? last + 1 : path;
    for (const char* p = name; *p; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if ((c >= 1 && c <= 31) || c == '<' || c == '>') continue;
        split.file.push_back(*p);
    }
    if (last) {
        split.has_directory = true;
        // A separator right after a colon is a drive root and stays; a lone colon ends the directory.
        const bool root = (*last == '\\' || *last == '/') && last > path && last[-1] == ':';
        split.directory.assign(path, static_cast<size_t>(last - path) + (root || *last == ':' ? 1 : 0));
    }
    return split;
}

int ui_browse_fits(const char* chosen, size_t size) {
    return chosen && size > 0 && std::strlen(chosen) < size ? 1 : 0;
}

int acl_editor_parse(const char* first_text, const char* last_text, uint32_t option_bits, bool refuse,
                     AclEntry* entry_out) {
    AclEntry entry{};
    if (!acl_parse_address(first_text, &entry.first)) return 0;
    if (last_text && *last_text && !acl_parse_address(last_text, &entry.last)) return 0;
    // A range typed the wrong way round would match no address: it is stored in order.
    acl_normalize_range(&entry);
    entry.flags = (option_bits & ~ACL_FLAG_REFUSE) | (refuse ? ACL_FLAG_REFUSE : 0);
    *entry_out = entry;
    return 1;
}

namespace {

bool listed(List* list, ListNode* node) ZZ_REQUIRES(acl_lock) {
    for (ListNode* n = list->head; n; n = n->next) {
        if (n == node) return true;
    }
    return false;
}

}  // namespace

int acl_editor_store(List* list, ListNode* node, const AclEntry* entry) {
    AclEntry copy = *entry;
    acl_normalize_range(&copy);
    DlcsGuard guard(&acl_lock, DLCS_TAG_ACL_PAGE);
    if (!node || !listed(list, node) || !node->data) return 0;
    *static_cast<AclEntry*>(node->data) = copy;
    return 1;
}

int acl_editor_copy(List* list, ListNode* node, AclEntry* entry_out) {
    DlcsGuard guard(&acl_lock, DLCS_TAG_ACL_PAGE);
    if (!node || !listed(list, node) || !node->data) return 0;
    *entry_out = *static_cast<const AclEntry*>(node->data);
    return 1;
}

int cfg_reload_acl_for_sheet() {
    if (!g_host || !g_host->host_get_setting || g_host->host_get_setting(HOST_SETTING_ACL_DEFERRED) == 0)
        return 1;
    return acl_reload_file(&acl_list, CONFIG_ACL_FILE);
}
