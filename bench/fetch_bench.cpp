// FETCH 1:* over a mailbox of n messages served from memory by a minimal host table, written to a real
// loopback connection that a thread drains: FLAGS, ENVELOPE, BODY.PEEK[], BODYSTRUCTURE and a mixed list.
// The time per message should not grow with n (items/s stays flat). Then the writers alone, into a
// staging stream: the string writer, an envelope, a cached body structure and a whole-message section.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_host.h"
#include "core/list.h"
#include "core/str.h"
#include "server/host_api.h"
#include "server/mail/fetch.h"
#include "server/mail/mime.h"
#include "server/mail/sess.h"
#include "server/proto/module_state.h"
#include "server/proto/session.h"
#include "tcp/tcp.h"

namespace {

// ---- an in-memory host: the shared message slots, and addresses of the simple forms the texts use ----

std::string trim(const std::string& s) {
    // The kept text is the half-open range [a, b). The second loop stops at a, so a string of
    // blanks comes out empty, and " Bob " ends with a = 1 and b = 4.
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}
// Cuts the text to fit and terminates it. `size` must be at least 1, because size - 1 wraps round
// for 0.
void put(char* out, size_t size, const std::string& s) {
    const size_t n = s.size() < size - 1 ? s.size() : size - 1;
    std::memcpy(out, s.data(), n);
    out[n] = '\0';
}
// Addresses of the simple form "Name <box@domain>" or "box@domain", separated by commas.
int bench_next_address(char* out, size_t size, const char* list, int* position) {
    const std::string l = list;
    size_t i = static_cast<size_t>(*position);
    out[0] = '\0';
    if (i >= l.size()) return 0;
    // One address per call, with the caller's *position as the cursor. For "a@x, b@y" the first
    // call finds the comma at 3, gives "a@x" and leaves 4; the second takes the rest and leaves 8,
    // the length, on which a third returns 0.
    size_t comma = l.find(',', i);
    if (comma == std::string::npos) comma = l.size();
    put(out, size, trim(l.substr(i, comma - i)));
    *position = static_cast<int>(comma < l.size() ? comma + 1 : comma);
    return 1;
}
int bench_display_name(char* out, const char* address, size_t size) {
    const std::string a = address;
    const size_t lt = a.find('<');
    put(out, size, lt == std::string::npos ? std::string() : trim(a.substr(0, lt)));
    return out[0] != '\0';
}
int bench_address_part(char* out, const char* value, size_t size) {
    const std::string v = value;
    // For "Al <a@x>" lt is 3 and gt is 7, so three characters are taken from 4. With '<' but no
    // '>' gt is npos, and substr runs to the end of the text.
    const size_t lt = v.find('<'), gt = v.find('>');
    put(out, size, lt == std::string::npos ? trim(v) : v.substr(lt + 1, gt - lt - 1));
    return out[0] != '\0';
}
int bench_service(int selector, intptr_t a, intptr_t b) {
    // Any other selector reports success and does nothing. For a temporary file, a carries the
    // address of the caller's buffer and b its size.
    if (selector != HOST_SERVICE_TEMP_FILE) return 1;
    // mkstemp writes over the X's, so the name must be a writable array. The empty file stays on
    // disk after close, which keeps the name taken.
    char name[] = "/tmp/zz_fetch_bench_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return 0;
    close(fd);
    put(reinterpret_cast<char*>(a), static_cast<size_t>(b), name);
    return 1;
}

// A message of about 3 KB: a full header, a multipart with a text and an HTML part.
std::string make_text(size_t i) {
    // The number also goes into the boundary: message 7 opens its parts with "--b7" and ends them
    // with "--b7--".
    const std::string n = std::to_string(i);
    std::string t =
        "From: Sender " + n + " <s" + n +
        "@example.org>\r\nTo: Someone <someone@example.org>, "
        "other@example.org\r\nCc: third@example.net\r\nSubject: report number " +
        n + "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\nMessage-ID: <" + n +
        "@example.org>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b" + n +
        "\"\r\n\r\n--b" + n + "\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n";
    for (int line = 0; line < 20; ++line)
        t +=
            "The quick brown fox jumps over the lazy dog, line " + std::to_string(line) + " of the body.\r\n";
    t += "--b" + n +
         "\r\nContent-Type: text/html; charset=us-ascii\r\nContent-Transfer-Encoding: "
         "quoted-printable\r\n\r\n";
    for (int line = 0; line < 20; ++line)
        t += "<p>The quick brown fox jumps over the lazy dog, line " + std::to_string(line) + ".</p>\r\n";
    t += "--b" + n + "--\r\n";
    return t;
}

void install_host() {
    // The initialiser of the static runs once, however many mailboxes are built. Slots not set
    // here stay null from the `{}`, and sess_init runs only after the install has returned 1.
    static const bool installed = [] {
        HostFunctionTable table{};
        bench_host::fill(&table);
        table.host_next_address = bench_next_address;
        table.host_display_name = bench_display_name;
        table.host_address_part = bench_address_part;
        table.host_service = bench_service;
        return mod_host_install(&table) == 1 && sess_init() == 1;
    }();
    (void)installed;
}

// ---- a connection whose far end a thread drains ----

struct Sink {
    TcpInstance instance = 0;
    TcpListener listener = 0;
    TcpConnection connection = nullptr;
    int fd = -1;
    std::thread drain;

