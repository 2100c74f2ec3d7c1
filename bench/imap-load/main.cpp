// imap-load: a load driver for any IMAP server over TCP (plain, STARTTLS, direct TLS), and the seeded corpus
// generator that fills the stores it measures. Every workload stops at its time limit or its operation count,
// whichever comes first, and a watchdog ends the program if a server stops answering.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/imap-load/conn.h"
#include "bench/imap-load/corpus.h"

namespace {

using Clock = std::chrono::steady_clock;

// Printed to stderr by main for a bad command line and by run for an unknown workload. The
// workload names here are typed by hand a second time in the KNOWN table of run, and the defaults
// in brackets repeat those in Options, so a change to one has to be made in both places.
const char* const USAGE =
    "usage: imap-load gen --count N [--seed S] [--mbox FILE] [--maildir DIR]\n"
    "       imap-load run --workload W [options]\n"
    "workloads: login, select, fetch-flags, fetch-envelope, fetch-bodystructure, fetch-body,\n"
    "           fetch-header-fields (FETCH 1:* of six header fields), search-text,\n"
    "           search-subject, store, append, idle, uid-fetch-one, uid-search-one, uid-store-one, status,\n"
    "           copy (COPY 1:1000 to --target), expunge (of every tenth message of a copy of --mailbox),\n"
    "           append-split (APPEND from clients that leave Nagle on: the literal's CR LF in a write of "
    "its\n"
    "           own), same-user (every client is --user on --mailbox; in turn: FETCH of 20 headers, STORE "
    "of\n"
    "           one flag, NOOP, STATUS; the latency is per command)\n"
    "options:\n"
    "  --host A (127.0.0.1)  --port P (143)  --tls none|starttls|direct  --verify [--cafile F]\n"
    "  --user U --pass P     --user-prefix X (clients log in as X1..XN)  --sasl (AUTHENTICATE PLAIN)\n"
    "  --mailbox M (INBOX)   --clients N (1)  --seconds S (10)  --count N (per workload default)\n"
    "  --target M (copy: the destination, made when missing; expunge: the scratch folder)\n"
    "  --warmup K (untimed operations per client before timing)  --interval-ms I (idle: 1000)\n"
    "  --server-pid PID (memory per connection from /proc)  --label L  --seed S (append messages)\n";

// Filled by parse and then only read, except that run works on its own copy and completes it
// there. A count or warmup of -1 means "not given": run then takes default_count, and client picks
// the warm-up for the workload, while an explicit --warmup 0 really means none.
struct Options {
    std::string mode;
    LoadTarget target;
    std::string workload;
    std::string user, pass, user_prefix, mailbox = "INBOX", label, target_box = "Scratch";
    bool sasl = false;
    int clients = 1;
    double seconds = 10;
    long count = -1;
    int warmup = -1;
    int interval_ms = 1000;
    long server_pid = 0;
    uint64_t seed = 1;
    std::string mbox, maildir;
};

// Returns false when the command line can't be used, and main then prints the usage. It checks
// just the form of the options; whether the mode, the workload name and the login data make sense
// is decided by main and run.
bool parse(int argc, char** argv, Options* o) {
    if (argc < 2) return false;
    o->mode = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // Captures i by reference, so taking a value also moves the loop past it; the next turn
        // then starts at the following option. At the end of the arguments it returns false and
        // leaves i alone.
        auto val = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        // The options without a value have to be tested before the val(&v) branch, because that
        // branch consumes the next argument for whatever reaches it. A new switch without a value
        // belongs up here, one with a value below.
        if (a == "--verify") {
            o->target.verify = true;
        } else if (a == "--sasl") {
            o->sasl = true;
        } else if (!val(&v)) {
            // Reached when an option is the last argument. An unknown name in that place also ends
            // here, as it has not yet been compared with the names below, hence the double
            // wording.
            std::fprintf(stderr, "imap-load: %s needs a value (or is unknown)\n", a.c_str());
            return false;
        } else if (a == "--host") {
            o->target.host = v;
        } else if (a == "--port") {
            o->target.port = std::atoi(v.c_str());
        } else if (a == "--tls") {
            if (v == "none")
                o->target.tls = LoadTls::NONE;
            else if (v == "starttls")
                o->target.tls = LoadTls::STARTTLS;
            else if (v == "direct")
                o->target.tls = LoadTls::DIRECT;
            else
                return false;
        } else if (a == "--cafile") {
            o->target.cafile = v;
        } else if (a == "--user") {
            o->user = v;
        } else if (a == "--pass") {
            o->pass = v;
        } else if (a == "--user-prefix") {
            o->user_prefix = v;
        } else if (a == "--mailbox") {
            o->mailbox = v;
        } else if (a == "--target") {
            o->target_box = v;
        } else if (a == "--label") {
            o->label = v;
        } else if (a == "--workload") {
            o->workload = v;
        } else if (a == "--clients") {
            // atoi gives 0 for text that is no number, which the clamp turns into 1, so run can
            // divide by the number of clients.
            o->clients = std::max(1, std::min(2000, std::atoi(v.c_str())));
        } else if (a == "--seconds") {
            o->seconds = std::max(0.1, std::min(3600.0, std::atof(v.c_str())));
        } else if (a == "--count") {
            // At least 1, so a negative count can only mean that the option was absent.
            o->count = std::max(1L, std::atol(v.c_str()));
        } else if (a == "--warmup") {
            o->warmup = std::max(0, std::atoi(v.c_str()));
        } else if (a == "--interval-ms") {
            // At least 1, because the idle workload uses the interval as a modulus.
            o->interval_ms = std::max(1, std::atoi(v.c_str()));
        } else if (a == "--server-pid") {
            o->server_pid = std::atol(v.c_str());
        } else if (a == "--seed") {
            o->seed = std::strtoull(v.c_str(), nullptr, 10);
        } else if (a == "--mbox") {
            o->mbox = v;
        } else if (a == "--maildir") {
            o->maildir = v;
        } else {
            std::fprintf(stderr, "imap-load: unknown option %s\n", a.c_str());
            return false;
        }
    }
    return true;
}

