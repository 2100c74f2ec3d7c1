/*
 * Looks up and rewrites sections of the INI text and lays out a fresh root. Text is cut into raw
 * lines that keep their line ends, so lookup and merge share one idea of where a section starts
 * and stops, and the merge can copy untouched lines back exactly. Number reading sits on top of
 * the string lookup, and the host slots at the end are thin entries over the same helpers. The
 * host name lives in one static buffer, empty until it is loaded or set. Root set-up runs in a
 * fixed order, because later steps use directories and files made earlier.
 */
#include "host/config.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/decimal.h"
#include "host/fileio.h"
#include "host/logs.h"
#include "host/root.h"
#include "host/ui.h"
#include "tcp/tcp.h"

namespace {

// Static storage, so the pointer that config_myname and host_get_setting hand out never dangles.
char g_myname[256];
std::mutex g_merge_mutex;

// 1 MiB, the limit for a file of lines to merge and for a PEM file. The INI itself may be four
// times as large, 4 MiB, both when loaded and when merged.
constexpr size_t CONFIG_MERGE_MAX = 1 << 20;

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && is_blank(s[b])) ++b;
    while (e > b && is_blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Splits text into lines; each keeps its own line end ("\n", "\r\n" or none for a last partial line).
std::vector<std::string> split_raw_lines(const std::string& text) {
    // Joining the pieces gives the input back byte for byte, which config_merge_file relies on:
    // "a\r\nb" becomes "a\r\n" and "b". Empty text gives no lines at all.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl + 1 - start));
        start = nl + 1;
    }
    return lines;
}

// A line without its line end.
std::string strip_eol(const std::string& line) {
    // Takes off the whole run of CR and LF at the end, so "a\r\r\n" gives "a"; a CR inside the
    // line stays.
    size_t e = line.size();
    while (e > 0 && (line[e - 1] == '\n' || line[e - 1] == '\r')) --e;
    return line.substr(0, e);
}

// The section name of a header line as the module's loader sees it: the text between '[' and the last
// character before the line end, without the blanks around it ("[ ZazivovU ]" names ZazivovU).
// Returns false for a line that is no header.
bool header_name(const std::string& raw, std::string* name_out) {
    std::string line = strip_eol(raw);
    // The bracket must be the very first character; an indented "[X]" is an ordinary body line.
    // The last character is dropped without a check that it is ']', and a lone "[" counts as a
    // header with an empty name.
    if (line.empty() || line[0] != '[') return false;
    while (line.size() > 1 && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    *name_out = trim(line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string());
    return true;
}

// The section name from a caller's "[NAME]" or "NAME"; false when unusable.
bool section_from_arg(const char* arg, std::string* name_out) {
    if (arg == nullptr) return false;
    std::string s = arg;
    if (!s.empty() && s.front() == '[') {
        // An opening bracket needs its closing partner: "[A]" gives "A", while "[A" is refused.
        if (s.size() < 2 || s.back() != ']') return false;
        s = s.substr(1, s.size() - 2);
    }
    if (s.empty() || s.size() > 120) return false;
    for (unsigned char c : s) {
        // The name is written into a header line, so a line break or a bracket in it would produce
        // a different header from the one asked for. Bytes from 0x80 up pass, since c is unsigned.
        if (c < 0x20 || c == 0x7F || c == '[' || c == ']') return false;
    }
    *name_out = s;
    return true;
}

// A message that is too long is cut to fit and still terminated; a null buffer or size 0 drops it.
void set_err(char* err_out, size_t err_size, const char* text) {
    if (err_out != nullptr && err_size > 0) std::snprintf(err_out, err_size, "%s", text);
}

}  // namespace

int config_load() {
    std::string text;
    if (fileio_read_all(host_root_path(CONFIG_INI_NAME).c_str(), CONFIG_MERGE_MAX * 4, &text) != 1) return 0;
    std::string name;
    // A missing MYNAME leaves the current host name alone and still counts as a successful load.
    if (config_ini_value(text, "GENERAL", "MYNAME", &name) == 1) config_set_myname(name.c_str());
    return 1;
}

const char* config_myname() {
    return g_myname;
}

void config_set_myname(const char* name) {
    // A null name clears the buffer, and a longer one is cut to 255 bytes plus the terminator.
    std::snprintf(g_myname, sizeof g_myname, "%s", name != nullptr ? name : "");
}

