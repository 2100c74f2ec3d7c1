// Paths and files.
#include "core/util_path.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "core/dirs.h"
#include "core/ff.h"
#include "core/rnd.h"
#include "core/util_text.h"

namespace {

// Block size of the file copy.
constexpr size_t UTIL_COPY_BLOCK = 20480;
// Work buffer of the path-building routines that the caller gives no size for.
constexpr size_t UTIL_PATH_WORK = PATH_MAX;
// Characters of the random file names.
constexpr char UTIL_NAME_CHARS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// Tries to find a free name for the copy's temporary file.
constexpr int UTIL_COPY_TEMP_TRIES = 100;

// Rises by one per random name character; shared by every thread.
std::atomic<uint32_t> g_name_counter{0};
// One flag per name routine: the first call of each seeds the generator, and later calls from any
// thread go on without seeding again.
std::once_flag g_unique_seeded;
std::once_flag g_alpha_seeded;

// Both slash kinds separate path parts here, so a backslash inside a POSIX file name also counts
// as a separator.
bool util_is_sep(char c) {
    return c == '/' || c == '\\';
}

// Copies text into out when it fits whole; else out := "" and false.
bool util_copy_whole(char* out, size_t size, const char* text) {
    // With size 0 there is no room even for the NUL, so out is not touched.
    if (size == 0) return false;
    size_t len = std::strlen(text);
    if (len >= size) {
        out[0] = '\0';
        return false;
    }
    // memmove allows text to lie inside out.
    std::memmove(out, text, len + 1);
    return true;
}

// Adds a shared counter to the random value, so equal random values in a row still give different
// characters: value 40 with counter 0 gives index 4, 'E', and with counter 1 index 5, 'F'. Relaxed
// order is enough because only the distinct counts matter, not their order against other memory.
char util_random_name_char() {
    uint32_t counter = g_name_counter.fetch_add(1, std::memory_order_relaxed);
    return UTIL_NAME_CHARS[(static_cast<uint32_t>(rnd_next()) + counter) % 36];
}

// The temporary directory into out: 1 found, 0 none (out empty), -1 too long for out (out empty).
int util_temp_dir_get(char* out, size_t size) {
    // Asks the configured directory first and falls back to the first non-empty variable of TEMP,
    // TMP and BTMP. Leading spaces of the variable are skipped; one made only of spaces ends as
    // "none".
    if (size == 0) return -1;
    int set = dirs_temp_dir(out, size);
    if (set < 0) return -1;
    if (set == 0 || out[0] == '\0') {
        out[0] = '\0';
        const char* value = nullptr;
        for (const char* var : {"TEMP", "TMP", "BTMP"}) {
            const char* v = std::getenv(var);
            if (v && *v) {
                value = v;
                break;
            }
        }
        if (!value) return 0;
        while (*value == ' ') ++value;
        if (!util_copy_whole(out, size, value)) return -1;
    }
    size_t len = std::strlen(out);
    // Drops one trailing separator, turning "/tmp/" into "/tmp". Shorter texts keep theirs,
    // because "/" or "C:\" would change meaning without it.
    if (len >= 4 && util_is_sep(out[len - 1])) out[len - 1] = '\0';
    return out[0] ? 1 : 0;
}

// Creates `path` as a new empty file of mode 0600. 1 made, 0 the name is taken, -1 it cannot be made.
int util_create_exclusive(const char* path) {
    // O_EXCL makes the test and the creation one step: of two callers racing for a name, only one
    // gets 1. The empty file stays behind to hold the name.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST ? 0 : -1;
    if (close(fd) != 0) {
        unlink(path);
        return -1;
    }
    return 1;
}

// Unique-ish bits for the copy's temporary names (the name is still created exclusively).
uint64_t util_temp_bits() {
    // The sequence number separates calls that see the same clock value, the process id separates
    // processes. The shifts and multiplications then spread these inputs over the whole word, so
    // that names made close together do not look alike.
    static std::atomic<uint64_t> sequence{0};
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    uint64_t x = sequence.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ULL;
    x ^= static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(ts.tv_sec) << 20) ^
         (static_cast<uint64_t>(getpid()) << 40);
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBULL;
    x ^= x >> 31;
    return x;
}

