// The configuration pages' input against a real root: typed fields, then OK (the page applied) or Cancel
// (nothing applied), then the configuration writer, give these settings and these [ZazivovU] lines; a
// refused field changes nothing and says why. Also the SSL page's port shown for 0, the file dialog's split
// of a suggested path, the entry editor's parsing and write-back, and the sheet's reload under setting 11.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/ama.h"
#include "server/ops/cfg_write.h"
#include "server/ops/config.h"
#include "server/proto/mutf7.h"
#include "tests/server/config_root.h"
#include "ui/cfg_apply.h"

namespace {

using Lines = std::vector<std::string>;

class CfgApplyTest : public ConfigRoot {
protected:
    void SetUp() override {
        ConfigRoot::SetUp();
        write_file("KESTROX.INI", "[GENERAL]\nMYNAME: m\n[ZazivovU]\n");
    }
    // The page as it opens with the default settings.
    static CfgGeneralInput defaults() {
        return CfgGeneralInput{"30", "30", "143", false, "", "ISO-8859-1", false, true, "", "", false};
    }
};

// The lines every row's writer output starts with, after the ones a row changes.
TEST_F(CfgApplyTest, GeneralPageRows) {
    struct Row {
        const char* what;
        void (*edit)(CfgGeneralInput* in);
        bool ok;              // false: Cancel
        int applied;          // cfg_general_apply's result (ignored for Cancel)
        const char* message;  // what the page shows ("" none)
        Lines ini;            // the [ZazivovU] body after the writer
    };
    const Lines untouched = {"Timeout : 30",        "Server_Port : 143", "SSL_Port: 993",
                             "Idle_Timeout : 1800", "SSL_Mode : 0",      "Login_Disabled : 0",
                             "No_NUL_passwords : 1"};
    const Row rows[] = {
        {"OK without changes", [](CfgGeneralInput*) {}, true, 1, "", untouched},
        {"Cancel after typing", [](CfgGeneralInput* in) { in->port = "1143"; }, false, 0, "", untouched},
        {"every field",
         [](CfgGeneralInput* in) {
             *in = CfgGeneralInput{"60", "45",  "1143",     true, "127.0.0.1", "CP1250",
                                   true, false, "imap.log", "",   false};
         },
         true,
         1,
         "",
         {"Logfile : imap.log", "Timeout : 60", "Server_Port : 1143", "SSL_Port: 993", "Charset : CP1250",
          "Interface : 127.0.0.1", "Idle_Timeout : 2700", "FolderMode : 1", "SSL_Mode : 0",
          "Login_Disabled : 0", "No_NUL_passwords : 0"}},
        {"TCP time-out 3 becomes 5",
         [](CfgGeneralInput* in) { in->timeout = "3"; },
         true,
         1,
         "",
         {"Timeout : 5", "Server_Port : 143", "SSL_Port: 993", "Idle_Timeout : 1800", "SSL_Mode : 0",
          "Login_Disabled : 0", "No_NUL_passwords : 1"}},
        // Read signed: -1 is below 5 (the unsigned reading kept 4294967295).
        {"TCP time-out -1 becomes 5",
         [](CfgGeneralInput* in) { in->timeout = "-1"; },
         true,
         1,
         "",
         {"Timeout : 5", "Server_Port : 143", "SSL_Port: 993", "Idle_Timeout : 1800", "SSL_Mode : 0",
          "Login_Disabled : 0", "No_NUL_passwords : 1"}},
        {"TCP time-out of letters becomes 5",
         [](CfgGeneralInput* in) { in->timeout = "soon"; },
         true,
         1,
         "",
         {"Timeout : 5", "Server_Port : 143", "SSL_Port: 993", "Idle_Timeout : 1800", "SSL_Mode : 0",
          "Login_Disabled : 0", "No_NUL_passwords : 1"}},
        // The idle time-out below 30 refuses the whole page (the TCP time-out typed with it included).
        {"idle 29 refuses the page",
         [](CfgGeneralInput* in) {
             in->idle_minutes = "29";
             in->timeout = "60";
             in->port = "1143";
         },
         true, 0, "Idle Timeout cannot be set to less than 30 minutes", untouched},
        {"idle 30 is 1800 seconds", [](CfgGeneralInput* in) { in->idle_minutes = "30"; }, true, 1, "",
         untouched},
        {"port of letters refused", [](CfgGeneralInput* in) { in->port = "imap"; }, true, 0,
         "The TCP port to listen on must be a number from 1 to 65535.", untouched},
        {"port 70000 refused", [](CfgGeneralInput* in) { in->port = "70000"; }, true, 0,
         "The TCP port to listen on must be a number from 1 to 65535.", untouched},
        {"port 0 refused", [](CfgGeneralInput* in) { in->port = "0"; }, true, 0,
         "The TCP port to listen on must be a number from 1 to 65535.", untouched},
        {"log file with a directory refused", [](CfgGeneralInput* in) { in->logfile = "../imap.log"; }, true,
         0,
         "The general log must be a file name without a directory: the host keeps its logs in a directory of "
         "its own.",
         untouched},
        {"interface typed but not changed is not read",
         [](CfgGeneralInput* in) { in->interface = "10.0.0.1"; }, true, 1, "", untouched},
        {"ISO-8859-1 is stored empty", [](CfgGeneralInput* in) { in->charset = "iso-8859-1"; }, true, 1, "",
         untouched},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        mod_config_reset();
        write_file("KESTROX.INI", "[GENERAL]\nMYNAME: m\n[ZazivovU]\n");
        CfgGeneralInput in = defaults();
        r.edit(&in);
        std::string message = "unset";
        if (r.ok) {
            EXPECT_EQ(cfg_general_apply(in, &message), r.applied);
            EXPECT_EQ(message, r.message);
        }
        ASSERT_EQ(cfg_write(), 1);
        EXPECT_EQ(section_body("ZazivovU"), r.ini);
    }
}

TEST_F(CfgApplyTest, GeneralPageSettingsTakeEffectAtOnce) {
    CfgGeneralInput in = defaults();
    in.timeout = "45";
    in.charset = "CP1250";
    in.logfile = "general.log";
    std::string message;
    ASSERT_EQ(cfg_general_apply(in, &message), 1);
    EXPECT_EQ(TIMEOUT, 45);
    EXPECT_EQ(mutf7_default_charset(), mutf7_charset_index("CP1250"));
    EXPECT_STREQ(LOGFILE, "general.log");
    in.charset = "ISO-8859-1";
    in.logfile = "";
    ASSERT_EQ(cfg_general_apply(in, &message), 1);
    EXPECT_STREQ(CHARSET, "");
    EXPECT_EQ(mutf7_default_charset(), 0);
    EXPECT_EQ(LOGFILE, nullptr);  // an empty field unsets it
}

TEST_F(CfgApplyTest, TranscriptDirectory) {
    struct Case {
        const char* what;
        const char* dir;  // under the root
        bool logging;
        bool make_file;  // the name is a file already
        int applied;
        bool dir_after;  // a directory is there afterwards
        const char* message_start;
    };
    const Case cases[] = {
        {"made when logging is on", "sessions/a", true, false, 1, true, ""},
        {"left missing when it is off", "sessions/b", false, false, 1, false, ""},
        {"a file refuses the page", "plain", true, true, 0, false,
         "The session logging directory names a file: "},
        {"cannot be made", "plainfile/c", true, false, 1, false, "The session logging directory "},
    };
    write_file("plainfile", "x");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = root_ + "/" + c.dir;
        if (c.make_file) write_file(c.dir, "x");
        CfgGeneralInput in = defaults();
        in.session_dir = dir;
        in.session_logging = c.logging;
        std::string message;
        EXPECT_EQ(cfg_general_apply(in, &message), c.applied);
        EXPECT_EQ(message.rfind(c.message_start, 0), 0u) << message;
        struct stat st;
        EXPECT_EQ(stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode), c.dir_after);
        char got[4096] = "";
        const int mode = tcp_get_global_logging(mod_tcp_instance, got, sizeof got);
        if (c.applied) {
            EXPECT_EQ(std::string(got), dir);  // the library gets the name and the switch either way
            EXPECT_EQ(mode != 0, c.logging);
            EXPECT_EQ(SESSION_LOGMODE, c.logging ? 1 : 0);
        }
    }
}

