// The seeded corpus generator. Each message draws from its own generator (seed and index mixed), so that a
// 100k corpus begins with the 10k one and any message can be made alone.
#include "bench/imap-load/corpus.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// The whole state is `s`, so equal starting values give equal sequences. The number and order of
// draws shape the corpus: one more draw in corpus_message changes whatever is drawn after it in
// that message.
struct Rng {
    uint64_t s;
    uint64_t next() {
        // splitmix64: small, fast, and the same everywhere.
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1; for n = 0 it gives 0 and makes no draw.
    uint64_t below(uint64_t n) { return n == 0 ? 0 : next() % n; }
    // Both ends are included: range(2, 7) is 2 plus a draw below 6.
    uint64_t range(uint64_t lo, uint64_t hi) { return lo + below(hi - lo + 1); }
};

// Words are chosen by next() % WORD_COUNT, so adding, removing or moving one changes the messages
// that a given seed makes.
const char* const WORDS[] = {
    "the",     "of",         "and",      "to",       "in",       "is",       "that",     "for",
    "it",      "as",         "with",     "was",      "on",       "be",       "at",       "by",
    "this",    "had",        "not",      "are",      "but",      "from",     "or",       "have",
    "an",      "they",       "which",    "one",      "you",      "were",     "meeting",  "report",
    "quarter", "budget",     "server",   "schedule", "please",   "review",   "attached", "draft",
    "thanks",  "regards",    "project",  "release",  "update",   "issue",    "customer", "invoice",
    "payment", "order",      "shipping", "delivery", "tomorrow", "monday",   "friday",   "office",
    "team",    "design",     "proposal", "contract", "network",  "storage",  "backup",   "folder",
    "message", "question",   "answer",   "summary",  "agenda",   "minutes",  "travel",   "hotel",
    "flight",  "conference", "slides",   "numbers",  "figures",  "estimate", "deadline", "launch",
    "garden",  "weather",    "coffee",   "lunch",    "dinner",   "weekend",  "holiday",  "birthday",
    "photos",  "family",
};
constexpr size_t WORD_COUNT = sizeof WORDS / sizeof WORDS[0];

const char* const FIRST[] = {"Alice", "Bruno", "Chiara", "Dmitri", "Elena", "Farid", "Greta", "Hiro",
                             "Ines",  "Jonas", "Keiko",  "Lars",   "Maya",  "Nils",  "Olga",  "Pavel"};
const char* const LAST[] = {"Andersen", "Brown",  "Costa",   "Dubois", "Evans",  "Fischer",
                            "Garcia",   "Horvat", "Ivanova", "Jensen", "Kowals", "Larsen",
                            "Moreau",   "Novak",  "Olsen",   "Petrov"};
const char* const DOMAINS[] = {"example.com", "example.org", "example.net", "mail.example.com",
                               "corp.example"};

template <size_t N>
const char* pick(Rng* r, const char* const (&list)[N]) {
    return list[r->below(N)];
}

void add_words(Rng* r, size_t bytes, bool needle, std::string* out) {
    size_t start = out->size();
    size_t col = 0;
    bool put_needle = needle;
    // `bytes` is a lower bound: the word that reaches it is written whole, and the full stop and
    // newline come on top.
    while (out->size() - start < bytes) {
        // Until the needle is placed, each word has one chance in eight of being it. Without a
        // needle to place, the extra draw is not made.
        const char* w = (put_needle && r->below(8) == 0) ? CORPUS_NEEDLE : WORDS[r->below(WORD_COUNT)];
        if (w == CORPUS_NEEDLE) put_needle = false;
        size_t len = std::strlen(w);
        // Wraps when the word and its space would pass column 72: from column 66 a word of 5
        // letters still fits, and one of 6 starts a new line.
        if (col + len + 1 > 72) {
            out->push_back('\n');
            col = 0;
            if (r->below(6) == 0) {
                out->push_back('\n');
            }
        } else if (col > 0) {
            out->push_back(' ');
            ++col;
        }
        out->append(w, len);
        col += len;
    }
    // The draws may not have chosen the needle, so it is added at the end: a text asked to hold it
    // does so however short it is.
    if (put_needle) {
        out->append(" ");
        out->append(CORPUS_NEEDLE);
    }
    out->append(".\n");
}

void add_base64(Rng* r, size_t raw_bytes, std::string* out) {
    static const char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Rounds up to whole groups of three bytes: 10 raw bytes become 16 characters. There is no '='
    // padding, so those decode to 12 bytes.
    size_t chars = (raw_bytes + 2) / 3 * 4;
    size_t col = 0;
    uint64_t bits = 0;
    int left = 0;
    for (size_t i = 0; i < chars; ++i) {
        // One 64-bit draw serves ten characters of 6 bits each; the 4 bits left over are dropped.
        if (left < 6) {
            bits = r->next();
            left = 64;
        }
        out->push_back(B64[bits & 63]);
        bits >>= 6;
        left -= 6;
        if (++col == 76) {
            out->push_back('\n');
            col = 0;
        }
    }
    if (col != 0) out->push_back('\n');
}

void add_address(Rng* r, std::string* out) {
    // The names are drawn in statements of their own because C++ does not fix the order in which
    // arguments are evaluated, and the order of draws must stay the same everywhere.
    const char* f = pick(r, FIRST);
    const char* l = pick(r, LAST);
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s %s <%c.%s@%s>", f, l, static_cast<char>(f[0] | 0x20), l,
                  pick(r, DOMAINS));
    for (char* p = std::strchr(buf, '<'); p != nullptr && *p != '\0'; ++p) {
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p | 0x20);
    }
    out->append(buf);
}

}  // namespace

