// Host services (temporary files, help) and the log slots.
#include "host/service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "host/logs.h"
#include "host/root.h"

namespace {

// The services take no root argument; host_set_root tells them where to work. The fixture makes
// only the root directory itself, neither tmp nor logs in it.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kx_service_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        host_set_root(root_);
    }
    void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }
    std::string host_log() {
        std::ifstream f(root_ + "/logs/host.log");
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    std::string root_;
};

TEST_F(ServiceTest, TemporaryFilesAreNewPrivateAndInsideTheRoot) {
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        char path[256];
        // Selector 7 takes the buffer's address as an integer and its size as the last argument.
        ASSERT_EQ(host_service(7, reinterpret_cast<intptr_t>(path), sizeof path), 1);
        std::string p = path;
        EXPECT_EQ(p.rfind(root_ + "/tmp/", 0), 0u) << p;
        // The search starts behind the root, so only the part the service added is examined.
        EXPECT_EQ(p.find("..", root_.size()), std::string::npos);
        struct stat st;
        // lstat does not follow links, so a symbolic link would fail the regular-file check.
        ASSERT_EQ(lstat(path, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_size, 0);
        names.insert(p);
    }
    // The set drops duplicates, so 20 entries mean that no name came twice.
    EXPECT_EQ(names.size(), 20u);  // the tmp directory was made on first use
}

TEST_F(ServiceTest, TemporaryFileRefusedWhenTheBufferIsTooSmall) {
    // The root's path alone has 22 characters, so no result can fit in 16 bytes. The "x" shows
    // that a refusal empties the buffer.
    char small[16] = "x";
    EXPECT_EQ(host_service(7, reinterpret_cast<intptr_t>(small), sizeof small), 0);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(host_service(7, reinterpret_cast<intptr_t>(small), 0), 0);
    EXPECT_EQ(host_service(7, 0, 256), 0);
    // No file was left behind.
    EXPECT_EQ(
        std::system(("test ! -d '" + root_ + "/tmp' || test -z \"$(ls -A '" + root_ + "/tmp')\"").c_str()),
        0);
}

TEST_F(ServiceTest, HelpIsLoggedAndOtherSelectorsRefused) {
    EXPECT_EQ(host_service(512, 130, 0), 1);
    EXPECT_NE(host_log().find("help topic 130"), std::string::npos);
    EXPECT_EQ(host_service(0, 0, 0), 0);
    EXPECT_EQ(host_service(8, 0, 0), 0);
    // While the fault is set the call throws instead of returning. It must be cleared again, or
    // later service calls in this process would throw too.
    host_fault_set(HOST_SLOT_SERVICE, true);
    EXPECT_THROW(host_service(7, 0, 0), HostFault);
    host_fault_set(HOST_SLOT_SERVICE, false);
}

TEST_F(ServiceTest, LogTextOneLinePerLineWithControlBytesShown) {
    ASSERT_EQ(host_log_text(13200, 20, "first line\r\nsecond\x1b[2Jline\n"), 1);
    // Empty text is accepted but adds no line, which is why the count below stays at 2.
    ASSERT_EQ(host_log_text(13200, 20, ""), 1);
    std::string log = host_log();
    // The carriage return is gone, and in the next line the escape byte appears as a dot.
    EXPECT_NE(log.find("[13200/20] first line\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[13200/20] second.[2Jline\n"), std::string::npos) << log;
    int lines = 0;
    for (char c : log) lines += c == '\n';
    EXPECT_EQ(lines, 2);
    struct stat st;
    ASSERT_EQ(stat((root_ + "/logs/host.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(host_log_text(1, 1, nullptr), 0);
}

TEST_F(ServiceTest, LogPathOnlyForBareNames) {
    struct Case {
        const char* name;
        int ok;
    };
    const Case cases[] = {
        {"imap.log", 1}, {"IMAP-general.LOG", 1}, {"", 0},       {".", 0},    {"..", 0},
        {"../x.log", 0}, {"a/b.log", 0},          {"/etc/x", 0}, {"a\\b", 0}, {"bad\nname", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled beforehand, so an empty string afterwards proves that the refusal cleared it.
        char out[256] = "junk";
        EXPECT_EQ(host_log_path(out, sizeof out, c.name), c.ok);
        if (c.ok) {
            EXPECT_EQ(std::string(out), root_ + "/logs/" + c.name);
        } else {
            EXPECT_STREQ(out, "");
        }
    }
    // "imap.log" has 8 characters, so with its terminator even the bare name would not fit.
    char small[8] = "junk";
    EXPECT_EQ(host_log_path(small, sizeof small, "imap.log"), 0);
    EXPECT_STREQ(small, "");
}

}  // namespace
