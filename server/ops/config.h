// The module's settings: module-wide variables named by their configuration keys, read once by
// mod_load_config from "KESTROX.INI" (key MYNAME of [GENERAL] and every key of [ZazivovU]) and written back
// by cfg_write. The property sheet changes them on the host's user-interface thread while server threads
// read them: number settings are atomics; text settings are ama_strdup copies (null: unset) that are
// replaced only through mod_config_set_text and read from other threads only through mod_config_text.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/dlcs.h"

// Size of the CHARSET setting (at most CONFIG_CHARSET_SIZE - 3 = 29 characters are kept).
constexpr size_t CONFIG_CHARSET_SIZE = 32;
// Configuration lines are read whole: keywords and values have no length limit (long paths are not cut).
// The host's configuration file, the module's section in it and the connection-control file.
constexpr const char* CONFIG_INI_FILE = "KESTROX.INI";
constexpr const char* CONFIG_SECTION = "ZazivovU";
constexpr const char* CONFIG_ACL_FILE = "ZAZIVOVU.ACL";
// Caption of the loader's message boxes.
constexpr const char* CONFIG_BOX_CAPTION = "ZazivovU IMAP Server";

// Defaults.
constexpr int32_t CONFIG_DEFAULT_TIMEOUT = 30;
constexpr int32_t CONFIG_DEFAULT_IDLE_TIMEOUT = 1800;
constexpr int32_t CONFIG_DEFAULT_SERVER_PORT = 143;
constexpr int32_t CONFIG_DEFAULT_SSL_PORT = 993;
// A failed login is answered this many milliseconds after the command began (see login.h); the most allowed.
constexpr int32_t CONFIG_DEFAULT_LOGIN_FAILURE_DELAY = 2000;
constexpr int32_t CONFIG_LOGIN_FAILURE_DELAY_MAX = 60000;
// Connections from one address that may wait at once without having logged in (0: no bound).
constexpr int32_t CONFIG_DEFAULT_UNAUTH_PER_ADDRESS = 10;

// SSL_MODE bits: STARTTLS offered (when SSL_CERTFILE is set); the direct-SSL listener runs.
constexpr int8_t CONFIG_SSL_STARTTLS = 1;
constexpr int8_t CONFIG_SSL_DIRECT = 8;

extern char* MYNAME;                         // [GENERAL] host name for the greeting (id 7307); null: unset
extern char* SCRATCH;                        // kept and written back only (id 7308)
extern char* LOGFILE;                        // general log file name (id 7309); null or empty: none
extern std::atomic<int8_t> SESSION_LOGMODE;  // transcript mode, also handed to the network library
extern char CHARSET[CONFIG_CHARSET_SIZE];   // default folder-name character set (UI thread); empty: the first
extern std::atomic<int32_t> TIMEOUT;        // network time-out in seconds (30)
extern std::atomic<int32_t> IDLE_TIMEOUT;   // seconds to wait for a command line (1800)
extern std::atomic<int32_t> SERVER_PORT;    // main port (143)
extern std::atomic<int32_t> ALT_PORT;       // alternate port; 0: none
extern std::atomic<int32_t> SSL_PORT;       // direct-SSL port (993), used when SSL_MODE has CONFIG_SSL_DIRECT
extern char* INTERFACE;                     // local address of the main port (id 7310); null: every interface
extern char* ALT_INTERFACE;                 // the same for the alternate port (id 7310)
extern char* SSL_INTERFACE;                 // the same for the direct-SSL port (id 7310)
extern std::atomic<int8_t> FOLDERMODE;      // kept, written back, edited on the General page
extern char* IMAPALIAS_FILE;                // first login-alias file (id 7311); null: none
extern std::atomic<int8_t> SSL_MODE;        // CONFIG_SSL_STARTTLS | CONFIG_SSL_DIRECT
extern char* SSL_CERTFILE;                  // certificate file for STARTTLS and direct SSL (id 7312)
extern std::atomic<int8_t> LOGIN_DISABLED;  // non-zero: refuse plaintext login before STARTTLS (see login.h)
extern std::atomic<int32_t> NO_NUL_PASSWORDS;  // non-zero: refuse empty passwords (1)
extern std::atomic<int32_t>
    UNAUTH_PER_ADDRESS;  // connections of one address not logged in at once (10; 0: any)
