/*
 * Wraps the POSIX file calls so that callers get a whole file, a whole write or a failure. The
 * atomic replacement fills a temporary file through the plain descriptor writer and then renames
 * it over the target. Failures of reading and replacing leave the cause in errno, which is saved
 * across the clean-up calls.
 */
#include "host/fileio.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

int fileio_read_all(const char* path, size_t max_size, std::string* out) {
    out->clear();
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? 0 : -1;
    // Read straight into the string, sized by the file (one byte over, so that the end is seen in the same
    // read), and grown only for a file that grows meanwhile.
    const size_t cap = max_size < SIZE_MAX ? max_size + 1 : max_size;
    struct stat st;
    size_t room = std::min(size_t(8192), cap);
    // A 100-byte file gets room for 101: the first read takes 100 and the next, with one byte
    // left, returns 0 and ends the loop without growing.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        room = std::min(static_cast<size_t>(st.st_size) + 1, cap);
    out->resize(std::max(room, size_t(1)));
    size_t used = 0;
    for (;;) {
        if (used == out->size()) out->resize(std::min(used * 2, cap));
        ssize_t n = ::read(fd, out->data() + used, out->size() - used);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            out->clear();
            errno = e;
            return -1;
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
        // The buffer may hold one byte more than allowed, which is how a file that is too large
        // shows itself.
        if (used > max_size) {
            ::close(fd);
            out->clear();
            errno = EFBIG;
            return -1;
        }
    }
    ::close(fd);
    out->resize(used);
    return 1;
}

bool fileio_write_fd(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    size_t left = size;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

int fileio_write_atomic(const char* path, const void* data, size_t size, mode_t mode) {
    std::string tmp = std::string(path) + ".XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) return 0;
    // mkstemp creates the file with mode 0600, so the wanted mode is set explicitly, unaffected by
    // the umask.
    bool ok = ::fchmod(fd, mode) == 0 && fileio_write_fd(fd, data, size);
    // The data must reach the disk before the rename, or a crash could leave the new name on
    // incomplete contents.
    if (ok && ::fsync(fd) != 0) ok = false;
    int e = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (ok && ::rename(tmp.c_str(), path) != 0) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        errno = e;
        return 0;
    }
    // Make the rename itself durable.
    std::string dir = path;
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return 1;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
}

bool FileLock::lock(const char* path) {
    // An object that already holds a lock reports success without looking at path.
    if (fd_ >= 0) return true;
    int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd);
            return false;
        }
    }
    fd_ = fd;
    return true;
}