    // One thread can do both ends in turn, since the kernel completes the handshake for a
    // listening socket and connect returns before the accept. The port is asked of the listener,
    // not fixed here.
    Sink() {
        instance = tcp_startup_ex(0, 30, "fetch-bench");
        tcp_listen(0, 0, "127.0.0.1", &listener);
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(tcp_listener_port(listener)));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        connection = tcp_new(instance, 1, 0, 0);
        tcp_accept_connection(listener, connection);
        // Without a reader the socket buffers would fill and the writer would have to wait. The
        // thread works on its own copy of fd and ends when recv gives 0 or an error.
        drain = std::thread([fd = fd] {
            char buffer[65536];
            while (recv(fd, buffer, sizeof buffer, 0) > 0) {
            }
        });
    }
    ~Sink() {
        // The connection goes first: its end makes recv return in the drain thread, and a join
        // before that would wait for ever. fd is closed after the join because the thread reads
        // from it until then.
        tcp_dispose(connection);
        drain.join();
        close(fd);
        tcp_stop_listening(listener);
        tcp_shutdown(instance);
    }
};

// ---- a selected mailbox of n messages ----

struct BenchMailbox {
    // The list is given the addresses of these elements, so the vector is sized once in the
    // constructor and must not grow afterwards.
    std::vector<Message> messages;
    List list{};
    Folder folder{};
    ImapSession session{};
    char line[8192] = {};
    char scratch[1024] = {};

    explicit BenchMailbox(size_t n) : messages(n) {
        install_host();
        // The texts outlive the mailbox and are shared: after a run with 1000 messages, one with
        // 10000 makes the missing 9000.
        std::vector<std::string>& texts = bench_host::bench_texts();
        while (texts.size() < n) texts.push_back(make_text(texts.size()));
        list_init(&list, sizeof(Message*), LIST_MODE_REF, 0);
        for (size_t i = 0; i < n; ++i) {
            // UIDs run 2, 4, 6 and so on, so that no message's UID equals its place in the list.
            messages[i].uid = static_cast<uint32_t>(2 * (i + 1));
            messages[i].size = static_cast<uint32_t>(texts[i].size());
            messages[i].host_flags = HOST_FLAG_SEEN | HOST_FLAG_MIME;
            messages[i].date = HostDate{124, 1, 1, 10, 0, 0, 1};
            std::snprintf(messages[i].file_name, sizeof messages[i].file_name, "%zu", i);
            list_append(&list, &messages[i], sizeof(Message*), 0);
        }
        folder.count = static_cast<int32_t>(n);
        folder.messages = &list;
        session.folder = &folder;
        // The session points into this object's own buffers. A copy would still point at the
        // original's, hence the deleted copy operations.
        session.line = line;
        session.line_size = sizeof line;
        session.scratch = scratch;
        session.mime_uid = -1;
        std::strcpy(session.tag, "a");
    }
    ~BenchMailbox() {
        // The members still exist here: the cache is dropped while the session is whole, and the
        // list is cleared before the messages it refers to are destroyed.
        mime_cache_drop(&session);
        list_clear(&list);
    }
    BenchMailbox(const BenchMailbox&) = delete;
    BenchMailbox& operator=(const BenchMailbox&) = delete;