// Two passes over the lines: find the first header that matches, then scan its body to the next
// '['. With the line 'Name : "a b" # x', the comment goes first, the first colon splits key from
// value, and trimming and unquoting leave a b. *value_out is not touched when nothing is found.
int config_ini_value(const std::string& text, const char* section, const char* key, std::string* value_out) {
    std::vector<std::string> lines = split_raw_lines(text);
    size_t i = 0;
    std::string name;
    for (; i < lines.size(); ++i) {
        if (header_name(lines[i], &name) && strcasecmp(name.c_str(), section) == 0) break;
    }
    if (i == lines.size()) return 0;
    int found = 0;
    for (++i; i < lines.size(); ++i) {
        if (!lines[i].empty() && lines[i][0] == '[') break;
        std::string line = strip_eol(lines[i]);
        // The comment is cut before quotes are looked at, so '#' ends the value even inside them:
        // "a#b" in quotes yields a.
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        // Only the first colon separates, so a value may hold colons of its own.
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        if (strcasecmp(trim(line.substr(0, colon)).c_str(), key) != 0) continue;
        std::string value = trim(line.substr(colon + 1));
        if (!value.empty() && value.front() == '"') {
            value.erase(0, 1);
            if (!value.empty() && value.back() == '"') value.pop_back();
        }
        *value_out = value;
        // No break here: the scan goes on so that a later line with the same key overwrites this
        // value.
        found = 1;
    }
    return found;
}

int config_ini_number(const std::string& text, const char* section, const char* key, int32_t* value_out,
                      bool byte) {
    std::string value;
    if (config_ini_value(text, section, key, &value) != 1) return 0;
    const char* p = value.c_str();
    bool negative = false;
    // At most one sign is consumed; the digits must follow it directly.
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    uint64_t n = 0;
    // Beyond 2^40 a number saturates, and one that does not fit its setting is refused, as the module
    // refuses it (rather than keep its low bits).
    if (dec_read(p, uint64_t{1} << 40, DEC_SATURATE, &n) < 1) return -1;
    const int64_t signed_n = negative ? -static_cast<int64_t>(n) : static_cast<int64_t>(n);
    // The range spans signed and unsigned spellings of the same width. In the 32-bit case
    // 4294967295 is accepted and stored as -1; with byte set, 200 is stored as -56, and 256 is
    // refused.
    const int64_t min = byte ? -128 : -(int64_t{1} << 31);
    const int64_t max = byte ? 255 : (int64_t{1} << 32) - 1;
    if (signed_n < min || signed_n > max) return -1;
    *value_out = byte ? static_cast<int8_t>(static_cast<uint8_t>(signed_n))
                      : static_cast<int32_t>(static_cast<uint32_t>(signed_n));
    return 1;
}

// Builds the complete new INI in memory and swaps it in with one atomic write, so a failure on the
// way leaves the old file in place. The lines file is read before the locks are taken, which keeps
// them short; the INI is read only under them.
int config_merge_file(const char* ini_path, const char* section, const char* lines_path) {
    std::string name;
    if (ini_path == nullptr || lines_path == nullptr || !section_from_arg(section, &name)) return 0;
    std::string merge;
    if (fileio_read_all(lines_path, CONFIG_MERGE_MAX, &merge) != 1) return 0;

    // The new body: the file's lines with LF ends, without NUL bytes and without lines that would open a
    // section of their own and so cut this one short.
    std::string body;
    for (const std::string& raw : split_raw_lines(merge)) {
        std::string line = strip_eol(raw);
        // NUL bytes go before the bracket test, otherwise a NUL in front of '[' would hide a line
        // that turns into a header once the NUL is removed.
        line.erase(std::remove(line.begin(), line.end(), '\0'), line.end());
        if (!line.empty() && line[0] == '[') continue;
        body += line;
        body += '\n';
    }

    // The mutex orders the threads of this process and the file lock orders processes. Both are
    // held from before the read until after the write, so that two merges cannot each start from
    // the same old text and lose one result.
    std::lock_guard<std::mutex> guard(g_merge_mutex);
    FileLock lock;
    // The lock is a file beside the INI, because the rename puts a new file in the INI's place and
    // a lock on the old one would no longer exclude anybody.
    if (!lock.lock((std::string(ini_path) + ".lock").c_str())) return 0;

    std::string ini;
    int rd = fileio_read_all(ini_path, CONFIG_MERGE_MAX * 4, &ini);
    // Only a missing file (0) may go on as empty text. After a read error, continuing would
    // replace the whole INI with this one section.
    if (rd == -1) return 0;
    mode_t mode = 0644;
    struct stat st;
    // Carries the permissions of the existing file over to its replacement; 0644 serves a new one.
    if (rd == 1 && ::stat(ini_path, &st) == 0) mode = st.st_mode & 07777;

    std::vector<std::string> lines = split_raw_lines(ini);
    std::string out;
    size_t i = 0;
    std::string hname;
    for (; i < lines.size(); ++i) {
        if (header_name(lines[i], &hname) && strcasecmp(hname.c_str(), name.c_str()) == 0) break;
        out += lines[i];
    }
    if (i == lines.size()) {
        // A last line without a line end would otherwise run together with the new header.
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += "[" + name + "]\n";
        out += body;
    } else {
        // The old header line is kept as it was spelled, including its case and blanks.
        out += lines[i];
        if (out.back() != '\n') out += '\n';
        out += body;
        // Skips the old body. Blank lines and comments ahead of the next header belong to it and
        // go too.
        for (++i; i < lines.size() && !(!lines[i].empty() && lines[i][0] == '['); ++i) {
        }
        // Copies the rest unchanged, including any later section of the same name, which
        // config_ini_value would not reach.
        for (; i < lines.size(); ++i) out += lines[i];
    }
    return fileio_write_atomic(ini_path, out.data(), out.size(), mode) == 1 ? 1 : 0;
}