extern std::atomic<int32_t> LOGIN_FAILURE_DELAY;  // milliseconds before a failed login is answered (2000)
// Set when SSL_MODE asks for TLS and SSL_CERTFILE names no usable certificate and key (a warning in the
// history says so): STARTTLS is then not offered, as with no certificate. See mod_config_check_certificate.
extern std::atomic<int8_t> CONFIG_CERTFILE_UNUSABLE;

// Lowest and highest value that SERVER_PORT and SSL_PORT take (SSL_PORT 0: no direct-SSL port); another value
// is refused and the setting keeps what it had. Below CONFIG_TIMEOUT_MIN the sheet stores CONFIG_TIMEOUT_MIN.
constexpr int64_t CONFIG_SERVER_PORT_MIN = 1;
constexpr int64_t CONFIG_SSL_PORT_MIN = 0;
constexpr int64_t CONFIG_PORT_MAX = 65535;
constexpr int32_t CONFIG_TIMEOUT_MIN = 5;

// Guards the text settings: a replacement frees the old copy under it, so a reader copies under it. The
// status lock is taken before it, never after (LOGFILE is replaced under both). Re-entrant.
extern DlcsSection cfg_lock;
constexpr uint32_t DLCS_TAG_CFG_READ = 0x1050;
constexpr uint32_t DLCS_TAG_CFG_REPLACE = 0x1051;
constexpr uint32_t DLCS_TIMEOUT_CFG_MS = 180000;
constexpr const char* DLCS_LOG_CFG = "deadlock.cfg.log";

// Copies the text setting `*setting` (one of the char* settings above) into *out under cfg_lock. Returns 1
// when the setting is set (out may be empty), 0 when it is unset (out emptied). Any thread.
int mod_config_text(char* const* setting, std::string* out);

// Replaces the text setting with an ama_strdup copy of `value` (allocator `id`); a null value unsets it.
// The old copy is freed under cfg_lock (and, for LOGFILE, also under the status lock, which the general log
// writer holds while it reads LOGFILE). Returns 1, or 0 when out of memory (the setting unchanged).
int mod_config_set_text(char** setting, const char* value, uint16_t id);

// Stores `port` into SERVER_PORT (1-65535) or SSL_PORT (0-65535). Returns 1 when stored, 0 when it is out of
// range and the setting keeps its value.
int mod_config_set_server_port(int64_t port);
int mod_config_set_ssl_port(int64_t port);

// 1 when `text` can be LOGFILE: a bare file name (no '/' or '\\', not "." or ".."), kept in the host's log
// directory; 0 otherwise. Empty counts as a name here (it unsets the setting).
int mod_config_logfile_ok(const char* text);

// Checks the certificate file when SSL_MODE asks for TLS and sets CONFIG_CERTFILE_UNUSABLE (a warning in the
// history when it cannot be used). The loader and the SSL page call it after SSL_MODE or SSL_CERTFILE change.
void mod_config_check_certificate();

// Reads the settings (see above; the warnings of the [ZazivovU] section go to the history once it is read),
// checks the certificate file when SSL_MODE asks for TLS (CONFIG_CERTFILE_UNUSABLE), then loads
// CONFIG_ACL_FILE into the connection-control list when the host's setting 11 is 0 (writing the legacy
// ALLOW/REFUSE entries to a new file when there is none). Returns 1 when read (also without a [ZazivovU]
// section), 0 when the file cannot be opened or has no [GENERAL] section (a message box says why). Needs the
// host table and the network instance; call once.
int mod_load_config();

// Puts every setting back to its default, freeing the text settings (tests and module unload).
void mod_config_reset();

// Applies one keyword/value pair of [ZazivovU] as the loader does. Returns 1 when the key is known and
// applied, 0 when the key is unknown (the loader then writes the unknown-keyword warning), -1 when the value
// is refused and the setting keeps what it had: a numeric key whose value holds no number, a LOGFILE that is
// no bare file name (the reason in *refused_out when given). Used by the loader and its tests.
int mod_config_apply(const char* keyword, const char* value, const char** refused_out = nullptr);
