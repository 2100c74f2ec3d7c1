// The module's frame: the run and pause switches of kpmi_state, the counters registered at start-up, the
// names written at initialisation, the allocation report, a whole life over a real root ending in a
// shutdown that stops everything, and the shared library's export table.
#include "server/module/module.h"

#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "core/ama.h"
#include "core/dlcs.h"
#include "core/list.h"
#include "host/config.h"
#include "host/root.h"
#include "host/table.h"
#include "platform/win/win.h"
#include "resources/strings.h"
#include "server/cmd/session_thread.h"
#include "server/module/listener.h"
#include "server/ops/config.h"
#include "server/proto/session.h"
#include "tests/server/frame_fake_host.h"
#include "tests/ui/controls_ready.h"
#include "ui/kit/lv.h"
#include "ui/stw_window.h"

using namespace frame_test;

namespace {

// Drives the module through its kpmi_ entry points and compares the return values with the
// process-wide state behind them, such as mod_run, mod_pause, conn_list and g_host. Because that
// state outlives a test, the fixture loads the library and resets the module and the fake host
// before each of its tests. Some tests install the fake's function table, while the whole-life
// test fills a real one over a temporary root and connects through a loopback socket. The export
// test works on the built shared library instead, comparing its symbol table with this list and
// calling two functions through dlsym.
const char* const EXPORTS[] = {"_kpmi_init",        "_kpmi_startup",  "_kpmi_state",        "_kpmi_config",
                               "_kpmi_can_process", "_kpmi_shutdown", "_kpmi_create_dialog"};

// A scratch directory for one test. enter() moves the whole process into it, so relative file
// names in the module and in the test resolve there until the destructor moves back.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/zz_module_XXXXXX";
        // mkdtemp replaces the X's in tmpl in place. On failure path_ stays empty, which makes
        // enter() answer false and keeps the destructor from running rm.
        path_ = mkdtemp(tmpl) ? tmpl : "";
        getcwd(old_, sizeof old_);
    }
    ~TempDir() {
        // Go back first: removing the directory while still inside it would leave the process, and
        // the tests after this one, without a valid working directory.
        if (chdir(old_) != 0) perror("chdir");
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string& path() const { return path_; }
    bool enter() const { return !path_.empty() && chdir(path_.c_str()) == 0; }

private:
    std::string path_;
    char old_[4096] = "";
};

bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class ModuleTest : public ::testing::Test {
protected:
    // The load is repeated for each test because some tests end with mod_library_unload, which
    // takes away what the next one needs.
    void SetUp() override {
        mod_library_load(nullptr);
        mod_reset_for_tests();
        fake_reset();
    }
};

// The combined rows pin the order in which bits are applied. With run 1 and bits 0x1 | 0x4,
// setting and then toggling gives 1, then 0; toggling first would end at 1. The result still
// carries 0x1, since it is taken before the change.
TEST_F(ModuleTest, StateReportsBeforeAndAppliesBitsInOrder) {
    struct Case {
        uint8_t run, pause;
        int set;
        uint32_t bits;
        uint32_t want_result;
        uint8_t want_run, want_pause;
    };
    const uint32_t IDLE = MOD_STATE_IDLE;
    const Case cases[] = {
        {1, 0, 0, 0xFFFFFFFF, 0x1 | 0x80 | IDLE, 1, 0},    // report only, whatever the bits
        {1, 0, 1, 0x1 | 0x2, 0x1 | 0x80 | IDLE, 0, 0},     // set, then clear: stopped; result from before
        {1, 0, 1, 0x1 | 0x4, 0x1 | 0x80 | IDLE, 0, 0},     // set, then toggled: stopped
        {0, 0, 1, 0x4, 0x2 | 0x80 | IDLE, 1, 0},           // toggled from stopped
        {1, 0, 1, 0x40 | 0x100, 0x1 | 0x80 | IDLE, 1, 0},  // paused, then toggled: not paused
        {1, 1, 1, 0x80, 0x1 | 0x40 | IDLE, 1, 0},          // paused before: the result says so
        {1, 0, 1, 0x40, 0x1 | 0x80 | IDLE, 1, 1},         {1, 1, 1, 0x100, 0x1 | 0x40 | IDLE, 1, 0},
        {0, 1, 1, 0x10000, 0x2 | 0x40 | IDLE, 0, 1},  // the connection bit is ignored in `bits`
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "run " << int(c.run) << " pause " << int(c.pause) << " set "
                                          << c.set << " bits 0x" << std::hex << c.bits);
        // Both switches are stored directly, so a row starts from its own values and not from what
        // the row before left.
        mod_run.store(c.run);
        mod_pause.store(c.pause);
        EXPECT_EQ(kpmi_state(c.set, c.bits), c.want_result);
        EXPECT_EQ(mod_run.load(), c.want_run);
        EXPECT_EQ(mod_pause.load(), c.want_pause);
    }
}

