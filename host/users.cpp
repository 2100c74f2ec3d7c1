#include "host/users.h"

#include <crypt.h>
#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/config.h"
#include "host/fileio.h"
#include "host/root.h"

namespace {

constexpr size_t USERS_FILE_MAX = 16 << 20;
const char* const USERS_FILE = "host/users";
const char* const USERS_LOCK_FILE = "host/users.lock";

std::mutex g_write_mutex;
std::atomic<bool> g_lock_fail{false};
std::once_flag g_lock_fail_env_once;
std::atomic<uint64_t> g_hash_count{0};  // password hashes checked, for the tests

// One line of the users file. Lines that are not "name:hash" with a valid name are kept as they are.
struct UserLine {
    std::string raw;   // the line without its LF
    std::string name;  // empty for a line that is not a user
    std::string hash;
};

void wipe(std::string* s) {
    if (!s->empty()) explicit_bzero(s->data(), s->size());
    s->clear();
}

// Reads the users file: 1 read (a missing file reads as no users), -1 unreadable.
int users_read(std::vector<UserLine>* out) {
    out->clear();
    std::string text;
    int r = fileio_read_all(host_root_path(USERS_FILE).c_str(), USERS_FILE_MAX, &text);
    if (r == -1) return -1;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string::npos ? text.size() : nl;
        UserLine line;
        line.raw = text.substr(start, end - start);
        if (!line.raw.empty() && line.raw.back() == '\r') line.raw.pop_back();
        size_t colon = line.raw.find(':');
        if (colon != std::string::npos) {
            std::string name = line.raw.substr(0, colon);
            if (users_name_valid(name.c_str())) {
                line.name = name;
                line.hash = line.raw.substr(colon + 1);
            }
        }
        if (!line.raw.empty()) out->push_back(std::move(line));
        start = end + 1;
    }
    return 1;
}

int users_write(const std::vector<UserLine>& lines) {
    std::string text;
    for (const UserLine& l : lines) {
        text += l.name.empty() ? l.raw : l.name + ":" + l.hash;
        text += '\n';
    }
    int ok = fileio_write_atomic(host_root_path(USERS_FILE).c_str(), text.data(), text.size(), 0600);
    wipe(&text);
    return ok;
}

const UserLine* users_find(const std::vector<UserLine>& lines, const char* name) {
    for (const UserLine& l : lines) {
        if (!l.name.empty() && strcasecmp(l.name.c_str(), name) == 0) return &l;
    }
    return nullptr;
}

// crypt_r's work area is about 32 KB, too large for a session thread's stack: it lives on the heap.
struct CryptArea {
    crypt_data data;
};

std::string hash_password(const char* password) {
    unsigned char rbytes[32];
    size_t got = 0;
    while (got < sizeof rbytes) {
        ssize_t n = getrandom(rbytes + got, sizeof rbytes - got, 0);
        if (n < 0) return std::string();
        got += static_cast<size_t>(n);
    }
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    const char* prefixes[] = {"$y$", "$6$"};
    bool have_salt = false;
    for (const char* prefix : prefixes) {
        if (crypt_gensalt_rn(prefix, 0, reinterpret_cast<const char*>(rbytes), sizeof rbytes, salt,
                             sizeof salt) != nullptr) {
            have_salt = true;
            break;
        }
    }
    explicit_bzero(rbytes, sizeof rbytes);
    if (!have_salt) return std::string();
    auto area = std::make_unique<CryptArea>();
    std::memset(area.get(), 0, sizeof *area);
    const char* h = crypt_r(password, salt, &area->data);
    std::string result = (h != nullptr && h[0] != '*') ? h : "";
    explicit_bzero(area.get(), sizeof *area);
    return result;
}

// Equal when both texts have the same length and bytes; the time taken depends only on the lengths.
bool equal_ct(const char* a, size_t alen, const char* b, size_t blen) {
    size_t n = alen > blen ? alen : blen;
    unsigned char diff = alen == blen ? 0 : 1;
    for (size_t i = 0; i < n; ++i) {
        unsigned char ca = i < alen ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char cb = i < blen ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned char>(ca ^ cb);
    }
    return diff == 0;
}

