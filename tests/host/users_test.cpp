// Users: name rules, the users file, password checks, the login slots and the per-user reservation.
#include "host/users.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "host/config.h"
#include "host/root.h"

namespace {

// Gives every test its own root directory under /tmp with an empty "host" directory in it, and
// points the host code at it. Tests therefore start without a users file and cannot see each
// other's users.
class UsersTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so the template has to be a
        // writable array and not a pointer to a literal.
        char tmpl[] = "/tmp/kx_users_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        ASSERT_EQ(mkdir((root_ + "/host").c_str(), 0700), 0);
        host_set_root(root_);
        // Sets the host name that logins of the form user@host are compared with. The cases with
        // "@mail.example.org" depend on it.
        config_set_myname("mail.example.org");
    }
    void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }

    // Reads the file from disk anew on each call, so a test sees what the last users_add or
    // users_set_password wrote. A missing file gives an empty string.
    std::string users_text() {
        std::ifstream f(root_ + "/host/users");
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

    std::string root_;
};

TEST(UsersNames, Rules) {
    struct Case {
        const char* name;
        int valid;
    };
    // The first character has to be a letter or a digit; dot, underscore and dash pass only after
    // it. The bytes c3 a9 are a UTF-8 letter outside ASCII and are refused.
    const Case cases[] = {
        {"alice", 1}, {"Bob.Smith", 1}, {"x_1-y", 1},   {"9lives", 1},      {"a", 1},      {"", 0},
        {".", 0},     {"..", 0},        {".hidden", 0}, {"-dash", 0},       {"_under", 0}, {"a/b", 0},
        {"a b", 0},   {"a@b", 0},       {"a:b", 0},     {"caf\xc3\xa9", 0}, {"a\nb", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(users_name_valid(c.name), c.valid);
    }
    // The limit is inclusive: a name of exactly USERS_NAME_MAX characters passes and one more
    // fails.
    EXPECT_EQ(users_name_valid(std::string(USERS_NAME_MAX, 'a').c_str()), 1);
    EXPECT_EQ(users_name_valid(std::string(USERS_NAME_MAX + 1, 'a').c_str()), 0);
    EXPECT_EQ(users_name_valid(nullptr), 0);
}

TEST_F(UsersTest, AddVerifyAndCanonicalName) {
    ASSERT_EQ(users_add("Alice", "s3cret pass"), USERS_OK);
    ASSERT_EQ(users_add("nopw", ""), USERS_OK);
    // Names are compared without regard to case, so this collides with the stored "Alice".
    EXPECT_EQ(users_add("ALICE", "other"), USERS_EXISTS);
    EXPECT_EQ(users_add("bad/name", "x"), USERS_BAD_NAME);
    EXPECT_EQ(users_add("long", std::string(USERS_PASSWORD_MAX + 1, 'p').c_str()), USERS_BAD_PASSWORD);
    // A line break inside a password is refused. Read from input, a password ends at the line
    // break, as ReadFromInput shows.
    EXPECT_EQ(users_add("crlf", "a\nb"), USERS_BAD_PASSWORD);

    // The two results are independent: a wrong password gives verify 0 while the canonical name is
    // still found.
    struct Case {
        const char* login;
        const char* password;
        int verify;
        const char* canonical;  // null: no such user
    };
    // The part after '@' has to equal the configured host name in any case, and an empty one is
    // refused. The password is compared exactly, so a trailing space or one changed letter fails.
    const Case cases[] = {
        {"Alice", "s3cret pass", 1, "Alice"},
        {"alice", "s3cret pass", 1, "Alice"},
        {"aLiCe@MAIL.example.org", "s3cret pass", 1, "Alice"},
        {"alice@other.example.org", "s3cret pass", 0, nullptr},
        {"alice@", "s3cret pass", 0, nullptr},
        {"alice", "s3cret Pass", 0, "Alice"},
        {"alice", "s3cret pass ", 0, "Alice"},
        {"alice", "", 0, "Alice"},
        {"nopw", "", 1, "nopw"},
        {"nopw", "x", 0, "nopw"},
        {"carol", "s3cret pass", 0, nullptr},
        {"../alice", "s3cret pass", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.login);
        EXPECT_EQ(users_verify(c.login, c.password), c.verify);
        // Filled beforehand, so a call that reports success without writing the name fails the
        // string comparison.
        char out[USERS_NAME_MAX + 1] = "unchanged";
        int found = users_canonical(c.login, out, sizeof out);
        EXPECT_EQ(found, c.canonical != nullptr ? 1 : 0);
        if (c.canonical != nullptr) {
            EXPECT_STREQ(out, c.canonical);
        }
    }
    char small[5];
    EXPECT_EQ(users_canonical("alice", small, sizeof small), 0);  // "Alice" needs 6 bytes
}

TEST_F(UsersTest, FileIsPrivateHashedAndKeepsForeignLines) {
    {
        // The inner block closes the stream, which flushes these lines to disk before users_add
        // reads the file.
        std::ofstream f(root_ + "/host/users");
        f << "# a comment the operator wrote\nbob:*\n";
    }
    ASSERT_EQ(users_add("alice", "topsecret"), USERS_OK);
    std::string text = users_text();
    // The password must not appear in plain text anywhere in the file, only its hash.
    EXPECT_EQ(text.find("topsecret"), std::string::npos);
    EXPECT_NE(text.find("# a comment the operator wrote\n"), std::string::npos);
    EXPECT_NE(text.find("bob:*\n"), std::string::npos);
    size_t at = text.find("alice:");
    ASSERT_NE(at, std::string::npos);
    // Skips the six characters of "alice:" and takes the crypt prefix, which names the method: $y$
    // is yescrypt and $6$ is SHA-512.
    std::string hash = text.substr(at + 6, 3);
    EXPECT_TRUE(hash == "$y$" || hash == "$6$") << hash;
    struct stat st;
    ASSERT_EQ(stat((root_ + "/host/users").c_str(), &st), 0);
    // The stream above created the file with the default mode, usually readable by others, so the
    // private mode has to come from users_add.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A locked entry ("*") never matches, whatever is typed.
    EXPECT_EQ(users_verify("bob", "*"), 0);
    EXPECT_EQ(users_verify("bob", ""), 0);
    // Nothing but the users file and its lock file is left in the directory.
    EXPECT_EQ(std::system(("test $(ls -A '" + root_ + "/host' | wc -l) -eq 2").c_str()), 0);
}

TEST_F(UsersTest, PasswordChange) {
    ASSERT_EQ(users_add("alice", "old"), USERS_OK);
    ASSERT_EQ(users_add("bob", "bobs"), USERS_OK);
    EXPECT_EQ(users_set_password("ALICE", "new"), USERS_OK);
    EXPECT_EQ(users_verify("alice", "old"), 0);
    EXPECT_EQ(users_verify("alice", "new"), 1);
    EXPECT_EQ(users_verify("bob", "bobs"), 1);
    // A well-formed name without an entry and a malformed name give different errors.
    EXPECT_EQ(users_set_password("carol", "x"), USERS_NO_USER);
    EXPECT_EQ(users_set_password("..", "x"), USERS_BAD_NAME);
    // The canonical spelling stays the one adduser was given.
    char out[USERS_NAME_MAX + 1];
    ASSERT_EQ(users_canonical("ALICE", out, sizeof out), 1);
    EXPECT_STREQ(out, "alice");
}

// The pass a correct password leaves: used once by the next check of the same user, password and stored
// hash, never by anything else. The fake clock times the passes; users_hash_count tells whether a check
// hashed.
int64_t g_fake_now_ms = 1000000;
int64_t fake_now_ms() {
    return g_fake_now_ms;
}

// Adds a clock under test control and three users. alice and bob share a password, to show that a
// pass belongs to one user; carol has another, whose hash can be moved to alice.
class UsersPassTest : public UsersTest {
protected:
    // The base part runs first because users_add needs the root directory to be set.
    void SetUp() override {
        UsersTest::SetUp();
        users_verify_clock_set(fake_now_ms);
        ASSERT_EQ(users_add("alice", "right"), USERS_OK);
        ASSERT_EQ(users_add("bob", "right"), USERS_OK);
        ASSERT_EQ(users_add("carol", "other"), USERS_OK);
    }
    void TearDown() override {
        users_verify_clock_set(nullptr);
        UsersTest::TearDown();
    }
    // Runs one check; *hashed_out tells whether it hashed.
    static int verify(const char* user, const char* password, bool* hashed_out) {
        // The counter runs on across checks, so only the difference around this one call says
        // whether it hashed.
        uint64_t before = users_hash_count();
        int r = users_verify(user, password);
        *hashed_out = users_hash_count() != before;
        return r;
    }
};

TEST_F(UsersPassTest, AJustVerifiedPasswordIsCheckedOnceMoreWithoutHashing) {
    struct Step {
        const char* what;
        const char* user;
        const char* password;
        int64_t advance_ms;  // the clock moves on before the check
        int result;
        bool hashes;
    };
    // The steps form a chain, so their order matters. Wrong passwords in steps two and three leave
    // alice's pass in place for step five. A pass still works after 4000 ms and is void after 5000
    // ms. Bob's first pass is 9000 ms old when he returns, as both advances add up.
    const Step steps[] = {
        {"first check hashes and leaves a pass", "alice", "right", 0, 1, true},
        {"a wrong password finds no pass", "alice", "wrong", 0, 0, true},
        {"an empty password finds no pass", "alice", "", 0, 0, true},
        {"another user with the same password has no pass", "bob", "right", 0, 1, true},
        {"the pass is used, in any case of the name", "ALICE", "right", 0, 1, false},
        {"a used pass is gone", "alice", "right", 0, 1, true},
        {"a pass within its time is used", "alice", "right", 4000, 1, false},
        {"a fresh pass", "alice", "right", 0, 1, true},
        {"an expired pass is not used", "alice", "right", 5000, 1, true},
        {"bob's pass expired too", "bob", "right", 0, 1, true},
        {"bob's fresh pass", "bob", "right", 0, 1, false},
        {"an unknown user never passes", "nobody", "right", 0, 0, true},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        g_fake_now_ms += st.advance_ms;
        bool hashed = false;
        EXPECT_EQ(verify(st.user, st.password, &hashed), st.result);
        EXPECT_EQ(hashed, st.hashes);
    }
}

TEST_F(UsersPassTest, AChangedStoredHashVoidsThePass) {
    bool hashed = false;
    // Changed here: the new password passes, the old one no longer does.
    ASSERT_EQ(verify("alice", "right", &hashed), 1);
    // The clock stands still, so the pass left for "right" is still in time; only the new stored
    // hash can void it.
    ASSERT_EQ(users_set_password("alice", "changed"), USERS_OK);
    EXPECT_EQ(verify("alice", "right", &hashed), 0);
    EXPECT_TRUE(hashed);
    EXPECT_EQ(verify("alice", "changed", &hashed), 1);
    EXPECT_TRUE(hashed);

    // Changed in the file by another process: carol's stored hash (password "other") is given to alice.
    ASSERT_EQ(verify("alice", "changed", &hashed), 1);
    EXPECT_FALSE(hashed);                               // the pass left by the check before
    ASSERT_EQ(verify("alice", "changed", &hashed), 1);  // leaves a new pass
    std::string text = users_text();
    size_t a = text.find("alice:");
    size_t c = text.find("carol:");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(c, std::string::npos);
    // Takes the text between "carol:" and the end of her line. With c at 100 and the newline at
    // 206, the length is 206 - 100 - 6 = 100. It is cut out before the replacement below, which
    // may shift the offsets.
    std::string carol_hash = text.substr(c + 6, text.find('\n', c) - c - 6);
    text.replace(a + 6, text.find('\n', a) - a - 6, carol_hash);
    {
        std::ofstream f(root_ + "/host/users", std::ios::trunc);
        f << text;
    }
    // The pass left for "changed" is within its time, but it belongs to the former hash, so the
    // check hashes and fails.
    EXPECT_EQ(verify("alice", "changed", &hashed), 0);
    EXPECT_TRUE(hashed);
    // A crypt hash carries its own salt and is not tied to the user name, so carol's password now
    // opens alice's entry.
    EXPECT_EQ(verify("alice", "other", &hashed), 1);
    EXPECT_TRUE(hashed);
}

TEST_F(UsersTest, FindUserAndCheckPasswordSlots) {
    ASSERT_EQ(users_add("Alice", "pw"), USERS_OK);
    char user[128], host[128];
    // Filled with junk so that the check below proves the call empties the host field.
    std::strcpy(host, "junk");
    EXPECT_EQ(host_find_user("alice@mail.example.org", user, sizeof user, host, sizeof host), 1);
    EXPECT_STREQ(user, "Alice");
    EXPECT_STREQ(host, "");
    EXPECT_EQ(host_find_user("nobody", user, sizeof user, host, sizeof host), 0);
    // Three bytes cannot hold "Alice" and its terminator, so the lookup fails.
    EXPECT_EQ(host_find_user("alice", user, 3, host, sizeof host), 0);
    EXPECT_EQ(host_check_password("Alice", "", "pw", 1), 1);
    EXPECT_EQ(host_check_password("Alice", "", "pw", 0), 0);  // only plain-text mode 1 is known
    EXPECT_EQ(host_check_password("Alice", "", "PW", 1), 0);

    // With the fault set, the slot throws instead of answering. It is cleared again because the
    // setting is not part of the fixture.
    host_fault_set(HOST_SLOT_FIND_USER, true);
    EXPECT_THROW(host_find_user("alice", user, sizeof user, host, sizeof host), HostFault);
    host_fault_set(HOST_SLOT_FIND_USER, false);
}

TEST_F(UsersTest, ReservationIsSharedInProcessAndExclusiveAcrossProcesses) {
    ASSERT_EQ(users_add("alice", "pw"), USERS_OK);
    UserLockToken a{}, b{};
    ASSERT_EQ(host_lock_user("alice", "", &a), 1);
    ASSERT_EQ(host_lock_user("ALICE", "", &b), 1);  // a second session of this process shares it
    EXPECT_NE(a.lock, nullptr);

    // Another process (a second serve on the same root) finds the user reserved.
    auto other_process_locks = [] {
        // The child starts with a copy of this process's memory, including its record of shares,
        // yet has to be treated as a stranger to the reservation.
        pid_t pid = fork();
        if (pid == 0) {
            UserLockToken t{};
            // _exit leaves without running the test program's exit handlers or flushing copied
            // output. Status 1 means the child got the reservation, which ends with it.
            _exit(host_lock_user("alice", "", &t) == 1 ? 1 : 0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // A child that died from a signal gives -1, which matches neither expected answer.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(other_process_locks(), 0);
    EXPECT_EQ(host_unlock_user(&a), 1);
    EXPECT_EQ(a.lock, nullptr);
    EXPECT_EQ(other_process_locks(), 0);  // b still holds it
    EXPECT_EQ(host_unlock_user(&a), 0);   // the cleared token holds nothing
    EXPECT_EQ(host_unlock_user(&b), 1);
    EXPECT_EQ(other_process_locks(), 1);  // all shares dropped: free again

    UserLockToken c{};
    EXPECT_EQ(host_lock_user("nobody", "", &c), 0);
    EXPECT_EQ(c.lock, nullptr);
}

TEST_F(UsersTest, ReservationTestHookFails) {
    ASSERT_EQ(users_add("alice", "pw"), USERS_OK);
    // While the hook is set, even an existing, unreserved user cannot be locked, and the token
    // stays empty.
    users_lock_fail_set(true);
    UserLockToken t{};
    EXPECT_EQ(host_lock_user("alice", "", &t), 0);
    EXPECT_EQ(t.lock, nullptr);
    users_lock_fail_set(false);
    EXPECT_EQ(host_lock_user("alice", "", &t), 1);
    EXPECT_EQ(host_unlock_user(&t), 1);
}

TEST(UsersPassword, ReadFromInput) {
    struct Case {
        const char* input;
        int ok;
        const char* password;
    };
    // An empty line is a valid empty password, while input that ends at once is a failure. The
    // last case has 19 characters, but the 16-byte buffer holds 15 and the terminator; it is
    // refused, not cut.
    const Case cases[] = {
        {"pw\n", 1, "pw"},
        {"pw\r\n", 1, "pw"},
        {"pw", 1, "pw"},
        {"\n", 1, ""},
        {"", 0, ""},
        {"with space\nnext\n", 1, "with space"},
        {"0123456789abcdefXYZ\n", 0, ""},  // longer than the buffer below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        FILE* in = fmemopen(const_cast<char*>(c.input), std::strlen(c.input), "r");
        // fmemopen may refuse a buffer of length zero, so the empty input comes from /dev/null,
        // which is at its end from the start.
        if (*c.input == '\0') in = fopen("/dev/null", "r");
        ASSERT_NE(in, nullptr);
        char out[16];
        EXPECT_EQ(users_read_password(in, 1, out, sizeof out), c.ok);
        if (c.ok) {
            EXPECT_STREQ(out, c.password);
        }
        fclose(in);
    }
}

}  // namespace