TEST_F(ModuleTest, StateDropsTheIdleBitWhileAConnectionIsListed) {
    ConnEntry entry{};
    int32_t count = 0;
    ListNode* node = mod_conn_list_add(&entry, &count);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(kpmi_state(0, 0), MOD_STATE_RUNNING | MOD_STATE_UNPAUSED);
    {
        DlcsGuard guard(&conn_list_lock, DLCS_TAG_END_CONNECTION);
        // entry lives on this test's stack, so its node has to leave the shared list before the
        // test returns. The lock is held only for the removal and is released before kpmi_state is
        // called again.
        list_remove(&conn_list, node);
    }
    EXPECT_EQ(kpmi_state(0, 0), MOD_STATE_RUNNING | MOD_STATE_UNPAUSED | MOD_STATE_IDLE);
}

TEST_F(ModuleTest, StartupRegistersThe13CountersInIdOrder) {
    struct Want {
        const char* name;
        int16_t kind;
    };
    // Row i belongs to id MOD_STAT_TOTAL + i, so a counter added or moved needs the same change
    // here. The two "current" counters have kind 0, the two peaks kind 2 and the rest kind 1.
    const Want want[MOD_STAT_COUNT] = {
        {"Total incoming connections", 1},
        {"Current active connections", 0},
        {"Peak connections", 2},
        {"SSL connections successful", 1},
        {"SSL connection errors/failures", 1},
        {"Connections rejected", 1},
        {"Attacks detected and defeated", 1},
        {"Abnormal connection terminations", 1},
        {"Connections refused short-term", 1},
        {"Short-term blacklist - current", 0},
        {"Short-term blacklist - peak", 2},
        {"Successful LOGINs", 1},
        {"Successful AUTHs", 1},
    };
    HostFunctionTable table = fake_table();
    ASSERT_EQ(mod_host_install(&table), 1);
    ModuleInfo info{};
    // kpmi_init is not called here, so the display name is filled in by hand; kpmi_startup uses it
    // as the name of the statistics group.
    snprintf(info.display_name, sizeof info.display_name, "%s", "ZazivovU IMAP4 Server");
    EXPECT_EQ(kpmi_startup(&info), 1);
    {
        // The fake's mutex guards the recorded registrations. The block ends before the calls
        // below, since std::mutex is not recursive and a call that locked it again on this thread
        // would hang.
        std::lock_guard<std::mutex> g(fake().mu);
        EXPECT_EQ(fake().group_name, "ZazivovU IMAP4 Server");
        // This must be an assertion that stops the test: the loop indexes registrations up to
        // MOD_STAT_COUNT and would read past the end of a shorter vector.
        ASSERT_EQ(fake().registrations.size(), static_cast<size_t>(MOD_STAT_COUNT));
        for (int i = 0; i < MOD_STAT_COUNT; ++i) {
            SCOPED_TRACE(i);
            const Registration& r = fake().registrations[i];
            EXPECT_EQ(r.id, MOD_STAT_TOTAL + i);
            EXPECT_EQ(r.name, want[i].name);
            EXPECT_EQ(r.kind, want[i].kind);
            EXPECT_EQ(r.first_word, 0);
            EXPECT_EQ(r.third_word, 4);
        }
    }
    EXPECT_EQ(mod_stats_group.load(), FAKE_GROUP);
    mod_stats_update(MOD_STAT_LOGINS, 1);
    EXPECT_EQ(stat_sum(MOD_STAT_LOGINS), 1);
    // No network library runs in this process, so the service thread ends at once; the stop finds it gone.
    EXPECT_EQ(mod_stop_all(5000), 1);
    EXPECT_FALSE(mod_service_running());
}