bool check_hash(const char* password, const std::string& hash) {
    if (hash.empty() || hash[0] == '*' || hash[0] == '!') {
        return false;
    }
    g_hash_count.fetch_add(1);
    auto area = std::make_unique<CryptArea>();
    std::memset(area.get(), 0, sizeof *area);
    const char* h = crypt_r(password, hash.c_str(), &area->data);
    bool ok = h != nullptr && h[0] != '*' && equal_ct(h, std::strlen(h), hash.data(), hash.size());
    explicit_bzero(area.get(), sizeof *area);
    return ok;
}

// A hash to check against for unknown users, so that an unknown name costs the same time as a known one.
const std::string& dummy_hash() {
    static std::once_flag once;
    static std::string hash;
    std::call_once(once, [] { hash = hash_password("-"); });
    return hash;
}

// ---- Passwords just verified ----
// A login checks the password twice (host_check_password, then host_store_open). A successful hash leaves
// one pass for the next check of the same user with the same password against the same stored hash within
// USERS_VERIFIED_TTL_MS; the check that uses the pass consumes it. Only a keyed digest is kept, never the
// password: HMAC-SHA-256 under a key drawn at random once per process, over the user, the stored hash and the
// password, so a wrong password or a changed hash never matches. A pass is wiped when it is used and, once
// expired, by the next check of any user; a wrong password always costs a full hash, pass or not.

constexpr int64_t USERS_VERIFIED_TTL_MS = 5000;
constexpr size_t USERS_VERIFIED_MAX = 1024;
constexpr size_t USERS_DIGEST_SIZE = 32;

struct VerifiedPass {
    unsigned char digest[USERS_DIGEST_SIZE];
    int64_t expires_ms;
};

std::mutex g_verified_mutex;
std::map<std::string, VerifiedPass> g_verified;  // by lower-case user name; guarded by g_verified_mutex
std::atomic<int64_t (*)()> g_verified_clock{nullptr};

int64_t steady_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t verified_now_ms() {
    int64_t (*clock)() = g_verified_clock.load();
    return clock != nullptr ? clock() : steady_now_ms();
}

// The process key and the HMAC algorithm, made once; null when either cannot be had (no passes then).
struct DigestKey {
    unsigned char key[32];
    EVP_MAC* mac = nullptr;
};

