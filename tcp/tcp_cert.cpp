// The certificate generator: a self-signed certificate with its key for a server name, written atomically
// (the host's `init` uses it), and the interactive creation that the property sheet's SSL page starts.
#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win/win.h"
#include "tcp/tcp.h"

namespace {

// Captions and texts of the interactive creation's message boxes.
constexpr const char* CERT_CAPTION = "Create an SSL Certificate";
constexpr const char* CERT_DONE_CAPTION = "SSL Certificate Created";
constexpr size_t CERT_TEXT_SIZE = 1024;
constexpr size_t CERT_ERROR_SIZE = 256;

bool valid_dns_name(const char* s) {
    if (*s == '\0' || std::strlen(s) > 253) return false;
    for (const char* p = s; *p != '\0'; ++p) {
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // above 0x7F can give.
        unsigned char c = static_cast<unsigned char>(*p);
        if (!(std::isalnum(c) || c == '.' || c == '-')) return false;
    }
    return true;
}

// A null buffer or a size of zero is accepted, so callers may do without the text; text that is
// too long is cut and still terminated.
void set_err(char* err_out, size_t err_size, const char* text) {
    if (err_out != nullptr && err_size > 0) std::snprintf(err_out, err_size, "%s", text);
}

// Replaces `path` with `data` (mode 0600): a temporary file beside it, written, synced, renamed. Returns 1,
// or 0 with errno set (the old file then stays as it was).
int write_atomic(const char* path, const char* data, size_t length) {
    // The temporary name lies in the target's own directory because rename cannot move a file
    // across file systems.
    std::string temp = std::string(path) + ".XXXXXX";
    // mkstemp overwrites the X characters in place, so temp then holds the real name that rename
    // and unlink need.
    int fd = mkstemp(temp.data());
    if (fd < 0) return 0;
    bool ok = fchmod(fd, 0600) == 0;
    // write may take less than asked: with length 3000 and a first result of 1000, the next pass
    // sends 2000 bytes from offset 1000. An interrupted call is repeated without moving done.
    for (size_t done = 0; ok && done < length;) {
        ssize_t n = write(fd, data + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    // Synced before the rename, so that after a crash the final name does not refer to data that
    // never reached the disk.
    ok = ok && fsync(fd) == 0;
    int code = errno;
    ok = close(fd) == 0 && ok;
    if (ok && rename(temp.c_str(), path) == 0) return 1;
    code = errno ? errno : code;
    unlink(temp.c_str());
    // unlink may change errno, so the cause of the failure is put back for the caller's strerror.
    errno = code;
    return 0;
}

}  // namespace

// Builds the certificate and key in a memory BIO and passes the finished PEM text to write_atomic,
// so a failure while generating never touches an existing file. A null or empty common_name
// becomes "localhost". Returns 1 on success, else 0; err_out is written only on failure.
int tcp_make_certificate(const char* path, const char* common_name, char* err_out, size_t err_size) {
    const char* cn = (common_name != nullptr && *common_name != '\0') ? common_name : "localhost";
    EVP_PKEY* pkey = EVP_RSA_gen(2048);
    X509* x = X509_new();
    BIO* mem = BIO_new(BIO_s_mem());
    BIGNUM* bn = BN_new();
    // 1 means the file is written, 0 that a step before writing failed and the OpenSSL queue has
    // the reason, -1 that writing failed and err_out already holds the errno text.
    int ok = 0;
    // The loop body runs once; break serves as the jump to the shared cleanup below.
    do {
        if (pkey == nullptr || x == nullptr || mem == nullptr || bn == nullptr) break;
        // The version field counts from zero, so 2 means X.509 v3, which the extensions below
        // require.
        if (X509_set_version(x, 2) != 1) break;
        // A random positive 63-bit serial number, as clients expect distinct serials per issuer.
        if (BN_rand(bn, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1) break;
        if (BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x)) == nullptr) break;
        if (X509_gmtime_adj(X509_getm_notBefore(x), 0) == nullptr) break;
        // 3650 days, that is 315,360,000 seconds from now.
        if (X509_gmtime_adj(X509_getm_notAfter(x), 3650L * 24 * 3600) == nullptr) break;
        if (X509_set_pubkey(x, pkey) != 1) break;
        X509_NAME* subject = X509_get_subject_name(x);
        if (X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(cn), -1, -1, 0) != 1)
            break;
        // Issuer and subject are the same name, and the signature below uses the certificate's own
        // key: this makes it self-signed.
        if (X509_set_issuer_name(x, subject) != 1) break;

        std::string san = "DNS:localhost,IP:127.0.0.1";
        if (valid_dns_name(cn) && strcasecmp(cn, "localhost") != 0)
            san = "DNS:" + std::string(cn) + "," + san;
        struct Ext {
            int nid;
            std::string value;
        };
        const Ext exts[] = {
            {NID_basic_constraints, "critical,CA:FALSE"},
            {NID_ext_key_usage, "serverAuth"},
            {NID_subject_alt_name, san},
        };
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        // The certificate is passed as both issuer and subject, matching the self-signed form.
        X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
        bool exts_ok = true;
        for (const Ext& e : exts) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, e.nid, e.value.c_str());
            // X509_add_ext stores a copy, so ext is freed after success and failure alike; freeing
            // null does nothing.
            if (ext == nullptr || X509_add_ext(x, ext, -1) != 1) exts_ok = false;
            X509_EXTENSION_free(ext);
            if (!exts_ok) break;
        }
        if (!exts_ok) break;
        if (X509_sign(x, pkey, EVP_sha256()) <= 0) break;
        if (PEM_write_bio_X509(mem, x) != 1) break;
        // The null cipher leaves the key unencrypted. It follows the certificate in the same file,
        // and build_context in tcp_tls.cpp reads both from one path.
        if (PEM_write_bio_PrivateKey(mem, pkey, nullptr, nullptr, 0, nullptr, nullptr) != 1) break;
        char* data = nullptr;
        long len = BIO_get_mem_data(mem, &data);
        if (len <= 0 || data == nullptr) break;
        if (write_atomic(path, data, static_cast<size_t>(len)) != 1) {
            set_err(err_out, err_size, std::strerror(errno));
            ok = -1;
            break;
        }
        ok = 1;
    } while (false);
    if (ok == 0) {
        char buf[256];
        ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
        set_err(err_out, err_size, buf);
    }
    // The key material in the memory BIO is wiped before it is freed.
    char* data = nullptr;
    // Reached from every break, so mem may still be null here; the free functions below accept
    // null as well.
    long len = mem != nullptr ? BIO_get_mem_data(mem, &data) : 0;
    if (len > 0 && data != nullptr) OPENSSL_cleanse(data, static_cast<size_t>(len));
    BIO_free(mem);
    BN_free(bn);
    X509_free(x);
    EVP_PKEY_free(pkey);
    return ok == 1 ? 1 : 0;
}