TEST_F(ModuleTest, InitWritesBothNamesEvenWhenItFails) {
    TempDir dir;
    ASSERT_TRUE(dir.enter());  // no KESTROX.INI here: the configuration cannot load
    HostFunctionTable table = fake_table();
    // The null table comes first and the filled one last, because the g_host check after the loop
    // looks at what the last pass left.
    const HostFunctionTable* tables[] = {nullptr, &table};
    for (const HostFunctionTable* t : tables) {
        SCOPED_TRACE(t ? "configuration missing" : "no host table");
        ModuleInfo info;
        // Filling the structure with 'X' leaves neither an old name nor a terminator, so the
        // string checks pass only if kpmi_init wrote both names itself.
        memset(&info, 'X', sizeof info);
        EXPECT_EQ(kpmi_init("host", t, &info), 0);
        EXPECT_STREQ(info.short_name, "ZazivovU");
        EXPECT_STREQ(info.display_name, "ZazivovU IMAP4 Server");
    }
    EXPECT_NE(g_host, nullptr) << "the table copy stays after a later step failed";
    EXPECT_GE(mod_tcp_instance, 1);
    // A failed kpmi_init leaves the TCP instance open, so the test closes it here.
    tcp_shutdown(mod_tcp_instance);
}

// Ends every modal loop at once as a failed one: the sheet then counts as not shown.
void end_modal_failed(WIN_MODAL* modal, void*) {
    win_modal_end(modal, -1);
}

TEST_F(ModuleTest, EntryPointsAnswerAsWithoutAUserInterface) {
    // The sheet runs and answers 1 whether or not it could be shown.
    win_set_modal_idle(end_modal_failed, nullptr);
    EXPECT_EQ(kpmi_config(), 1);
    win_set_modal_idle(nullptr, nullptr);
    EXPECT_EQ(kpmi_create_dialog(nullptr), nullptr) << "the status window needs a host window";
    EXPECT_EQ(stw_window(), nullptr);
    EXPECT_EQ(kpmi_can_process(), 0);
}

LRESULT host_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    return DefWindowProc(window, message, wparam, lparam);
}