const DigestKey* digest_key() {
    static std::once_flag once;
    static DigestKey k;
    static bool ok = false;
    std::call_once(once, [] {
        size_t got = 0;
        while (got < sizeof k.key) {
            ssize_t n = getrandom(k.key + got, sizeof k.key - got, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            got += static_cast<size_t>(n);
        }
        k.mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        ok = k.mac != nullptr;
    });
    return ok ? &k : nullptr;
}

bool mac_field(EVP_MAC_CTX* ctx, const void* data, size_t length) {
    unsigned char prefix[8];
    uint64_t n = length;
    for (int i = 7; i >= 0; --i) {
        prefix[i] = static_cast<unsigned char>(n & 0xFF);
        n >>= 8;
    }
    return EVP_MAC_update(ctx, prefix, sizeof prefix) == 1 &&
           (length == 0 || EVP_MAC_update(ctx, static_cast<const unsigned char*>(data), length) == 1);
}

// The digest of one (user, stored hash, password). Each field goes in with its length, so no two differ
// only in where one field ends. False when it cannot be made.
bool verified_digest(const std::string& user_key, const std::string& hash, const char* password,
                     unsigned char out[USERS_DIGEST_SIZE]) {
    const DigestKey* k = digest_key();
    if (k == nullptr) return false;
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(k->mac);
    if (ctx == nullptr) return false;
    char digest_name[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
                           OSSL_PARAM_construct_end()};
    size_t written = 0;
    bool ok = EVP_MAC_init(ctx, k->key, sizeof k->key, params) == 1 &&
              mac_field(ctx, user_key.data(), user_key.size()) && mac_field(ctx, hash.data(), hash.size()) &&
              mac_field(ctx, password, std::strlen(password)) &&
              EVP_MAC_final(ctx, out, &written, USERS_DIGEST_SIZE) == 1 && written == USERS_DIGEST_SIZE;
    EVP_MAC_CTX_free(ctx);
    if (!ok) explicit_bzero(out, USERS_DIGEST_SIZE);
    return ok;
}

// Wipes and drops expired passes. Caller holds g_verified_mutex.
void verified_sweep_locked(int64_t now) {
    for (auto it = g_verified.begin(); it != g_verified.end();) {
        if (it->second.expires_ms <= now) {
            explicit_bzero(it->second.digest, sizeof it->second.digest);
            it = g_verified.erase(it);
        } else {
            ++it;
        }
    }
}

// Consumes the user's pass when it is live and its digest equals `digest`. True when consumed.
bool verified_take(const std::string& user_key, const unsigned char digest[USERS_DIGEST_SIZE]) {
    std::lock_guard<std::mutex> guard(g_verified_mutex);
    verified_sweep_locked(verified_now_ms());
    auto it = g_verified.find(user_key);
    if (it == g_verified.end() || CRYPTO_memcmp(it->second.digest, digest, USERS_DIGEST_SIZE) != 0)
        return false;
    explicit_bzero(it->second.digest, sizeof it->second.digest);
    g_verified.erase(it);
    return true;
}

// Leaves a pass for the user (replacing any older one). Nothing is kept when the table is full.
void verified_put(const std::string& user_key, const unsigned char digest[USERS_DIGEST_SIZE]) {
    std::lock_guard<std::mutex> guard(g_verified_mutex);
    int64_t now = verified_now_ms();
    verified_sweep_locked(now);
    auto it = g_verified.find(user_key);
    if (it == g_verified.end()) {
        if (g_verified.size() >= USERS_VERIFIED_MAX) return;
        it = g_verified.emplace(user_key, VerifiedPass{}).first;
    }
    std::memcpy(it->second.digest, digest, USERS_DIGEST_SIZE);
    it->second.expires_ms = now + USERS_VERIFIED_TTL_MS;
}

// Drops the user's pass (its password is being changed here).
void verified_forget(const std::string& user_key) {
    std::lock_guard<std::mutex> guard(g_verified_mutex);
    auto it = g_verified.find(user_key);
    if (it == g_verified.end()) return;
    explicit_bzero(it->second.digest, sizeof it->second.digest);
    g_verified.erase(it);
}

std::string lower(const std::string& name) {
    std::string key = name;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

bool password_valid(const char* password) {
    size_t n = std::strlen(password);
    if (n > USERS_PASSWORD_MAX) return false;
    return std::strpbrk(password, "\r\n") == nullptr;
}

// Splits "name@host": the host part must be this host's own name.
bool local_part(const char* login, std::string* name_out) {
    const char* at = std::strrchr(login, '@');
    if (at == nullptr) {
        *name_out = login;
        return true;
    }
    const char* me = config_myname();
    if (*me == '\0' || strcasecmp(at + 1, me) != 0) return false;
    *name_out = std::string(login, static_cast<size_t>(at - login));
    return true;
}

}  // namespace

int users_name_valid(const char* name) {
    if (name == nullptr) return 0;
    size_t n = std::strlen(name);
    if (n == 0 || n > USERS_NAME_MAX) return 0;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return 0;
    unsigned char first = static_cast<unsigned char>(name[0]);
    if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') || (first >= '0' && first <= '9')))
        return 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
        if (!ok) return 0;
    }
    return 1;
}

int users_canonical(const char* login, char* out, size_t out_size) {
    if (login == nullptr || out == nullptr || out_size == 0) return 0;
    std::string name;
    if (!local_part(login, &name) || !users_name_valid(name.c_str())) return 0;
    std::vector<UserLine> lines;
    if (users_read(&lines) != 1) return 0;
    const UserLine* l = users_find(lines, name.c_str());
    if (l == nullptr || l->name.size() >= out_size) return 0;
    std::memcpy(out, l->name.c_str(), l->name.size() + 1);
    return 1;
}