// Asks for confirmation, then has tcp_make_certificate write the file. Returns 1 only when it was
// created; a missing path, a refusal and a failure each give 0. path_inout is only read.
int tcp_create_cert_interactive(void* owner, const char* server_name, char* path_inout, size_t size) {
    HWND window = static_cast<HWND>(owner);
    char text[CERT_TEXT_SIZE];
    if (!path_inout || size == 0 || !path_inout[0]) {
        MessageBox(
            window,
            "No certificate file is named. Choose the file on the SSL page (Browse...) or type its name, "
            "then create the certificate.",
            CERT_CAPTION, MB_OK | MB_ICONERROR);
        return 0;
    }
    // strnlen keeps the copy within size even if the buffer has no terminating NUL.
    const std::string path(path_inout, strnlen(path_inout, size));
    const char* name = server_name && *server_name ? server_name : "localhost";
    struct stat st;
    const bool exists = ::stat(path.c_str(), &st) == 0;
    std::snprintf(text, sizeof text,
                  "Create a self-signed certificate and key for the server name '%s' in %s?%s", name,
                  path.c_str(), exists ? "\n\nThe file exists: it is replaced." : "");
    // When a file would be replaced, the second button, No, is the default, so pressing Enter by
    // habit does not overwrite it.
    if (MessageBox(window, text, CERT_CAPTION, MB_YESNO | MB_ICONQUESTION | (exists ? MB_DEFBUTTON2 : 0)) !=
        IDYES)
        return 0;
    char error[CERT_ERROR_SIZE] = "";
    if (tcp_make_certificate(path.c_str(), name, error, sizeof error) != 1) {
        std::snprintf(text, sizeof text, "The certificate could not be created in %s: %s", path.c_str(),
                      error);
        MessageBox(window, text, CERT_CAPTION, MB_OK | MB_ICONERROR);
        return 0;
    }
    std::snprintf(
        text, sizeof text,
        "A self-signed certificate for '%s' was created in %s.\n\nIts file is shown on the SSL page of "
        "the configuration.\n\nMail clients may have to be told to trust this certificate before "
        "they connect.",
        name, path.c_str());
    MessageBox(window, text, CERT_DONE_CAPTION, MB_OK | MB_ICONINFORMATION);
    return 1;
}
