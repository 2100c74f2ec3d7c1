// The configuration file: reading values as the module's loader does, merging a section, the settings slot,
// and the root that `init` makes (INI and certificate).
#include "host/config.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "host/root.h"

namespace {

// Checks how the host reads, merges and creates its configuration file. Tests that need files get
// a fresh temporary directory as the root, write their input there, call the code and compare the
// result byte for byte, which is why files are read and written in binary mode. Parsing is checked
// on plain strings without a directory. The last test builds a whole root, examines its INI and
// certificate, and then runs the setup again to see that existing files are kept.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Replaces any earlier content. The stream is closed on return, so the text is on file before the
// code under test opens it.
void write_file(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the unique name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/kx_config_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        host_set_root(root_);
        ini_ = root_ + "/KESTROX.INI";
    }
    void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }
    // Entries of the root directory, to see that no temporary file is left behind.
    int entries() {
        // The count travels back as the exit status of the shell, which has eight bits, so it is
        // right only for fewer than 256 entries. Hidden files are counted as well.
        std::string cmd = "exit $(ls -A '" + root_ + "' | wc -l)";
        return WEXITSTATUS(std::system(cmd.c_str()));
    }
    std::string root_;
    std::string ini_;
};

TEST(ConfigIni, ValuesAsTheLoaderReadsThem) {
    const std::string text =
        "[general]\r\n"
        "MyName : \"mail.example.org\"  \r\n"
        "Other: 1\n"
        "[ZazivovU]\n"
        "Server_Port : 1143 # the main port\n"
        "no colon here\n"
        "server_port: 110\n"
        "Empty:\n"
        "[ZazivovU]\n"
        "Late: in a second section of the same name\n"
        "[Other]\n"
        "MYNAME: not this one\n"
        "[ Spaced ] \n"
        "Key: found\n";
    struct Case {
        const char* section;
        const char* key;
        int found;
        const char* value;
    };
    const Case cases[] = {
        {"GENERAL", "MYNAME", 1, "mail.example.org"},
        {"GENERAL", "other", 1, "1"},
        {"ZazivovU", "SERVER_PORT", 1, "110"},  // a later line replaces an earlier one
        {"zazivovu", "Empty", 1, ""},
        {"ZazivovU", "no colon here", 0, ""},
        {"ZazivovU", "Late", 0, ""},  // only the first section of a name counts
        {"ZazivovU", "MYNAME", 0, ""},
        {"Missing", "MYNAME", 0, ""},
        {"Other", "MYNAME", 1, "not this one"},
        {"Spaced", "Key", 1, "found"},  // blanks around the name do not count, as for the module
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        std::string value = "unchanged";
        EXPECT_EQ(config_ini_value(text, c.section, c.key, &value), c.found);
        // Rows that expect no value carry "" only to fill the field; what the call leaves in the
        // string is not checked for them.
        if (c.found) {
            EXPECT_EQ(value, c.value);
        }
    }
}

