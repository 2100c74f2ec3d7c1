// Small file helpers of the host's process side: whole-file reads, atomic replacement (temporary file in the
// same directory, fsync, rename, fsync of the directory) and an exclusive lock file shared between processes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// Reads the whole file at `path` into *out. Returns 1 read, 0 when the file does not exist, -1 when it cannot
// be read or is larger than max_size bytes (errno tells why).
int fileio_read_all(const char* path, size_t max_size, std::string* out);

// Writes all `size` bytes of `data` to `fd`, retrying short writes and EINTR. Returns true when all were
// written.
bool fileio_write_fd(int fd, const void* data, size_t size);

// Replaces `path` with `size` bytes of `data`, mode `mode`, so that readers see the old or the new file
// whole. Returns 1 written, 0 failed (errno tells why; the old file is left as it was).
int fileio_write_atomic(const char* path, const void* data, size_t size, mode_t mode);

// An exclusive lock on a lock file (made mode 0600 when missing), held from lock() to destruction.
// Threads of one process must serialise with a mutex of their own as well.
class FileLock {
public:
    FileLock() = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();
    // Waits for the lock; false when the lock file cannot be opened.
    bool lock(const char* path);

private:
    int fd_ = -1;
};