// What one workload measured.
struct Result {
    std::mutex lock;
    std::vector<double> latencies_ms;  // under lock
    uint64_t ops = 0, errors = 0, bytes = 0;
    std::string first_error;
    Clock::time_point last_end{};  // the end of the last operation: the logouts after it are not timed
    // Called once by a client thread, after its loop has ended: samples are gathered in the
    // thread's own variables, so clients don't compete for this lock while they are being timed.
    // The error kept is that of the first client to report one, which need not be the earliest in
    // time.
    void add(const std::vector<double>& lat, uint64_t ops_in, uint64_t errors_in, uint64_t bytes_in,
             const std::string& error, Clock::time_point end) {
        std::lock_guard<std::mutex> g(lock);
        if (end > last_end) last_end = end;
        latencies_ms.insert(latencies_ms.end(), lat.begin(), lat.end());
        ops += ops_in;
        errors += errors_in;
        bytes += bytes_in;
        if (first_error.empty()) first_error = error;
    }
};

// Resident memory of a process in KiB, read from the VmRSS line of its status file. Returns -1
// when the file can't be opened (no such process, or no /proc) or has no such line; run treats a
// negative value as "not measured".
long rss_kib(long pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/status", pid);
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) kib = std::atol(line + 6);
    }
    std::fclose(f);
    return kib;
}

// Nearest-rank percentile without interpolation; the input must be sorted ascending. With 5
// samples, p50 gives 0.5 * 4 + 0.5 = 2.5, cut to index 2, the middle one; p90 gives 4.1, index 4,
// the largest. An empty input gives 0.
double pct(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    size_t i = static_cast<size_t>(p / 100.0 * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(i, sorted.size() - 1)];
}

