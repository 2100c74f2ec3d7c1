// The kestrox program end to end with the stand-in module: the command line, the loader's entry-point order,
// the signals, the clean stop with and without unloading, and the user reservation across two serve
// processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program. spawn reads it in the forked child to build the
// environment it hands to execve.
extern char** environ;

namespace {

// Bound on every wait for the child, so a hung serve fails the test instead of stalling it.
constexpr int WAIT_LIMIT_MS = 30000;

// Without ZZ_BINARY_DIR the paths are taken relative to the current directory, so the tests can
// also be started by hand from the build directory.
std::string binary_dir() {
    const char* dir = std::getenv("ZZ_BINARY_DIR");
    return dir != nullptr ? dir : ".";
}
std::string kestrox_path() {
    return binary_dir() + "/host/kestrox";
}
std::string module_dir() {
    return binary_dir() + "/tests/host";
}

// A file that cannot be opened gives an empty string, the same as an empty file. wait_record
// relies on this, because it starts polling before serve has made the record.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A closing newline adds no empty last line: "a\nb\n" gives two lines. Text cut off before its
// newline still counts as a line, so a caller polling a growing file can see a partly written one.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) lines.push_back(line);
    return lines;
}

// wait_exit reaps pid and closes out_fd, so it is called once for a child and the value is not
// used after that.
struct Child {
    pid_t pid = -1;
    int out_fd = -1;  // stdout and stderr of the child
};

// Starts kestrox with `args`, the extra environment `env` (the test's own KESTROX_/TESTMOD_ variables are not
// passed on), `input` on its stdin and `cwd` as its directory.
Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const std::string& input, const std::string& cwd) {
    int in_pipe[2], out_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) return Child{};
    pid_t pid = fork();
    // Both output streams go into one pipe, so messages arrive in the order written whichever
    // stream they used.
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(out_pipe[1], 2);
        // If the child kept the write end of its own stdin, it would never see end of file there.
        close(in_pipe[1]);
        close(out_pipe[0]);
        // Codes 126 and 127 mark a failed chdir and a failed exec, apart from the 0, 1 and 2 the
        // tests expect from kestrox itself.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<std::string> envs;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, "KESTROX_", 8) != 0 && std::strncmp(*e, "TESTMOD_", 8) != 0)
                envs.push_back(*e);
        }
        // Added after the filter, so a test can set KESTROX_ and TESTMOD_ variables on purpose
        // while those of its own environment stay out.
        for (const std::string& e : env) envs.push_back(e);
        std::vector<char*> argv, envp;
        std::string exe = kestrox_path();
        argv.push_back(exe.data());
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // The pointers are taken only once envs is complete; a later push_back could move the
        // strings and leave them dangling.
        for (std::string& e : envs) envp.push_back(e.data());
        envp.push_back(nullptr);
        execve(exe.c_str(), argv.data(), envp.data());
        // execve returns only on failure. _exit then ends the copy without running the test
        // program's exit handlers or flushing its stdio buffers a second time.
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    if (!input.empty()) {
        // The whole input is written before anything waits for the child. That works because the
        // inputs are short lines that fit in the pipe's buffer.
        ssize_t w = write(in_pipe[1], input.data(), input.size());
        (void)w;
    }
    // Closing the write end gives the child end of file after the input. With empty input it sees
    // that at once, which the "no password" case depends on.
    close(in_pipe[1]);
    // Without this, drain would block on a quiet child and wait_exit could not keep to its time
    // limit.
    fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
    return Child{pid, out_pipe[0]};
}