void corpus_message(uint64_t seed, uint64_t index, std::string* out) {
    // The products are formed before the ^. With index + 1 message 0 also has a term of its own to
    // mix with the seed. The first draw is thrown away.
    Rng r{seed * 0x100000001B3ull ^ (index + 1) * 0xD6E8FEB86659FD93ull};
    r.next();
    out->clear();
    char buf[256];
    // About 2024-01-01 plus up to two years, one message every few minutes on average.
    time_t when = static_cast<time_t>(1704067200 + index * 600 + r.below(600));
    struct tm tm_utc;
    gmtime_r(&when, &tm_utc);
    std::strftime(buf, sizeof buf, "Date: %a, %d %b %Y %H:%M:%S +0000\n", &tm_utc);
    out->append("Return-Path: <bounce@example.net>\n");
    out->append(
        "Received: from mx.example.net (mx.example.net [192.0.2.25])\n\tby mail.example.com with ESMTP id ");
    // The date waits in the first 128 bytes of buf while this id is built in the second half,
    // because Received goes out before Date.
    std::snprintf(buf + 128, 64, "%016" PRIx64 "\n", r.next());
    out->append(buf + 128);
    out->append(buf);
    out->append("From: ");
    add_address(&r, out);
    out->append("\nTo: ");
    add_address(&r, out);
    if (r.below(3) == 0) {
        out->append(", ");
        add_address(&r, out);
    }
    if (r.below(4) == 0) {
        out->append("\nCc: ");
        add_address(&r, out);
    }
    out->append("\nSubject: ");
    if (r.below(10) == 0) {
        // An encoded word in which '_' is a space and =C3=A9 an é, so a decoder shows "Réunion du"
        // and one word from the list.
        out->append("=?UTF-8?Q?R=C3=A9union_du_");
        out->append(WORDS[r.below(WORD_COUNT)]);
        out->append("?=");
    } else {
        out->append(r.below(3) == 0 ? "Re: " : "");
        for (int i = 0, n = static_cast<int>(r.range(2, 7)); i < n; ++i) {
            if (i > 0) out->push_back(' ');
            out->append(WORDS[r.below(WORD_COUNT)]);
        }
    }
    // Seed and index make the id differ between the messages of a corpus, whatever is drawn. The
    // mask leaves 32 bits, which fit the 8 digits of the format.
    std::snprintf(buf, sizeof buf, "\nMessage-ID: <%" PRIu64 ".%" PRIu64 ".%08" PRIx64 "@example.com>\n",
                  seed, index, r.next() & 0xFFFFFFFFu);
    out->append(buf);
    // Drawn before the kind, so a message of any kind has the same chance, one in a hundred, of
    // carrying the needle.
    bool needle = r.below(100) == 0;

    // Kinds: 72% plain text, 17% text and HTML alternatives, 10.5% with an attachment, 0.5% with a large one:
    // a median near 3 KB and a mean near 20 KB.
    uint64_t kind = r.below(1000);
    if (kind < 720) {
        out->append("MIME-Version: 1.0\nContent-Type: text/plain; charset=us-ascii\n\n");
        add_words(&r, r.range(300, 4000), needle, out);
        return;
    }
    std::snprintf(buf, sizeof buf, "----=_Part_%" PRIu64 "_%08" PRIx64, index, r.next() & 0xFFFFFFFFu);
    // Copied out of buf, which is used again for the attachment's name. Base64 text has no '-', so
    // none of its lines can look like a delimiter.
    std::string boundary = buf;
    if (kind < 890) {
        out->append("MIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=\"" + boundary +
                    "\"\n\nThis is a multi-part message in MIME format.\n\n--" + boundary +
                    "\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n");
        // The size is kept because the HTML part gets half as much again, 1200 bytes for a text of
        // 800. The needle is asked for in the plain part alone.
        size_t text = r.range(800, 6000);
        add_words(&r, text, needle, out);
        out->append("\n--" + boundary + "\nContent-Type: text/html; charset=utf-8\n\n<html><body><p>\n");
        add_words(&r, text + text / 2, false, out);
        out->append("</p></body></html>\n\n--" + boundary + "--\n");
        return;
    }
    // Kinds 995 to 999 are the large ones. `raw` counts bytes before encoding: 120000 become
    // 160000 characters plus the newlines.
    size_t raw = kind < 995 ? r.range(10000, 120000) : r.range(400000, 2000000);
    static const char* const TYPES[][2] = {{"application/pdf", "pdf"},
                                           {"image/jpeg", "jpg"},
                                           {"application/zip", "zip"},
                                           {"application/vnd.oasis.opendocument.text", "odt"}};
    const char* const* type = TYPES[r.below(4)];
    out->append("MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"" + boundary + "\"\n\n--" +
                boundary + "\nContent-Type: text/plain; charset=us-ascii\n\n");
    add_words(&r, r.range(200, 3000), needle, out);
    std::snprintf(buf, sizeof buf, "%s_%" PRIu64 ".%s", WORDS[r.below(WORD_COUNT)], index, type[1]);
    out->append("\n--" + boundary + "\nContent-Type: " + type[0] + "; name=\"" + buf +
                "\"\nContent-Transfer-Encoding: base64\nContent-Disposition: attachment; filename=\"" + buf +
                "\"\n\n");
    add_base64(&r, raw, out);
    out->append("\n--" + boundary + "--\n");
}