// Creates a new temporary file in the directory of `beside` (mode 0666 less the umask); its path goes to
// tmp_out (size bytes). Returns the open descriptor, or -1.
int util_open_temp_beside(const char* beside, char* tmp_out, size_t size) {
    // Using the directory of `beside` keeps the temporary file where a later rename needs no copy.
    // For "/data/a.bin" the directory part is the 6 characters "/data/"; a bare name gives 0 and
    // the file lands in the current directory.
    const char* name = util_path_filename(beside);
    size_t dir_len = static_cast<size_t>(name - beside);
    for (int i = 0; i < UTIL_COPY_TEMP_TRIES; ++i) {
        uint64_t bits = util_temp_bits();
        char leaf[24];
        char* p = leaf;
        *p++ = '.';
        // Twelve base-36 digits use about 62 of the 64 bits. With the dot, ".tmp" and the NUL the
        // leaf takes 18 of its 24 bytes.
        for (int k = 0; k < 12; ++k) {
            *p++ = UTIL_NAME_CHARS[bits % 36];
            bits /= 36;
        }
        std::memcpy(p, ".tmp", 5);
        if (dir_len + std::strlen(leaf) + 1 > size) return -1;
        std::memcpy(tmp_out, beside, dir_len);
        std::memcpy(tmp_out + dir_len, leaf, std::strlen(leaf) + 1);
        int fd = open(tmp_out, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        // Only a taken name is worth another try; errors such as a missing directory would come
        // back for each name.
        if (errno != EEXIST) return -1;
    }
    return -1;
}

// Copies everything readable from `in` to `out` through `buffer`. True when all was copied.
bool util_copy_fd(int in, int out, char* buffer) {
    // Starts at the current offset of `in`, so a caller copying a second time must rewind first.
    for (;;) {
        ssize_t got = read(in, buffer, UTIL_COPY_BLOCK);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return true;
        size_t done = 0;
        // write may take fewer bytes than asked for, so the rest of the block is offered again
        // from where it stopped.
        while (done < static_cast<size_t>(got)) {
            ssize_t put = write(out, buffer + done, static_cast<size_t>(got) - done);
            if (put < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += static_cast<size_t>(put);
        }
    }
}

// Copies the open `in` into a new temporary file beside `beside`, flushed to disk and closed; with
// mode >= 0 the file gets that mode. Returns 1 with its path in tmp_out, or 0 (nothing left behind).
int util_copy_to_temp(int in, const char* beside, int mode, char* tmp_out, size_t size) {
    // Allocated before the file is created, so a lack of memory leaves no file to remove.
    char* buffer = static_cast<char*>(std::malloc(UTIL_COPY_BLOCK));
    if (!buffer) return 0;
    int out = util_open_temp_beside(beside, tmp_out, size);
    if (out < 0) {
        std::free(buffer);
        return 0;
    }
    // fchmod is not subject to the umask, so the mode is set exactly. fsync comes before the
    // caller gives the file its final name, so that name does not appear ahead of the data on
    // disk.
    bool ok = (mode < 0 || fchmod(out, static_cast<mode_t>(mode)) == 0) && util_copy_fd(in, out, buffer) &&
              fsync(out) == 0;
    // Some file systems report a failed write only at close, so its result decides too.
    if (close(out) != 0) ok = false;
    std::free(buffer);
    if (!ok) {
        unlink(tmp_out);
        return 0;
    }
    return 1;
}

// Gives `from` the name `to` unless `to` exists. 0 done; else the errno of the failure (EEXIST when `to`
// exists; ENOTSUP when the file system refuses both the no-replace rename and hard links).
int util_place_noreplace(const char* from, const char* to) {
    // Tries the atomic no-replace rename first, then a hard link followed by removing the old
    // name. EXDEV passes through to the caller, which can copy instead.
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    int err = errno;
    // Only errors that can mean "flag not supported" go on to the link; others, such as EEXIST,
    // are final.
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP && err != EOPNOTSUPP) return err;
    // The file system refuses the flag: a hard link never replaces either.
    if (link(from, to) != 0) {
        err = errno;
        // These mean that no link can be made here, not that the name is taken, so they become the
        // one code that tells the caller to copy.
        if (err == EPERM || err == ENOTSUP || err == EOPNOTSUPP || err == EMLINK) return ENOTSUP;
        return err;
    }
    // Both names exist at this point. If the old one cannot go, the new one is taken back so that
    // a failure leaves the file under its old name only.
    if (unlink(from) != 0) {
        err = errno;
        unlink(to);
        return err;
    }
    return 0;
}

}  // namespace

