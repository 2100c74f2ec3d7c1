// The message-structure cache: the folders' kept FETCH texts, in memory and in their files.
#include "server/mail/fcache.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/list.h"
#include "server/mail/uidmap.h"
#include "server/ops/glue.h"
#include "server/ops/stw.h"

namespace {

// First line of a cache file: this and the folder's UIDVALIDITY. A file of another version of the layout
// (the same first word) is replaced without a word, as one of another UIDVALIDITY is.
constexpr const char* FCACHE_WORD = "ZZFC ";
constexpr const char* FCACHE_MAGIC = "ZZFC 4 ";
// Largest cache file read (anything larger is not ours).
constexpr size_t FCACHE_FILE_MAX = FCACHE_FOLDER_BYTES + (16u << 20);

struct FcacheEntry {
    uint32_t size = 0;  // the message's stored size when the texts were kept
    std::string text[FCACHE_ITEMS];
    uint64_t saved = 0;  // the save serial of the last file text that held it
};

// An entry in the file-name order of the folder's messages, for walks of the folder (FcacheCursor).
struct FcacheRow {
    char name[HOST_FILE_NAME_SIZE];
    FcacheEntry* entry;  // the map's node (stable until the entry is erased)
};

// Bytes of kept texts in every folder held in memory.
std::atomic<size_t> fcache_total_bytes{0};

}  // namespace

struct FcacheFolder : std::enable_shared_from_this<FcacheFolder> {
    FcacheFolder() = default;
    FcacheFolder(const FcacheFolder&) = delete;
    FcacheFolder& operator=(const FcacheFolder&) = delete;
    ~FcacheFolder() { fcache_total_bytes.fetch_sub(bytes); }

    std::string path;       // the cache file
    uint32_t validity = 0;  // the folder's UIDVALIDITY: the file holds it, and only a file with it is read
    std::mutex lock;        // guards everything below (sessions of the user may share the folder at once)
    std::unordered_map<std::string, FcacheEntry> entries;
    size_t bytes = 0;         // bytes of kept texts
    size_t header_bytes = 0;  // of them, the bytes of whole headers (FCACHE_HEADER)
    size_t changed = 0;       // entries added or changed since the last save or load
    // The entries by file name, made again (with a new generation) after entries were added or removed.
    std::vector<FcacheRow> order;
    bool order_valid = false;
    uint64_t order_generation = 0;
    size_t unsorted_lookups = 0;  // entries looked up by name while the rows were out of date
    uint64_t save_serial = 0;     // file texts made so far (the order of the saves)
    // Writes of the file (fcache_write_saves); a leaf lock, held with no other.
    std::mutex save_lock;
    uint64_t written_serial = 0;  // the newest text written; guarded by save_lock
};