int users_verify(const char* user, const char* password) {
    if (user == nullptr || password == nullptr) return 0;
    std::vector<UserLine> lines;
    const UserLine* l = nullptr;
    std::string name;
    if (local_part(user, &name) && users_name_valid(name.c_str()) && users_read(&lines) == 1)
        l = users_find(lines, name.c_str());
    unsigned char digest[USERS_DIGEST_SIZE];
    std::string key = l != nullptr ? lower(l->name) : std::string();
    bool have_digest = l != nullptr && verified_digest(key, l->hash, password, digest);
    bool ok;
    if (have_digest && verified_take(key, digest)) {
        ok = true;
    } else {
        ok = check_hash(password, l != nullptr ? l->hash : dummy_hash());
        if (ok && have_digest) verified_put(key, digest);
    }
    explicit_bzero(digest, sizeof digest);
    for (UserLine& ul : lines) wipe(&ul.hash);
    return ok && l != nullptr ? 1 : 0;
}

void users_verify_clock_set(int64_t (*now_ms)()) {
    g_verified_clock.store(now_ms);
}

uint64_t users_hash_count() {
    return g_hash_count.load();
}

static int users_store_password(const char* name, const char* password, bool adding) {
    if (!users_name_valid(name)) return USERS_BAD_NAME;
    if (password == nullptr || !password_valid(password)) return USERS_BAD_PASSWORD;
    std::lock_guard<std::mutex> guard(g_write_mutex);
    FileLock lock;
    if (!lock.lock(host_root_path(USERS_LOCK_FILE).c_str())) return USERS_IO_ERROR;
    std::vector<UserLine> lines;
    if (users_read(&lines) != 1) return USERS_IO_ERROR;
    UserLine* found = nullptr;
    for (UserLine& l : lines) {
        if (!l.name.empty() && strcasecmp(l.name.c_str(), name) == 0) found = &l;
    }
    if (adding && found != nullptr) return USERS_EXISTS;
    if (!adding && found == nullptr) return USERS_NO_USER;
    verified_forget(lower(name));
    std::string hash = hash_password(password);
    if (hash.empty()) return USERS_IO_ERROR;
    if (adding) {
        UserLine l;
        l.name = name;
        l.hash = hash;
        lines.push_back(std::move(l));
    } else {
        found->hash = hash;
    }
    return users_write(lines) == 1 ? USERS_OK : USERS_IO_ERROR;
}

int users_add(const char* name, const char* password) {
    return users_store_password(name, password, true);
}

int users_set_password(const char* name, const char* password) {
    return users_store_password(name, password, false);
}

