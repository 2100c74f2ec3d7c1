// The module's settings and their loader.
#include "server/ops/config.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/ama.h"
#include "core/decimal.h"
#include "core/util_path.h"
#include "server/ops/acl.h"
#include "server/ops/glue.h"
#include "server/ops/stw.h"
#include "server/proto/module_state.h"
#include "server/proto/mutf7.h"
#include "server/proto/session.h"
#include "ui/ui_types.h"

char* MYNAME = nullptr;
char* SCRATCH = nullptr;
char* LOGFILE = nullptr;
std::atomic<int8_t> SESSION_LOGMODE{0};
char CHARSET[CONFIG_CHARSET_SIZE] = "";
std::atomic<int32_t> TIMEOUT{CONFIG_DEFAULT_TIMEOUT};
std::atomic<int32_t> IDLE_TIMEOUT{CONFIG_DEFAULT_IDLE_TIMEOUT};
std::atomic<int32_t> SERVER_PORT{CONFIG_DEFAULT_SERVER_PORT};
std::atomic<int32_t> ALT_PORT{0};
std::atomic<int32_t> SSL_PORT{CONFIG_DEFAULT_SSL_PORT};
char* INTERFACE = nullptr;
char* ALT_INTERFACE = nullptr;
char* SSL_INTERFACE = nullptr;
std::atomic<int8_t> FOLDERMODE{0};
char* IMAPALIAS_FILE = nullptr;
std::atomic<int8_t> SSL_MODE{0};
char* SSL_CERTFILE = nullptr;
std::atomic<int8_t> LOGIN_DISABLED{0};
std::atomic<int32_t> NO_NUL_PASSWORDS{1};
std::atomic<int32_t> LOGIN_FAILURE_DELAY{CONFIG_DEFAULT_LOGIN_FAILURE_DELAY};
std::atomic<int32_t> UNAUTH_PER_ADDRESS{CONFIG_DEFAULT_UNAUTH_PER_ADDRESS};
std::atomic<int8_t> CONFIG_CERTFILE_UNUSABLE{0};
DlcsSection cfg_lock;