// Adds a '/' only when dir is non-empty and does not end in a separator. "/tmp" and "a" need 6
// characters and the NUL, so size 7 works and size 6 gives null with out empty. A size of 0 leaves
// out untouched.
char* util_path_join(char* out, size_t size, const char* dir, const char* name) {
    if (size == 0) return nullptr;
    if (!dir) dir = "";
    if (!name) name = "";
    size_t dir_len = std::strlen(dir);
    size_t name_len = std::strlen(name);
    size_t sep = (dir_len > 0 && !util_is_sep(dir[dir_len - 1])) ? 1 : 0;
    if (dir_len + sep + name_len >= size) {
        out[0] = '\0';
        return nullptr;
    }
    // dir is moved first, so out may be the dir buffer itself, but name must not lie in the part
    // that dir and the separator fill.
    std::memmove(out, dir, dir_len);
    if (sep) out[dir_len] = '/';
    std::memmove(out + dir_len + sep, name, name_len + 1);
    return out;
}

// Returns a pointer into path, not a copy. A path ending in a separator gives the empty string at
// its end, so only a null path gives null.
const char* util_path_filename(const char* path) {
    if (!path) return nullptr;
    const char* p = path + std::strlen(path);
    while (p > path && !util_is_sep(p[-1])) --p;
    return p;
}

char* util_path_filename(char* path) {
    return const_cast<char*>(util_path_filename(static_cast<const char*>(path)));
}

// Searches only the last part, so the dot in "/a.d/file" does not count and the result is null.
// The returned text includes the dot, and for ".profile" it is the whole name.
const char* util_path_extension(const char* path) {
    if (!path) return nullptr;
    return std::strrchr(util_path_filename(path), '.');
}

char* util_path_extension(char* path) {
    return const_cast<char*>(util_path_extension(static_cast<const char*>(path)));
}

char* util_slash_to_backslash(char* path) {
    if (!path) return nullptr;
    for (char* p = path; *p; ++p) {
        if (*p == '/') *p = '\\';
    }
    return path;
}

// Works on a copy with one kind of slash, so each test needs to know only the backslash. The order
// decides: "C:\..\x" is a drive path although it has dots, and the double backslash must be tested
// before the single one.
int util_path_type(const char* path) {
    if (!path) return UTIL_PATH_BARE;
    char buf[512];
    util_strlcpy(buf, path, sizeof(buf));
    util_slash_to_backslash(buf);
    if (buf[0] && buf[1] == ':') return UTIL_PATH_DRIVE;
    if (buf[0] == '\\' && buf[1] == '\\') return UTIL_PATH_UNC;
    if (buf[0] == '\\') return UTIL_PATH_ROOTED;
    if (std::strcmp(buf, ".") == 0 || std::strcmp(buf, "..") == 0 || std::strncmp(buf, ".\\", 2) == 0 ||
        std::strncmp(buf, "..\\", 3) == 0 || std::strstr(buf, "\\.\\") || std::strstr(buf, "\\..\\")) {
        return UTIL_PATH_DOTTED;
    }
    if (std::strchr(buf, '\\')) return UTIL_PATH_RELATIVE;
    return UTIL_PATH_BARE;
}