TEST_F(ModuleTest, CreateDialogMakesTheStatusWindowInTheHostWindowUntilItGoes) {
    if (!controls_ready({WC_BUTTON, WC_STATIC}))
        GTEST_SKIP() << "the window system has no BUTTON or STATIC class yet";
    WNDCLASS wc{};
    wc.lpfnWndProc = host_window_proc;
    wc.lpszClassName = "ModuleTestHost";
    RegisterClass(&wc);
    HWND host = CreateWindowEx(0, "ModuleTestHost", "", WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, 0, 0, 360,
                               320, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(host, nullptr);
    HWND status = static_cast<HWND>(kpmi_create_dialog(host));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(GetParent(status), host);
    EXPECT_EQ(stw_window(), status);
    char text[64] = "";
    GetClassName(status, text, sizeof text);
    EXPECT_STREQ(text, "kdlg_kis");
    // The host window was created with an empty title, so this text can only come from making the
    // status window in it.
    GetWindowText(host, text, sizeof text);
    EXPECT_STREQ(text, "Kestrox IMAP4 Server");
    // The module's lists and its status lock are what the window shows.
    EXPECT_EQ(lv_instance(GetDlgItem(status, STW_ID_CONNECTION_LIST))->list, &conn_list);
    EXPECT_EQ(lv_instance(GetDlgItem(status, STW_ID_HISTORY_LIST))->lock, &conn_list_lock);
    // The pause switch and the box follow each other.
    kpmi_state(1, MOD_STATE_PAUSED);
    EXPECT_EQ(IsDlgButtonChecked(status, STW_ID_PAUSE_BOX), BST_CHECKED);
    kpmi_state(1, MOD_STATE_UNPAUSED);
    EXPECT_EQ(IsDlgButtonChecked(status, STW_ID_PAUSE_BOX), BST_UNCHECKED);
    DestroyWindow(host);
    EXPECT_EQ(stw_window(), nullptr) << "server threads find no window once the host destroyed it";
    // The result tells the state before the call, so the paused bit is absent although this call
    // does pause the module. The call also shows that pausing works with no window left; the store
    // below undoes the pause.
    EXPECT_EQ(kpmi_state(1, MOD_STATE_PAUSED) & MOD_STATE_PAUSED, 0u);
    mod_pause.store(0);
    UnregisterClass("ModuleTestHost", nullptr);
}

TEST_F(ModuleTest, ShutdownWritesTheReportOnlyWithFlag0AndTracking) {
    ama_set_enabled(1);
    // The two report tests need opposite tracking settings, so the one whose setting the allocator
    // did not take is skipped and does not fail.
    if (ama_tracking() != 1) GTEST_SKIP() << "the allocator was set up before this test";
    TempDir dir;
    ASSERT_TRUE(dir.enter());
    // Flag 1 has to come before flag 0: the report written by the second call would otherwise
    // already be there when its absence is checked.
    EXPECT_EQ(kpmi_shutdown(1), 1);
    EXPECT_FALSE(file_exists("ZAZIVOVU.UMR"));
    EXPECT_EQ(kpmi_shutdown(0), 1);
    std::ifstream in("ZAZIVOVU.UMR");
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "Kestrox/32 IMAP Server unfreed memory report");
}

TEST_F(ModuleTest, ShutdownWithTrackingOffWritesNoReport) {
    ama_set_enabled(0);
    if (ama_tracking() != 0) GTEST_SKIP() << "the allocator was set up before this test";
    TempDir dir;
    ASSERT_TRUE(dir.enter());
    EXPECT_EQ(kpmi_shutdown(0), 1);
    EXPECT_FALSE(file_exists("ZAZIVOVU.UMR"));
}

TEST_F(ModuleTest, WholeLifeOverARealRootEndsWithEverythingStopped) {
    TempDir dir;
    ASSERT_EQ(config_init_root(dir.path().c_str(), "mail.test"), 1);
    ASSERT_TRUE(dir.enter());
    host_set_root(dir.path());
    ASSERT_EQ(config_load(), 1);
    HostFunctionTable table;
    table_fill(&table);
    ModuleInfo info{};
    ASSERT_EQ(kpmi_init("Kestrox", &table, &info), 1);
    // Ephemeral loopback port only; no direct-SSL port.
    SERVER_PORT = 0;
    // Only the direct-SSL bit is cleared and the other mode bits stay. The cast is there because
    // the & is computed as int.
    SSL_MODE = static_cast<int8_t>(SSL_MODE & ~CONFIG_SSL_DIRECT);
    INTERFACE = ama_strdup("127.0.0.1", AMA_ID_CFG_INTERFACE);
    ASSERT_EQ(kpmi_startup(&info), 1);
    ASSERT_TRUE(wait_for([] { return mod_listener_port(0) != 0; }));
    // Kept in a variable because mod_listener_port(0) answers 0 after the shutdown, while the
    // refused connection below still needs the number.
    const int port = mod_listener_port(0);

    int fd = connect_loopback(port);
    ASSERT_GE(fd, 0);
    // rfind with position 0 tests for a prefix. Waiting for the greeting also makes sure that the
    // session thread is running before it is counted.
    EXPECT_EQ(read_line(fd).rfind("* OK", 0), 0u) << "no greeting";
    ASSERT_EQ(sess_threads_running(), 1);
    // The client is still connected here, so the shutdown itself has to end the session. The test
    // closes its own end only after it has read the connection to its end.
    EXPECT_EQ(kpmi_shutdown(0), 1);
    EXPECT_FALSE(mod_service_running());
    EXPECT_EQ(sess_threads_running(), 0);
    EXPECT_EQ(mod_listener_port(0), 0);
    EXPECT_LT(connect_loopback(port), 0);
    EXPECT_EQ(kpmi_state(0, 0) & MOD_STATE_IDLE, MOD_STATE_IDLE);
    bool closed = false;
    read_until_close(fd, &closed);
    EXPECT_TRUE(closed);
    close(fd);
    EXPECT_EQ(mod_library_unload(), 1);
    EXPECT_EQ(g_host, nullptr);
}