TEST_F(CfgApplyTest, SslPageRows) {
    struct Row {
        const char* what;
        CfgSslInput in;
        int applied;
        int8_t ssl_mode;
        int32_t ssl_port;
        const char* interface;  // null: unset
        const char* certfile;
    };
    const Row rows[] = {
        {"both kinds of TLS",
         {true, true, true, "host/cert.pem", "1993", "127.0.0.1"},
         1,
         9,
         1993,
         "127.0.0.1",
         "host/cert.pem"},
        {"STARTTLS only, interface cleared",
         {true, false, false, "", "993", ""},
         1,
         1,
         993,
         nullptr,
         nullptr},
        {"port 0: no direct port", {false, false, true, "", "0", ""}, 1, 8, 0, nullptr, nullptr},
        {"port 70000 refused",
         {true, true, true, "x.pem", "70000", "10.0.0.1"},
         0,
         3,
         995,
         "1.2.3.4",
         "old.pem"},
        {"port of letters refused",
         {true, true, true, "x.pem", "ssl", "10.0.0.1"},
         0,
         3,
         995,
         "1.2.3.4",
         "old.pem"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        mod_config_reset();
        SSL_MODE = 3;  // bit 1 is no page's: it is dropped by OK
        SSL_PORT = 995;
        mod_config_set_text(&SSL_INTERFACE, "1.2.3.4", AMA_ID_CFG_INTERFACE);
        mod_config_set_text(&SSL_CERTFILE, "old.pem", AMA_ID_CFG_CERTFILE);
        std::string message;
        EXPECT_EQ(cfg_ssl_apply(r.in, &message), r.applied);
        EXPECT_EQ(message.empty(), r.applied == 1) << message;
        EXPECT_EQ(SSL_MODE, r.ssl_mode);
        EXPECT_EQ(SSL_PORT, r.ssl_port);
        EXPECT_EQ(SSL_INTERFACE ? std::string(SSL_INTERFACE) : "(unset)",
                  r.interface ? r.interface : "(unset)");
        EXPECT_EQ(SSL_CERTFILE ? std::string(SSL_CERTFILE) : "(unset)", r.certfile ? r.certfile : "(unset)");
    }
}

// Opening the page shows 993 for a port of 0 and leaves the setting alone.
TEST_F(CfgApplyTest, SslPortShownFor0) {
    SSL_PORT = 0;
    EXPECT_EQ(cfg_ssl_port_shown(), 993);
    EXPECT_EQ(SSL_PORT, 0);
    SSL_PORT = 1993;
    EXPECT_EQ(cfg_ssl_port_shown(), 1993);
}

TEST(BrowseSplit, SuggestedPaths) {
    struct Case {
        const char* path;
        const char* file;
        const char* directory;
        bool has_directory;
    };
    const Case cases[] = {
        {"C:\\certs\\server.pem", "server.pem", "C:\\certs", true},
        {"C:\\server.pem", "server.pem", "C:\\", true},
        {"server.pem", "server.pem", "", false},
        {"/etc/ssl/server.pem", "server.pem", "/etc/ssl", true},
        {"/server.pem", "server.pem", "", true},
        {"host/ser\x01v<e>r.pem", "server.pem", "host", true},
        {"", "", "", false},
        {"dir/", "", "dir", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        BrowseSplit s = ui_browse_split(c.path);
        EXPECT_EQ(s.file, c.file);
        EXPECT_EQ(s.directory, c.directory);
        EXPECT_EQ(s.has_directory, c.has_directory);
    }
    EXPECT_EQ(ui_browse_fits(std::string(255, 'a').c_str(), 256), 1);
    EXPECT_EQ(ui_browse_fits(std::string(256, 'a').c_str(), 256), 0);
}

TEST_F(CfgApplyTest, EntryEditorParsing) {
    struct Case {
        const char* first;
        const char* last;
        uint32_t options;
        bool refuse;
        int result;
        const char* line;  // the entry as a file line
    };
    const Case cases[] = {
        {"10.0.0.1", "", 0, false, 1, "0 10.0.0.1"},
        {"192.168.1.0", "192.168.1.255", 0, true, 1, "1 192.168.1.0 192.168.1.255"},
        {"192.168.1.255", "192.168.1.0", 6, false, 1, "6 192.168.1.0 192.168.1.255"},  // put in order
        {"10.0.0.1", nullptr, 2 | 4, true, 1, "7 10.0.0.1"},
        {"10.1.2", "", 0, false, 0, nullptr},
        {"10..1.2.3", "", 0, false, 0, nullptr},  // no silent repair
        {"a.b.c.d", "", 0, false, 0, nullptr},
        {"10.0.0.300", "", 0, false, 0, nullptr},  // no low eight bits of 300
        {"0x0a.0.0.1", "", 0, false, 0, nullptr},
        {"10.0.0.1", "1.2.3", 0, false, 0, nullptr},
        {"10.0.0.1", "1.2.3.4.5", 0, false, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " / " + (c.last ? c.last : "(null)"));
        AclEntry entry{99, 99, 99};
        EXPECT_EQ(acl_editor_parse(c.first, c.last, c.options, c.refuse, &entry), c.result);
        if (!c.line) {
            EXPECT_EQ(entry.flags, 99u);  // untouched
            continue;
        }
        acl_init(&acl_list);
        ASSERT_EQ(acl_add_entry(&acl_list, &entry, AMA_ID_ACL_EDITOR), 1);
        char line[ACL_LINE_SIZE];
        acl_format_line(&acl_list, acl_list.head, line, sizeof line);
        EXPECT_STREQ(line, c.line);
    }
}

// The editor works on a copy and writes it back only while its entry is still listed.
TEST_F(CfgApplyTest, EntryEditorWritesBackOnlyToAListedEntry) {
    ASSERT_EQ(acl_parse_line(&acl_list, "0 10.0.0.1"), 1);
    ASSERT_EQ(acl_parse_line(&acl_list, "1 10.0.0.2"), 1);
    ListNode* first = acl_list.head;
    AclEntry copy{};
    ASSERT_EQ(acl_editor_copy(&acl_list, first, &copy), 1);
    ASSERT_EQ(acl_editor_parse("10.0.0.9", "10.0.0.5", 4, false, &copy), 1);
    EXPECT_EQ(acl_editor_store(&acl_list, first, &copy), 1);
    char line[ACL_LINE_SIZE];
    acl_format_line(&acl_list, acl_list.head, line, sizeof line);
    EXPECT_STREQ(line, "4 10.0.0.5 10.0.0.9");

    // The list reloaded meanwhile: the old node is gone, and nothing is written through it.
    write_file("ZAZIVOVU.ACL", "2 1.2.3.4\n");
    ASSERT_EQ(acl_read_file(&acl_list, "ZAZIVOVU.ACL"), 1);
    EXPECT_EQ(acl_editor_store(&acl_list, first, &copy), 0);
    EXPECT_EQ(acl_editor_copy(&acl_list, first, &copy), 0);
    acl_format_line(&acl_list, acl_list.head, line, sizeof line);
    EXPECT_STREQ(line, "2 1.2.3.4");
    EXPECT_EQ(acl_editor_store(&acl_list, nullptr, &copy), 0);
}

}  // namespace

namespace {

intptr_t deferred_setting(int selector) {
    return selector == HOST_SETTING_ACL_DEFERRED ? 1 : 0;
}

// With setting 11 set the sheet reads the file as it opens; a file that exists but cannot be read is then
// kept from the writer, which would otherwise save the empty list over it.
TEST_F(CfgApplyTest, SheetReloadUnderSetting11) {
    EXPECT_EQ(cfg_reload_acl_for_sheet(), 1);  // setting 11 is 0: the loader read the file already
    table_.host_get_setting = deferred_setting;
    ASSERT_EQ(mod_host_install(&table_), 1);
    write_file("ZAZIVOVU.ACL", "2 1.2.3.4\n");
    EXPECT_EQ(cfg_reload_acl_for_sheet(), 1);
    EXPECT_EQ(acl_list.count, 1);

    unlink("ZAZIVOVU.ACL");
    ASSERT_EQ(symlink("ZAZIVOVU.ACL", "ZAZIVOVU.ACL"), 0);  // exists, cannot be read
    acl_init(&acl_list);
    EXPECT_EQ(cfg_reload_acl_for_sheet(), -1);
    write_file("KESTROX.INI", "[GENERAL]\nMYNAME: m\n[ZazivovU]\n");
    EXPECT_EQ(cfg_write(), 0);
    char target[64] = {};
    EXPECT_GT(readlink("ZAZIVOVU.ACL", target, sizeof target - 1), 0) << "the file was replaced";
    EXPECT_EQ(section_body("ZazivovU").front(), "Timeout : 30");  // the settings were still merged
}

}  // namespace

namespace {

// An entry that is no longer listed opens no editor; an editor that cannot be made adds nothing.
TEST_F(CfgApplyTest, EntryEditorWithoutItsEntryOrItsTemplate) {
    ASSERT_EQ(acl_parse_line(&acl_list, "0 10.0.0.1"), 1);
    ListNode stray{};
    EXPECT_EQ(acl_edit_entry(&acl_list, &stray, "ACME", 130), 0);
    EXPECT_EQ(acl_new_entry(&acl_list, "NO-SUCH-TEMPLATE", 130), 0);
    EXPECT_EQ(acl_edit_entry(&acl_list, acl_list.head, "NO-SUCH-TEMPLATE", 130), 0);
    EXPECT_EQ(acl_list.count, 1);
    char line[ACL_LINE_SIZE];
    acl_format_line(&acl_list, acl_list.head, line, sizeof line);
    EXPECT_STREQ(line, "0 10.0.0.1");
}

}  // namespace
