// `kestrox deliver` and `kestrox import`: messages from stdin, an mbox file or a Maildir folder, filed into
// a user's folder on disk while a `serve` on the same root may be running.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "host/store.h"
#include "host/store_internal.h"
#include "host/users.h"
#include "platform/platform.h"

namespace {

// Spooled messages are filed in batches: one sync makes a batch's files durable, one index append and one
// sync of the index and of the folder directory record them.
constexpr size_t IMPORT_BATCH = 1000;

// Hands back `result` so an error exit fits in one return statement; the value differs by caller,
// 0 from store_deliver and -1 from the imports. A reason longer than the buffer is cut.
int fail(char* err_out, size_t err_size, const char* why, int result) {
    if (err_out != nullptr && err_size > 0) std::snprintf(err_out, err_size, "%s", why);
    return result;
}

// The user's canonical name and the directory of the target folder.
bool target_dir(const char* user, const char* folder, bool create, std::string* dir_out, char* err_out,
                size_t err_size) {
    char canonical[USERS_NAME_MAX + 1];
    // The path is built from the canonical name, not from the spelling the caller passed.
    if (user == nullptr || !users_canonical(user, canonical, sizeof canonical)) {
        fail(err_out, err_size, "no such user", 0);
        return false;
    }
    std::string user_dir = store_user_dir(canonical);
    if (user_dir.empty()) {
        fail(err_out, err_size, "no root set", 0);
        return false;
    }
    // store_tree_ensure gets the caller's error buffer, so a refused folder needs no message here.
    return store_tree_ensure(user_dir, folder, dir_out, err_out, err_size, create) == 1;
}

// Flags of a header's Status and X-Status fields.
uint32_t status_flags(const std::string& header) {
    uint32_t flags = 0;
    size_t pos = 0;
    while (pos < header.size()) {
        size_t end = header.find('\n', pos);
        if (end == std::string::npos) end = header.size();
        std::string line = header.substr(pos, end - pos);
        pos = end + 1;
        // Field names match in any case, but the flag letters must be capitals: "Status: RO" gives
        // HOST_FLAG_SEEN, and the O has no effect. The searches start behind the colon, because a
        // name written "X-STATUS:" itself contains an A and a T.
        if (strncasecmp(line.c_str(), "Status:", 7) == 0) {
            if (line.find('R', 7) != std::string::npos) flags |= HOST_FLAG_SEEN;
        } else if (strncasecmp(line.c_str(), "X-Status:", 9) == 0) {
            if (line.find('A', 9) != std::string::npos) flags |= HOST_FLAG_ANSWERED;
            if (line.find('T', 9) != std::string::npos) flags |= HOST_FLAG_DRAFT;
        }
    }
    return flags;
}

// Date of an mbox "From " line ("From sender Thu Jan  1 00:00:00 2020"), taken as UTC; -1 when unreadable.
int64_t from_line_time(const std::string& line) {
    // Position 5 is just past "From ", so this finds the space that ends the sender. "From a@b Wed
    // Jan  1 00:00:00 2020" leaves "Wed Jan  1 ..." to parse and gives 1577836800. Text after the
    // year is ignored.
    size_t sp = line.find(' ', 5);
    if (sp == std::string::npos) return -1;
    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    const char* end = ::strptime(line.c_str() + sp + 1, "%a %b %d %H:%M:%S %Y", &tm);
    if (end == nullptr) return -1;
    return static_cast<int64_t>(::timegm(&tm));
}

// Collects spooled messages for one folder. A true result from add or add_fd means spooled, not
// filed: filed() counts a message only after the flush that covers it, so the importers call
// flush() before they read it.
class Batch {
public:
    explicit Batch(const std::string& dir) : dir_(dir) {}
    // Covers the early error returns of import_mbox: messages queued before the error are still
    // filed, although the function returns -1.
    ~Batch() { flush(); }
    bool add(const char* data, size_t size, uint32_t flags, int64_t t, int zone) {
        StoreSpooled item;
        bool mime = false;
        // The last argument leaves the spool file unsynced; flush() syncs the whole batch instead.
        if (!store_spool(data, size, &item.path, &item.record.size, &mime, false)) return false;
        return push(item, flags, mime, t, zone);
    }
    bool add_fd(int fd, uint32_t flags, int64_t t, int zone) {
        StoreSpooled item;
        bool mime = false;
        if (!store_spool_fd(fd, &item.path, &item.record.size, &mime, false)) return false;
        return push(item, flags, mime, t, zone);
    }
    void flush() {
        if (items_.empty()) return;
        // Must come before store_file_in, since these files were spooled without a sync and filing
        // them first could record messages that a crash then loses.
        store_sync_spooled(&items_);
        filed_ += store_file_in(dir_, &items_);
        items_.clear();
    }
    int filed() const { return filed_; }

private:
    bool push(StoreSpooled& item, uint32_t flags, bool mime, int64_t t, int zone) {
        item.record.flags = flags | (mime ? HOST_FLAG_MIME : 0);
        item.record.time = t;
        item.record.zone = zone;
        items_.push_back(item);
        // With 2500 messages this flushes at 1000 and at 2000, and the importer's closing flush
        // files the last 500.
        if (items_.size() >= IMPORT_BATCH) flush();
        return true;
    }
    std::string dir_;
    std::vector<StoreSpooled> items_;
    int filed_ = 0;
};

// Splits the file at its "From " lines and gathers each message in memory before it goes to the
// batch. Returns the number filed, which is 0 for an empty file, or -1.
int import_mbox(const char* path, Batch* batch, char* err_out, size_t err_size) {
    FILE* in = std::fopen(path, "rb");
    if (in == nullptr) return fail(err_out, err_size, "cannot open the mbox file", -1);
    std::string message, header, line;
    // prev_blank starts true so that a "From " on the very first line counts as a separator.
    bool have = false, in_header = false, prev_blank = true, failed = false;
    int64_t t = 0;
    int count = 0;
    // Ends the message gathered so far. It does nothing before the first separator and is also
    // needed at the end of the file, where no further "From " line closes the last message.
    auto finish = [&]() {
        if (!have) return;
        // The empty line before the next "From " line belongs to the mbox, not to the message.
        if (message.size() >= 2 && message.compare(message.size() - 2, 2, "\n\n") == 0) {
            message.pop_back();
        } else if (message.size() >= 4 && message.compare(message.size() - 4, 4, "\r\n\r\n") == 0) {
            message.resize(message.size() - 2);
        }
        if (!message.empty()) {
            if (batch->add(message.data(), message.size(), status_flags(header), t, 0)) {
                ++count;
            } else {
                // One message that cannot be spooled does not stop the import; the result is
                // judged at the end.
                failed = true;
            }
        }
        message.clear();
        header.clear();
    };
    char buf[65536];
    // fgets returns at most 65535 bytes, so a longer line comes in pieces. A 70000-byte line gives
    // two, and the second must not be tested for "From ", a blank line or '>' as if a line began
    // there.
    bool at_line_start = true;
    while (std::fgets(buf, sizeof buf, in) != nullptr) {
        line = buf;
        bool starts_line = at_line_start;
        at_line_start = !line.empty() && line.back() == '\n';
        if (starts_line && prev_blank && line.compare(0, 5, "From ") == 0) {
            // Has to run before t is set below, because it files the previous message with that
            // message's own time.
            finish();
            have = true;
            in_header = true;
            t = from_line_time(line);
            if (t < 0) t = plat_unix_time();
            // A second "From " line directly after this one is therefore message text, not another
            // separator.
            prev_blank = false;
            continue;
        }
        if (!have) {
            std::fclose(in);
            return fail(err_out, err_size, "not an mbox file (no \"From \" line first)", -1);
        }
        if (starts_line) {
            // Both line ends are accepted. The first blank line also closes the header, which
            // keeps a "Status:" line in the body away from status_flags.
            bool blank = line == "\n" || line == "\r\n";
            prev_blank = blank;
            if (in_header) {
                if (blank)
                    in_header = false;
                else
                    header += line;
            }
            // ">From " (and ">>From ", ...) was escaped when the mbox was written.
            size_t gt = 0;
            while (gt < line.size() && line[gt] == '>') ++gt;
            // Takes off exactly one '>': ">From x" becomes "From x" and ">>From x" becomes ">From
            // x", while "> quoted" stays as it is.
            if (gt > 0 && line.compare(gt, 5, "From ") == 0) line.erase(0, 1);
        }
        // Tested before the append, so the text in memory never grows past the limit; a message of
        // exactly STORE_MESSAGE_MAX bytes still passes.
        if (static_cast<int64_t>(message.size() + line.size()) > STORE_MESSAGE_MAX) {
            std::fclose(in);
            return fail(err_out, err_size, "message too large", -1);
        }
        message += line;
    }
    bool read_error = std::ferror(in) != 0;
    std::fclose(in);
    finish();
    batch->flush();
    int filed = batch->filed();
    // After a read error the count of filed messages is still returned if there are any, with the
    // reason in err_out, so a positive result does not rule out an error text.
    if (read_error) return fail(err_out, err_size, "read error in the mbox file", filed > 0 ? filed : -1);
    if ((failed || filed < count) && filed == 0)
        return fail(err_out, err_size, "cannot file the messages", -1);
    return filed;
}

// Reads the letters after the last ":2,": "123.host:2,RS" gives answered and seen. Letters other
// than S, R and D are ignored, and a name without that part has no flags.
uint32_t maildir_flags(const std::string& name) {
    size_t info = name.rfind(":2,");
    uint32_t flags = 0;
    if (info == std::string::npos) return 0;
    for (size_t i = info + 3; i < name.size(); ++i) {
        if (name[i] == 'S') flags |= HOST_FLAG_SEEN;
        if (name[i] == 'R') flags |= HOST_FLAG_ANSWERED;
        if (name[i] == 'D') flags |= HOST_FLAG_DRAFT;
    }
    return flags;
}

// Why a directory entry is no message file to take: null for a regular file, else the reason. Links are never
// followed.
const char* not_regular(const struct stat& st) {
    // Can only match when the caller took the stat without following links, as import_maildir_file
    // does.
    if (S_ISLNK(st.st_mode)) return "a symbolic link";
    if (S_ISDIR(st.st_mode)) return "a directory";
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    return nullptr;
}

// Notes an entry passed over; control bytes of its name are shown as '.'.
void skip(std::vector<std::string>* skipped_out, const std::string& name, const std::string& why) {
    if (skipped_out == nullptr) return;
    std::string shown = name;
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 names, would
    // otherwise be negative and turn into '.'.
    for (char& ch : shown)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '.';
    skipped_out->push_back(shown + ": " + why);
}

// One Maildir file: opened without following a link and without waiting on a FIFO, and taken only when it is
// (still) the regular file that was looked at.
void import_maildir_file(int dfd, const std::string& shown, const std::string& name, Batch* batch, int* count,
                         std::vector<std::string>* skipped_out) {
    struct stat st;
    if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        skip(skipped_out, shown, std::strerror(errno));
        return;
    }
    if (const char* why = not_regular(st)) {
        skip(skipped_out, shown, why);
        return;
    }
    int fd = ::openat(dfd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        skip(skipped_out, shown, errno == ELOOP ? "a symbolic link" : std::strerror(errno));
        return;
    }
    struct stat now;
    // The name may have been given to another file between the stat and the open; device and inode
    // together tell whether the descriptor is the same file.
    if (::fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || now.st_ino != st.st_ino ||
        now.st_dev != st.st_dev) {
        ::close(fd);
        skip(skipped_out, shown, "changed while it was read");
        return;
    }
    if (now.st_size == 0) {
        ::close(fd);
        skip(skipped_out, shown, "empty");
        return;
    }
    // There is no "From " line here, so the file's modification time serves as the message date,
    // with the local zone at that time; mbox dates are read as UTC and get zone 0.
    int64_t t = now.st_mtim.tv_sec;
    bool ok = batch->add_fd(fd, maildir_flags(name), t, store_local_zone(t));
    ::close(fd);
    if (ok)
        ++*count;
    else
        skip(skipped_out, shown, "cannot be read or spooled");
}