// Returns null with two different contents: the bare name in out when no base directory is set, or
// an empty out when the directory does not fit. Callers that accept the bare name must look at
// out, not at the result.
char* util_path_in_base_dir(char* out, size_t size, const char* name) {
    char base[UTIL_PATH_WORK];
    int set = dirs_base_dir(base, sizeof(base));
    if (set <= 0) {
        if (set == 0)
            util_copy_whole(out, size, name);
        else if (size > 0)
            out[0] = '\0';
        return nullptr;
    }
    return util_path_join(out, size, base, name);
}

char* util_path_in_second_dir(char* out, size_t size, const char* name) {
    char second[UTIL_PATH_WORK];
    int set = dirs_second_dir(second, sizeof(second));
    if (set < 0) {
        if (size > 0) out[0] = '\0';
        return nullptr;
    }
    // An empty directory counts as not set, so out gets the bare name and the result is null, as
    // in util_path_in_base_dir.
    if (set == 0 || second[0] == '\0') {
        util_copy_whole(out, size, name);
        return nullptr;
    }
    return util_path_join(out, size, second, name);
}

// Unlike the base and second directory routines, a missing temporary directory is no failure here:
// the join with an empty directory returns out holding the bare name.
char* util_path_in_temp_dir(char* out, size_t size, const char* name) {
    char temp[UTIL_TEMP_PATH_SIZE];
    if (util_temp_dir_get(temp, sizeof(temp)) < 0) {
        if (size > 0) out[0] = '\0';
        return nullptr;
    }
    return util_path_join(out, size, temp, name);
}

// Returns 1 for a file, 2 for a directory and 0 for neither. The root is asked through stat and
// does not go through the find routines.
int util_path_kind_exists(const char* path) {
    if (!path || !*path) return 0;
    if (std::strcmp(path, "/") == 0) {
        struct stat st;
        return stat(path, &st) == 0 ? 2 : 0;
    }
    FindRecord record;
    // The second search, with the directory attribute, runs only when the plain one finds nothing.
    // Either success leaves a search open that must be closed below.
    if (ff_find_first(path, &record, 0, 0) != 0 && ff_find_first(path, &record, FF_ATTR_DIRECTORY, 0) != 0) {
        return 0;
    }
    int kind = (record.attributes & FF_ATTR_DIRECTORY) ? 2 : 1;
    ff_find_close(&record);
    return kind;
}

// Looks for the name as given, then in the base directory. out is cleared before name is read, so
// the two must not share a buffer.
char* util_search_file(const char* name, char* out, size_t size) {
    if (size > 0) out[0] = '\0';
    if (!name || !*name || size == 0) return nullptr;
    FindRecord record;
    if (ff_find_first(name, &record, 0, 0) == 0) {
        ff_find_close(&record);
        // A bare name was found in the current directory, so that directory is put in front. A
        // name with a separator is returned as given and may stay relative.
        if (!std::strpbrk(name, "/\\")) {
            char cwd[UTIL_PATH_WORK];
            if (!getcwd(cwd, sizeof(cwd))) return nullptr;
            return util_path_join(out, size, cwd, name);
        }
        return util_copy_whole(out, size, name) ? out : nullptr;
    }
    char in_base[UTIL_PATH_WORK];
    // A null result means no base directory or a path that does not fit; then the search must not
    // run on in_base.
    if (util_path_in_base_dir(in_base, sizeof(in_base), name) && ff_find_first(in_base, &record, 0, 0) == 0) {
        ff_find_close(&record);
        return util_copy_whole(out, size, in_base) ? out : nullptr;
    }
    return nullptr;
}