TEST_F(ModuleTest, LoadHandsTheWindowSystemItsPartsAndUnloadTakesThemBack) {
    // The templates and strings of the module's instance (null here), and the clipboard for list copies.
    EXPECT_NE(win_find_dialog_template(nullptr, "CONFIG"), nullptr);
    char text[128];
    EXPECT_EQ(LoadString(nullptr, 1, text, sizeof text), 20);
    EXPECT_STREQ(text, "Kestrox IMAP4 Server");
    // The returned count is the measure here, as strlen would stop at the first NUL inside the
    // filter.
    EXPECT_EQ(LoadString(nullptr, 51, text, sizeof text), 38);  // the filter, its NULs included
    char first[] = "10.0.0.1", second[] = "192.168.1.0 - 192.168.1.255";
    List list;
    list_init(&list, 0, LIST_MODE_REF, 0);
    list_append(&list, first, 0, 0);
    list_append(&list, second, 0, 0);
    // The list has just two nodes, so head and tail together select everything, and the copy is
    // expected to end each entry with CR LF.
    list.head->flags = list.tail->flags = LIST_FLAG_SELECTED;
    ASSERT_EQ(util_copy_selected_to_clipboard(&list, nullptr), 1);
    ASSERT_TRUE(OpenClipboard(nullptr));
    HGLOBAL data = GetClipboardData(CF_TEXT);
    ASSERT_NE(data, nullptr);
    EXPECT_STREQ(static_cast<const char*>(GlobalLock(data)), "10.0.0.1\r\n192.168.1.0 - 192.168.1.255\r\n");
    GlobalUnlock(data);
    CloseClipboard();
    // After unload the window system keeps nothing of the module; a copy places nothing and the
    // clipboard keeps what it had.
    EXPECT_EQ(mod_library_unload(), 1);
    EXPECT_EQ(win_find_dialog_template(nullptr, "CONFIG"), nullptr);
    EXPECT_EQ(LoadString(nullptr, 1, text, sizeof text), 0);
    list.head->flags = 0;
    EXPECT_EQ(util_copy_selected_to_clipboard(&list, nullptr), 0);
    ASSERT_TRUE(OpenClipboard(nullptr));
    data = GetClipboardData(CF_TEXT);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(strncmp(static_cast<const char*>(GlobalLock(data)), "10.0.0.1", 8), 0);
    CloseClipboard();
    list_clear(&list);
    win_test_reset();
}