int import_maildir(const std::string& path, Batch* batch, char* err_out, size_t err_size,
                   std::vector<std::string>* skipped_out) {
    struct Entry {
        std::string sub, name;
    };
    std::vector<Entry> files;
    // Slot 0 is new/ and slot 1 is cur/, in the order of `subs`; the filing loop picks the
    // descriptor by the same rule.
    int dirs[2] = {-1, -1};
    const char* subs[2] = {"new", "cur"};
    bool any_dir = false;
    for (int i = 0; i < 2; ++i) {
        // cur/ and new/ themselves are never followed as links either.
        int dfd = ::open((path + "/" + subs[i]).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dfd < 0) {
            // Other errors pass without a note, such as a missing directory: one of the two is
            // enough for the import to go on.
            if (errno == ELOOP || errno == ENOTDIR) skip(skipped_out, subs[i], "not a directory (or a link)");
            continue;
        }
        // closedir closes the descriptor it was given, so the walk gets a duplicate and dfd stays
        // open for the files opened relative to it later.
        int walk = ::dup(dfd);
        DIR* d = walk >= 0 ? ::fdopendir(walk) : nullptr;
        if (d == nullptr) {
            if (walk >= 0) ::close(walk);
            skip(skipped_out, subs[i], std::strerror(errno));
            ::close(dfd);
            continue;
        }
        dirs[i] = dfd;
        any_dir = true;
        // Names that begin with a dot, "." and ".." among them, are left out without a note.
        while (struct dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') files.push_back({subs[i], e->d_name});
        ::closedir(d);
    }
    if (!any_dir) return fail(err_out, err_size, "not a Maildir folder (no cur/ or new/)", -1);
    // Sorted across both directories by bare file name. Maildir names usually begin with the
    // delivery time, so messages are filed roughly in order of arrival.
    std::sort(files.begin(), files.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    int count = 0;
    for (const Entry& file : files) {
        int dfd = dirs[file.sub == "new" ? 0 : 1];
        import_maildir_file(dfd, file.sub + "/" + file.name, file.name, batch, &count, skipped_out);
    }
    for (int dfd : dirs)
        if (dfd >= 0) ::close(dfd);
    batch->flush();
    // `count` is what was spooled. An empty Maildir has a count of 0 and returns 0, which is no
    // error.
    if (count > 0 && batch->filed() == 0) return fail(err_out, err_size, "cannot file the messages", -1);
    return batch->filed();
}

}  // namespace

int store_deliver(const char* user, const char* folder, FILE* in, char* err_out, size_t err_size,
                  bool create) {
    if (err_out != nullptr && err_size > 0) err_out[0] = '\0';
    std::string dir;
    if (in == nullptr || !target_dir(user, folder, create, &dir, err_out, err_size)) return 0;
    // store_file_in takes a vector, so the single message travels as a batch of one.
    std::vector<StoreSpooled> items(1);
    bool mime = false;
    if (!store_spool_stream(in, &items[0].path, &items[0].record.size, &mime))
        return fail(err_out, err_size, "cannot spool the message", 0);
    // Empty input still leaves a spool file, which has to be removed here because it never reaches
    // store_file_in.
    if (items[0].record.size == 0) {
        ::unlink(items[0].path.c_str());
        return fail(err_out, err_size, "empty message", 0);
    }
    items[0].record.flags = mime ? HOST_FLAG_MIME : 0;
    items[0].record.time = plat_unix_time();
    items[0].record.zone = store_local_zone(items[0].record.time);
    // On failure no unlink is needed: store_file_in removes the spool files it could not file.
    if (store_file_in(dir, &items) != 1) return fail(err_out, err_size, "cannot file the message", 0);
    return 1;
}

int store_import(const char* user, const char* folder, const char* path, char* err_out, size_t err_size,
                 std::vector<std::string>* skipped_out) {
    if (err_out != nullptr && err_size > 0) err_out[0] = '\0';
    if (skipped_out != nullptr) skipped_out->clear();
    struct stat st;
    // Checked before target_dir, which creates missing folders here, so a mistyped path leaves no
    // new folder behind.
    if (path == nullptr || ::stat(path, &st) != 0)
        return fail(err_out, err_size, "no such file or directory", -1);
    std::string dir;
    if (!target_dir(user, folder, true, &dir, err_out, err_size)) return -1;
    Batch batch(dir);
    // stat follows links, so `path` itself may be a link to a Maildir, unlike the entries inside
    // it. Whatever is not a directory is read as an mbox, and skipped_out then stays empty.
    if (S_ISDIR(st.st_mode)) return import_maildir(path, &batch, err_out, err_size, skipped_out);
    return import_mbox(path, &batch, err_out, err_size);
}