// Expects bare LF line ends, as corpus_message makes them: a CR LF in the input would come out as
// CR CR LF. The result grows by one byte per line, so the extra fortieth avoids a reallocation
// when lines average 40 bytes or more.
std::string to_crlf(const std::string& lf) {
    std::string out;
    out.reserve(lf.size() + lf.size() / 40);
    for (char c : lf) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// State shared by the client threads and run. A client sets up its session and warms up, adds
// itself to ready and waits for go; run waits for the clients, sets the deadline and raises go.
// From then on the clients draw operation numbers from take until it returns -1, and hand their
// samples to result. Options are held by reference, so they must outlive the threads.
struct Run {
    const Options& o;
    Result result;
    // Shared by the clients, so --count is the total over them and not a number per client.
    std::atomic<long> taken{0};
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    // Not atomic: run writes it before the threads start and again before it stores go, and
    // clients read it only after they have seen go as true.
    Clock::time_point deadline;
    std::vector<std::string> messages;  // append: CR LF messages

    explicit Run(const Options& opts) : o(opts) {}

    // Clients count from 0 but accounts from 1: with the prefix "load", client 0 logs in as load1.
    // The password is the same for them all.
    std::string user_for(int client) const {
        if (o.user_prefix.empty()) return o.user;
        return o.user_prefix + std::to_string(client + 1);
    }

    // Takes the next operation number, or -1 when the count or the time is used up.
    long take() {
        // The time is checked only here, before an operation starts. One that is already under way
        // at the deadline runs to its end and is counted.
        if (stop.load() || Clock::now() >= deadline) return -1;
        // The counter may run past the count, as a client that comes too late still adds one. With
        // a count of 3 the calls get 0, 1, 2 and then -1. A number is handed out once, so the
        // workloads can use it to vary their commands.
        long n = taken.fetch_add(1);
        return n < o.count ? n : -1;
    }

    void client(int id);
};

// Adds the quotes and escapes nothing, so the name must not contain a double quote or a backslash.
std::string quoted_box(const std::string& name) {
    return "\"" + name + "\"";
}

// Every tenth message of a folder of `exists` as sets of at most `per_set` numbers each.
std::vector<std::string> tenth_sets(long exists, int per_set) {
    std::vector<std::string> sets;
    std::string set;
    int in_set = 0;
    // With 25 messages and 2 per set this gives 1, 11, 21, that is "1,11" and then "21", which the
    // push after the loop adds. An empty folder gives no sets. The split keeps a single STORE line
    // from growing with the size of the folder.
    for (long seq = 1; seq <= exists; seq += 10) {
        if (in_set > 0) set += ',';
        set += std::to_string(seq);
        if (++in_set == per_set) {
            sets.push_back(set);
            set.clear();
            in_set = 0;
        }
    }
    if (!set.empty()) sets.push_back(set);
    return sets;
}

// Body of one client thread: session setup, warm-up, the wait for the common start, the timed
// loop, logout. The connection and the counters are local to the thread. A failed setup clears ok,
// which skips the warm-up and the loop but still reports to ready and to result.
void Run::client(int id) {
    std::vector<double> lat;
    uint64_t ops = 0, errors = 0, bytes = 0;
    std::string error;
    Clock::time_point last_end{};
    LoadConn c;
    const std::string& w = o.workload;
    // The login workload has no lasting session, since opening and closing the connection is what
    // it times.
    bool session = w != "login";
    bool ok = true;
    std::string sel = "SELECT " + quoted_box(o.mailbox);
    std::string cmd;
    // Fixed commands for the workloads that repeat one line; the last branch of the timed loop
    // sends it. For the others cmd stays empty and they build their command per operation.
    if (w == "fetch-flags") cmd = "FETCH 1:* (UID FLAGS)";
    if (w == "fetch-envelope") cmd = "FETCH 1:* (ENVELOPE BODYSTRUCTURE)";
    if (w == "fetch-bodystructure") cmd = "FETCH 1:* (BODYSTRUCTURE)";
    if (w == "fetch-body") cmd = "FETCH 1:* BODY.PEEK[]";
    if (w == "fetch-header-fields")
        cmd = "FETCH 1:* (BODY.PEEK[HEADER.FIELDS (From To Cc Subject Date Message-ID)])";
    if (w == "search-text") cmd = std::string("SEARCH TEXT \"") + CORPUS_NEEDLE + "\"";
    if (w == "search-subject") cmd = "SEARCH SUBJECT \"budget\"";
    if (w == "copy") cmd = "COPY 1:1000 " + quoted_box(o.target_box);
    // The one-message workloads pick UIDs 1..EXISTS: the folders they run on were filled once, in order.
    const bool one = w == "uid-fetch-one" || w == "uid-search-one" || w == "uid-store-one";
    // rfind with position 0 tests for a prefix, so "search" matches search-text but not
    // uid-search-one, which is covered by `one`.
    const bool selects = w.rfind("fetch", 0) == 0 || w.rfind("search", 0) == 0 || w == "store" || one ||
                         w == "copy" || w == "expunge" || w == "same-user";
    long exists = 0;
    if (session) {
        ok = c.open(o.target) == 1;
        if (ok) ok = c.login(user_for(id), o.pass, o.sasl) == 1;
        // The results of these CREATE commands are dropped because a server refuses to create a
        // mailbox that is already there, which is normal on a second run or with several clients.
        // INBOX needs none, as IMAP guarantees it.
        if (ok && w.rfind("append", 0) == 0 && o.mailbox != "INBOX")
            (void)c.command("CREATE " + quoted_box(o.mailbox));
        if (ok && w == "copy") (void)c.command("CREATE " + quoted_box(o.target_box));
        if (ok && selects) ok = c.command(sel, &exists) == 1;
        // These workloads reduce their picks modulo exists, so an empty mailbox would mean a
        // division by zero. No command has failed in this case, so the error text is made up
        // below.
        if (ok && (one || w == "same-user") && exists < 1) ok = false;
        if (ok && w == "idle") ok = c.command("NOOP") == 1;
        if (!ok) {
            error = c.error().empty() ? "no messages in " + o.mailbox : c.error();
            ++errors;
        }
    }
    // Start value of a generator private to this client. It depends only on the id, so clients
    // take different paths through the mailbox and a repeated run takes the same ones. The shift
    // in next_uid drops the low bits, which repeat after short periods in a generator of this
    // kind. With pick >> 8 at 1000 and 300 messages the UID is 1 + 100 = 101.
    uint32_t pick = static_cast<uint32_t>(id + 1) * 2654435761u;
    auto next_uid = [&]() {
        pick = pick * 1103515245u + 12345u;
        return std::to_string(1 + (pick >> 8) % static_cast<uint32_t>(exists));
    };
    const bool warm_none = w == "login" || w.rfind("append", 0) == 0 || w == "same-user" || w == "idle" ||
                           w == "copy" || w == "expunge";
    // An explicit --warmup wins. Otherwise workloads that read or flag existing messages get one
    // untimed round, and those in warm_none get none.
    int warm = o.warmup >= 0 ? o.warmup : (warm_none ? 0 : 1);
    // The store round clears the flag, so that the first timed STORE, number 0, which sets it, has
    // something to change. Workloads without a branch here and with an empty cmd send nothing,
    // whatever --warmup says.
    for (int i = 0; ok && i < warm; ++i) {
        if (w == "select")
            ok = c.command(sel) == 1;
        else if (w == "store")
            ok = c.command("STORE 1:* -FLAGS.SILENT (\\Answered)") == 1;
        else if (w == "status")
            ok = c.command("STATUS " + quoted_box(o.mailbox) + " (MESSAGES UNSEEN UIDNEXT)") == 1;
        else if (one)
            ok = c.command("UID FETCH " + next_uid() + " (UID FLAGS)") == 1;
        else if (!cmd.empty())
            ok = c.command(cmd) == 1;
    }
    // Counted even when the setup failed; otherwise run would wait out its full setup limit for
    // this client.
    ready.fetch_add(1);
    while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    uint32_t jitter = static_cast<uint32_t>(id) * 2654435761u;
    std::string uid;
    while (ok) {
        if (w == "idle") {
            // The pause is spread around the interval so the clients don't fire in step: with 1000
            // ms it lies between 500 and 1499.
            jitter = jitter * 1103515245u + 12345u;
            int ms = o.interval_ms / 2 + static_cast<int>(jitter % static_cast<uint32_t>(o.interval_ms));
            auto wake = Clock::now() + std::chrono::milliseconds(ms);
            // Sleeps in short steps so that the end of the run is noticed within about 10 ms
            // rather than after the whole pause.
            while (!stop.load() && Clock::now() < wake && Clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        // Drawn after the idle pause, so a number is not used up by a client that is still waiting
        // when the time ends.
        long n = take();
        if (n < 0) break;
        int r = 1;
        // expunge: an untimed copy of the folder with every tenth message marked \Deleted; only EXPUNGE is
        // timed.
        const std::string scratch = o.target_box + std::to_string(id) + "x" + std::to_string(n);
        // The scratch name contains n, which no other client gets, so clients never share a
        // scratch folder. For client 0 and operation 2 it is "Scratch0x2" by default. A failed
        // step skips the rest: copied stays 0, tenth_sets is empty, and r carries the failure on.
        if (w == "expunge") {
            r = c.command("CREATE " + quoted_box(scratch));
            if (r == 1) r = c.command("COPY 1:* " + quoted_box(scratch));
            long copied = 0;
            if (r == 1) r = c.command("SELECT " + quoted_box(scratch), &copied);
            for (const std::string& set : tenth_sets(copied, 500)) {
                if (r == 1) r = c.command("STORE " + set + " +FLAGS.SILENT (\\Deleted)");
            }
        }
        // Both readings are taken after the expunge preparation, so its traffic and time stay out
        // of the sample.
        uint64_t in0 = c.bytes_in();
        auto t0 = Clock::now();
        uint64_t moved = 0;
        // The preparation failed: no command is sent, and the error is counted after the cleanup
        // below.
        if (r != 1) {
        } else if (w == "login") {
            r = c.open(o.target);
            if (r == 1) r = c.login(user_for(id), o.pass, o.sasl);
            if (r == 1) r = c.command("LOGOUT");
            c.close();
        } else if (w == "select") {
            long seen = -1;
            r = c.command(sel, &seen);
        } else if (w == "store") {
            // \Answered: a flag that every server under test keeps, so each command changes every message.
            r = c.command((n % 2 == 0) ? "STORE 1:* +FLAGS.SILENT (\\Answered)"
                                       : "STORE 1:* -FLAGS.SILENT (\\Answered)");
        } else if (w == "same-user") {
            // Spread over the mailbox by operation number, so the clients touch different messages.
            const long m = 1 + (n * 7919) % exists;
            char text[160];
            switch (n % 4) {
                case 0:
                    // The range is cut at the last message: from message 990 of 1000 it is
                    // 990:1000 instead of 990:1009.
                    std::snprintf(text, sizeof text, "FETCH %ld:%ld (UID FLAGS BODY.PEEK[HEADER])", m,
                                  std::min(exists, m + 19));
                    break;
                case 1:
                    // Only numbers 1, 5, 9, ... arrive here, so the parity of n itself would never
                    // change; n / 4 does alternate, setting the flag for 1 and clearing it for 5.
                    std::snprintf(text, sizeof text, "STORE %ld %cFLAGS.SILENT (\\Answered)", m,
                                  (n / 4) % 2 != 0 ? '-' : '+');
                    break;
                case 2:
                    std::snprintf(text, sizeof text, "NOOP");
                    break;
                default:
                    std::snprintf(text, sizeof text, "STATUS %s (MESSAGES UNSEEN UIDNEXT)",
                                  quoted_box(o.mailbox).c_str());
                    break;
            }
            r = c.command(text);
        } else if (w.rfind("append", 0) == 0) {
            // The prepared messages are used in rotation: with 256 of them, operation 300 sends
            // number 44. As the load goes to the server here, moved replaces the received bytes in
            // the MB/s figure.
            const std::string& m = messages[static_cast<size_t>(n) % messages.size()];
            r = c.append(o.mailbox, m);
            moved = m.size();
        } else if (w == "idle") {
            r = (n % 2 == 0) ? c.command("NOOP")
                             : c.command("STATUS \"" + o.mailbox + "\" (MESSAGES UNSEEN UIDNEXT)");
        } else if (w == "status") {
            r = c.command("STATUS " + quoted_box(o.mailbox) + " (MESSAGES UNSEEN UIDNEXT)");
        } else if (w == "uid-fetch-one") {
            r = c.command("UID FETCH " + next_uid() + " (UID FLAGS)");
        } else if (w == "uid-search-one") {
            r = c.command("UID SEARCH UID " + next_uid());
        } else if (w == "uid-store-one") {
            // Set, then clear, the flag of one message: every command changes it.
            if (n % 2 == 0) uid = next_uid();
            r = c.command("UID STORE " + uid + (n % 2 == 0 ? " +" : " -") + "FLAGS.SILENT (\\Answered)");
        } else if (w == "expunge") {
            r = c.command("EXPUNGE");
        } else {
            r = c.command(cmd);
        }
        auto t1 = Clock::now();
        // Set for failed operations too, and before the cleanup and the logout, so neither of
        // those extends the measured time of the last operation.
        last_end = t1;
        // Goes back to the source mailbox first: the scratch folder is then no longer selected
        // when it is deleted, and the COPY 1:* of the next operation reads from the right place.
        // This also runs after a failure, before the loop is left.
        if (w == "expunge") {
            (void)c.command(sel);
            (void)c.command("DELETE " + quoted_box(scratch));
        }
        if (r != 1) {
            ++errors;
            if (error.empty()) error = c.error();
            // A failed command ends a client that holds a session, since later commands depend on
            // its state. The login workload goes on, as it opens a new connection for the next
            // attempt.
            if (w != "login") break;
            continue;
        }
        ++ops;
        bytes += moved != 0 ? moved : c.bytes_in() - in0;
        lat.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    if (session) c.logout();
    result.add(lat, ops, errors, bytes, error, last_end);
}

// Totals over the clients, used when --count is absent. For idle with the other defaults the time
// limit decides: a pause is at least 500 ms, so even 2000 clients manage at most about 40000
// operations in 10 seconds, well below 100000.
long default_count(const std::string& w) {
    if (w == "login" || w.rfind("append", 0) == 0) return 5000;
    if (w == "same-user") return 20000;
    if (w == "idle") return 100000;
    if (w == "select" || w == "search-text" || w == "search-subject" || w == "store") return 200;
    if (w == "status" || w.rfind("uid-", 0) == 0) return 20000;
    if (w == "copy") return 20;
    if (w == "expunge") return 3;
    return 50;
}

// Checks the options, starts the clients, times them and prints the report. Returns 0 when at
// least one operation succeeded, even if others failed, 1 when none did or the TLS setup failed,
// and 2 for unusable options; the watchdog ends the process with 3.
int run(const Options& o_in) {
    Options o = o_in;
    static const char* const KNOWN[] = {"login",
                                        "select",
                                        "fetch-flags",
                                        "fetch-envelope",
                                        "fetch-bodystructure",
                                        "fetch-body",
                                        "fetch-header-fields",
                                        "search-text",
                                        "search-subject",
                                        "store",
                                        "append",
                                        "idle",
                                        "uid-fetch-one",
                                        "uid-search-one",
                                        "uid-store-one",
                                        "status",
                                        "copy",
                                        "expunge",
                                        "append-split",
                                        "same-user"};
    if (std::find_if(std::begin(KNOWN), std::end(KNOWN), [&](const char* k) { return o.workload == k; }) ==
        std::end(KNOWN)) {
        std::fprintf(stderr, "imap-load: unknown workload '%s'\n%s", o.workload.c_str(), USAGE);
        return 2;
    }
    if ((o.user.empty() && o.user_prefix.empty()) || o.pass.empty()) {
        std::fprintf(stderr, "imap-load: --user (or --user-prefix) and --pass are needed\n");
        return 2;
    }
    if (o.count < 0) o.count = default_count(o.workload);
    if (o.label.empty()) o.label = o.workload;
    if (conn_tls_setup(o.target) != 1) return 1;

    // The watchdog: setup, the timed part and the teardown each get their share; then the program ends.
    double limit = o.seconds + 120 + o.clients * 0.5;
    // Detached, so a run that ends in time doesn't wait for it. With 10 seconds and 100 clients
    // the limit is 10 + 120 + 50 = 180 s. _exit ends the process without joining client threads
    // that may be stuck in a read; as it doesn't flush stdio either, stdout is flushed first.
    std::thread([limit]() {
        std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(limit * 1000)));
        std::fprintf(stderr, "imap-load: watchdog: no end after %.0f s, stopping\n", limit);
        std::fflush(stdout);
        _exit(3);
    }).detach();

    Run r(o);
    // Takes effect although r already exists, because Run refers to this same o. It has to happen
    // before the threads start, as they read the target when they connect.
    if (o.workload == "append-split") o.target.nagle = true;
    // Generated and converted ahead of time, so the clients don't spend measured time on it. The
    // offset keeps these messages on a different seed from a corpus made with the same --seed.
    if (o.workload.rfind("append", 0) == 0) {
        std::string m;
        for (uint64_t i = 0; i < 256; ++i) {
            corpus_message(o.seed + 7919, i, &m);
            r.messages.push_back(to_crlf(m));
        }
    }
    bool measure_rss = o.server_pid > 0 && o.workload == "idle";
    // Read before the first client connects, so the difference from rss_after covers the sessions.
    long rss_before = measure_rss ? rss_kib(o.server_pid) : -1;
    // Only a placeholder: clients don't look at the deadline before go, and by then it has its
    // real value.
    r.deadline = Clock::now() + std::chrono::hours(24);
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(o.clients));
    for (int i = 0; i < o.clients; ++i) {
        threads.emplace_back(&Run::client, &r, i);
        // Opening a hundred sessions at once is not what is measured here: pace the idle ones a little.
        if (o.workload == "idle") std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A limit on the wait, not on the clients: when it passes, the run starts with those that are
    // ready, and late ones join once their setup is done.
    auto setup_until = Clock::now() + std::chrono::seconds(90);
    while (r.ready.load() < o.clients && Clock::now() < setup_until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    long rss_after = -1;
    if (measure_rss) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        rss_after = rss_kib(o.server_pid);
    }
    auto t0 = Clock::now();
    // Must be set before go, which is the signal that lets the clients read it.
    r.deadline = t0 + std::chrono::milliseconds(static_cast<long>(o.seconds * 1000));
    r.go.store(true);
    for (auto& t : threads) t.join();
    // If no operation was attempted, last_end still has its initial value, which is before t0, and
    // the present time is used instead.
    Clock::time_point end = r.result.last_end > t0 ? r.result.last_end : Clock::now();
    double secs = std::chrono::duration<double>(end - t0).count();
    double teardown = std::chrono::duration<double>(Clock::now() - end).count();

    std::vector<double>& lat = r.result.latencies_ms;
    // Needed by pct and by the maximum, which is read from the back.
    std::sort(lat.begin(), lat.end());
    double ops_s = secs > 0 ? static_cast<double>(r.result.ops) / secs : 0;
    double mb_s = secs > 0 ? static_cast<double>(r.result.bytes) / secs / 1e6 : 0;
    // Average growth per client: from 50000 to 54000 KiB with 100 clients is 40. A -1 means not
    // measured; the readable line then leaves memory out, while the RESULT line prints -1.0.
    double mem =
        (rss_before >= 0 && rss_after >= 0) ? static_cast<double>(rss_after - rss_before) / o.clients : -1;
    std::printf("%-16s ops %7" PRIu64 "  err %3" PRIu64
                "  %6.2f s  %10.1f op/s  %9.2f MB/s  p50 %8.3f  p90 %8.3f  "
                "p99 %8.3f  max %8.3f ms",
                o.label.c_str(), r.result.ops, r.result.errors, secs, ops_s, mb_s, pct(lat, 50), pct(lat, 90),
                pct(lat, 99), lat.empty() ? 0.0 : lat.back());
    if (teardown > 2) std::printf("  logout %.1f s", teardown);
    if (mem >= 0) std::printf("  rss %ld -> %ld KiB, %.1f KiB/conn", rss_before, rss_after, mem);
    std::printf("\n");
    if (!r.result.first_error.empty()) std::printf("  first error: %.300s\n", r.result.first_error.c_str());
    // The same figures once more as tab-separated key=value fields for scripts, so a renamed key
    // breaks whatever reads them.
    std::printf("RESULT\tlabel=%s\tops=%" PRIu64 "\terrors=%" PRIu64
                "\tsecs=%.3f\tops_s=%.2f\tmb_s=%.3f\tp50_ms=%.3f"
                "\tp90_ms=%.3f\tp99_ms=%.3f\tkib_per_conn=%.1f\n",
                o.label.c_str(), r.result.ops, r.result.errors, secs, ops_s, mb_s, pct(lat, 50), pct(lat, 90),
                pct(lat, 99), mem);
    std::fflush(stdout);
    return r.result.ops > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, &o) || (o.mode != "gen" && o.mode != "run")) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    if (o.mode == "gen") {
        // gen has no default count, so the -1 of an absent --count is refused here, and at least
        // one of the two outputs must be named.
        if (o.count < 1 || (o.mbox.empty() && o.maildir.empty())) {
            std::fputs(USAGE, stderr);
            return 2;
        }
        // corpus_write reports success as 1, which is turned into the exit status 0.
        return corpus_write(o.seed, static_cast<uint64_t>(o.count), o.mbox, o.maildir) == 1 ? 0 : 1;
    }
    return run(o);
}