int config_make_certificate(const char* path, const char* common_name, char* err_out, size_t err_size) {
    return tcp_make_certificate(path, common_name, err_out, err_size);
}

int config_public_certificate(const char* cert_path, const char* public_path, char* err_out,
                              size_t err_size) {
    std::string pem;
    if (fileio_read_all(cert_path, CONFIG_MERGE_MAX, &pem) != 1) {
        set_err(err_out, err_size, errno != 0 ? std::strerror(errno) : "no such file");
        return 0;
    }
    // The memory BIO reads from pem without copying, so pem must outlive the loop. The read limit
    // of 1 MiB keeps the size well within int.
    BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    BIO* out = BIO_new(BIO_s_mem());
    int certs = 0;
    bool ok = in != nullptr && out != nullptr;
    // The PEM reader passes over blocks of other types, such as the private key, so only
    // certificates reach the copy. A chain is copied in its order in the file.
    while (ok) {
        X509* x = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
        if (x == nullptr) break;
        ok = PEM_write_bio_X509(out, x) == 1;
        X509_free(x);
        ++certs;
    }
    // The loop normally ends with a "no start line" error in OpenSSL's queue; left there, it could
    // be taken for the failure of a later call.
    ERR_clear_error();
    // The text read may include the private key, so it is wiped before the string's memory is
    // released.
    OPENSSL_cleanse(pem.data(), pem.size());
    int result = 0;
    char* data = nullptr;
    // data points into the memory of out, so out is freed only after the write.
    long len = out != nullptr ? BIO_get_mem_data(out, &data) : 0;
    if (!ok || certs == 0 || len <= 0) {
        set_err(err_out, err_size, "it holds no certificate");
    } else if (fileio_write_atomic(public_path, data, static_cast<size_t>(len), 0644) != 1) {
        set_err(err_out, err_size, std::strerror(errno));
    } else {
        result = 1;
    }
    BIO_free(in);
    BIO_free(out);
    return result;
}