TEST_F(ConfigTest, MergeReplacesTheSectionBodyAndKeepsEverythingElse) {
    const std::string before =
        "; operator notes\r\n"
        "[GENERAL]\r\n"
        "MYNAME: mail.example.org\r\n"
        "\r\n"
        "[ZazivovU]\n"
        "Server_Port : 1143\n"
        "Old_Key : gone after the merge\n"
        "\n"
        "[Other]\r\n"
        "Keep: me\r\n";
    write_file(ini_, before);
    // An unusual mode, so that the check below can tell whether the merge carries it over to the
    // new content.
    chmod(ini_.c_str(), 0640);
    // The header line among the new lines must be dropped, or it would open a section of its own;
    // the SSL_Mode line after it then belongs to the merged section. The last line has no line end
    // and has to get one.
    write_file(root_ + "/KICONFIG.$$$",
               "Timeout : 30\r\nServer_Port : 2143\r\n[Injected]\r\nSSL_Mode : 9\r\nNoEnd : x");
    ASSERT_EQ(host_merge_config("[ZazivovU]", (root_ + "/KICONFIG.$$$").c_str()), 1);
    // The old body is replaced as a whole, including its blank line, and the new lines end in
    // plain LF. The other sections keep their bytes, CRLF included.
    EXPECT_EQ(read_file(ini_),
              "; operator notes\r\n"
              "[GENERAL]\r\n"
              "MYNAME: mail.example.org\r\n"
              "\r\n"
              "[ZazivovU]\n"
              "Timeout : 30\n"
              "Server_Port : 2143\n"
              "SSL_Mode : 9\n"
              "NoEnd : x\n"
              "[Other]\r\n"
              "Keep: me\r\n");
    struct stat st;
    ASSERT_EQ(stat(ini_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(entries(), 3);  // the INI, its lock file and the merged file: no temporary left

    // The section name matches without regard to case and may come without brackets.
    write_file(root_ + "/KICONFIG.$$$", "Timeout : 60\n");
    ASSERT_EQ(host_merge_config("zazivovu", (root_ + "/KICONFIG.$$$").c_str()), 1);
    std::string value;
    ASSERT_EQ(config_ini_value(read_file(ini_), "ZazivovU", "Timeout", &value), 1);
    EXPECT_EQ(value, "60");
    // Merging replaces the body and does not add to it: the port from the first merge is gone
    // because the second set of lines lacks it.
    EXPECT_EQ(config_ini_value(read_file(ini_), "ZazivovU", "Server_Port", &value), 0);
    EXPECT_EQ(config_ini_value(read_file(ini_), "Other", "Keep", &value), 1);
}

TEST_F(ConfigTest, MergeAppendsAMissingSection) {
    write_file(ini_, "[GENERAL]\nMYNAME: h");  // no final line end
    write_file(root_ + "/lines", "Server_Port : 1143\n");
    ASSERT_EQ(config_merge_file(ini_.c_str(), "[ZazivovU]", (root_ + "/lines").c_str()), 1);
    // A line end is added before the new header; without it the header would run on from "MYNAME:
    // h" and not be a line of its own.
    EXPECT_EQ(read_file(ini_), "[GENERAL]\nMYNAME: h\n[ZazivovU]\nServer_Port : 1143\n");
}

TEST_F(ConfigTest, MergeRefusesAndLeavesTheFileAlone) {
    const std::string before = "[GENERAL]\nMYNAME: h\n[ZazivovU]\nA: 1\n";
    write_file(ini_, before);
    write_file(root_ + "/lines", "A: 2\n");
    // A name with a line break could write a further line into the file, and one with an inner
    // bracket would not read back as the same section. A name with only one bracket is refused,
    // though one without brackets is accepted.
    const char* bad_sections[] = {"", "[]", "[Zaz\nivovU]", "[ZazivovU", "[a]b]", nullptr};
    for (const char* section : bad_sections) {
        SCOPED_TRACE(section != nullptr ? section : "(null)");
        EXPECT_EQ(config_merge_file(ini_.c_str(), section, (root_ + "/lines").c_str()), 0);
    }
    // A missing source must fail and not count as an empty one, which would wipe the section.
    EXPECT_EQ(host_merge_config("[ZazivovU]", (root_ + "/no such file").c_str()), 0);
    EXPECT_EQ(read_file(ini_), before);
}

TEST_F(ConfigTest, SettingsSlot) {
    // The same key stands first in another section, so the right answer shows that the value is
    // taken from [GENERAL].
    write_file(ini_, "[ZazivovU]\nMYNAME: wrong section\n[GENERAL]\nMYNAME: mail.example.org\n");
    ASSERT_EQ(config_load(), 1);
    // The slot returns an integer that holds the address of the string, hence the cast. Zero means
    // there is no such setting, as the loop below expects for the other selectors.
    const char* name = reinterpret_cast<const char*>(host_get_setting(8));
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "mail.example.org");
    for (int selector : {4, 6, 7, 11, 0, 99}) {
        SCOPED_TRACE(selector);
        EXPECT_EQ(host_get_setting(selector), 0);
    }
    host_fault_set(HOST_SLOT_GET_SETTING, true);
    EXPECT_THROW(host_get_setting(8), HostFault);
    // The fault switch stays on until it is cleared, so it is turned off here before another test
    // calls the slot.
    host_fault_set(HOST_SLOT_GET_SETTING, false);
}

TEST(ConfigIni, NumbersAsTheModuleReadsThem) {
    const std::string text =
        "[ZazivovU]\nA: 1143\nB: 30s\nC: -5\nD: soon\nE:\nF: 256\nH: 4294967301\nI: 4294967295\n"
        "J: -2147483649\nK: 255\nL: -129\nM: 99999999999999999999\n";
    struct Case {
        const char* key;
        bool byte;
        // 1 means read, 0 that the key is missing, and -1 that its value is empty, not a number or
        // out of range. In the last two cases the caller's 7 must remain.
        int result;
        int32_t value;
    };
    // A value that does not fit its setting is refused, never cut to its low bits.
    const Case cases[] = {
        {"A", false, 1, 1143}, {"B", false, 1, 30},  {"C", false, 1, -5}, {"D", false, -1, 7},
        {"E", false, -1, 7},   {"F", false, 1, 256}, {"G", false, 0, 7},  {"H", false, -1, 7},
        {"I", false, 1, -1},   {"J", false, -1, 7},  {"M", false, -1, 7}, {"F", true, -1, 7},
        {"K", true, 1, -1},    {"C", true, 1, -5},   {"L", true, -1, 7},  {"G", true, 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + (c.byte ? " as a byte" : ""));
        int32_t value = 7;
        EXPECT_EQ(config_ini_number(text, "ZazivovU", c.key, &value, c.byte), c.result);
        EXPECT_EQ(value, c.value);
    }
}

TEST_F(ConfigTest, InitMakesACompleteRootAndKeepsAnExistingOne) {
    ASSERT_EQ(config_init_root(root_.c_str(), "mail.example.org"), 1);
    for (const char* dir : {"host", "logs", "tmp", "mail"}) {
        SCOPED_TRACE(dir);
        struct stat st;
        ASSERT_EQ(stat((root_ + "/" + dir).c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
    }
    std::string ini = read_file(ini_);
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"GENERAL", "MYNAME", "mail.example.org"},
        {"ZazivovU", "Server_Port", "1143"},
        {"ZazivovU", "SSL_Port", "1993"},
        {"ZazivovU", "SSL_Mode", "9"},
        {"ZazivovU", "SSL_Certfile", CONFIG_CERT_NAME},
        {"ZazivovU", "Login_Disabled", "1"},
        {"ZazivovU", "LogFile", CONFIG_LOGFILE_NAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        std::string value;
        ASSERT_EQ(config_ini_value(ini, c.section, c.key, &value), 1);
        EXPECT_EQ(value, c.value);
    }
    // No user is made.
    EXPECT_NE(access((root_ + "/host/users").c_str(), F_OK), 0);

    // The certificate: private, self-signed for the host name, with its key in the same file.
    std::string cert_path = root_ + "/" CONFIG_CERT_NAME;
    struct stat st;
    ASSERT_EQ(stat(cert_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    FILE* f = fopen(cert_path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
    // Reading goes on from where the certificate ended, so this succeeds only if the key comes
    // after it in the file.
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    fclose(f);
    ASSERT_NE(x, nullptr);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(X509_check_private_key(x, key), 1);
    EXPECT_EQ(X509_check_host(x, "mail.example.org", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_host(x, "localhost", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_ip_asc(x, "127.0.0.1", 0), 1);
    // Checking the certificate against itself shows that it names itself as issuer; the signature
    // is not verified by this call.
    EXPECT_EQ(X509_check_issued(x, x), X509_V_OK);
    // The comparison returns 0 on an error, so the strict checks here and below also fail on a
    // date that cannot be read.
    EXPECT_LT(X509_cmp_current_time(X509_get0_notBefore(x)), 0);
    EXPECT_GT(X509_cmp_current_time(X509_get0_notAfter(x)), 0);
    X509_free(x);
    EVP_PKEY_free(key);

    // Plain-text logins before TLS are allowed from loopback alone.
    EXPECT_EQ(read_file(root_ + "/" CONFIG_ACL_NAME), "2 127.0.0.1 127.255.255.255\n");
    // The public copy: the same certificate, readable to all, without the key.
    std::string public_path = root_ + "/" CONFIG_PUBLIC_CERT_NAME;
    ASSERT_EQ(stat(public_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    std::string pub = read_file(public_path);
    EXPECT_EQ(pub.find("PRIVATE KEY"), std::string::npos);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // file begins with the public copy.
    EXPECT_EQ(read_file(cert_path).rfind(pub, 0), 0u);  // the key follows the certificate

    // A second init keeps what is there.
    write_file(ini_, ini + "Logfile : mine.log\n");
    std::string cert = read_file(cert_path);
    // The other host name matters: if the files were made again, both the INI and the certificate
    // would differ from the saved text.
    ASSERT_EQ(config_init_root(root_.c_str(), "other.example.org"), 1);
    EXPECT_EQ(read_file(ini_), ini + "Logfile : mine.log\n");
    EXPECT_EQ(read_file(cert_path), cert);
}

}  // namespace
