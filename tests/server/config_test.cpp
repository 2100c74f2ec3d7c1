// The settings loader over a real root: defaults, the line rules (case, colon, quotes, comments, sections),
// byte and integer settings, whole long lines, the network library's settings, the failures that stop the
// module, and the legacy connection-control keys with and without ZAZIVOVU.ACL.
#include "server/ops/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "server/cmd/session_thread.h"
#include "server/ops/acl.h"
#include "server/ops/stw.h"
#include "server/proto/mutf7.h"
#include "tests/server/config_root.h"
#include "ui/ui_types.h"

namespace {

// Each test writes a KESTROX.INI into the fresh root made by ConfigRoot, calls mod_load_config and
// then checks the global settings, the history lines and the files left behind. The settings are
// process globals, so a test that loads more than once calls mod_config_reset in between, and
// stw_history_reset too where it checks the history.
class LoaderTest : public ConfigRoot {
protected:
    // Writes KESTROX.INI with `general` as the body of [GENERAL] and `module` as that of [ZazivovU].
    void ini(const std::string& general, const std::string& module) {
        // Both bodies go in as given, so a non-empty `general` must end with its own newline.
        // Without it "[ZazivovU]" would be joined to the last general line and would not start a
        // section. An empty `general` is fine.
        write_file("KESTROX.INI", "[GENERAL]\n" + general + "[ZazivovU]\n" + module);
    }
};

TEST_F(LoaderTest, NoModuleSectionKeepsEveryDefault) {
    // The port under [Other] is bait: SERVER_PORT staying 143 shows that a known key is not
    // applied from a foreign section.
    write_file("KESTROX.INI", "[GENERAL]\nMYNAME: mail.example.org\n[Other]\nServer_Port: 1\n");
    ASSERT_EQ(mod_load_config(), 1);
    EXPECT_STREQ(MYNAME, "mail.example.org");
    EXPECT_EQ(SERVER_PORT, 143);
    EXPECT_EQ(SSL_PORT, 993);
    EXPECT_EQ(ALT_PORT, 0);
    EXPECT_EQ(TIMEOUT, 30);
    EXPECT_EQ(IDLE_TIMEOUT, 1800);
    EXPECT_EQ(NO_NUL_PASSWORDS, 1);
    EXPECT_EQ(SSL_MODE, 0);
    // An unset text setting is a null pointer, which differs from one set to an empty value.
    // CHARSET is a character buffer, so unset there means "".
    EXPECT_EQ(LOGFILE, nullptr);
    EXPECT_EQ(SSL_CERTFILE, nullptr);
    EXPECT_STREQ(CHARSET, "");
    EXPECT_TRUE(history().empty());
    EXPECT_EQ(ui_message_box_count(), 0);
}

TEST_F(LoaderTest, FailuresThatStopTheModule) {
    EXPECT_EQ(mod_load_config(), 0);  // no KESTROX.INI at all
    // The box count runs on through the test, since nothing resets it between the two loads: 1
    // after the missing file, 2 after the missing section.
    EXPECT_EQ(ui_message_box_count(), 1);
    EXPECT_STREQ(ui_last_message_caption(), "ZazivovU IMAP Server");
    EXPECT_STREQ(ui_last_message_text(), std::strerror(ENOENT));

    // The module section here is well formed, so the missing [GENERAL] alone makes this load fail.
    write_file("KESTROX.INI", "[ZazivovU]\nServer_Port: 110\n");
    EXPECT_EQ(mod_load_config(), 0);
    EXPECT_EQ(ui_message_box_count(), 2);
    EXPECT_STREQ(ui_last_message_text(), "Fatal error: no GENERAL section in KESTROX.INI.");
}

// The value of a setting as text: numbers in decimal, texts as they are, an unset text as "(unset)".
std::string setting_text(const std::string& name) {
    // A std::string cannot be built from a null pointer, and "(unset)" keeps null apart from "",
    // which the "Scratch:" case relies on.
    auto text = [](const char* value) { return value ? std::string(value) : std::string("(unset)"); };
    if (name == "SERVER_PORT") return std::to_string(SERVER_PORT);
    if (name == "ALT_PORT") return std::to_string(ALT_PORT);
    if (name == "SSL_PORT") return std::to_string(SSL_PORT);
    // std::to_string takes no character type, so a byte-sized setting is promoted to int and gives
    // its decimal digits: the byte 0xFF reads as "-1".
    if (name == "SSL_MODE") return std::to_string(SSL_MODE);
    if (name == "NO_NUL_PASSWORDS") return std::to_string(NO_NUL_PASSWORDS);
    if (name == "TIMEOUT") return std::to_string(TIMEOUT);
    if (name == "IDLE_TIMEOUT") return std::to_string(IDLE_TIMEOUT);
    if (name == "FOLDERMODE") return std::to_string(FOLDERMODE);
    if (name == "LOGIN_DISABLED") return std::to_string(LOGIN_DISABLED);
    if (name == "UNAUTH_PER_ADDRESS") return std::to_string(UNAUTH_PER_ADDRESS);
    if (name == "LOGFILE") return text(LOGFILE);
    if (name == "SCRATCH") return text(SCRATCH);
    if (name == "INTERFACE") return text(INTERFACE);
    if (name == "CHARSET") return CHARSET;
    // A misspelt name in a case table fails the test here, so the empty text returned below cannot
    // pass for a real value.
    ADD_FAILURE() << "unknown setting " << name;
    return "";
}

TEST_F(LoaderTest, LineRules) {
    struct Case {
        const char* body;  // the [ZazivovU] body
        const char* setting;
        const char* expected;
    };
    // Worked values: 255 in a signed byte is 255 - 256 = -1, and 4294967295 in 32 bits is
    // 4294967295 - 4294967296 = -1. The 36-character charset is cut to its first 29 characters,
    // with no warning. Number parsing stops at the first character that is no digit, so "30s"
    // gives 30.
    const Case cases[] = {
        {"server_port: 110\n", "SERVER_PORT", "110"},
        {"Server_Port : 110\r\n", "SERVER_PORT", "110"},
        {"Server_Port 110\n", "SERVER_PORT", "143"},  // no colon: skipped without a word
        {"# Server_Port: 110\n", "SERVER_PORT", "143"},
        {"Server_Port: 110\nServer_Port: 111\n", "SERVER_PORT", "111"},  // the later line wins
        {"Server_Port: 65535\n", "SERVER_PORT", "65535"},
        {"SSL_Port: 0\n", "SSL_PORT", "0"},             // no direct-SSL port
        {"Server_Port: port\n", "SERVER_PORT", "143"},  // no digits: refused (checked below)
        {"Alt_Port: 1144\n", "ALT_PORT", "1144"},
        {"SSL_Mode: 9\n", "SSL_MODE", "9"},
        {"SSL_Mode: 255\n", "SSL_MODE", "-1"},  // a signed byte
        {"No_NUL_passwords: 0\n", "NO_NUL_PASSWORDS", "0"},
        {"SSL_Mode: -128\n", "SSL_MODE", "-128"},
        {"Timeout: 4294967295\n", "TIMEOUT", "-1"},  // 32 bits, as the settings file writes them back
        {"Timeout: 30s\n", "TIMEOUT", "30"},
        {"Timeout:\t 45 \n", "TIMEOUT", "45"},
        {"Idle_Timeout: +600\n", "IDLE_TIMEOUT", "600"},
        {"FolderMode: 2\n", "FOLDERMODE", "2"},
        {"Login_Disabled: 1\n", "LOGIN_DISABLED", "1"},
        {"Unauth_Per_Address: 25\n", "UNAUTH_PER_ADDRESS", "25"},
        {"Unauth_Per_Address: 0\n", "UNAUTH_PER_ADDRESS", "0"},
        {"Logfile: \"imap log.txt\"\n", "LOGFILE", "imap log.txt"},
        {"Logfile: \"imap.log\n", "LOGFILE", "imap.log"},
        {"Logfile: imap.log # the general log\n", "LOGFILE", "imap.log"},
        {"Logfile: a#b\n", "LOGFILE", "a"},
        {"Logfile: a:b\n", "LOGFILE", "a:b"},  // only the first colon splits
        {"Scratch:\n", "SCRATCH", ""},         // set, and empty
        {"Interface: 127.0.0.1\n[Next]\nInterface: 10.0.0.1\n", "INTERFACE", "127.0.0.1"},
        {"[ZazivovU\nInterface: 10.0.0.1\n", "INTERFACE", "(unset)"},  // any '[' line ends the section
        {"Charset: iso-8859-2\n", "CHARSET", "iso-8859-2"},
        {"Charset: ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\n", "CHARSET", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Each case must start from the defaults: "Server_Port: port" expects 143 although an
        // earlier case has set the port to 65535.
        mod_config_reset();
        stw_history_reset();
        ini("MYNAME: m\n", c.body);
        ASSERT_EQ(mod_load_config(), 1);
        EXPECT_EQ(setting_text(c.setting), c.expected);
        // This is the one body in the table whose value is refused, so it leaves a warning. The
        // others must load silently, including the line without a colon and the overlong charset.
        if (std::strcmp(c.body, "Server_Port: port\n") != 0) {
            EXPECT_TRUE(history().empty());
        }
    }
}

TEST_F(LoaderTest, BlanksInTheSectionHeaderNameTheSameSection) {
    // The variants put blanks inside and outside the brackets and change the case of the name.
    // Port 1143 differs from the default 143, so a header that was not recognised would show.
    for (const char* header : {"[ZazivovU ]", "[ ZazivovU]", "[\tZazivovU ] ", "[zazivovu]\t"}) {
        SCOPED_TRACE(header);
        mod_config_reset();
        write_file("KESTROX.INI", std::string("[GENERAL]\nMYNAME: m\n") + header + "\nServer_Port: 1143\n");
        ASSERT_EQ(mod_load_config(), 1);
        EXPECT_EQ(SERVER_PORT, 1143);
    }
}

TEST_F(LoaderTest, RefusedValuesKeepTheSettingAndAreReported) {
    struct Case {
        const char* body;
        const char* setting;
        const char* expected;
        // The start of the expected history line. Some entries stop before the end of the message,
        // so it is compared as a prefix.
        const char* warning;
    };
    // What wrapping would give: 4294967301 would become a timeout of 5, and 256 in a byte would
    // become 0 and turn No_NUL_passwords off. Where a good line comes before the bad one, the
    // value kept is that of the good line (1143), not the default.
    const Case cases[] = {
        {"Server_Port: port\n", "SERVER_PORT", "143",
         "Warning: Server_Port 'port' in KESTROX.INI is ignored: it is no number."},
        {"Server_Port: 1143\nServer_Port:\n", "SERVER_PORT", "1143",
         "Warning: Server_Port '' in KESTROX.INI is ignored: it is no number."},
        // A port the listener cannot open would end the service thread: the old value stays.
        {"Server_Port: -5\n", "SERVER_PORT", "143",
         "Warning: Server_Port '-5' in KESTROX.INI is ignored: it is no port (1-65535)."},
        {"Server_Port: 0\n", "SERVER_PORT", "143",
         "Warning: Server_Port '0' in KESTROX.INI is ignored: it is no port (1-65535)."},
        {"Server_Port: 1143\nServer_Port: 70000\n", "SERVER_PORT", "1143",
         "Warning: Server_Port '70000' in KESTROX.INI is ignored: it is no port (1-65535)."},
        {"SSL_Port: 65536\n", "SSL_PORT", "993",
         "Warning: SSL_Port '65536' in KESTROX.INI is ignored: it is no port (0-65535)."},
        {"SSL_Port: -1\n", "SSL_PORT", "993",
         "Warning: SSL_Port '-1' in KESTROX.INI is ignored: it is no port (0-65535)."},
        {"No_Nul_Passwords: off\n", "NO_NUL_PASSWORDS", "1",
         "Warning: No_Nul_Passwords 'off' in KESTROX.INI is ignored: it is no number."},
        {"Login_Disabled: yes\n", "LOGIN_DISABLED", "0",
         "Warning: Login_Disabled 'yes' in KESTROX.INI is ignored: it is no number."},
        {"Unauth_Per_Address: -1\n", "UNAUTH_PER_ADDRESS", "10",
         "Warning: Unauth_Per_Address '-1' in KESTROX.INI is ignored: it is below 0."},
        {"Unauth_Per_Address: many\n", "UNAUTH_PER_ADDRESS", "10",
         "Warning: Unauth_Per_Address 'many' in KESTROX.INI is ignored: it is no number."},
        {"Timeout: - 5\n", "TIMEOUT", "30",
         "Warning: Timeout '- 5' in KESTROX.INI is ignored: it is no number."},
        // A number that does not fit its setting would wrap: the setting keeps what it had.
        {"Timeout: 4294967301\n", "TIMEOUT", "30",
         "Warning: Timeout '4294967301' in KESTROX.INI is ignored: it is out of range (-2147483648 to "
         "4294967295)."},
        {"Idle_Timeout: -2147483649\n", "IDLE_TIMEOUT", "1800",
         "Warning: Idle_Timeout '-2147483649' in KESTROX.INI is ignored: it is out of range"},
        {"Unauth_Per_Address: 99999999999999999999\n", "UNAUTH_PER_ADDRESS", "10",
         "Warning: Unauth_Per_Address '99999999999999999999' in KESTROX.INI is ignored: it is out of range"},
        {"No_NUL_passwords: 256\n", "NO_NUL_PASSWORDS", "1",
         "Warning: No_NUL_passwords '256' in KESTROX.INI is ignored: it is out of range (-128 to 255)."},
        {"SSL_Mode: -129\n", "SSL_MODE", "0",
         "Warning: SSL_Mode '-129' in KESTROX.INI is ignored: it is out of range (-128 to 255)."},
        {"Logfile: ../imap.log\n", "LOGFILE", "(unset)",
         "Warning: Logfile '../imap.log' in KESTROX.INI is ignored: it is no bare file name"},
        {"Logfile: /var/log/imap.log\n", "LOGFILE", "(unset)",
         "Warning: Logfile '/var/log/imap.log' in KESTROX.INI is ignored: it is no bare file name"},
        {"Logfile: ..\n", "LOGFILE", "(unset)",
         "Warning: Logfile '..' in KESTROX.INI is ignored: it is no bare file name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        mod_config_reset();
        stw_history_reset();
        ini("MYNAME: m\n", c.body);
        ASSERT_EQ(mod_load_config(), 1);
        EXPECT_EQ(setting_text(c.setting), c.expected);
        auto h = history();
        // One line exactly: the accepted line before a refused one must add no warning. The
        // assertion also stops the test before h[0] is read from an empty vector.
        ASSERT_EQ(h.size(), 1u);
        // rfind with position 0 can match only at the start of the string, so this is a prefix
        // test.
        EXPECT_EQ(h[0].rfind(c.warning, 0), 0u) << h[0];
    }
}

TEST_F(LoaderTest, WarningsReachTheGeneralLogWhereverItIsSet) {
    // Logfile comes last on purpose: both warnings arise before the log's name is known, yet they
    // must reach the file, in the order they arose.
    ini("MYNAME: m\n", "Bogus: 1\nTimeout: soon\nLogfile: general.log\n");
    ASSERT_EQ(mod_load_config(), 1);
    EXPECT_EQ(read_file("logs/general.log"),
              "Warning: unknown keyword 'Bogus' in KESTROX.INI.\n"
              "Warning: Timeout 'soon' in KESTROX.INI is ignored: it is no number.\n");
    struct stat st;
    ASSERT_EQ(stat("logs/general.log", &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LoaderTest, UnusableCertificateIsReportedAndStartTlsNotOffered) {
    // One file fails because it does not exist, the other because it has the PEM markers around a
    // body that does not decode. Both must end the same way, with the load itself still
    // succeeding.
    write_file("broken.pem", "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
    for (const char* file : {"missing.pem", "broken.pem"}) {
        SCOPED_TRACE(file);
        mod_config_reset();
        stw_history_reset();
        ini("MYNAME: m\n", std::string("SSL_Mode: 1\nSSL_Certfile: ") + file + "\n");
        ASSERT_EQ(mod_load_config(), 1);
        EXPECT_EQ(CONFIG_CERTFILE_UNUSABLE, 1);
        EXPECT_EQ(sess_starttls_offered(), 0);
        auto h = history();
        ASSERT_EQ(h.size(), 1u);
        EXPECT_NE(h[0].find("STARTTLS is not offered"), std::string::npos) << h[0];
    }
    // Without TLS asked for, the file is not looked at.
    mod_config_reset();
    // The loop leaves its last warning in the history, so without this reset the check for an
    // empty history below would fail.
    stw_history_reset();
    ini("MYNAME: m\n", "SSL_Mode: 0\nSSL_Certfile: missing.pem\n");
    ASSERT_EQ(mod_load_config(), 1);
    EXPECT_EQ(CONFIG_CERTFILE_UNUSABLE, 0);
    EXPECT_TRUE(history().empty());
}

TEST_F(LoaderTest, CharsetSelectsTheFolderNameTable) {
    // The name is in lower case, so the match must ignore case. [GENERAL] is empty here and the
    // load still succeeds, so a missing MYNAME is not fatal.
    ini("", "Charset: cp1250\n");
    ASSERT_EQ(mod_load_config(), 1);
    EXPECT_EQ(mutf7_default_charset(), 3);
    mod_config_reset();
    ini("", "Charset: UTF-8\n");
    ASSERT_EQ(mod_load_config(), 1);
    // The second load must move the table from 3 back to 0; a choice left over from the first load
    // would show here.
    EXPECT_EQ(mutf7_default_charset(), 0);
}

TEST_F(LoaderTest, HostNameOnlyFromGeneralAndUnknownKeysWarnOnlyInTheModuleSection) {
    // MYNAME stands in three places: under [Other] it is ignored, under [GENERAL] it is taken
    // without its quotes, and in the module section it counts as an unknown keyword and changes
    // nothing. MailDir is passed over silently in [GENERAL] but reported in the module section.
    write_file("KESTROX.INI",
               "[Other]\nMYNAME: wrong\n[GENERAL]\nMailDir: x\nMYNAME: \"host.example\"\n"
               "[ZazivovU]\nMailDir: x\nMyName: again\nServer_Port: 2143\n");
    ASSERT_EQ(mod_load_config(), 1);
    EXPECT_STREQ(MYNAME, "host.example");
    // The port follows two unknown keywords, so this shows that they do not end the reading of the
    // section.
    EXPECT_EQ(SERVER_PORT, 2143);
    EXPECT_EQ(history(), (std::vector<std::string>{"Warning: unknown keyword 'MailDir' in KESTROX.INI.",
                                                   "Warning: unknown keyword 'MyName' in KESTROX.INI."}));
}

TEST_F(LoaderTest, WarningShowsControlBytesOfTheKeywordAsDots) {
    // The escape byte 0x1b turns into a dot, while the printable "[2J" after it stays. A '['
    // inside a line does not make it a section header.
    ini("", "Bad\x1b[2Jkey: 1\n");
    ASSERT_EQ(mod_load_config(), 1);
    EXPECT_EQ(history(), std::vector<std::string>{"Warning: unknown keyword 'Bad.[2Jkey' in KESTROX.INI."});
}

TEST_F(LoaderTest, LongLinesAreReadWhole) {
    // The path has 5 + 300 + 11 = 316 characters and the scratch value 2000, so a loader with a
    // small fixed line buffer would cut them or split the line.
    std::string path = "/srv/" + std::string(300, 'c') + "/server.pem";
    std::string scratch(2000, 's');
    ini("MYNAME: " + std::string(250, 'h') + "\n",
        "SSL_Certfile: " + path + "\nScratch: " + scratch + "\nServer_Port: 2143\n");
    ASSERT_EQ(mod_load_config(), 1);
    EXPECT_EQ(std::string(MYNAME), std::string(250, 'h'));
    ASSERT_NE(SSL_CERTFILE, nullptr);
    EXPECT_EQ(std::string(SSL_CERTFILE), path);
    EXPECT_EQ(std::string(SCRATCH), scratch);
    EXPECT_EQ(SERVER_PORT, 2143);  // no remainder was read as a line of its own
    EXPECT_TRUE(history().empty());
}

TEST_F(LoaderTest, NetworkSettingsGoToTheNetworkLibrary) {
    ASSERT_EQ(mkdir((root_ + "/transcripts").c_str(), 0700), 0);
    ini("", "Session_logging: " + root_ + "/transcripts\nSession_logmode: 3\nTimeout: 12\n");
    ASSERT_EQ(mod_load_config(), 1);
    char dir[256] = "";
    // The mode comes back as the return value and the directory through the buffer, which shows
    // that the library itself received both settings.
    EXPECT_EQ(tcp_get_global_logging(mod_tcp_instance, dir, sizeof(dir)), 3);
    EXPECT_EQ(std::string(dir), root_ + "/transcripts");
    EXPECT_EQ(SESSION_LOGMODE, 3);
    EXPECT_EQ(TIMEOUT, 12);
}

TEST_F(LoaderTest, LegacyKeysWithoutAclFileAreWrittenToANewFile) {
    ini("", "Refuse: 10.1.0.0\nAllow: 10.1.2.3\n");
    ASSERT_EQ(mod_load_config(), 1);
    ASSERT_EQ(acl_list.count, 2);
    // 99 is a value no entry holds, so reading 0 afterwards proves that the lookup stored the
    // flags.
    uint32_t flags = 99;
    // The address lies in both entries and the allowing one decides, although the refused range is
    // written first in the file below.
    EXPECT_EQ(acl_lookup_text(&acl_list, "10.1.2.3", &flags), 1);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(acl_lookup_text(&acl_list, "10.1.200.9", &flags), 1);
    EXPECT_EQ(flags, 1u);
    // Each saved line holds the flags, the first address and, for a range, the last address.
    EXPECT_EQ(read_file("ZAZIVOVU.ACL"), "1 10.1.0.0 10.1.255.255\n0 10.1.2.3\n");
}

TEST_F(LoaderTest, AclFileReplacesLegacyEntries) {
    write_file("ZAZIVOVU.ACL", "6 192.168.1.1\n");
    ini("", "Refuse: 10.1.0.0\n");
    ASSERT_EQ(mod_load_config(), 1);
    ASSERT_EQ(acl_list.count, 1);
    uint32_t flags = 0;
    EXPECT_EQ(acl_lookup_text(&acl_list, "192.168.1.1", &flags), 1);
    EXPECT_EQ(flags, 6u);
    // This address lies in the range of the legacy Refuse line, so finding no match proves that
    // the entry was dropped once the file was read.
    EXPECT_EQ(acl_lookup_text(&acl_list, "10.1.0.5", &flags), 0);
    EXPECT_EQ(read_file("ZAZIVOVU.ACL"), "6 192.168.1.1\n");
}

TEST_F(LoaderTest, UnparsableLegacyValueIsIgnoredNotWidened) {
    // "10.1" has too few parts and 300 is above 255. The third line is valid and must still be
    // added after two bad ones.
    ini("", "Refuse: 10.1\nAllow: 10.0.0.300\nRefuse: 10.2.0.0\n");
    ASSERT_EQ(mod_load_config(), 1);
    ASSERT_EQ(acl_list.count, 1);
    EXPECT_EQ(acl_lookup_text(&acl_list, "10.0.0.1", nullptr), 0);
    EXPECT_EQ(acl_lookup_text(&acl_list, "10.2.3.4", nullptr), 1);
    EXPECT_EQ(history(), (std::vector<std::string>{"Connection-control entry ignored: '10.1'",
                                                   "Connection-control entry ignored: '10.0.0.300'"}));
}

}  // namespace
