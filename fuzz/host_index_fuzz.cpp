// The host's folder index over damaged files: the input is the index file of a folder directory (made once,
// in /dev/shm when there is one). Checks: the read succeeds with valid records, one per file, sorted by file
// name; a whole rewrite reads back to the same records; a flag change appended to the file as the store
// appends one reads back over the record it changes, the other records unchanged.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "host/store_internal.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

bool same(const StoreRecord& a, const StoreRecord& b) {
    return a.file == b.file && a.flags == b.flags && a.colour == b.colour && a.time == b.time &&
           a.zone == b.zone && a.size == b.size;
}

bool same_all(const std::vector<StoreRecord>& a, const std::vector<StoreRecord>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!same(a[i], b[i])) return false;
    return true;
}

bool valid_name(const std::string& s) {
    return s.size() == 12 && s.find_first_not_of("0123456789") == 8 && s.compare(8, 4, ".MSG") == 0;
}

const std::string& folder_dir() {
    static const std::string* dir = [] {
        std::string name =
            access("/dev/shm", W_OK) == 0 ? "/dev/shm/zz_index_XXXXXX" : "/tmp/zz_index_XXXXXX";
        check(mkdtemp(name.data()) != nullptr);
        std::atexit([] { std::system(("rm -rf '" + folder_dir() + "'").c_str()); });
        return new std::string(name);
    }();
    return *dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& dir = folder_dir();
    const std::string path = dir + "/" + STORE_INDEX_NAME;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::vector<StoreRecord> records;
    check(store_index_read(dir, &records, nullptr) == 1);
    for (size_t i = 0; i < records.size(); ++i) {
        check(valid_name(records[i].file));
        check(records[i].zone >= -48 && records[i].zone <= 48);
        check(i == 0 || records[i - 1].file < records[i].file);
    }

    if (!records.empty()) {
        // A flag and colour change of the first record, appended.
        StoreRecord changed = records[0];
        changed.flags ^= 0x2;
        changed.colour = static_cast<uint16_t>(changed.colour + 1);
        check(store_index_append(dir, {changed}, nullptr, nullptr, false) == 1);
        std::vector<StoreRecord> after;
        check(store_index_read(dir, &after, nullptr) == 1);
        std::vector<StoreRecord> want = records;
        want[0] = changed;
        check(same_all(after, want));
    }

    check(store_index_write(dir, records, nullptr) == 1);
    std::vector<StoreRecord> back;
    check(store_index_read(dir, &back, nullptr) == 1);
    check(same_all(back, records));
    return 0;
}