namespace {

bool write_all(FILE* f, const std::string& s, const std::string& path) {
    if (std::fwrite(s.data(), 1, s.size(), f) != s.size()) {
        std::fprintf(stderr, "imap-load: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

bool make_dir(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "imap-load: cannot make %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

int corpus_write(uint64_t seed, uint64_t count, const std::string& mbox_path,
                 const std::string& maildir_path) {
    FILE* mbox = nullptr;
    if (!mbox_path.empty()) {
        mbox = std::fopen(mbox_path.c_str(), "wb");
        if (mbox == nullptr) {
            std::fprintf(stderr, "imap-load: cannot open %s: %s\n", mbox_path.c_str(), std::strerror(errno));
            return 0;
        }
    }
    if (!maildir_path.empty()) {
        // The base directory comes first, since mkdir makes one level at a time and its parent
        // must exist already. Directories left by an earlier run are accepted.
        if (!make_dir(maildir_path) || !make_dir(maildir_path + "/cur") || !make_dir(maildir_path + "/new") ||
            !make_dir(maildir_path + "/tmp")) {
            if (mbox != nullptr) std::fclose(mbox);
            return 0;
        }
    }
    std::string msg;
    char name[256];
    bool ok = true;
    for (uint64_t i = 0; i < count && ok; ++i) {
        corpus_message(seed, i, &msg);
        if (mbox != nullptr) {
            // Leaves out the random offset that corpus_message adds, so this is up to 599 seconds
            // earlier than the Date header.
            time_t when = static_cast<time_t>(1704067200 + i * 600);
            struct tm tm_utc;
            gmtime_r(&when, &tm_utc);
            char from[96];
            std::strftime(from, sizeof from, "From bounce@example.net %a %b %e %H:%M:%S %Y\n", &tm_utc);
            // The empty line after each message sets it off from the next "From " line. Body lines
            // are not quoted: the word list is lower case, so its "from" at the start of a line is
            // no separator.
            ok = write_all(mbox, from, mbox_path) && write_all(mbox, msg, mbox_path) &&
                 write_all(mbox, "\n", mbox_path);
        }
        if (ok && !maildir_path.empty()) {
            // Message 1 gets a name starting "1704067800.M1P1.bench"; i keeps the names apart. S=
            // holds the size in bytes, and nothing after ":2," means that no flags are set.
            std::snprintf(name, sizeof name, "%s/cur/%" PRIu64 ".M%" PRIu64 "P1.bench,S=%zu:2,",
                          maildir_path.c_str(), 1704067200 + i * 600, i, msg.size());
            FILE* f = std::fopen(name, "wb");
            if (f == nullptr) {
                std::fprintf(stderr, "imap-load: cannot open %s: %s\n", name, std::strerror(errno));
                ok = false;
            } else {
                ok = write_all(f, msg, name);
                // Buffered data may be written as late as fclose, so its failure counts as a
                // failed write.
                if (std::fclose(f) != 0) ok = false;
                // Maildir files carry the message's date as their time, as a delivery would.
                struct timespec times[2] = {{static_cast<time_t>(1704067200 + i * 600), 0},
                                            {static_cast<time_t>(1704067200 + i * 600), 0}};
                (void)::utimensat(AT_FDCWD, name, times, 0);
            }
        }
    }
    // Reached after a failed loop as well, so the mbox is closed on both paths, and an error in
    // the last flush still turns the result to 0.
    if (mbox != nullptr && std::fclose(mbox) != 0) ok = false;
    return ok ? 1 : 0;
}
