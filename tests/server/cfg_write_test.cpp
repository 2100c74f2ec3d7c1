// The configuration writer against a real root: the lines the host merges into [ZazivovU] and their order,
// the failure paths (no temporary file, failed writes, an ACL file that cannot be replaced) and the round
// trip through the loader.
#include "server/ops/cfg_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/ama.h"
#include "server/ops/acl.h"
#include "server/ops/config.h"
#include "tests/server/config_root.h"

namespace {

using Lines = std::vector<std::string>;

class CfgWriteTest : public ConfigRoot {
protected:
    void SetUp() override {
        ConfigRoot::SetUp();
        write_file("KESTROX.INI", kIni);
    }
    static constexpr const char* kIni =
        "[GENERAL]\nMYNAME: mail.example.org\n[ZazivovU]\nOld_Key: 1\n[After]\nX: y\n";
};

TEST_F(CfgWriteTest, DefaultsGiveTheAlwaysWrittenLines) {
    ASSERT_EQ(cfg_write(), 1);
    EXPECT_EQ(section_body("ZazivovU"),
              (Lines{"Timeout : 30", "Server_Port : 143", "SSL_Port: 993", "Idle_Timeout : 1800",
                     "SSL_Mode : 0", "Login_Disabled : 0", "No_NUL_passwords : 1"}));
    EXPECT_EQ(section_body("After"), Lines{"X: y"});
    EXPECT_EQ(section_body("GENERAL"), Lines{"MYNAME: mail.example.org"});
    EXPECT_FALSE(exists(CFG_TEMP_FILE));
    EXPECT_TRUE(exists("ZAZIVOVU.ACL"));
    EXPECT_EQ(read_file("ZAZIVOVU.ACL"), "");
}

TEST_F(CfgWriteTest, EverySettingInOrder) {
    ASSERT_EQ(mkdir((root_ + "/tr").c_str(), 0700), 0);
    ASSERT_EQ(tcp_set_global_logging(mod_tcp_instance, (root_ + "/tr").c_str(), "KI", 1), 1);
    auto set = [](char** s, const char* v) {
        ama_free(*s);
        *s = ama_strdup(v, 1);
    };
    set(&SCRATCH, "");
    set(&LOGFILE, "imap.log");
    set(&MYNAME, "never.written");
    TIMEOUT = 45;
    SERVER_PORT = 1143;
    ALT_PORT = 1144;
    SSL_PORT = 1993;
    std::strcpy(CHARSET, "CP1250");
    set(&INTERFACE, "127.0.0.1");
    set(&ALT_INTERFACE, "127.0.0.2");
    set(&SSL_INTERFACE, "127.0.0.3");
    SESSION_LOGMODE = 7;  // the network library's mode is written, not this
    IDLE_TIMEOUT = 600;
    FOLDERMODE = -2;
    set(&IMAPALIAS_FILE, "aliases.txt");
    SSL_MODE = 9;
    set(&SSL_CERTFILE, "host/certificate.pem");
    LOGIN_DISABLED = 1;
    NO_NUL_PASSWORDS = 0;
    ASSERT_EQ(acl_add_text(&acl_list, "10.0.0.0", "10.255.255.255", 1), 1);

    ASSERT_EQ(cfg_write(), 1);
    EXPECT_EQ(
        section_body("ZazivovU"),
        (Lines{"Scratch : ", "Logfile : imap.log", "Timeout : 45", "Server_Port : 1143", "Alt_Port: 1144",
               "SSL_Port: 1993", "Charset : CP1250", "Interface : 127.0.0.1", "Alt_Interface : 127.0.0.2",
               "SSL_Interface : 127.0.0.3", "Session_logging : " + root_ + "/tr", "Session_logmode : 1",
               "Idle_Timeout : 600", "FolderMode : -2", "IMAPAlias_file : aliases.txt", "SSL_Mode : 9",
               "SSL_Certfile : host/certificate.pem", "Login_Disabled : 1", "No_NUL_passwords : 0"}));
    EXPECT_EQ(read_file("ZAZIVOVU.ACL"), "1 10.0.0.0 10.255.255.255\n");
}

TEST_F(CfgWriteTest, ConditionalLinesAreLeftOut) {
    SERVER_PORT = 25;
    SSL_PORT = 0;
    LOGFILE = ama_strdup("", 1);
    ASSERT_EQ(cfg_write(), 1);
    EXPECT_EQ(section_body("ZazivovU"), (Lines{"Timeout : 30", "Idle_Timeout : 1800", "SSL_Mode : 0",
                                               "Login_Disabled : 0", "No_NUL_passwords : 1"}));
}

TEST_F(CfgWriteTest, RoundTripThroughTheLoader) {
    std::string long_path = "/srv/" + std::string(300, 'p') + "/cert.pem";
    SSL_CERTFILE = ama_strdup(long_path.c_str(), 1);
    LOGFILE = ama_strdup("imap.log", 1);
    IMAPALIAS_FILE = ama_strdup("my aliases.txt", 1);
    SERVER_PORT = 1143;
    ALT_PORT = 2143;
    SSL_PORT = 1993;
    SSL_MODE = 9;
    FOLDERMODE = -3;
    IDLE_TIMEOUT = 90;
    NO_NUL_PASSWORDS = 0;
    std::strcpy(CHARSET, "ISO-8859-2");
    ASSERT_EQ(acl_add_text(&acl_list, "192.168.1.1", nullptr, 6), 1);
    ASSERT_EQ(cfg_write(), 1);

    mod_config_reset();
    acl_init(&acl_list);
    ASSERT_EQ(mod_load_config(), 1);
    // Only the certificate, which names no file here, is reported.
    ASSERT_EQ(history().size(), 1u);
    EXPECT_EQ(history()[0].rfind("Warning: SSL_CERTFILE '", 0), 0u) << history()[0];
    EXPECT_STREQ(MYNAME, "mail.example.org");
    ASSERT_NE(SSL_CERTFILE, nullptr);
    EXPECT_EQ(std::string(SSL_CERTFILE), long_path);
    EXPECT_STREQ(LOGFILE, "imap.log");
    EXPECT_STREQ(IMAPALIAS_FILE, "my aliases.txt");
    EXPECT_EQ(SERVER_PORT, 1143);
    EXPECT_EQ(ALT_PORT, 2143);
    EXPECT_EQ(SSL_PORT, 1993);
    EXPECT_EQ(SSL_MODE, 9);
    EXPECT_EQ(FOLDERMODE, -3);
    EXPECT_EQ(IDLE_TIMEOUT, 90);
    EXPECT_EQ(NO_NUL_PASSWORDS, 0);
    EXPECT_STREQ(CHARSET, "ISO-8859-2");
    uint32_t flags = 0;
    EXPECT_EQ(acl_lookup_text(&acl_list, "192.168.1.1", &flags), 1);
    EXPECT_EQ(flags, 6u);
}

// A temporary file that cannot be made, or whose writes fail: 0, nothing merged, no ACL file written.
TEST_F(CfgWriteTest, FailedTemporaryFileChangesNothing) {
    write_file("ZAZIVOVU.ACL", "0 1.2.3.4\n");
    ASSERT_EQ(acl_add_text(&acl_list, "5.6.7.8", nullptr, 1), 1);
    struct Case {
        const char* what;
        bool (*make)(const std::string& path);
    };
    const Case cases[] = {
        {"cannot be created", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; }},
        {"writes fail", [](const std::string& p) { return symlink("/dev/full", p.c_str()) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string temp = root_ + "/" + CFG_TEMP_FILE;
        ASSERT_TRUE(c.make(temp));
        EXPECT_EQ(cfg_write(), 0);
        EXPECT_EQ(read_file("KESTROX.INI"), kIni);
        EXPECT_EQ(read_file("ZAZIVOVU.ACL"), "0 1.2.3.4\n");
        rmdir(temp.c_str());
        EXPECT_FALSE(exists(CFG_TEMP_FILE));  // the writer removed the file it could not write
    }
}

TEST_F(CfgWriteTest, AclFileThatCannotBeReplacedGivesZeroAfterTheMerge) {
    ASSERT_EQ(mkdir((root_ + "/ZAZIVOVU.ACL").c_str(), 0700), 0);
    ASSERT_EQ(acl_add_text(&acl_list, "5.6.7.8", nullptr, 1), 1);
    EXPECT_EQ(cfg_write(), 0);
    EXPECT_EQ(section_body("ZazivovU").front(), "Timeout : 30");
    EXPECT_FALSE(exists(CFG_TEMP_FILE));
    for (const std::string& name : listing())
        EXPECT_EQ(name.find("ZAZIVOVU.ACL.tmp"), std::string::npos) << name;
}

// A connection-control file that exists but could not be read (here a link to itself) is left alone by the
// writer, whether the loader or the sheet's reload found it so; the settings are still merged.
TEST_F(CfgWriteTest, UnreadableAclFileIsNotOverwritten) {
    const std::string path = root_ + "/ZAZIVOVU.ACL";
    for (int deferred : {0, 11}) {
        SCOPED_TRACE(deferred ? "reloaded as the sheet opens" : "read by the loader");
        mod_config_reset();
        acl_init(&acl_list);
        stw_history_reset();
        unlink(path.c_str());
        ASSERT_EQ(symlink(path.c_str(), path.c_str()), 0);
        write_file("KESTROX.INI", kIni);
        if (deferred) {
            EXPECT_EQ(acl_reload_file(&acl_list, "ZAZIVOVU.ACL"), -1);
        } else {
            ASSERT_EQ(mod_load_config(), 1);
        }
        EXPECT_EQ(acl_file_unreadable.load(), 1);
        SERVER_PORT = 1143;
        EXPECT_EQ(cfg_write(), 0);
        EXPECT_EQ(section_body("ZazivovU")[1], "Server_Port : 1143");
        char target[512] = {};
        EXPECT_GT(readlink(path.c_str(), target, sizeof(target) - 1), 0) << "the link was replaced";
        ASSERT_FALSE(history().empty());
        EXPECT_EQ(history().back(), "Warning: ZAZIVOVU.ACL was not rewritten: it could not be read.");

        // Once the file reads again, the writer saves the list.
        unlink(path.c_str());
        write_file("ZAZIVOVU.ACL", "2 1.2.3.4\n");
        EXPECT_EQ(acl_reload_file(&acl_list, "ZAZIVOVU.ACL"), 1);
        EXPECT_EQ(cfg_write(), 1);
        EXPECT_EQ(read_file("ZAZIVOVU.ACL"), "2 1.2.3.4\n");
        unlink(path.c_str());
    }
}

// A missing string, or a format that does not take exactly the one argument given, writes nothing.
TEST(CfgWriteLine, UsesOnlyFormatsThatFitTheirArgument) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(cfg_write_line(file, 9999, "x"), 1);
    EXPECT_EQ(cfg_write_line(file, 209, 10LL), 1);    // "Refuse : %d.%d.%d.%d\n"
    EXPECT_EQ(cfg_write_line(file, 213, "text"), 1);  // "Server_Port : %d\n" takes no text
    EXPECT_EQ(cfg_write_line(file, 203, "a%sb"), 1);  // a value is never a format
    EXPECT_EQ(cfg_write_line(file, 206, -1LL), 1);    // "Timeout : %u\n"
    std::rewind(file);
    char text[128] = "";
    size_t n = std::fread(text, 1, sizeof(text) - 1, file);
    text[n] = '\0';
    EXPECT_STREQ(text, "Logfile : a%sb\nTimeout : 4294967295\n");
    std::fclose(file);
}

}  // namespace
