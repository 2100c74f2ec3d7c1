/*
 * Answers the module's numbered service requests through one entry point, which picks the
 * operation by selector and reads its two integer arguments to suit. For a temporary file they are
 * a buffer and its size; a helper creates the file, closes it and hands back only the path, and
 * nothing here deletes it. A help request is just logged.
 */
#include "host/service.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/logs.h"
#include "host/root.h"

namespace {

constexpr int SERVICE_TEMP_TRIES = 16;

int make_temp_file(char* out, size_t out_size) {
    if (out == nullptr || out_size == 0) return 0;
    out[0] = '\0';
    if (host_root().empty()) return 0;
    std::string dir = host_root_path("tmp");
    for (int attempt = 0; attempt < SERVICE_TEMP_TRIES; ++attempt) {
        unsigned char rnd[8];
        if (getrandom(rnd, sizeof rnd, 0) != static_cast<ssize_t>(sizeof rnd)) return 0;
        // The process id in the name lets a later serve tell a live process's file from a leftover.
        char name[64];
        std::snprintf(name, sizeof name, "kx.%ld.%02x%02x%02x%02x%02x%02x%02x%02x.tmp",
                      static_cast<long>(::getpid()), rnd[0], rnd[1], rnd[2], rnd[3], rnd[4], rnd[5], rnd[6],
                      rnd[7]);
        std::string path = dir + "/" + name;
        // An equal size fails too, as the terminating zero needs a byte: a 30-character path needs
        // 31. Testing before open means a short buffer leaves no file behind.
        if (path.size() >= out_size) return 0;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        // If another thread makes the directory first, mkdir sets EEXIST, so the loop simply tries
        // again with a new name.
        if (fd < 0 && errno == ENOENT && ::mkdir(dir.c_str(), 0700) == 0)
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return 0;
        }
        ::close(fd);
        std::memcpy(out, path.c_str(), path.size() + 1);
        return 1;
    }
    return 0;
}

}  // namespace

int host_service(int selector, intptr_t a, intptr_t b) {
    host_fault_check(HOST_SLOT_SERVICE);
    switch (selector) {
        case HOST_SERVICE_TEMP_FILE:
            // Tested while still signed, since a negative size cast to size_t would become huge
            // and pass the length test.
            if (b <= 0) return 0;
            return make_temp_file(reinterpret_cast<char*>(a), static_cast<size_t>(b));
        case HOST_SERVICE_HELP:
            logs_printf("help topic %ld asked for; no help viewer in this host", static_cast<long>(a));
            return 1;
        default:
            return 0;
    }
}