namespace {

// The folders held in memory, by cache path. A leaf lock: nothing else is taken under it.
std::mutex fcache_folders_lock;
std::unordered_map<std::string, std::shared_ptr<FcacheFolder>> fcache_folders;

uint64_t fcache_hash(const char* data, size_t length, uint64_t hash = 1469598103934665603ull) {
    for (size_t i = 0; i < length; ++i) {
        hash ^= static_cast<unsigned char>(data[i]);
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string fcache_message_name(const Message* message) {
    return std::string(message->file_name, strnlen(message->file_name, sizeof message->file_name));
}

// Reads a decimal number followed by `end` at *p (within `limit`), advancing past the end byte.
bool fcache_number(const char** p, const char* limit, char end, uint64_t* out) {
    const char* q = *p;
    uint64_t value = 0;
    if (q >= limit || *q < '0' || *q > '9') return false;
    while (q < limit && *q >= '0' && *q <= '9') {
        if (value > (UINT64_MAX - 9) / 10) return false;
        value = value * 10 + static_cast<uint64_t>(*q - '0');
        ++q;
    }
    if (q >= limit || *q != end) return false;
    *p = q + 1;
    *out = value;
    return true;
}

std::string fcache_first_line(uint32_t validity) {
    return FCACHE_MAGIC + std::to_string(validity) + "\n";
}

// Parses a whole cache file into `entries`, their bytes into *bytes and those of whole headers into
// *header_bytes. 1 parsed; 0 the file belongs to another UIDVALIDITY (nothing parsed); -1 it is not a cache
// file or is damaged in any way (whole headers past their bound included).
int fcache_parse(const std::string& data, uint32_t validity,
                 std::unordered_map<std::string, FcacheEntry>* entries, size_t* bytes, size_t* header_bytes) {
    const size_t magic = std::strlen(FCACHE_MAGIC);
    const size_t word = std::strlen(FCACHE_WORD);
    if (data.size() < word || data.compare(0, word, FCACHE_WORD) != 0) return -1;
    if (data.compare(0, magic, FCACHE_MAGIC) != 0) {
        const size_t end = data.find('\n');
        return end != std::string::npos && end > word ? 0 : -1;
    }
    const std::string first = fcache_first_line(validity);
    if (data.compare(0, first.size(), first) != 0) {
        const size_t end = data.find('\n');
        return end != std::string::npos && end > magic ? 0 : -1;
    }
    const char* p = data.data() + first.size();
    const char* limit = data.data() + data.size();
    uint64_t count = 0;
    size_t total = 0;
    size_t headers = 0;
    while (p < limit && *p == 'E') {
        // "E name size len0 ... len5\n" then the texts and "\n".
        ++p;
        if (p >= limit || *p != ' ') return -1;
        ++p;
        const char* name = p;
        while (p < limit && *p != ' ' && *p != '\n') ++p;
        if (p >= limit || *p != ' ' || p == name || static_cast<size_t>(p - name) >= HOST_FILE_NAME_SIZE)
            return -1;
        const std::string key(name, static_cast<size_t>(p - name));
        ++p;
        uint64_t size = 0;
        uint64_t lengths[FCACHE_ITEMS] = {};
        if (!fcache_number(&p, limit, ' ', &size) || size > UINT32_MAX) return -1;
        for (int i = 0; i < FCACHE_ITEMS; ++i) {
            if (!fcache_number(&p, limit, i + 1 < FCACHE_ITEMS ? ' ' : '\n', &lengths[i]) ||
                lengths[i] > FCACHE_TEXT_MAX)
                return -1;
        }
        FcacheEntry entry;
        entry.size = static_cast<uint32_t>(size);
        for (int i = 0; i < FCACHE_ITEMS; ++i) {
            if (static_cast<uint64_t>(limit - p) < lengths[i]) return -1;
            entry.text[i].assign(p, static_cast<size_t>(lengths[i]));
            p += lengths[i];
            total += static_cast<size_t>(lengths[i]);
        }
        headers += static_cast<size_t>(lengths[FCACHE_HEADER]);
        if (headers > FCACHE_HEADER_BYTES) return -1;
        if (p >= limit || *p != '\n') return -1;
        ++p;
        if (!entries->emplace(key, std::move(entry)).second) return -1;
        ++count;
    }
    // "S count hash\n" over every byte before the S, and nothing after it.
    const size_t body = static_cast<size_t>(p - data.data());
    char end[64];
    const int n = std::snprintf(end, sizeof end, "S %" PRIu64 " %016" PRIx64 "\n", count,
                                fcache_hash(data.data(), body));
    if (n < 0 || data.size() - body != static_cast<size_t>(n) ||
        data.compare(body, static_cast<size_t>(n), end) != 0)
        return -1;
    *bytes = total;
    *header_bytes = headers;
    return 1;
}

// Fills a new cache from its file (none, or a damaged one, leaves it empty).
void fcache_load(FcacheFolder* cache) {
    FILE* file = mod_fopen(cache->path.c_str(), "rb");
    if (file == nullptr) return;  // never saved yet
    std::string data;
    char buffer[65536];
    bool too_large = false;
    for (;;) {
        const size_t n = std::fread(buffer, 1, sizeof buffer, file);
        if (n == 0) break;
        if (data.size() + n > FCACHE_FILE_MAX) {
            too_large = true;
            break;
        }
        data.append(buffer, n);
    }
    const bool failed = std::ferror(file) != 0;
    mod_fclose(file);
    size_t bytes = 0;
    size_t header_bytes = 0;
    const int parsed = too_large || failed
                           ? -1
                           : fcache_parse(data, cache->validity, &cache->entries, &bytes, &header_bytes);
    if (parsed == 1 && fcache_total_bytes.load() + bytes <= FCACHE_TOTAL_BYTES) {
        cache->bytes = bytes;
        cache->header_bytes = header_bytes;
        fcache_total_bytes.fetch_add(bytes);
        return;
    }
    if (parsed == 1) {
        cache->entries.clear();  // no room left: the texts are made again as they are fetched
        return;
    }
    cache->entries.clear();
    if (parsed == 0) return;  // kept for an earlier folder of this name: replaced at the next save
    stw_history_printf("Message-structure cache %s is damaged; it is built again\n", cache->path.c_str());
}

}  // namespace

const char* const FCACHE_FIELD_NAMES[] = {"FROM", "TO", "CC", "SUBJECT", "DATE", "MESSAGE-ID"};

bool fcache_field_kept(const char* name, size_t length) {
    for (int i = 0; i < FCACHE_FIELD_COUNT; ++i) {
        if (std::strlen(FCACHE_FIELD_NAMES[i]) == length &&
            strncasecmp(FCACHE_FIELD_NAMES[i], name, length) == 0)
            return true;
    }
    return false;
}

int fcache_file_name(Folder* folder, char* out, size_t size) {
    char path[UIDMAP_PATH_SIZE];
    if (out == nullptr || size == 0) return 0;
    out[0] = '\0';
    if (uidmap_file_name(folder, path, sizeof path) != 1) return 0;
    const size_t length = std::strlen(path) - std::strlen(UIDMAP_EXTENSION);
    if (length + std::strlen(FCACHE_EXTENSION) >= size) return 0;
    std::memcpy(out, path, length);
    std::memcpy(out + length, FCACHE_EXTENSION, std::strlen(FCACHE_EXTENSION) + 1);
    return 1;
}

std::shared_ptr<FcacheFolder> fcache_open(Folder* folder, uint32_t validity) {
    char path[UIDMAP_PATH_SIZE];
    if (folder == nullptr || validity == 0 || fcache_file_name(folder, path, sizeof path) != 1)
        return nullptr;
    {
        std::lock_guard<std::mutex> guard(fcache_folders_lock);
        auto it = fcache_folders.find(path);
        if (it != fcache_folders.end() && it->second->validity == validity) return it->second;
    }
    // Read outside the list's lock; the user's store lock keeps a second reader of this folder out.
    auto cache = std::make_shared<FcacheFolder>();
    cache->path = path;
    cache->validity = validity;
    fcache_load(cache.get());
    std::lock_guard<std::mutex> guard(fcache_folders_lock);
    auto it = fcache_folders.find(path);
    if (it != fcache_folders.end()) {
        if (it->second->validity == validity) return it->second;
        fcache_folders.erase(it);  // kept for an earlier folder of this name
    }
    if (fcache_folders.size() >= FCACHE_FOLDERS) {
        // Let go of the folders no command holds; their unsaved texts are made again when needed.
        for (auto i = fcache_folders.begin(); i != fcache_folders.end();) {
            if (i->second.use_count() == 1)
                i = fcache_folders.erase(i);
            else
                ++i;
        }
        if (fcache_folders.size() >= FCACHE_FOLDERS) return cache;  // all in use: this one is not held
    }
    fcache_folders.emplace(path, cache);
    return cache;
}

bool fcache_find(FcacheFolder* cache, const Message* message, FcacheItem item, std::string* out) {
    if (cache == nullptr || message == nullptr || item < 0 || item >= FCACHE_ITEMS) return false;
    const std::string key = fcache_message_name(message);
    std::lock_guard<std::mutex> guard(cache->lock);
    auto it = cache->entries.find(key);
    if (it == cache->entries.end() || it->second.size != message->size || it->second.text[item].empty())
        return false;
    *out = it->second.text[item];
    return true;
}

namespace {

// The message's entry from the cursor's place in the file-name order (a few rows on), else found by name
// among the rows; null when it has none. Rows out of date are made again at most once per walk, and only
// once walks have looked a sixteenth of the entries up by name since they went out of date (a sort of them
// all costs more than a few short walks' lookups); a walk that keeps texts out of order looks its messages
// up by name afterwards. The caller holds the cache's lock.
FcacheEntry* fcache_row(FcacheFolder* cache, const Message* message, FcacheCursor* cursor) {
    constexpr size_t STEPS = 8;
    constexpr size_t LOOKUPS_PER_SORT = 16;
    if (!cache->order_valid) {
        if (cursor->rebuilt || ++cache->unsorted_lookups * LOOKUPS_PER_SORT < cache->entries.size())
            return nullptr;
        cache->unsorted_lookups = 0;
        cursor->rebuilt = true;
        cache->order.clear();
        cache->order.reserve(cache->entries.size());
        for (auto& [name, entry] : cache->entries) {
            FcacheRow row{};
            std::snprintf(row.name, sizeof row.name, "%s", name.c_str());
            row.entry = &entry;
            cache->order.push_back(row);
        }
        std::sort(cache->order.begin(), cache->order.end(),
                  [](const FcacheRow& a, const FcacheRow& b) { return std::strcmp(a.name, b.name) < 0; });
        cache->order_valid = true;
        ++cache->order_generation;
    }
    const std::vector<FcacheRow>& order = cache->order;
    auto compare = [message](const FcacheRow& row) {
        return std::strncmp(row.name, message->file_name, sizeof row.name);
    };
    if (cursor->generation == cache->order_generation) {
        for (size_t step = 0; step < STEPS && cursor->at < order.size(); ++step) {
            const int compared = compare(order[cursor->at]);
            if (compared == 0) return order[cursor->at].entry;
            if (compared > 0) break;
            ++cursor->at;
        }
    }
    // Not where the walk stood (a walk out of order, or a message without an entry): by name.
    cursor->generation = cache->order_generation;
    const auto it = std::lower_bound(order.begin(), order.end(), message,
                                     [&](const FcacheRow& row, const Message*) { return compare(row) < 0; });
    cursor->at = static_cast<size_t>(it - order.begin());
    return it != order.end() && compare(*it) == 0 ? it->entry : nullptr;
}

}  // namespace

bool fcache_use(FcacheFolder* cache, const Message* message, FcacheItem item,
                void (*use)(void* arg, const std::string& text), void* arg, FcacheCursor* cursor) {
    if (cache == nullptr || message == nullptr || item < 0 || item >= FCACHE_ITEMS) return false;
    std::lock_guard<std::mutex> guard(cache->lock);
    const FcacheEntry* entry = cursor != nullptr ? fcache_row(cache, message, cursor) : nullptr;
    if (entry == nullptr) {
        auto it = cache->entries.find(fcache_message_name(message));
        if (it == cache->entries.end()) return false;
        entry = &it->second;
    }
    if (entry->size != message->size || entry->text[item].empty()) return false;
    use(arg, entry->text[item]);
    return true;
}

void fcache_keep(FcacheFolder* cache, const Message* message, FcacheItem item, const std::string& text) {
    if (cache == nullptr || message == nullptr || item < 0 || item >= FCACHE_ITEMS || text.empty() ||
        text.size() > FCACHE_TEXT_MAX || message->file_name[0] == '\0')
        return;
    const std::string key = fcache_message_name(message);
    std::lock_guard<std::mutex> guard(cache->lock);
    const size_t count = cache->entries.size();
    FcacheEntry& entry = cache->entries[key];
    if (cache->entries.size() != count && cache->order_valid) {
        // A walk in order keeps the texts of its messages in order: they go at the end of the rows.
        FcacheRow row{};
        std::snprintf(row.name, sizeof row.name, "%s", key.c_str());
        row.entry = &entry;
        if (cache->order.empty() || std::strcmp(cache->order.back().name, row.name) < 0)
            cache->order.push_back(row);
        else
            cache->order_valid = false;
    }
    if (entry.size != message->size) {
        // Texts of another size belong to another file.
        cache->header_bytes -= entry.text[FCACHE_HEADER].size();
        for (std::string& t : entry.text) {
            cache->bytes -= t.size();
            fcache_total_bytes.fetch_sub(t.size());
            t.clear();
        }
        entry.size = message->size;
    }
    const size_t old_size = entry.text[item].size();
    if (text.size() > old_size &&
        (cache->bytes + text.size() - old_size > FCACHE_FOLDER_BYTES ||
         fcache_total_bytes.load() + text.size() - old_size > FCACHE_TOTAL_BYTES ||
         (item == FCACHE_HEADER && cache->header_bytes + text.size() - old_size > FCACHE_HEADER_BYTES)))
        return;
    if (item == FCACHE_HEADER) cache->header_bytes = cache->header_bytes - old_size + text.size();
    cache->bytes = cache->bytes - old_size + text.size();
    fcache_total_bytes.fetch_add(text.size());
    fcache_total_bytes.fetch_sub(old_size);
    entry.text[item] = text;
    ++cache->changed;
}

void fcache_forget(FcacheFolder* cache, const Message* message) {
    if (cache == nullptr || message == nullptr) return;
    std::lock_guard<std::mutex> guard(cache->lock);
    auto it = cache->entries.find(fcache_message_name(message));
    if (it == cache->entries.end()) return;
    cache->header_bytes -= it->second.text[FCACHE_HEADER].size();
    for (const std::string& t : it->second.text) {
        cache->bytes -= t.size();
        fcache_total_bytes.fetch_sub(t.size());
    }
    cache->entries.erase(it);
    cache->order_valid = false;
    ++cache->changed;
}

namespace {

// A file text made under the store lock, to be written after it.
struct FcacheSave {
    std::shared_ptr<FcacheFolder> cache;
    std::string data;
    uint64_t serial;
};
thread_local std::vector<FcacheSave> fcache_saves;

int fcache_write(FcacheFolder* cache, Folder* folder, bool only_due) {
    if (cache == nullptr || folder == nullptr) return 0;
    std::string data = fcache_first_line(cache->validity);
    uint64_t count = 0;
    uint64_t serial = 0;
    {
        std::lock_guard<std::mutex> guard(cache->lock);
        if (cache->changed == 0) return 0;
        if (only_due && cache->changed * 16 < cache->entries.size()) return 0;
        serial = ++cache->save_serial;
        data.reserve(cache->bytes + cache->entries.size() * 64 + 64);
        // Only the folder's messages go into the file, and stay in memory: entries of messages that have gone
        // are dropped. The others stay where they are, so the name order still holds when none went.
        size_t bytes = 0;
        size_t header_bytes = 0;
        for (ListNode* node = folder->messages != nullptr ? folder->messages->head : nullptr; node != nullptr;
             node = node->next) {
            const Message* m = static_cast<const Message*>(node->data);
            if (m == nullptr) continue;
            auto it = cache->entries.find(fcache_message_name(m));
            if (it == cache->entries.end() || it->second.size != m->size || it->second.saved == serial)
                continue;
            FcacheEntry& e = it->second;
            static_assert(FCACHE_ITEMS == 6, "the entry line names every item's length");
            char head[HOST_FILE_NAME_SIZE + 128];
            const int n =
                std::snprintf(head, sizeof head, "E %s %u %zu %zu %zu %zu %zu %zu\n", it->first.c_str(),
                              e.size, e.text[0].size(), e.text[1].size(), e.text[2].size(), e.text[3].size(),
                              e.text[4].size(), e.text[5].size());
            if (n < 0 || static_cast<size_t>(n) >= sizeof head) continue;
            data.append(head, static_cast<size_t>(n));
            for (const std::string& t : e.text) {
                data += t;
                bytes += t.size();
            }
            header_bytes += e.text[FCACHE_HEADER].size();
            data += '\n';
            ++count;
            e.saved = serial;
        }
        for (auto it = cache->entries.begin(); it != cache->entries.end();) {
            if (it->second.saved == serial) {
                ++it;
                continue;
            }
            it = cache->entries.erase(it);
            cache->order_valid = false;
        }
        fcache_total_bytes.fetch_sub(cache->bytes);
        fcache_total_bytes.fetch_add(bytes);
        cache->bytes = bytes;
        cache->header_bytes = header_bytes;
        cache->changed = 0;
    }
    char end[64];
    std::snprintf(end, sizeof end, "S %" PRIu64 " %016" PRIx64 "\n", count,
                  fcache_hash(data.data(), data.size()));
    data += end;
    fcache_saves.push_back(FcacheSave{cache->shared_from_this(), std::move(data), serial});
    return 1;
}

}  // namespace

int fcache_save_due(FcacheFolder* cache, Folder* folder) {
    return fcache_write(cache, folder, true);
}

int fcache_save(FcacheFolder* cache, Folder* folder) {
    return fcache_write(cache, folder, false);
}

bool fcache_saves_pending() {
    return !fcache_saves.empty();
}

int fcache_write_saves() {
    std::vector<FcacheSave> saves;
    saves.swap(fcache_saves);
    int written = 0;
    bool failed = false;
    for (FcacheSave& save : saves) {
        FcacheFolder* cache = save.cache.get();
        std::lock_guard<std::mutex> guard(cache->save_lock);
        if (save.serial <= cache->written_serial) continue;  // a newer text is on disk already
        // A folder deleted or renamed since has no UID map there any more: nothing is left behind for it.
        const size_t stem = cache->path.size() - std::strlen(FCACHE_EXTENSION);
        struct stat map;
        if (::stat((cache->path.substr(0, stem) + UIDMAP_EXTENSION).c_str(), &map) != 0) continue;
        if (mod_replace_file(cache->path.c_str(), save.data.data(), save.data.size()) != 1) {
            const int error = errno;
            stw_history_printf("Message-structure cache %s was not written: %s\n", cache->path.c_str(),
                               std::strerror(error));
            failed = true;
            continue;
        }
        cache->written_serial = save.serial;
        ++written;
    }
    return failed ? -1 : written;
}

void fcache_clear() {
    std::lock_guard<std::mutex> guard(fcache_folders_lock);
    fcache_folders.clear();
}