// The same device and inode settle it, which covers hard links and, as stat follows them, symbolic
// links. Otherwise equal last names (in any case), sizes and access times in whole seconds also
// count as the same file.
int util_same_file(const char* a, const char* b) {
    if (!a || !b) return 0;
    struct stat sa;
    struct stat sb;
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return 0;
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino) return 1;
    if (strcasecmp(util_path_filename(a), util_path_filename(b)) != 0) return 0;
    return (sa.st_size == sb.st_size && sa.st_atime == sb.st_atime) ? 1 : 0;
}

// Builds the copy in a temporary file beside the target and renames it over the target, so a
// failure on the way leaves an existing destination as it was. Returns 1 or 0; copying a file onto
// itself gives 0.
int util_copy_file(const char* destination, const char* source) {
    if (!destination || !source || !*destination) return 0;
    if (util_same_file(destination, source)) return 0;
    int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0) return 0;
    // A symbolic link as destination is written through, as truncating it in place would.
    const char* target = destination;
    char* resolved = nullptr;
    struct stat lst;
    if (lstat(destination, &lst) == 0 && S_ISLNK(lst.st_mode)) {
        resolved = realpath(destination, nullptr);
        if (resolved) target = resolved;
    }
    int mode = -1;
    struct stat st;
    if (stat(target, &st) == 0) {
        // The rename would put a plain file in place of a device or pipe, so only regular files
        // are accepted as an existing target.
        if (!S_ISREG(st.st_mode)) {
            std::free(resolved);
            close(in);
            return 0;
        }
        // A destination that could not be opened for writing is not replaced either.
        if (access(target, W_OK) != 0) {
            std::free(resolved);
            close(in);
            return 0;
        }
        // Keeps the permissions of the replaced file: 0100644 masked with 07777 gives 0644. With
        // no existing target, mode stays -1 and the umask decides.
        mode = static_cast<int>(st.st_mode & 07777);
    }
    char tmp[UTIL_PATH_WORK];
    int ok = util_copy_to_temp(in, target, mode, tmp, sizeof(tmp));
    close(in);
    // rename swaps the name in one step, so others opening the target get either the old file or
    // the complete new one.
    if (ok && rename(tmp, target) != 0) {
        unlink(tmp);
        ok = 0;
    }
    std::free(resolved);
    return ok;
}

int util_file_stat(const char* path, struct stat* st) {
    assert(st);
    if (!path) return -1;
    return stat(path, st) == 0 ? 0 : -1;
}

// Returns 0 when moved and -1 otherwise, and does not replace an existing destination. The quick
// way is a rename; only a different file system or missing support leads to the copy, which
// handles regular files alone.
int util_move_file(const char* source, const char* destination) {
    if (!source || !destination || !*source || !*destination) return -1;
    struct stat lst;
    // lstat also catches a symbolic link whose target is missing, which a check that follows links
    // would take for a free name.
    if (util_path_kind_exists(destination) != 0 || lstat(destination, &lst) == 0) return -1;
    int err = util_place_noreplace(source, destination);
    if (err == 0) return 0;
    if (err != EXDEV && err != ENOTSUP) return -1;
    // Another file system (or one that cannot rename without replacing): copy, then remove the source.
    int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0) return -1;
    struct stat st;
    // Checks the opened descriptor, not the path, so the file judged is the one that gets copied.
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        return -1;
    }
    int mode = static_cast<int>(st.st_mode & 07777);
    char tmp[UTIL_PATH_WORK];
    if (!util_copy_to_temp(in, destination, mode, tmp, sizeof(tmp))) {
        close(in);
        return -1;
    }
    // The destination may have appeared during the copy, so the finished file is also placed
    // without replacing.
    err = util_place_noreplace(tmp, destination);
    if (err == ENOTSUP) {
        // Neither no-replace rename nor links here: write the destination itself, created exclusively.
        unlink(tmp);
        // Stands for failure until the direct write succeeds; after this point err is only
        // compared with 0.
        err = EEXIST;
        // The first copy left the offset at the end of the source, so without the rewind this one
        // would write an empty file.
        if (lseek(in, 0, SEEK_SET) == 0) {
            // Starts with owner-only access; the source's mode is set just before the data is
            // written.
            int out = open(destination, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (out >= 0) {
                char* buffer = static_cast<char*>(std::malloc(UTIL_COPY_BLOCK));
                bool ok = buffer && fchmod(out, static_cast<mode_t>(mode)) == 0 &&
                          util_copy_fd(in, out, buffer) && fsync(out) == 0;
                std::free(buffer);
                if (close(out) != 0) ok = false;
                if (ok) {
                    err = 0;
                } else {
                    // Runs only after the exclusive open succeeded, so the file removed is the one
                    // created here.
                    unlink(destination);
                }
            }
        }
    } else if (err != 0) {
        unlink(tmp);
    }
    close(in);
    if (err != 0) return -1;
    // A source that cannot be removed leaves a copy; the destination exists, so the move counts as done.
    unlink(source);
    return 0;
}

