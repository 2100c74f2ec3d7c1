// The UID map reader over damaged files, on a real host root (made once, in /dev/shm when there is one):
// the input's first byte picks a folder of 5 or of 60 messages (the name index above 50), the rest is the
// map file. Checks: the load succeeds with a UIDVALIDITY; every message has a UID below the next UID, the
// list ascending by UID; a map that keeps its UIDVALIDITY gives each message it lists and numbers validly the
// UID it lists; and the map as the load left it reads back to the same UIDs, marks and values.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "host/config.h"
#include "host/root.h"
#include "host/store.h"
#include "host/store_slots.h"
#include "host/table.h"
#include "host/users.h"
#include "server/mail/mbox.h"
#include "server/mail/sess.h"
#include "server/mail/uidmap.h"
#include "server/ops/stw.h"
#include "server/proto/flags.h"
#include "server/proto/module_state.h"
#include "server/proto/session.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

uint32_t g_clock = 1000000;
uint32_t fuzz_clock() {
    return g_clock;
}

struct Root {
    std::string dir;
    HostFunctionTable table{};
    StoreContext* store = nullptr;
    Folder* folders[2] = {nullptr, nullptr};
    ImapSession session{};

    Root() {
        std::string name =
            access("/dev/shm", W_OK) == 0 ? "/dev/shm/zz_uidmap_XXXXXX" : "/tmp/zz_uidmap_XXXXXX";
        check(mkdtemp(name.data()) != nullptr);
        dir = name;
        check(mkdir((dir + "/host").c_str(), 0700) == 0 && mkdir((dir + "/tmp").c_str(), 0700) == 0);
        host_set_root(dir);
        config_set_myname("mail.example.org");
        check(users_add("alice", "secret") == USERS_OK);
        const char* names[2] = {nullptr, "Big"};
        const int counts[2] = {5, 60};
        for (int f = 0; f < 2; ++f) {
            for (int i = 0; i < counts[f]; ++i) {
                const std::string text = "Subject: " + std::to_string(i) + "\n\nx\n";
                FILE* in = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
                char err[128];
                check(in != nullptr && store_deliver("alice", names[f], in, err, sizeof err) == 1);
                std::fclose(in);
            }
        }
        table_fill(&table);
        check(mod_host_install(&table) == 1 && sess_init() == 1);
        uidmap_set_clock(fuzz_clock);
        store = host_store_open("alice", "secret", 2);
        check(store != nullptr);
        FolderEntry e{};
        for (int i = -1; host_folder_entry(store, 0, i, &e) >= 1; ++i) {
            if (i == -1)
                folders[0] = e.folder;
            else if (std::strcmp(e.leaf, "Big") == 0)
                folders[1] = e.folder;
        }
        check(folders[0] != nullptr && folders[1] != nullptr);
        for (Folder* f : folders) check(host_folder_open(f, 0, 0) == 1);
        std::snprintf(session.user, sizeof session.user, "alice");
        session.store = store;
        std::atexit([] { std::system(("rm -rf '" + root().dir + "'").c_str()); });
    }
    // Made once and kept to the process's end, when its directory goes.
    static Root& root() {
        static Root* r = new Root;
        return *r;
    }
};

struct Seen {
    uint32_t uid;
    bool deleted;
    bool operator==(const Seen& o) const { return uid == o.uid && deleted == o.deleted; }
};

std::map<std::string, Seen> load(ImapSession* session, Folder* folder, uint32_t* validity, uint32_t* next) {
    // The records lose their UIDs here, behind the module's back: what it kept of the last load goes too.
    uidmap_forget_kept(folder);
    for (ListNode* n = folder->messages->head; n != nullptr; n = n->next) {
        Message* m = static_cast<Message*>(n->data);
        m->uid = 0;
        m->module_bits = 0;
    }
    check(uidmap_load(session, folder, validity, next) == 1);
    check(*validity != 0 && *next != 0);
    std::map<std::string, Seen> out;
    uint32_t last = 0;
    for (ListNode* n = folder->messages->head; n != nullptr; n = n->next) {
        const Message* m = static_cast<const Message*>(n->data);
        check(m->uid > last && m->uid < *next);
        last = m->uid;
        out[m->file_name] = {m->uid, (m->module_bits & IMAP_MODULE_DELETED) != 0};
    }
    return out;
}

// The "V n" value of a map text when its first line is one (else 0), for the kept-validity check.
uint32_t stated_validity(const std::string& text) {
    unsigned long v = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "V %lu%c", &v, &tail) != 2 || tail != '\n' || v == 0 || v > INT32_MAX)
        return 0;
    return static_cast<uint32_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    Root& r = Root::root();
    Folder* folder = r.folders[data[0] & 1];
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    char path[UIDMAP_PATH_SIZE];
    check(uidmap_file_name(folder, path, sizeof path) == 1);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    stw_history_reset();
    ++g_clock;

    uint32_t validity = 0, next = 0;
    const std::map<std::string, Seen> first = load(&r.session, folder, &validity, &next);
    if (validity == stated_validity(text)) {
        // Kept: the UID of a message on a line "U uid name" alone with a valid UID is that UID.
        std::map<std::string, uint32_t> listed;
        std::map<uint32_t, int> uses;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos) break;
            const std::string line = text.substr(pos, end - pos);
            pos = end + 1;
            // Strictly "U uid name": digits right after the blank, one blank, a name without blanks.
            if (line.size() < 5 || (line[0] != 'U' && line[0] != 'X') || line[1] != ' ') continue;
            const size_t digits = std::strspn(line.c_str() + 2, "0123456789");
            if (digits < 1 || digits > 9 || line.size() < 4 + digits || line[2 + digits] != ' ') continue;
            const std::string name = line.substr(3 + digits);
            const unsigned long uid = std::strtoul(line.c_str() + 2, nullptr, 10);
            if (name.find_first_of(" \t\r") == std::string::npos && name.find('\0') == std::string::npos &&
                uid >= 1 && uid < next) {
                listed[name] = static_cast<uint32_t>(uid);
                ++uses[static_cast<uint32_t>(uid)];
            }
        }
        for (const auto& [name, uid] : listed) {
            const auto it = first.find(name);
            if (it != first.end() && uses[uid] == 1) check(it->second.uid == uid);
        }
    }

    uint32_t validity2 = 0, next2 = 0;
    const std::map<std::string, Seen> second = load(&r.session, folder, &validity2, &next2);
    check(validity2 == validity && next2 == next && second == first);
    return 0;
}
