// The host's configuration file ROOT/KESTROX.INI: reading the host's own settings, merging a section that the
// module hands over, and making a fresh root (`kestrox init`) with its INI and self-signed certificate.
// Section headers are lines whose first character is '['; names compare without regard to case; a body runs
// to the next line that begins with '['. Body lines are "key: value"; '#' starts a comment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/host_api.h"

// Name of the configuration file inside the root.
#define CONFIG_INI_NAME "KESTROX.INI"
// Where `init` puts the TLS certificate and key, relative to the root (the module opens it from the root).
#define CONFIG_CERT_NAME "host/certificate.pem"
// The module's section of KESTROX.INI.
#define CONFIG_MODULE_SECTION "ZazivovU"
// The certificate alone (no key), mode 0644, for clients to trust; relative to the root.
#define CONFIG_PUBLIC_CERT_NAME "certificate.pem"
// The connection-control file, relative to the root.
#define CONFIG_ACL_NAME "ZAZIVOVU.ACL"
// The module's general log file that `init` configures (LOGFILE); the host keeps it under ROOT/logs.
#define CONFIG_LOGFILE_NAME "zazivovu.log"

// Reads MYNAME from the [GENERAL] section of ROOT/KESTROX.INI into the process-wide host name.
// Returns 1 when the file was read (MYNAME may still be absent), 0 when it cannot be opened.
// Called by the command that runs, after host_set_root and before any slot.
int config_load();
// The host name (MYNAME of [GENERAL]); "" when unset. The text stays valid and unchanged for the process's
// life.
const char* config_myname();
// Sets the host name directly (tests and `init`); at most 255 characters are kept.
void config_set_myname(const char* name);

// Finds `key` in the body of section `section` (name without brackets) of INI text `text`, using the same
// rules as the module's loader (first matching section, later keys replace earlier ones).
// Returns 1 and sets *value_out when found, 0 when not.
int config_ini_value(const std::string& text, const char* section, const char* key, std::string* value_out);

// The number that `key` of `section` holds, read as the module reads numbers: an optional sign, then the
// digits up to the first other character, for a setting of 32 bits (-2^31 to 2^32 - 1, kept as its 32 bits)
// or, with `byte`, of one byte (-128 to 255, kept as a signed byte). Returns 1 with *value_out set, 0 when
// the key is absent, -1 when its value starts with no digit or does not fit (the module then keeps its
// default).
int config_ini_number(const std::string& text, const char* section, const char* key, int32_t* value_out,
                      bool byte = false);

// Replaces the whole body of section `section` (its name with or without brackets) in the INI file
// `ini_path` with the lines of the file `lines_path`, keeping every other line of the INI byte for byte.
// A section that does not exist is appended. Lines of `lines_path` that would start a section ('[') are left
// out. The INI is replaced atomically (temporary file, fsync, rename) under a lock shared with other
// processes. Returns 1 when merged, 0 when the section name is unusable or a file cannot be read or written.
int config_merge_file(const char* ini_path, const char* section, const char* lines_path);

// Makes a self-signed certificate and its private key for `common_name` (also named in subjectAltName with
// "localhost" and 127.0.0.1) and writes both as PEM to `path`, mode 0600, created atomically.
// Returns 1 when written, 0 on failure (message in err_out when err_size > 0).
int config_make_certificate(const char* path, const char* common_name, char* err_out, size_t err_size);

// Writes the certificates of the PEM file `cert_path` (without any key) to `public_path`, mode 0644,
// atomically. Returns 1 written, 0 when the file cannot be read, holds no certificate or the copy cannot be
// written (message in err_out).
int config_public_certificate(const char* cert_path, const char* public_path, char* err_out, size_t err_size);

// `kestrox init`: makes the root's directories (host, logs, tmp, mail), writes KESTROX.INI with MYNAME =
// `myname`, Server_Port 1143, SSL_Port 1993, SSL_Mode 9, SSL_Certfile, Login_Disabled 1 and LogFile, writes
// ZAZIVOVU.ACL exempting 127.0.0.0/8 from Login_Disabled, makes the certificate and its public copy. Parts
// that exist already are kept. Creates no user. Messages go to stdout/stderr. Returns 1 when the root is
// complete.
int config_init_root(const char* root, const char* myname);

// Slot 2: host settings. 4 list font, 6 sheet owner, 7 header font: null (no window system here);
// 8 the host name (MYNAME); 11: 0, so the module loads its connection-control file at start-up.
// Any other selector: 0.
intptr_t host_get_setting(int selector);
// Slot 13: merges the lines of `file` into the section named `section` (with its brackets, e.g. "[ZazivovU]")
// of ROOT/KESTROX.INI; see config_merge_file. Returns 1 merged, 0 failed.
int host_merge_config(const char* section, const char* file);