// Creates each level in turn: "a\b//c" makes "a", "a/b" and "a/b/c". Runs of separators shrink to
// one '/', so the built path is no longer than the given one and fits the buffer. Returns 1 when
// the full path is a directory at the end, even if it was there before.
int util_make_dirs(const char* path) {
    if (!path || !*path) return 0;
    size_t len = std::strlen(path);
    if (len >= UTIL_PATH_WORK) return 0;
    char built[UTIL_PATH_WORK];
    size_t used = 0;
    if (util_is_sep(path[0])) built[used++] = '/';
    built[used] = '\0';
    const char* p = path;
    while (*p) {
        while (util_is_sep(*p)) ++p;
        if (!*p) break;
        const char* end = p;
        while (*end && !util_is_sep(*end)) ++end;
        if (used > 0 && built[used - 1] != '/') built[used++] = '/';
        std::memcpy(built + used, p, static_cast<size_t>(end - p));
        used += static_cast<size_t>(end - p);
        built[used] = '\0';
        mkdir(built, 0777);  // existing ones and failures are judged by the final test
        p = end;
    }
    if (used == 0) return 0;
    struct stat st;
    return (stat(built, &st) == 0 && S_ISDIR(st.st_mode)) ? 1 : 0;
}

char* util_temp_dir(char* out, size_t size) {
    util_temp_dir_get(out, size);
    return out;
}

// Creates the file as well as naming it, so the caller has to remove it. A size below
// UTIL_TEMP_NAME_MIN leaves out untouched; other failures give an empty string.
char* util_temp_file_name(char* out, size_t size) {
    if (size < UTIL_TEMP_NAME_MIN) return out;
    char work[UTIL_TEMP_PATH_SIZE];
    if (!util_unique_file_name(nullptr, nullptr, 0, ".TMP", work, sizeof(work), UTIL_UNIQUE_TEMP_DIR)) {
        out[0] = '\0';
        return out;
    }
    // The file already exists here, so a path that does not fit must be taken back or the file
    // would stay with no one knowing its name.
    if (!util_copy_whole(out, size, work)) unlink(work);
    return out;
}

// The buffer belongs to the thread and the next call there overwrites it. Nothing checks whether a
// file of that name exists.
const char* util_random_name8() {
    thread_local char name[9];
    for (int i = 0; i < 8; ++i) name[i] = util_random_name_char();
    name[8] = '\0';
    return name;
}