    int fetch(TcpConnection connection, const char* items) {
        std::snprintf(line, sizeof line, "a FETCH 1:* %s", items);
        // "a FETCH " has 8 characters, so position 8 is the '1' of "1:*", and the command starts
        // at its arguments as if tag and name had been read. Line and position are set anew for
        // each call.
        session.pos = 8;
        return imap_cmd_fetch(connection, &session, 0);
    }
};

void BM_Fetch(benchmark::State& state, const char* items) {
    const size_t n = static_cast<size_t>(state.range(0));
    BenchMailbox box(n);
    // Declared after the mailbox and so destroyed before it. Both are built outside the loop and
    // stay out of the measured time.
    Sink sink;
    for (auto _ : state) {
        if (box.fetch(sink.connection, items) != 1) {
            state.SkipWithError("FETCH failed");
            // SkipWithError does not leave the loop by itself.
            break;
        }
        // Flushed inside the timed loop, so that sending counts as part of the round that produced
        // the data.
        tcp_flush(sink.connection);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

BENCHMARK_CAPTURE(BM_Fetch, flags, "FLAGS")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fetch, envelope, "ENVELOPE")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fetch, body_peek, "BODY.PEEK[]")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fetch, bodystructure, "BODYSTRUCTURE")
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Fetch, mixed,
                  "(UID FLAGS RFC822.SIZE ENVELOPE BODYSTRUCTURE BODY.PEEK[HEADER.FIELDS (From "
                  "Subject)] BODY.PEEK[1])")
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

// ---- the writers alone ----

void BM_StringWriter(benchmark::State& state) {
    const std::string text(static_cast<size_t>(state.range(0)), 'x');
    for (auto _ : state) {
        FetchStage stage;
        fetch_stage_open(&stage);
        fetch_write_nstring(&stage, text);
        benchmark::DoNotOptimize(fetch_stage_length(&stage));
        fetch_stage_close(&stage);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_StringWriter)->Arg(64)->Arg(4096);

void BM_Writer(benchmark::State& state, const char* item) {
    BenchMailbox box(1);
    FetchPlan plan;
    // Parsed once, so the loop times the steps and not the parser.
    fetch_plan_parse(item, 0, 0, &plan);
    for (auto _ : state) {
        FetchStage stage;
        fetch_stage_open(&stage);
        FetchMessage message;
        // The message state starts anew in each round, while the session is shared by them all:
        // what the first round leaves in its MIME cache is there for the later ones.
        fetch_message_init(&message, &box.messages[0], 1);
        for (const FetchStep& step : plan.steps)
            benchmark::DoNotOptimize(fetch_run_step(&stage, &box.session, &message, &step));
        fetch_message_close(&message);
        fetch_stage_close(&stage);
    }
}
BENCHMARK_CAPTURE(BM_Writer, envelope, "ENVELOPE");
BENCHMARK_CAPTURE(BM_Writer, bodystructure_cached, "BODYSTRUCTURE");
BENCHMARK_CAPTURE(BM_Writer, body_peek_whole, "BODY.PEEK[]");
BENCHMARK_CAPTURE(BM_Writer, header_fields, "BODY.PEEK[HEADER.FIELDS (From Subject)]");

}  // namespace

BENCHMARK_MAIN();
