// The configuration writer: the settings back into the host's configuration file, through the host.
#include "server/ops/cfg_write.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/util_path.h"
#include "resources/strings.h"
#include "server/ops/acl.h"
#include "server/ops/config.h"
#include "server/ops/glue.h"
#include "server/ops/stw.h"
#include "server/proto/module_state.h"

namespace {

// String ids of the line formats.
constexpr int CFG_ID_SCRATCH = 201;
constexpr int CFG_ID_LOGFILE = 203;
constexpr int CFG_ID_TIMEOUT = 206;
constexpr int CFG_ID_SERVER_PORT = 213;
constexpr int CFG_ID_CHARSET = 214;
constexpr int CFG_ID_INTERFACE = 215;
constexpr int CFG_ID_SESSION_LOGGING = 216;
constexpr int CFG_ID_SESSION_LOGMODE = 217;
constexpr int CFG_ID_IDLE_TIMEOUT = 220;
constexpr int CFG_ID_FOLDERMODE = 221;
constexpr int CFG_ID_ALIAS_FILE = 222;
constexpr int CFG_ID_SSL_MODE = 223;
constexpr int CFG_ID_SSL_CERTFILE = 224;
constexpr int CFG_ID_LOGIN_DISABLED = 225;
constexpr int CFG_ID_NO_NUL_PASSWORDS = 226;
constexpr int CFG_ID_ALT_INTERFACE = 227;
constexpr int CFG_ID_SSL_INTERFACE = 228;
constexpr int CFG_ID_ALT_PORT = 229;
constexpr int CFG_ID_SSL_PORT = 230;
constexpr int CFG_ID_LOGIN_FAILURE_DELAY = 231;
constexpr int CFG_ID_UNAUTH_PER_ADDRESS = 240;
// The port that suppresses the Server_Port line.
constexpr int32_t CFG_NO_SERVER_PORT_LINE = 25;

// The kind of the one conversion that `format` holds: 's', 'd' or 'u', or 0 when it holds none, more than
// one, or one with flags, width or length. "%%" is no conversion.
char conversion_of(const char* format) {
    char kind = 0;
    for (const char* p = format; *p; p++) {
        if (*p != '%') continue;
        if (p[1] == '%') {
            p++;
            continue;
        }
        if (kind || (p[1] != 's' && p[1] != 'd' && p[1] != 'u')) return 0;
        kind = *++p;
    }
    return kind;
}

// The format of `string_id` when it takes exactly one conversion of a kind in `kinds`, else null.
const char* line_format(int string_id, const char* kinds) {
    const char* text = res_string(string_id);
    if (!text || std::strlen(text) > CFG_FORMAT_MAX) return nullptr;
    char kind = conversion_of(text);
    return kind && std::strchr(kinds, kind) ? text : nullptr;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
int print_checked(FILE* file, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int rc = std::vfprintf(file, format, args);
    va_end(args);
    return rc < 0 ? 0 : 1;
}
#pragma GCC diagnostic pop

}  // namespace

int cfg_write_line(FILE* file, int string_id, const char* text) {
    const char* format = line_format(string_id, "s");
    if (!format) return 1;
    return print_checked(file, format, text ? text : "");
}

int cfg_write_line(FILE* file, int string_id, long long number) {
    const char* format = line_format(string_id, "du");
    if (!format) return 1;
    if (conversion_of(format) == 'u') return print_checked(file, format, static_cast<unsigned>(number));
    return print_checked(file, format, static_cast<int>(number));
}

int cfg_write() {
    char fname[CFG_PATH_SIZE];
    util_path_in_base_dir(fname, sizeof(fname), CFG_TEMP_FILE);
    if (!fname[0]) return 0;
    FILE* file = mod_fopen(fname, "w");
    if (!file) return 0;

    bool ok = true;
    auto text_line = [&](int id, const char* value) { ok = cfg_write_line(file, id, value) && ok; };
    auto number_line = [&](int id, long long value) { ok = cfg_write_line(file, id, value) && ok; };
    // A text setting's line, when it is set (and, with `nonempty`, not empty); read under the settings lock.
    auto setting_line = [&](int id, char* const* setting, bool nonempty) {
        std::string value;
        if (mod_config_text(setting, &value) && (!nonempty || !value.empty())) text_line(id, value.c_str());
    };

    setting_line(CFG_ID_SCRATCH, &SCRATCH, false);
    setting_line(CFG_ID_LOGFILE, &LOGFILE, true);
    number_line(CFG_ID_TIMEOUT, TIMEOUT);
    if (SERVER_PORT != CFG_NO_SERVER_PORT_LINE) number_line(CFG_ID_SERVER_PORT, SERVER_PORT);
    if (ALT_PORT != 0) number_line(CFG_ID_ALT_PORT, ALT_PORT);
    if (SSL_PORT != 0) number_line(CFG_ID_SSL_PORT, SSL_PORT);
    if (CHARSET[0]) text_line(CFG_ID_CHARSET, CHARSET);
    setting_line(CFG_ID_INTERFACE, &INTERFACE, false);
    setting_line(CFG_ID_ALT_INTERFACE, &ALT_INTERFACE, false);
    setting_line(CFG_ID_SSL_INTERFACE, &SSL_INTERFACE, false);
    char logdir[CFG_LOGDIR_SIZE];
    logdir[0] = '\0';
    int logmode = tcp_get_global_logging(mod_tcp_instance, logdir, sizeof(logdir));
    if (logdir[0]) {
        text_line(CFG_ID_SESSION_LOGGING, logdir);
        number_line(CFG_ID_SESSION_LOGMODE, logmode);
    }
    number_line(CFG_ID_IDLE_TIMEOUT, IDLE_TIMEOUT);
    if (FOLDERMODE != 0) number_line(CFG_ID_FOLDERMODE, FOLDERMODE);
    setting_line(CFG_ID_ALIAS_FILE, &IMAPALIAS_FILE, false);
    number_line(CFG_ID_SSL_MODE, SSL_MODE);
    setting_line(CFG_ID_SSL_CERTFILE, &SSL_CERTFILE, false);
    number_line(CFG_ID_LOGIN_DISABLED, LOGIN_DISABLED);
    number_line(CFG_ID_NO_NUL_PASSWORDS, NO_NUL_PASSWORDS);
    if (LOGIN_FAILURE_DELAY != CONFIG_DEFAULT_LOGIN_FAILURE_DELAY)
        number_line(CFG_ID_LOGIN_FAILURE_DELAY, LOGIN_FAILURE_DELAY);
    if (UNAUTH_PER_ADDRESS != CONFIG_DEFAULT_UNAUTH_PER_ADDRESS)
        number_line(CFG_ID_UNAUTH_PER_ADDRESS, UNAUTH_PER_ADDRESS);

    ok = std::fflush(file) == 0 && ok;
    ok = fsync(fileno(file)) == 0 && ok;
    ok = !std::ferror(file) && ok;
    mod_fclose(file);
    if (!ok) {
        std::remove(fname);
        return 0;
    }
    if (g_host && g_host->host_merge_config) g_host->host_merge_config("[ZazivovU]", fname);
    std::remove(fname);
    // A file that exists but could not be read is not replaced by a list that lacks its entries.
    if (acl_file_unreadable.load()) {
        stw_history_printf("Warning: %s was not rewritten: it could not be read.\n", CONFIG_ACL_FILE);
        return 0;
    }
    return acl_write_file(&acl_list, CONFIG_ACL_FILE, CONFIG_SECTION);
}