// Creates an empty file with an 8-character random name and returns its path in out, or null with
// out empty. A given name buffer also receives the bare name. With the prefix flag its contents
// are kept as the start: "AB" gets six random characters.
char* util_unique_file_name(const char* dir, char* name, size_t name_size, const char* extension, char* out,
                            size_t size, int flags) {
    assert(out);
    if (size > 0) out[0] = '\0';
    char work[UTIL_TEMP_PATH_SIZE];
    size_t start = 0;
    if (flags & UTIL_UNIQUE_PREFIX) {
        if (!name || name_size == 0) return nullptr;
        start = strnlen(name, name_size);
        // At least two characters stay random, so the retries have different names to try.
        if (start > 6) return nullptr;
    } else if (!name) {
        name = work;
        name_size = sizeof(work);
    }
    const char* ext = extension ? extension : "";
    const char* dot = (ext[0] && ext[0] != '.') ? "." : "";
    size_t ext_len = std::strlen(dot) + std::strlen(ext);
    // Proves once that the name, extension and NUL fit, which the strcat calls below depend on.
    if (8 + ext_len >= name_size) return nullptr;
    std::call_once(g_unique_seeded, rnd_seed_from_ticks);
    for (int attempt = 0; attempt < UTIL_UNIQUE_TRIES; ++attempt) {
        for (size_t i = start; i < 8; ++i) name[i] = util_random_name_char();
        // Cuts off the extension that the previous attempt appended; without it each retry would
        // append another.
        name[8] = '\0';
        std::strcat(name, dot);
        std::strcat(name, ext);
        // The second directory wins when both flags are set. The helpers' results are ignored
        // because they may return null with a usable bare name in out; the emptiness test below
        // decides.
        if (flags & UTIL_UNIQUE_SECOND_DIR) {
            util_path_in_second_dir(out, size, name);
        } else if (flags & UTIL_UNIQUE_TEMP_DIR) {
            util_path_in_temp_dir(out, size, name);
        } else {
            util_path_join(out, size, dir, name);
        }
        if (size == 0 || out[0] == '\0') return nullptr;
        int made = util_create_exclusive(out);
        if (made > 0) return out;
        // The failure was not a taken name, so other names would most likely fail the same way.
        if (made < 0) break;
    }
    if (size > 0) out[0] = '\0';
    return nullptr;
}

// Like util_unique_file_name, but the random part has letters only, the prefix is a separate
// argument and the result is 1 or 0. Up to 8 prefix characters are used; with all 8 nothing random
// is left, so each attempt tries the same name.
int util_unique_file_name_alpha(char* out, size_t size, const char* dir, const char* prefix,
                                const char* extension) {
    if (size > 0) out[0] = '\0';
    size_t prefix_len = prefix ? strnlen(prefix, 8) : 0;
    const char* ext = extension ? extension : "";
    const char* dot = (ext[0] && ext[0] != '.') ? "." : "";
    char name[UTIL_TEMP_PATH_SIZE];
    if (8 + std::strlen(dot) + std::strlen(ext) >= sizeof(name)) return 0;
    std::call_once(g_alpha_seeded, rnd_seed_from_ticks);
    for (int attempt = 0; attempt < UTIL_UNIQUE_TRIES; ++attempt) {
        if (prefix_len) std::memcpy(name, prefix, prefix_len);
        for (size_t i = prefix_len; i < 8; ++i) name[i] = static_cast<char>('A' + rnd_below(26));
        name[8] = '\0';
        std::strcat(name, dot);
        std::strcat(name, ext);
        if (!util_path_join(out, size, dir, name)) return 0;
        int made = util_create_exclusive(out);
        if (made > 0) return 1;
        if (made < 0) break;
    }
    if (size > 0) out[0] = '\0';
    return 0;
}

int64_t util_disk_free_kb(const char* path) {
    if (!path || !*path) return -1;
    struct statvfs vfs;
    if (statvfs(path, &vfs) != 0) return -1;
    // Multiplies in 64 bits before dividing, so blocks smaller than 1024 bytes are not rounded
    // away: 1000 blocks of 4096 bytes give 4000. f_bavail leaves out blocks reserved for
    // privileged users.
    return static_cast<int64_t>(static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize / 1024);
}

// Does not flush, so written bytes still in the FILE buffer are not in the result. The file
// position stays unchanged.
int64_t util_file_length(FILE* file) {
    if (!file) return -1;
    struct stat st;
    if (fstat(fileno(file), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}