// Can be run again after a failure: finished parts are found and kept, and the work resumes at the
// missing one.
int config_init_root(const char* root, const char* myname) {
    struct Dir {
        const char* rel;
        mode_t mode;
    };
    // The root comes first, since mkdir makes one level only and the others lie inside it.
    static const Dir dirs[] = {{"", 0755}, {"host", 0700}, {"logs", 0700}, {"tmp", 0700}, {"mail", 0700}};
    std::string base = root;
    for (const Dir& d : dirs) {
        std::string path = *d.rel != '\0' ? base + "/" + d.rel : base;
        // A directory that exists already is accepted with the mode it has.
        if (::mkdir(path.c_str(), d.mode) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "kestrox: cannot make %s: %s\n", path.c_str(), std::strerror(errno));
            return 0;
        }
    }

    std::string ini_path = base + "/" CONFIG_INI_NAME;
    if (::access(ini_path.c_str(), F_OK) == 0) {
        std::printf("%s exists; kept\n", ini_path.c_str());
    } else {
        // Plain-text logins are refused before TLS except from the exempt ranges of ZAZIVOVU.ACL (loopback).
        std::string ini;
        ini += "[GENERAL]\n";
        ini += "MYNAME: " + std::string(myname) + "\n";
        ini += "\n[ZazivovU]\n";
        ini += "Server_Port : 1143\n";
        ini += "SSL_Port: 1993\n";
        ini += "SSL_Mode : 9\n";
        ini += "SSL_Certfile : " CONFIG_CERT_NAME "\n";
        ini += "Login_Disabled : 1\n";
        ini += "LogFile : " CONFIG_LOGFILE_NAME "\n";
        if (fileio_write_atomic(ini_path.c_str(), ini.data(), ini.size(), 0644) != 1) {
            std::fprintf(stderr, "kestrox: cannot write %s: %s\n", ini_path.c_str(), std::strerror(errno));
            return 0;
        }
        std::printf(
            "wrote %s (MYNAME %s, ports 1143 and 1993, plain-text logins before TLS only from loopback, "
            "general log %s/" LOGS_DIR "/" CONFIG_LOGFILE_NAME ")\n",
            ini_path.c_str(), myname, base.c_str());
    }

    std::string acl_path = base + "/" CONFIG_ACL_NAME;
    if (::access(acl_path.c_str(), F_OK) == 0) {
        std::printf("%s exists; kept\n", acl_path.c_str());
    } else {
        // Flags 2: plain-text login allowed before TLS from 127.0.0.0/8.
        static const char acl[] = "2 127.0.0.1 127.255.255.255\n";
        // sizeof counts the terminating NUL, which must not end up in the file.
        if (fileio_write_atomic(acl_path.c_str(), acl, sizeof acl - 1, 0644) != 1) {
            std::fprintf(stderr, "kestrox: cannot write %s: %s\n", acl_path.c_str(), std::strerror(errno));
            return 0;
        }
        std::printf("wrote %s (plain-text login before TLS allowed from 127.0.0.0/8)\n", acl_path.c_str());
    }

    std::string cert_path = base + "/" CONFIG_CERT_NAME;
    if (::access(cert_path.c_str(), F_OK) == 0) {
        std::printf("%s exists; kept\n", cert_path.c_str());
    } else {
        char err[256] = "";
        // Needs the host directory from the first step, and must precede the public copy, which is
        // read from this file.
        if (config_make_certificate(cert_path.c_str(), myname, err, sizeof err) != 1) {
            std::fprintf(stderr, "kestrox: cannot make the certificate %s: %s\n", cert_path.c_str(), err);
            return 0;
        }
        std::printf("made a self-signed certificate and key %s\n", cert_path.c_str());
    }

    std::string public_path = base + "/" CONFIG_PUBLIC_CERT_NAME;
    if (::access(public_path.c_str(), F_OK) == 0) {
        std::printf("%s exists; kept\n", public_path.c_str());
    } else {
        char err[256] = "";
        if (config_public_certificate(cert_path.c_str(), public_path.c_str(), err, sizeof err) != 1) {
            std::fprintf(stderr, "kestrox: cannot copy the certificate of %s to %s: %s\n", cert_path.c_str(),
                         public_path.c_str(), err);
            return 0;
        }
        std::printf("wrote %s (the certificate without its key, for clients)\n", public_path.c_str());
    }
    return 1;
}

intptr_t host_get_setting(int selector) {
    host_fault_check(HOST_SLOT_GET_SETTING);
    switch (selector) {
        case HOST_SETTING_MYNAME:
            // The pointer travels as an integer; the caller casts it back and must not free it.
            return reinterpret_cast<intptr_t>(config_myname());
        case HOST_SETTING_LIST_FONT:
        case HOST_SETTING_SHEET_OWNER:
        case HOST_SETTING_HEADER_FONT:
            return ui_setting(selector);  // 0 unless serve runs with --ui
        case HOST_SETTING_ACL_DEFERRED:   // 0: the connection-control file is read at start-up
        default:
            return 0;
    }
}

int host_merge_config(const char* section, const char* file) {
    host_fault_check(HOST_SLOT_MERGE_CONFIG);
    // Without a root there is no INI to merge into, so the call reports failure.
    if (host_root().empty()) return 0;
    return config_merge_file(host_root_path(CONFIG_INI_NAME).c_str(), section, file);
}