// The names of the defined global symbols in the dynamic symbol table of the ELF file `path`.
std::set<std::string> exported_names(const std::string& path) {
    std::set<std::string> names;
    std::ifstream in(path, std::ios::binary);
    std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A missing, short or non-64-bit file gives an empty set, so the caller's comparison fails
    // with a readable difference instead of a crash.
    if (image.size() < sizeof(Elf64_Ehdr)) return names;
    const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(image.data());
    if (memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_ident[EI_CLASS] != ELFCLASS64) return names;
    // The section headers must lie wholly inside the image before they are indexed through a cast
    // pointer.
    if (eh->e_shoff + static_cast<size_t>(eh->e_shnum) * sizeof(Elf64_Shdr) > image.size()) return names;
    const auto* sh = reinterpret_cast<const Elf64_Shdr*>(image.data() + eh->e_shoff);
    for (int i = 0; i < eh->e_shnum; ++i) {
        // For a dynamic symbol table, sh_link is the index of the section holding its names. It is
        // checked against the section count because the next line indexes with it.
        if (sh[i].sh_type != SHT_DYNSYM || sh[i].sh_link >= eh->e_shnum) continue;
        const Elf64_Shdr& strtab = sh[sh[i].sh_link];
        if (sh[i].sh_offset + sh[i].sh_size > image.size() ||
            strtab.sh_offset + strtab.sh_size > image.size()) {
            break;
        }
        const auto* syms = reinterpret_cast<const Elf64_Sym*>(image.data() + sh[i].sh_offset);
        size_t count = sh[i].sh_size / sizeof(Elf64_Sym);
        for (size_t k = 0; k < count; ++k) {
            int bind = ELF64_ST_BIND(syms[k].st_info);
            // Undefined entries are imports and local ones are not visible outside, so both are
            // left out. Weak definitions count as exports, because other modules can bind to them.
            if (syms[k].st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
            if (syms[k].st_name >= strtab.sh_size) continue;
            names.insert(image.data() + strtab.sh_offset + syms[k].st_name);
        }
    }
    return names;
}

TEST(ModuleExports, TheLibraryExportsExactlyTheSevenEntryPoints) {
    const char* bin = std::getenv("ZZ_BINARY_DIR");
    ASSERT_NE(bin, nullptr);
    const std::string path = std::string(bin) + "/server/libzazivovu.so";
    ASSERT_TRUE(file_exists(path)) << path << " is missing: build the zazivovu target";

    std::set<std::string> want(std::begin(EXPORTS), std::end(EXPORTS));
    EXPECT_EQ(exported_names(path), want);

    // RTLD_NOW resolves all function references at load time, so an unresolved one shows up here
    // as a null handle and not later at a call. RTLD_LOCAL keeps the library's names out of the
    // global lookup.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    for (const char* name : EXPORTS) EXPECT_NE(dlsym(handle, name), nullptr) << name;
    // Some of these names, such as kpmi_init and g_host, are also linked into this test program. A
    // lookup through the handle searches only the library and its dependencies, so that does not
    // disturb the check.
    const char* hidden[] = {"kpmi_init", "mod_listener", "g_host", "sess_thread", "ama_alloc"};
    for (const char* name : hidden) EXPECT_EQ(dlsym(handle, name), nullptr) << name;

    auto state = reinterpret_cast<KpmiStateFn>(dlsym(handle, "_kpmi_state"));
    auto can_process = reinterpret_cast<KpmiCanProcessFn>(dlsym(handle, "_kpmi_can_process"));
    ASSERT_NE(state, nullptr);
    ASSERT_NE(can_process, nullptr);
    // No fixture runs for this test, so these are the values the library itself starts with:
    // running, not paused and with no connection listed.
    EXPECT_EQ(state(0, 0), MOD_STATE_RUNNING | MOD_STATE_UNPAUSED | MOD_STATE_IDLE);
    EXPECT_EQ(can_process(), 0);
    EXPECT_EQ(dlclose(handle), 0);
}

TEST(ModuleStrings, LoadsAreBoundedAndMissingIdsGiveNothing) {
    char out[12];
    // Twelve bytes hold eleven characters and the terminator, so the string is cut to "ZazivovU
    // IM" and the result counts what was stored, not the full length.
    EXPECT_EQ(res_load_string(100, out, sizeof out), 11);
    EXPECT_STREQ(out, "ZazivovU IM");
    EXPECT_EQ(res_load_string(5000, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    // With size 0 there is no room even for a terminator, so the answer is 0 for an id that
    // exists.
    EXPECT_EQ(res_load_string(2, out, 0), 0);
    // Ids must rise strictly, which also rules out duplicates. The loop starts at 1 because each
    // entry is compared with the one before it.
    for (size_t i = 1; i < res_string_count; ++i) EXPECT_LT(res_strings[i - 1].id, res_strings[i].id);
}

}  // namespace