namespace {

// Gives the settings lock its time-out and log name while the module loads, before any thread can take it.
struct CfgLockSetup {
    CfgLockSetup() { dlcs_init(&cfg_lock, DLCS_TIMEOUT_CFG_MS, DLCS_LOG_CFG, 0); }
} g_cfg_lock_setup;

// Size of the buffer of the configuration file's path.
constexpr size_t CONFIG_PATH_SIZE = 4096;
// Host setting that is non-zero when the property sheet, not the loader, reads the connection-control file.
// Prefix handed to the network library for transcript file names.
constexpr const char* CONFIG_TRANSCRIPT_PREFIX = "KI";

// The largest value read_number gives: beyond it a number saturates.
constexpr uint64_t CONFIG_NUMBER_MAX = uint64_t{1} << 40;
// What a numeric setting holds without wrapping: a byte read signed or unsigned, 32 bits the same.
constexpr int64_t CONFIG_BYTE_MIN = -128;
constexpr int64_t CONFIG_BYTE_MAX = 255;
constexpr int64_t CONFIG_INT32_MIN = -(int64_t{1} << 31);
constexpr int64_t CONFIG_INT32_MAX = (int64_t{1} << 32) - 1;

// A decimal number: leading white space, an optional sign, digits up to the first other character; no
// digits read as 0. Saturates instead of overflowing.
int64_t read_number(const char* text) {
    while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') text++;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    uint64_t value = 0;
    dec_read(text, CONFIG_NUMBER_MAX, DEC_SATURATE, &value);
    return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

int32_t as_integer(const char* text) {
    return static_cast<int32_t>(static_cast<uint32_t>(read_number(text)));
}
int8_t as_byte(const char* text) {
    return static_cast<int8_t>(static_cast<uint8_t>(read_number(text) & 0xFF));
}

void set_text(char** setting, const char* value, uint16_t id) {
    (void)mod_config_set_text(setting, value, id);
}

void free_text(char** setting) {
    (void)mod_config_set_text(setting, nullptr, 0);
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string trim(const std::string& text) {
    size_t start = 0;
    size_t end = text.size();
    while (start < end && is_space(text[start])) start++;
    while (end > start && is_space(text[end - 1])) end--;
    return text.substr(start, end - start);
}

// Splits a body line "keyword : value # comment" at its first colon, whole (no length limit). A value in
// double quotes loses them. Returns false for a line without a colon.
bool split_line(const std::string& line, std::string* keyword, std::string* value) {
    std::string text = line.substr(0, line.find('#'));
    size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    *keyword = trim(text.substr(0, colon));
    *value = trim(text.substr(colon + 1));
    if (!value->empty() && (*value)[0] == '"') {
        value->erase(0, 1);
        if (!value->empty() && value->back() == '"') value->pop_back();
    }
    return true;
}

// Reads one whole line (line end removed) into `line`. Returns false at the end of the file.
bool read_line(FILE* file, std::string* line) {
    line->clear();
    int c;
    while ((c = std::fgetc(file)) != EOF) {
        if (c == '\n') break;
        line->push_back(static_cast<char>(c));
    }
    if (c == EOF && line->empty()) return false;
    while (!line->empty() && (line->back() == '\r' || line->back() == '\n')) line->pop_back();
    return true;
}

// Rewinds and finds the first header "[name]" (the header's last character is dropped as its bracket; names
// compare ignoring case). Blanks around the name and after the bracket do not count: "[ ZazivovU ] " is the
// same section. Returns true with the file at the line after it.
bool find_section(FILE* file, const char* name) {
    std::rewind(file);
    std::string line;
    while (read_line(file, &line)) {
        if (line.empty() || line[0] != '[') continue;
        while (line.size() > 1 && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
        std::string header = trim(line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string());
        if (strcasecmp(header.c_str(), name) == 0) return true;
    }
    return false;
}

// Whether a value holds a number as read_number reads it: an optional sign right before the first digit.
bool has_number(const char* text) {
    while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') text++;
    if (*text == '+' || *text == '-') text++;
    return *text >= '0' && *text <= '9';
}

// A LOGFILE value names a file in the host's log directory: a bare name, not a path.
bool bare_file_name(const char* text) {
    if (!*text || std::strcmp(text, ".") == 0 || std::strcmp(text, "..") == 0) return false;
    return std::strpbrk(text, "/\\") == nullptr;
}

// Calls `apply` for each keyword/value line of the current section's body.
template <typename Apply>
void read_body(FILE* file, Apply apply) {
    std::string line;
    while (read_line(file, &line)) {
        if (!line.empty() && line[0] == '[') break;
        std::string keyword;
        std::string value;
        if (split_line(line, &keyword, &value)) apply(keyword, value);
    }
}

void show_box(const char* text) {
    ui_message_box(nullptr, text, CONFIG_BOX_CAPTION, UI_MB_OK);
}

}  // namespace

int mod_config_text(char* const* setting, std::string* out) {
    DlcsGuard guard(&cfg_lock, DLCS_TAG_CFG_READ);
    if (!*setting) {
        out->clear();
        return 0;
    }
    out->assign(*setting);
    return 1;
}

int mod_config_set_text(char** setting, const char* value, uint16_t id) {
    char* copy = nullptr;
    if (value) {
        copy = ama_strdup(value, id);
        if (!copy) return 0;
    }
    char* old = nullptr;
    auto swap = [&] {
        DlcsGuard guard(&cfg_lock, DLCS_TAG_CFG_REPLACE);
        old = *setting;
        *setting = copy;
    };
    if (setting == &LOGFILE) {
        // The general log writer reads LOGFILE under the status lock, which comes before cfg_lock.
        DlcsGuard status(&conn_list_lock, DLCS_TAG_HISTORY_LINE);
        swap();
    } else {
        swap();
    }
    ama_free(old);
    return 1;
}

int mod_config_logfile_ok(const char* text) {
    return !*text || bare_file_name(text) ? 1 : 0;
}

int mod_config_set_server_port(int64_t port) {
    if (port < CONFIG_SERVER_PORT_MIN || port > CONFIG_PORT_MAX) return 0;
    SERVER_PORT.store(static_cast<int32_t>(port));
    return 1;
}

int mod_config_set_ssl_port(int64_t port) {
    if (port < CONFIG_SSL_PORT_MIN || port > CONFIG_PORT_MAX) return 0;
    SSL_PORT.store(static_cast<int32_t>(port));
    return 1;
}

// When TLS is asked for, checks that the certificate file can be used, so that the operator hears of it at
// start (or when the sheet changes it), not from a client's failed handshake; an unusable one is treated as
// none.
void mod_config_check_certificate() {
    std::string certfile;
    mod_config_text(&SSL_CERTFILE, &certfile);
    if ((SSL_MODE & (CONFIG_SSL_STARTTLS | CONFIG_SSL_DIRECT)) == 0 || certfile.empty() ||
        tcp_check_certfile(certfile.c_str()) == 1) {
        CONFIG_CERTFILE_UNUSABLE = 0;
        return;
    }
    CONFIG_CERTFILE_UNUSABLE = 1;
    char clean[STW_HISTORY_TEXT_SIZE / 2];
    stw_clean_text(clean, sizeof(clean), certfile.c_str());
    stw_history_printf(
        "Warning: SSL_CERTFILE '%s' holds no usable certificate and key (or cannot be read): STARTTLS is not "
        "offered.\n",
        clean);
}

int mod_config_apply(const char* keyword, const char* value, const char** refused_out) {
    auto is = [keyword](const char* key) { return strcasecmp(keyword, key) == 0; };
    // The numeric settings and whether each is a byte (else 32 bits).
    static const struct {
        const char* key;
        bool byte;
    } NUMERIC[] = {{"SESSION_LOGMODE", true},
                   {"TIMEOUT", false},
                   {"IDLE_TIMEOUT", false},
                   {"SERVER_PORT", false},
                   {"ALT_PORT", false},
                   {"SSL_PORT", false},
                   {"FOLDERMODE", true},
                   {"SSL_MODE", true},
                   {"LOGIN_DISABLED", true},
                   {"NO_NUL_PASSWORDS", true},
                   {"LOGIN_FAILURE_DELAY", false},
                   {"UNAUTH_PER_ADDRESS", false}};
    // A value that holds no number would read as 0 (every address closed to plain text, port 0, ...), and
    // one that does not fit its setting would wrap (a TIMEOUT of 4294967301 to 5, a NO_NUL_PASSWORDS of
    // 256 to 0): the setting keeps what it had instead.
    const int64_t number = read_number(value);
    for (const auto& numeric : NUMERIC) {
        if (!is(numeric.key)) continue;
        if (!has_number(value)) {
            if (refused_out) *refused_out = "it is no number";
            return -1;
        }
        if (numeric.byte && (number < CONFIG_BYTE_MIN || number > CONFIG_BYTE_MAX)) {
            if (refused_out) *refused_out = "it is out of range (-128 to 255)";
            return -1;
        }
        if (!numeric.byte && (number < CONFIG_INT32_MIN || number > CONFIG_INT32_MAX)) {
            if (refused_out) *refused_out = "it is out of range (-2147483648 to 4294967295)";
            return -1;
        }
    }
    // A port outside the range would end the service thread when the listener next opens its ports.
    if (is("SERVER_PORT") && (number < CONFIG_SERVER_PORT_MIN || number > CONFIG_PORT_MAX)) {
        if (refused_out) *refused_out = "it is no port (1-65535)";
        return -1;
    }
    if (is("SSL_PORT") && (number < CONFIG_SSL_PORT_MIN || number > CONFIG_PORT_MAX)) {
        if (refused_out) *refused_out = "it is no port (0-65535)";
        return -1;
    }
    if (is("LOGFILE") && !mod_config_logfile_ok(value)) {
        if (refused_out)
            *refused_out = "it is no bare file name (the host keeps its logs in a directory of its own)";
        return -1;
    }
    if (is("SCRATCH")) {
        set_text(&SCRATCH, value, AMA_ID_CFG_SCRATCH);
    } else if (is("LOGFILE")) {
        set_text(&LOGFILE, value, AMA_ID_CFG_LOGFILE);
    } else if (is("SESSION_LOGGING")) {
        tcp_set_global_logging(mod_tcp_instance, value, CONFIG_TRANSCRIPT_PREFIX, -1);
    } else if (is("SESSION_LOGMODE")) {
        SESSION_LOGMODE = as_byte(value);
        tcp_set_global_logging(mod_tcp_instance, nullptr, CONFIG_TRANSCRIPT_PREFIX, SESSION_LOGMODE);
    } else if (is("CHARSET")) {
        size_t length = std::strlen(value);
        if (length > CONFIG_CHARSET_SIZE - 3) length = CONFIG_CHARSET_SIZE - 3;
        std::memcpy(CHARSET, value, length);
        CHARSET[length] = '\0';
        mutf7_set_default_charset(CHARSET);
    } else if (is("TIMEOUT")) {
        TIMEOUT = as_integer(value);
        tcp_set_global(mod_tcp_instance, TCP_GLOBAL_TIMEOUT, static_cast<int>(TIMEOUT));
    } else if (is("IDLE_TIMEOUT")) {
        IDLE_TIMEOUT = as_integer(value);
    } else if (is("SERVER_PORT")) {
        mod_config_set_server_port(number);
    } else if (is("ALT_PORT")) {
        ALT_PORT = as_integer(value);
    } else if (is("SSL_PORT")) {
        mod_config_set_ssl_port(number);
    } else if (is("INTERFACE")) {
        set_text(&INTERFACE, value, AMA_ID_CFG_INTERFACE);
    } else if (is("ALT_INTERFACE")) {
        set_text(&ALT_INTERFACE, value, AMA_ID_CFG_INTERFACE);
    } else if (is("SSL_INTERFACE")) {
        set_text(&SSL_INTERFACE, value, AMA_ID_CFG_INTERFACE);
    } else if (is("FOLDERMODE")) {
        FOLDERMODE = as_byte(value);
    } else if (is("IMAPALIAS_FILE")) {
        set_text(&IMAPALIAS_FILE, value, AMA_ID_CFG_ALIAS_FILE);
    } else if (is("SSL_MODE")) {
        SSL_MODE = as_byte(value);
    } else if (is("SSL_CERTFILE")) {
        set_text(&SSL_CERTFILE, value, AMA_ID_CFG_CERTFILE);
    } else if (is("LOGIN_DISABLED")) {
        LOGIN_DISABLED = as_byte(value);
    } else if (is("NO_NUL_PASSWORDS")) {
        NO_NUL_PASSWORDS = as_byte(value);
    } else if (is("LOGIN_FAILURE_DELAY")) {
        const int32_t ms = as_integer(value);
        LOGIN_FAILURE_DELAY = ms < 0                                ? 0
                              : ms > CONFIG_LOGIN_FAILURE_DELAY_MAX ? CONFIG_LOGIN_FAILURE_DELAY_MAX
                                                                    : ms;
    } else if (is("UNAUTH_PER_ADDRESS")) {
        const int32_t count = as_integer(value);
        if (count < 0) {
            if (refused_out) *refused_out = "it is below 0";
            return -1;
        }
        UNAUTH_PER_ADDRESS = count;
    } else if (is("REFUSE")) {
        acl_add_wildcard(&acl_list, value, ACL_FLAG_REFUSE);
    } else if (is("ALLOW")) {
        acl_add_wildcard(&acl_list, value, 0);
    } else {
        return 0;
    }
    return 1;
}

void mod_config_reset() {
    free_text(&MYNAME);
    free_text(&SCRATCH);
    free_text(&LOGFILE);
    free_text(&INTERFACE);
    free_text(&ALT_INTERFACE);
    free_text(&SSL_INTERFACE);
    free_text(&IMAPALIAS_FILE);
    free_text(&SSL_CERTFILE);
    SESSION_LOGMODE = 0;
    CHARSET[0] = '\0';
    TIMEOUT = CONFIG_DEFAULT_TIMEOUT;
    IDLE_TIMEOUT = CONFIG_DEFAULT_IDLE_TIMEOUT;
    SERVER_PORT = CONFIG_DEFAULT_SERVER_PORT;
    ALT_PORT = 0;
    SSL_PORT = CONFIG_DEFAULT_SSL_PORT;
    FOLDERMODE = 0;
    SSL_MODE = 0;
    LOGIN_DISABLED = 0;
    NO_NUL_PASSWORDS = 1;
    LOGIN_FAILURE_DELAY = CONFIG_DEFAULT_LOGIN_FAILURE_DELAY;
    UNAUTH_PER_ADDRESS = CONFIG_DEFAULT_UNAUTH_PER_ADDRESS;
    CONFIG_CERTFILE_UNUSABLE = 0;
    acl_file_unreadable.store(0);
    mutf7_set_default_charset(nullptr);
}

int mod_load_config() {
    acl_init(&acl_list);

    char path[CONFIG_PATH_SIZE];
    util_path_in_base_dir(path, sizeof(path), CONFIG_INI_FILE);
    FILE* file = path[0] ? mod_fopen(path, "r") : nullptr;
    if (!file) {
        show_box(std::strerror(path[0] ? errno : ENAMETOOLONG));
        return 0;
    }
    if (!find_section(file, "GENERAL")) {
        mod_fclose(file);
        show_box("Fatal error: no GENERAL section in KESTROX.INI.");
        return 0;
    }
    read_body(file, [](const std::string& keyword, const std::string& value) {
        if (strcasecmp(keyword.c_str(), "MYNAME") == 0) set_text(&MYNAME, value.c_str(), AMA_ID_CFG_MYNAME);
    });
    // The warnings wait for the end of the section, so that they reach a LOGFILE set anywhere in it.
    std::vector<std::string> warnings;
    if (find_section(file, CONFIG_SECTION)) {
        read_body(file, [&warnings](const std::string& keyword, const std::string& value) {
            const char* refused = nullptr;
            int r = mod_config_apply(keyword.c_str(), value.c_str(), &refused);
            if (r == 1) return;
            char clean_key[STW_HISTORY_TEXT_SIZE / 4];
            char clean_value[STW_HISTORY_TEXT_SIZE / 4];
            char line[STW_HISTORY_TEXT_SIZE];
            stw_clean_text(clean_key, sizeof(clean_key), keyword.c_str());
            stw_clean_text(clean_value, sizeof(clean_value), value.c_str());
            if (r == 0)
                std::snprintf(line, sizeof(line), "Warning: unknown keyword '%s' in KESTROX.INI.\n",
                              clean_key);
            else
                std::snprintf(line, sizeof(line), "Warning: %s '%s' in KESTROX.INI is ignored: %s.\n",
                              clean_key, clean_value, refused);
            warnings.push_back(line);
        });
    }
    mod_fclose(file);
    for (const std::string& line : warnings) stw_history_printf("%s", line.c_str());
    mod_config_check_certificate();

    if (g_host && g_host->host_get_setting && g_host->host_get_setting(HOST_SETTING_ACL_DEFERRED) == 0) {
        DlcsGuard guard(&acl_lock, DLCS_TAG_ACL_CHANGE);  // re-entered by the reads and writes below
        if (acl_reload_file(&acl_list, CONFIG_ACL_FILE) == 0 && acl_list.count > 0)
            acl_write_file(&acl_list, CONFIG_ACL_FILE, CONFIG_SECTION);
    }
    return 1;
}