namespace {

// Reads one line from `in` into out; false at end of input or when it does not fit.
bool read_line(FILE* in, char* out, size_t out_size, bool* too_long) {
    size_t n = 0;
    int c;
    bool any = false;
    *too_long = false;
    while ((c = std::fgetc(in)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (n + 1 < out_size) {
            out[n++] = static_cast<char>(c);
        } else {
            *too_long = true;
        }
    }
    out[n] = '\0';
    if (n > 0 && out[n - 1] == '\r') out[--n] = '\0';
    return any && !*too_long;
}

bool prompt_line(FILE* in, bool tty, const char* prompt, char* out, size_t out_size, bool* too_long) {
    if (!tty) return read_line(in, out, out_size, too_long);
    int fd = fileno(in);
    struct termios old_t;
    bool have_t = tcgetattr(fd, &old_t) == 0;
    if (have_t) {
        struct termios t = old_t;
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        t.c_lflag |= ECHONL;
        tcsetattr(fd, TCSAFLUSH, &t);
    }
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    bool ok = read_line(in, out, out_size, too_long);
    if (have_t) tcsetattr(fd, TCSAFLUSH, &old_t);
    return ok;
}

}  // namespace

int users_read_password(FILE* in, int confirm, char* out, size_t out_size) {
    if (out == nullptr || out_size == 0) return 0;
    bool tty = isatty(fileno(in)) == 1;
    bool too_long = false;
    if (!prompt_line(in, tty, "Password: ", out, out_size, &too_long)) {
        explicit_bzero(out, out_size);
        std::fputs(too_long ? "kestrox: the password is too long\n" : "kestrox: no password given on stdin\n",
                   stderr);
        return 0;
    }
    if (tty && confirm) {
        std::vector<char> again(out_size);
        bool ok = prompt_line(in, tty, "Password again: ", again.data(), again.size(), &too_long) &&
                  std::strcmp(out, again.data()) == 0;
        explicit_bzero(again.data(), again.size());
        if (!ok) {
            explicit_bzero(out, out_size);
            std::fputs("kestrox: the passwords differ\n", stderr);
            return 0;
        }
    }
    return 1;
}

namespace {

// The reservations this process holds: one lock file per user, shared by all its sessions by count.
struct UserReservation {
    std::string key;  // the user name in lower case
    int fd = -1;      // holds the exclusive file lock
    int count = 0;    // sessions sharing it; guarded by g_lock_mutex
    pid_t pid = 0;    // the process that took it (a forked child must not share its parent's)
};
std::mutex g_lock_mutex;
std::map<std::string, UserReservation*> g_reservations;  // guarded by g_lock_mutex

void load_lock_fail_env() {
    const char* env = std::getenv("KESTROX_LOCK_FAIL");
    if (env != nullptr && *env != '\0' && std::strcmp(env, "0") != 0) g_lock_fail = true;
}

bool lock_fail_on() {
    std::call_once(g_lock_fail_env_once, load_lock_fail_env);
    return g_lock_fail.load();
}

}  // namespace

void users_lock_fail_set(bool on) {
    std::call_once(g_lock_fail_env_once, load_lock_fail_env);
    g_lock_fail = on;
}

int host_find_user(const char* login, char* user_out, size_t user_size, char* host_out, size_t host_size) {
    host_fault_check(HOST_SLOT_FIND_USER);
    if (user_out == nullptr || user_size == 0) return 0;
    char name[USERS_NAME_MAX + 1];
    if (users_canonical(login, name, sizeof name) != 1 || std::strlen(name) >= user_size) return 0;
    std::memcpy(user_out, name, std::strlen(name) + 1);
    if (host_out != nullptr && host_size > 0) host_out[0] = '\0';
    return 1;
}

int host_check_password(const char* user, const char* host, const char* password, int mode) {
    host_fault_check(HOST_SLOT_CHECK_PASSWORD);
    (void)host;
    if (mode != 1) return 0;
    return users_verify(user, password);
}

int host_lock_user(const char* user, const char* host, UserLockToken* token_out) {
    host_fault_check(HOST_SLOT_LOCK_USER);
    (void)host;
    if (token_out == nullptr) return 0;
    token_out->lock = nullptr;
    char name[USERS_NAME_MAX + 1];
    if (lock_fail_on() || users_canonical(user, name, sizeof name) != 1) return 0;
    std::string key = name;
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    std::lock_guard<std::mutex> guard(g_lock_mutex);
    auto it = g_reservations.find(key);
    if (it != g_reservations.end() && it->second->pid == ::getpid()) {
        ++it->second->count;
        token_out->lock = it->second;
        return 1;
    }
    std::string dir = host_root_path("host/locks");
    ::mkdir(dir.c_str(), 0700);
    int fd = ::open((dir + "/" + key).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return 0;
    }
    auto* r = new UserReservation;
    r->key = key;
    r->fd = fd;
    r->count = 1;
    r->pid = ::getpid();
    g_reservations[key] = r;
    token_out->lock = r;
    return 1;
}

int host_unlock_user(UserLockToken* token) {
    host_fault_check(HOST_SLOT_UNLOCK_USER);
    if (token == nullptr || token->lock == nullptr) return 0;
    auto* r = static_cast<UserReservation*>(token->lock);
    token->lock = nullptr;
    std::lock_guard<std::mutex> guard(g_lock_mutex);
    // The token is matched by value, so a stale token is refused without being followed.
    auto it = g_reservations.begin();
    while (it != g_reservations.end() && it->second != r) ++it;
    if (it == g_reservations.end()) return 0;
    if (--r->count == 0) {
        ::close(r->fd);  // drops the file lock
        g_reservations.erase(it);
        delete r;
    }
    return 1;
}