// The loop ends both at end of file (0) and when the pipe is empty for now (-1, as the descriptor
// does not block). Calling it repeatedly also keeps a talkative child from stalling on a full
// pipe.
void drain(const Child& c, std::string* out) {
    char buf[4096];
    ssize_t n;
    while ((n = read(c.out_fd, buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
}

// Waits for the child to end: its exit code, or -1 (and the child killed) when it does not end in time.
int wait_exit(const Child& c, std::string* out) {
    // Only the sleeps are counted: 30000 in steps of 10 makes 3000 polls, so the real limit is
    // slightly longer than 30 seconds.
    for (int waited = 0; waited < WAIT_LIMIT_MS; waited += 10) {
        drain(c, out);
        int status = 0;
        pid_t r = waitpid(c.pid, &status, WNOHANG);
        if (r == c.pid) {
            // Whatever the child wrote between the first drain and its end is still in the pipe
            // and is collected here.
            drain(c, out);
            close(c.out_fd);
            // A child ended by a signal gives 128 plus its number, 137 for SIGKILL, so a crash
            // cannot pass for an ordinary exit code.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        usleep(10000);
    }
    kill(c.pid, SIGKILL);
    // This call waits without WNOHANG, so the killed child is reaped and no zombie stays behind.
    waitpid(c.pid, nullptr, 0);
    close(c.out_fd);
    return -1;
}

struct Result {
    int code;
    std::string output;
};

// Meant for commands that end by themselves; one that keeps running is killed at the limit and
// gives code -1. The empty directory passed to spawn keeps the child in the test's own.
Result run(const std::vector<std::string>& args, const std::string& input = "",
           const std::vector<std::string>& env = {}) {
    Child c = spawn(args, env, input, "");
    Result r;
    r.code = wait_exit(c, &r.output);
    return r;
}

// Waits until the record file has a line starting with `prefix`.
bool wait_record(const std::string& path, const std::string& prefix) {
    // The file is read afresh on each poll, and checked before sleeping, so a line already there
    // returns at once. The prefix "state 1 0x100" also matches the full "state 1 0x100 ->
    // 0x10081".
    for (int waited = 0; waited < WAIT_LIMIT_MS; waited += 10) {
        for (const std::string& line : lines_of(read_file(path))) {
            if (line.rfind(prefix, 0) == 0) return true;
        }
        usleep(10000);
    }
    return false;
}

// Every test gets a fresh directory holding a root made by kestrox's own init and adduser, with
// the user bob and the password "pw". Record files lie beside the root, not in it, so they do not
// disturb checks on its contents.
class ServeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(access(kestrox_path().c_str(), X_OK), 0) << kestrox_path() << " is not built";
        ASSERT_EQ(access((module_dir() + "/libkestrox_testmod.so").c_str(), R_OK), 0);
        char tmpl[] = "/tmp/kx_serve_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        root_ = dir_ + "/root";
        Result init = run({"init", "--root", root_, "--myname", "test.example"});
        ASSERT_EQ(init.code, 0) << init.output;
        EXPECT_NE(init.output.find("no users yet"), std::string::npos) << init.output;
        Result add = run({"adduser", "--root", root_, "bob"}, "pw\n");
        ASSERT_EQ(add.code, 0) << add.output;
    }
    // This also runs when SetUp stopped at a failed ASSERT; before mkdtemp has succeeded dir_ is
    // empty and there is nothing to remove.
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    // Starts serve from the module's directory with a relative --module, so the path must be resolved before
    // serve changes into the root.
    Child start_serve(const std::string& record, std::vector<std::string> env = {}) {
        // The module writes its record to this path. env is a copy, so the caller's list, which
        // one test reuses for three starts, does not grow.
        env.push_back("KESTROX_TESTMOD_LOG=" + record);
        return spawn({"serve", "--root", root_, "--module", "./libkestrox_testmod.so"}, env, "",
                     module_dir());
    }

    std::string dir_;
    std::string root_;
};

// The whole record is compared, so each signal is sent only after the effect of the one before it
// has been recorded. Signals sent back to back could be handled in another order and change the
// lines.
TEST_F(ServeTest, EntryPointsInOrderSignalsAndCleanStop) {
    std::string record = dir_ + "/record";
    // The name is given in capitals and with the root's own domain; the record below shows it
    // found as plain "bob" with an empty host.
    Child c = start_serve(record, {"TESTMOD_USER=BOB@test.example", "TESTMOD_PASSWORD=pw"});
    ASSERT_TRUE(wait_record(record, "ready"));
    ASSERT_TRUE(wait_record(record, "can_process"));
    kill(c.pid, SIGUSR1);
    ASSERT_TRUE(wait_record(record, "state 1 0x100"));
    kill(c.pid, SIGUSR2);
    ASSERT_TRUE(wait_record(record, "state 1 0x4"));
    kill(c.pid, SIGTERM);
    std::string out;
    ASSERT_EQ(wait_exit(c, &out), 0) << out;

    const std::vector<std::string> expected = {
        "load",
        "init text=Kestrox version=1 filled=47 myname=test.example setting11=0 tempfile=600 log=1",
        "startup display=Test Module group=1",
        "user find=1 name=bob host= check=1 wrong=0 lock=1",
        "ready",
        "can_process",
        "state 1 0x100 -> 0x10081",  // was running and not paused; now paused
        "state 1 0x4 -> 0x10041",    // was running and paused; now stopped
        "state 1 0x2 -> 0x10042",    // the stop before shutdown
        "unlock=1",
        "shutdown 0",
        "thread end",
        "unload",
    };
    EXPECT_EQ(lines_of(read_file(record)), expected) << out;
    EXPECT_NE(out.find("module unloaded"), std::string::npos) << out;

    std::string log = read_file(root_ + "/logs/host.log");
    EXPECT_NE(log.find("[13200/20] test module initialised"), std::string::npos) << log;
    EXPECT_NE(log.find("SIGUSR1: the module is paused"), std::string::npos) << log;
    EXPECT_NE(log.find("SIGUSR2: the module is stopped"), std::string::npos) << log;
    // The password must not end a line of the log.
    EXPECT_EQ(log.find("pw\n"), std::string::npos);

    // serve has ended by now, so the printout comes from what it published, and says "ended".
    Result stats = run({"stats", "--root", root_});
    ASSERT_EQ(stats.code, 0) << stats.output;
    EXPECT_NE(stats.output.find("Test Module"), std::string::npos) << stats.output;
    EXPECT_NE(stats.output.find("ended"), std::string::npos) << stats.output;
    for (const char* row : {"Total incoming connections", "Peak connections"}) {
        SCOPED_TRACE(row);
        size_t at = stats.output.find(row);
        ASSERT_NE(at, std::string::npos) << stats.output;
        // Cuts the row from its label to the end of the line; the text after the last space is the
        // value, 5 for the peak and 2 for the total.
        std::string rest = stats.output.substr(at, stats.output.find('\n', at) - at);
        EXPECT_EQ(rest.substr(rest.find_last_of(' ') + 1),
                  std::strcmp(row, "Peak connections") == 0 ? "5" : "2");
    }
    // The module removed its temporary file; none is left.
    EXPECT_EQ(std::system(("test -z \"$(ls -A '" + root_ + "/tmp')\"").c_str()), 0);
}

TEST_F(ServeTest, SecondServeOnTheSameRootIsRefusedAndTouchesNothing) {
    std::vector<std::string> user = {"TESTMOD_USER=bob", "TESTMOD_PASSWORD=pw"};
    std::string first = dir_ + "/first", second = dir_ + "/second", third = dir_ + "/third";
    Child a = start_serve(first, user);
    ASSERT_TRUE(wait_record(first, "ready"));
    // The bytes are kept to show later that the refused serve did not rewrite the statistics of
    // the running one.
    std::string stats_before = read_file(root_ + "/host/stats");
    ASSERT_FALSE(stats_before.empty());
    Child b = start_serve(second, user);
    std::string out;
    EXPECT_EQ(wait_exit(b, &out), 1) << out;
    EXPECT_NE(out.find("served already by process " + std::to_string(a.pid)), std::string::npos) << out;
    EXPECT_EQ(read_file(second), "");  // the module was never loaded
    EXPECT_EQ(read_file(root_ + "/host/stats"), stats_before);
    kill(a.pid, SIGTERM);
    EXPECT_EQ(wait_exit(a, &out), 0) << out;
    EXPECT_TRUE(wait_record(first, "user find=1 name=bob host= check=1 wrong=0 lock=1"));
    // Once the first has ended, the root can be served again.
    Child c = start_serve(third, user);
    ASSERT_TRUE(wait_record(third, "ready"));
    kill(c.pid, SIGTERM);
    EXPECT_EQ(wait_exit(c, &out), 0) << out;
    EXPECT_TRUE(wait_record(third, "user find=1 name=bob host= check=1 wrong=0 lock=1"));
}

// The lingering thread outlives the shortened wait of 100 ms, so the record stops at "shutdown 0"
// with neither "thread end" nor "unload", while the exit code is still 0.
TEST_F(ServeTest, ThreadsStillRunningAfterShutdownExitWithoutUnloading) {
    std::string record = dir_ + "/record";
    Child c = start_serve(record, {"TESTMOD_LINGER=1", "KESTROX_STOP_WAIT_MS=100"});
    ASSERT_TRUE(wait_record(record, "ready"));
    kill(c.pid, SIGTERM);
    std::string out;
    ASSERT_EQ(wait_exit(c, &out), 0) << out;
    std::vector<std::string> lines = lines_of(read_file(record));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "shutdown 0");
    EXPECT_NE(out.find("exiting without unloading"), std::string::npos) << out;
    // The counters were still published.
    EXPECT_EQ(run({"stats", "--root", root_}).code, 0);
}

TEST_F(ServeTest, ModuleThatDoesNotInitialiseIsUnloaded) {
    struct Case {
        const char* env;
        const char* logged;
    };
    const Case cases[] = {
        {"TESTMOD_INIT_FAIL=1", "the module did not initialise"},
        {"KESTROX_FAULT_SLOTS=2", "slot 2 faulted during kpmi_init"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.env);
        // The index of the case names its record (record-0, record-1), so the second case cannot
        // pass on lines left by the first.
        std::string record = dir_ + "/record-" + std::to_string(&k - cases);
        Child c = start_serve(record, {k.env});
        std::string out;
        EXPECT_EQ(wait_exit(c, &out), 1) << out;
        EXPECT_NE(out.find(k.logged), std::string::npos) << out;
        std::vector<std::string> lines = lines_of(read_file(record));
        ASSERT_FALSE(lines.empty());
        // The module was loaded and, as the last step, unloaded, with no startup call in between:
        // a failed init must skip startup but not the unload.
        EXPECT_EQ(lines.front(), "load");
        EXPECT_EQ(lines.back(), "unload");
        for (const std::string& l : lines) EXPECT_NE(l.rfind("startup", 0), 0u) << l;
    }
}

// Code 1 means a well-formed command that could not be carried out, 2 a command line that is
// itself wrong.
TEST_F(ServeTest, CommandLineErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int code;
        const char* says;
    };
    // An existing directory that never went through init, so "no kestrox root" is tested apart
    // from a missing directory.
    const std::string bare = dir_ + "/bare";
    mkdir(bare.c_str(), 0700);
    const Case cases[] = {
        {{"serve", "--root", root_, "--module", dir_ + "/missing.so"}, "", 1, "no module at"},
        {{"serve", "--root", bare, "--module", module_dir() + "/libkestrox_testmod.so"},
         "",
         1,
         "no kestrox root"},
        {{"stats", "--root", root_}, "", 1, "no statistics"},
        {{"adduser", "--root", root_, "BOB"}, "x\n", 1, "exists already"},
        {{"adduser", "--root", root_, "../evil"}, "x\n", 1, "no usable user name"},
        {{"adduser", "--root", root_, "carol"}, "", 1, "no password"},
        {{"adduser", "--root", bare, "carol"}, "x\n", 1, "no kestrox root"},
        {{"passwd", "--root", root_, "carol"}, "x\n", 1, "no user carol"},
        {{"adduser", "--root", root_}, "", 2, "usage"},
        {{"frobnicate"}, "", 2, "unknown command"},
        {{"init", "--root", root_, "--bogus", "x"}, "", 2, "unknown option"},
        {{"stats", "--module", "x"}, "", 2, "--module belongs to serve"},
    };
    // The rows share one root and rely on failing: carol is never added, so passwd still finds no
    // such user, and no serve has run, so there are no statistics.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args[0] + " " + (k.args.size() > 1 ? k.args.back() : ""));
        Result r = run(k.args, k.input);
        EXPECT_EQ(r.code, k.code) << r.output;
        EXPECT_NE(r.output.find(k.says), std::string::npos) << r.output;
    }
    // passwd changes what serve checks: the old password stops working.
    Result r = run({"passwd", "--root", root_, "Bob"}, "new password\n");
    ASSERT_EQ(r.code, 0) << r.output;
    // The new password must not be echoed in the output.
    EXPECT_EQ(r.output.find("new password"), std::string::npos);
    std::string record = dir_ + "/record";
    Child c = start_serve(record, {"TESTMOD_USER=bob", "TESTMOD_PASSWORD=pw"});
    ASSERT_TRUE(wait_record(record, "ready"));
    kill(c.pid, SIGTERM);
    std::string out;
    EXPECT_EQ(wait_exit(c, &out), 0) << out;
    // The prefix stops at check=0, so what the module records after the failed check is left open.
    EXPECT_TRUE(wait_record(record, "user find=1 name=bob host= check=0"));
}

}  // namespace
