// The message-structure cache: per folder, shared by every session of the user, the FETCH texts of
// ENVELOPE, BODY and BODYSTRUCTURE of each message as they were written the first time, so that a later
// FETCH of them writes the same bytes without opening the message, and the header lines of From, To, Cc,
// Subject, Date and Message-ID as SEARCH reads them, so that a SEARCH of those fields (and of what the
// message record holds) opens no message either, and the same fields' lines as stored, so that
// BODY[HEADER.FIELDS (...)] of them opens no message, and the whole header as stored, so that BODY[HEADER]
// and RFC822.HEADER open none either. An entry belongs to a message by its
// file name (never reused in a folder under one UIDVALIDITY) and stored size (the store never rewrites a
// message file; a message whose file was rewritten is forgotten). The texts are saved beside the folder's UID
// map (".WNC" for
// ".WNM"), replaced atomically, with a checksum over the whole file; a missing, foreign or damaged file is
// ignored (and rebuilt as the messages are fetched again), a damaged one with a history line.
// Bounded: texts above FCACHE_TEXT_MAX are not kept (a longer header is read from its message each time), a
// folder keeps at most FCACHE_FOLDER_BYTES of them (whole headers at most FCACHE_HEADER_BYTES, so that the
// structures always find room), all folders together at most FCACHE_TOTAL_BYTES, and at most FCACHE_FOLDERS
// folders are held in memory (those no command uses are let go when another is needed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "server/host_api.h"

// The kept items of a message.
enum FcacheItem : int {
    FCACHE_ENVELOPE = 0,       // "ENVELOPE (...)"
    FCACHE_BODY = 1,           // "BODY (...)"
    FCACHE_BODYSTRUCTURE = 2,  // "BODYSTRUCTURE (...)"
    FCACHE_FIELDS = 3,         // SEARCH's header lines of the fields in FCACHE_FIELD_NAMES, as it reads them
    FCACHE_HEADER_LINES = 4,   // the stored header lines of those fields, folding and line ends as stored
    FCACHE_HEADER = 5,         // the whole header as stored, through its blank line (BODY[HEADER])
    FCACHE_ITEMS = 6,
};

constexpr size_t FCACHE_TEXT_MAX = 16384;
constexpr size_t FCACHE_FOLDER_BYTES = 64u << 20;
constexpr size_t FCACHE_HEADER_BYTES = FCACHE_FOLDER_BYTES / 2;
constexpr size_t FCACHE_TOTAL_BYTES = 256u << 20;
constexpr size_t FCACHE_FOLDERS = 64;
// Extension of the cache file, which replaces the UID map's.
constexpr const char* FCACHE_EXTENSION = ".WNC";

// The header fields whose lines SEARCH keeps (upper case), and how many.
extern const char* const FCACHE_FIELD_NAMES[];
constexpr int FCACHE_FIELD_COUNT = 6;
// Whether a field name (`length` bytes, any case) is one of them.
bool fcache_field_kept(const char* name, size_t length);

struct FcacheFolder;

// The cache of `folder` under UIDVALIDITY `validity`: the one held in memory, else made and filled from its
// file. A folder made again under the same name has a new UIDVALIDITY, so what was kept for the old one
// (in memory or in a file) is never used for it. Null when the folder has no usable path or `validity` is 0
// (nothing is kept then). The caller holds the user's store lock.
std::shared_ptr<FcacheFolder> fcache_open(Folder* folder, uint32_t validity);

// The kept text of `item` for `message` into *out: true when there is one for this file name and size.
bool fcache_find(FcacheFolder* cache, const Message* message, FcacheItem item, std::string* out);
// Where a walk of a folder's messages in file-name order (the folder's own order) stands among the cache's
// entries, so that each message's entry is found next to the last one's. Zero-initialised before a walk.
struct FcacheCursor {
    uint64_t generation = 0;
    size_t at = 0;
    bool rebuilt = false;  // the cache's rows were made for this walk
};

// Calls `use(arg, text)` with the kept text of `item` for `message`, without copying it: under the cache's
// lock, so `use` calls nothing of the cache. True when there was one (and `use` was called). With a cursor
// (null: none) the entry is looked for first where the walk stands; any order of messages is answered.
bool fcache_use(FcacheFolder* cache, const Message* message, FcacheItem item,
                void (*use)(void* arg, const std::string& text), void* arg, FcacheCursor* cursor = nullptr);
// Keeps `text` as the message's `item` (not kept past the bounds above).
void fcache_keep(FcacheFolder* cache, const Message* message, FcacheItem item, const std::string& text);
// Forgets every item of the message (its file was rewritten).
void fcache_forget(FcacheFolder* cache, const Message* message);

// Makes the cache's file text when enough was added since the last save (a sixteenth of what it holds, at
// least one entry), keeping only the entries of `folder`'s messages; the caller holds the user's store lock.
// The text is written by fcache_write_saves once that lock is given back. Returns 1 made, 0 nothing to save.
int fcache_save_due(FcacheFolder* cache, Folder* folder);
// The same, whatever was added (0 when nothing was).
int fcache_save(FcacheFolder* cache, Folder* folder);
// Whether this thread made file texts that fcache_write_saves has not written yet.
bool fcache_saves_pending();
// Writes the file texts this thread made (atomically replaced and synced), with no lock held but each
// cache's own save lock (a leaf, taken only here), so a slow disk stalls no other session; a text older
// than one already written is dropped. Returns the number written, or -1 when a write failed (the history
// says why; the old file stays).
int fcache_write_saves();

// The cache file's path of `folder` into out (size bytes). 1, or 0 when the folder has no usable path.
int fcache_file_name(Folder* folder, char* out, size_t size);

// Drops every folder held in memory without saving (tests; the module's unload).
void fcache_clear();
