// The certificate generator and its interactive creation: what each answer of the user gives on disk (a new
// usable certificate, an old file kept or replaced) and the message boxes that tell why nothing was made.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/win/win.h"
#include "tcp/tcp.h"

namespace {

// Each test gets its own temporary directory and a reset message-box state, so neither files nor
// scripted answers carry over. The tests then judge the tcp functions by what is on disk and by
// the boxes recorded.
class CertTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char tmpl[] = "/tmp/zz_cert_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        win_test_reset();
        win_msgbox_script(nullptr, 0);
    }
    void TearDown() override {
        win_msgbox_script(nullptr, 0);
        win_test_reset();
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    // A file that cannot be opened reads as an empty string, so comparing with "old" fails for a
    // missing file as well as for a changed one.
    std::string read(const std::string& path) const {
        std::ifstream f(path, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    // The subject's common name of the first certificate in the PEM file.
    static std::string common_name(const std::string& path) {
        // An unopenable file, a file without a readable certificate and a subject without a common
        // name all give "", which no expected host name equals. The X509 object is independent of
        // the stream but owned here, so it is freed once the name is copied out.
        FILE* f = std::fopen(path.c_str(), "r");
        if (!f) return "";
        X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
        std::fclose(f);
        if (!x) return "";
        char cn[256] = "";
        X509_NAME_get_text_by_NID(X509_get_subject_name(x), NID_commonName, cn, sizeof cn);
        X509_free(x);
        return cn;
    }
    std::string dir_;
};

TEST_F(CertTest, GeneratorWritesAUsablePrivateFileAndKeepsTheOldOneOnFailure) {
    const std::string path = dir_ + "/server.pem";
    char err[256] = "";
    ASSERT_EQ(tcp_make_certificate(path.c_str(), "mail.example.org", err, sizeof err), 1) << err;
    EXPECT_EQ(tcp_check_certfile(path.c_str()), 1);
    EXPECT_EQ(common_name(path), "mail.example.org");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Writing to the same path again shows two things: a null host name falls back to "localhost",
    // and the changed name proves that the first certificate was replaced.
    ASSERT_EQ(tcp_make_certificate(path.c_str(), nullptr, err, sizeof err), 1) << err;
    EXPECT_EQ(common_name(path), "localhost");

    EXPECT_EQ(tcp_make_certificate((dir_ + "/missing/server.pem").c_str(), "x", err, sizeof err), 0);
    EXPECT_STREQ(err, "No such file or directory");
}

TEST_F(CertTest, InteractiveCreationFollowsTheAnswers) {
    struct Case {
        const char* what;
        const char* file;    // under the directory; null: no file named
        bool exists_before;  // an old file "old" is there
        int answer;          // the answer to the question (0: no question expected)
        int result;
        const char* captions;  // the boxes shown, '|' between them
        bool made;             // a new certificate is in the file afterwards
        // The expected MB_DEFBUTTON2 bit of the question: set when a file would be replaced, so
        // that No is preselected; 0 for a new file. It is not compared when answer is 0.
        UINT question_default;
    };
    const Case cases[] = {
        {"no file named", nullptr, false, 0, 0, "Create an SSL Certificate", false, 0},
        {"a new file, Yes", "new.pem", false, IDYES, 1, "Create an SSL Certificate|SSL Certificate Created",
         true, 0},
        {"a new file, No", "new.pem", false, IDNO, 0, "Create an SSL Certificate", false, 0},
        {"an existing file, Yes", "old.pem", true, IDYES, 1,
         "Create an SSL Certificate|SSL Certificate Created", true, MB_DEFBUTTON2},
        {"an existing file, No", "old.pem", true, IDNO, 0, "Create an SSL Certificate", false, MB_DEFBUTTON2},
        {"a directory that does not exist", "missing/new.pem", false, IDYES, 0,
         "Create an SSL Certificate|Create an SSL Certificate", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share one directory, so it is emptied first: the new.pem made by the Yes row
        // would otherwise still be there for the No row, which expects no file. The * stands
        // outside the quotes so that the shell expands it.
        std::system(("rm -rf '" + dir_ + "'/*").c_str());
        const std::string path = c.file ? dir_ + "/" + c.file : "";
        // The temporary stream is closed at the end of this statement, so "old" is on disk before
        // the call.
        if (c.exists_before) std::ofstream(path) << "old";
        win_test_reset();
        win_msgbox_script(&c.answer, c.answer ? 1 : 0);
        char buffer[256] = "";
        std::snprintf(buffer, sizeof buffer, "%s", path.c_str());
        EXPECT_EQ(tcp_create_cert_interactive(nullptr, "imap.example.org", buffer, sizeof buffer), c.result);
        EXPECT_EQ(std::string(buffer), path);
        std::string captions;
        for (int i = 0; i < win_msgbox_count(); i++) {
            WinMsgBoxCall call{};
            ASSERT_EQ(win_msgbox_call(i, &call), 1);
            // Joining the captions checks number and order of the boxes in one comparison: a
            // question and then a failure box give "Create an SSL Certificate|Create an SSL
            // Certificate".
            captions += (i ? "|" : "") + std::string(call.caption);
            if (i == 0 && c.answer) {
                EXPECT_EQ(call.type & MB_YESNO, MB_YESNO);
                EXPECT_EQ(call.type & MB_DEFBUTTON2, c.question_default);
                EXPECT_NE(std::string(call.text).find("'imap.example.org'"), std::string::npos) << call.text;
            }
        }
        EXPECT_EQ(captions, c.captions);
        // A refused replacement must leave the old bytes, and a refused or failed new file must
        // leave nothing at the path. The row without a file name has no path to look at.
        if (c.made) {
            EXPECT_EQ(tcp_check_certfile(path.c_str()), 1);
            EXPECT_EQ(common_name(path), "imap.example.org");
        } else if (c.exists_before) {
            EXPECT_EQ(read(path), "old");
        } else if (c.file) {
            EXPECT_NE(access(path.c_str(), F_OK), 0);
        }
    }
}

}  // namespace
