// The MIME structure parser over the shared corpus (tests/corpus) and small hand-made messages: exact sizes,
// line counts and offsets, numbering, header fields, boundaries, the fallback for structures that cannot be
// built, and the session's parse cache over a real host root.
#include "server/mail/mime.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/table.h"
#include "server/proto/module_state.h"
#include "server/proto/session.h"
#include "tests/host/store_fixture.h"

namespace {

std::string corpus_dir() {
    const char* src = std::getenv("ZZ_SOURCE_DIR");
    return std::string(src != nullptr ? src : "../../..") + "/tests/corpus";
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::vector<std::string> corpus_files() {
    std::vector<std::string> out;
    DIR* d = opendir(corpus_dir().c_str());
    if (d == nullptr) return out;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".eml") == 0) out.push_back(name);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// LF line ends to CR LF.
std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

// A parse list released at the end of the scope.
struct Parts {
    List list{};
    int result = -1;
    Parts() = default;
    explicit Parts(const std::string& data) { result = mime_parse_buffer(data.data(), data.size(), &list); }
    Parts(const Parts&) = delete;
    Parts& operator=(const Parts&) = delete;
    ~Parts() {
        if (list.item_size != 0) list_clear(&list);
    }
    std::vector<const BodyPart*> all() const {
        std::vector<const BodyPart*> out;
        for (ListNode* n = list.head; n != nullptr; n = n->next) out.push_back(mime_part(n));
        return out;
    }
    const BodyPart* at(size_t i) const { return all().at(i); }
};

// One record as a line: section (or "-"), type/subtype, body size and lines.
std::string describe(const BodyPart* p) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%s %s/%s %llu %llu", p->section[0] ? p->section : "-", p->type_text,
                  p->subtype_text, static_cast<unsigned long long>(p->body_size),
                  static_cast<unsigned long long>(p->body_lines));
    return buf;
}
std::vector<std::string> describe_all(const Parts& parts) {
    std::vector<std::string> out;
    for (const BodyPart* p : parts.all()) out.push_back(describe(p));
    return out;
}

// Every field of two records, texts by value.
std::string full(const BodyPart* p) {
    std::ostringstream o;
    o << p->depth << ' ' << p->level << ' ' << p->type << ' ' << p->subtype << ' ' << p->encoding << ' '
      << p->is_inline << ' ' << p->serial << " [" << p->type_text << '|' << p->subtype_text << '|'
      << p->description << '|' << p->content_id << '|' << p->name << '|' << p->app_type << '|' << p->charset
      << '|' << p->boundary << "] " << p->section << ' ' << p->start << ' ' << p->body_size << ' '
      << p->header_size << ' ' << p->body_lines << ' ' << p->header_lines;
    return o.str();
}
std::vector<std::string> full_all(const List& list) {
    std::vector<std::string> out;
    for (ListNode* n = list.head; n != nullptr; n = n->next) out.push_back(full(mime_part(n)));
    return out;
}

// Lines by the parser's rule: LF bytes, plus one for a last line without LF.
uint64_t count_lines(const std::string& bytes) {
    uint64_t n = static_cast<uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    if (!bytes.empty() && bytes.back() != '\n') ++n;
    return n;
}

bool is_container(const BodyPart* p) {
    return p->type == MIME_TYPE_MULTIPART || (p->type == MIME_TYPE_MESSAGE && p->subtype == MIME_SUB_RFC822);
}

// The checks that hold for every parse of `data`: one record at least, containers with parts, unique
// numbers, every range inside the message, counts that agree with the bytes, and parts of a multipart
// that end right before "CR LF --boundary" or where their multipart ends.
void check_well_formed(const std::string& data, const Parts& parts) {
    const std::vector<const BodyPart*> all = parts.all();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0]->depth, 0u);
    EXPECT_EQ(all[0]->start, 0);
    std::map<std::string, int> seen;
    std::vector<const BodyPart*> open;  // the records enclosing the current one, outermost first
    for (size_t i = 0; i < all.size(); ++i) {
        const BodyPart* p = all[i];
        SCOPED_TRACE("record " + std::to_string(i) + ": " + describe(p));
        if (is_container(p)) {
            ASSERT_LT(i + 1, all.size()) << "a container without parts";
            EXPECT_EQ(all[i + 1]->depth, p->depth + 1);
        }
        if (p->level >= 0) {
            EXPECT_NE(p->section[0], '\0');
            EXPECT_EQ(seen[p->section]++, 0) << "section listed twice";
        } else {
            EXPECT_EQ(p->type, MIME_TYPE_MULTIPART);
        }
        const uint64_t body_at = static_cast<uint64_t>(p->start) + p->header_size;
        ASSERT_LE(body_at + p->body_size, data.size());
        const std::string header = data.substr(static_cast<size_t>(p->start), p->header_size);
        const std::string body = data.substr(body_at, p->body_size);
        EXPECT_EQ(p->header_lines, static_cast<uint64_t>(std::count(header.begin(), header.end(), '\n')));
        EXPECT_EQ(p->body_lines, count_lines(body));
        // The nearest enclosing record and the multipart that holds this part, if any.
        if (open.size() > p->depth) open.resize(p->depth);
        const BodyPart* parent = open.empty() ? nullptr : open.back();
        open.push_back(p);
        if (parent != nullptr) {
            EXPECT_GE(p->start, parent->start + static_cast<int64_t>(parent->header_size));
            const uint64_t parent_end =
                static_cast<uint64_t>(parent->start) + parent->header_size + parent->body_size;
            EXPECT_LE(body_at + p->body_size, parent_end);
            if (parent->type == MIME_TYPE_MULTIPART && body_at + p->body_size < parent_end) {
                // An empty body may share its header's last line end with the boundary.
                const std::string next = "\r\n--" + std::string(parent->boundary);
                const size_t end = body_at + p->body_size;
                EXPECT_TRUE(data.compare(end, next.size(), next) == 0 ||
                            (p->body_size == 0 && data.compare(end, next.size() - 2, next.substr(2)) == 0))
                    << "the part does not end before its boundary";
            }
            if (parent->type == MIME_TYPE_MESSAGE) {
                EXPECT_EQ(p->start, parent->start + static_cast<int64_t>(parent->header_size));
                EXPECT_EQ(body_at + p->body_size, parent_end);
            }
        }
    }
}

// A source that hands out at most `chunk` bytes per read.
struct ChunkSource {
    const std::string* data;
    size_t pos;
    size_t chunk;
    static size_t read(void* context, char* out, size_t size) {
        ChunkSource* s = static_cast<ChunkSource*>(context);
        size_t n = std::min({size, s->chunk, s->data->size() - s->pos});
        std::memcpy(out, s->data->data() + s->pos, n);
        s->pos += n;
        return n;
    }
};

// The host's table for every test (decoded words, Content-ID address parts, message handles).
class HostTable : public ::testing::Environment {
public:
    void SetUp() override {
        table_fill(&table_);
        ASSERT_EQ(mod_host_install(&table_), 1);
    }
    HostFunctionTable table_{};
};
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new HostTable);

// ---- the corpus ----

class MimeCorpus : public ::testing::TestWithParam<std::string> {};

TEST_P(MimeCorpus, PartsAreWellFormedAndByteExact) {
    const std::string data = read_file(corpus_dir() + "/" + GetParam());
    ASSERT_FALSE(data.empty());
    Parts parts(data);
    EXPECT_EQ(parts.result, 1);
    check_well_formed(data, parts);
}

// The same records whatever the reads' sizes: lines split over reads, a long line over many reads.
TEST_P(MimeCorpus, ReadSizesDoNotChangeTheRecords) {
    const std::string data = read_file(corpus_dir() + "/" + GetParam());
    Parts whole(data);
    for (size_t chunk : {1, 2, 3, 7, 1023, 1024}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        ChunkSource cs{&data, 0, chunk};
        MimeSource source{ChunkSource::read, &cs};
        Parts pieces;
        mime_parse_source(&source, &pieces.list);
        EXPECT_EQ(full_all(pieces.list), full_all(whole.list));
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, MimeCorpus, ::testing::ValuesIn(corpus_files()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string n = info.param.substr(0, info.param.size() - 4);
                             for (char& c : n) {
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return n;
                         });

TEST(MimeCorpusList, HoldsTheMessagesTheReadmeNames) {
    const std::string readme = read_file(corpus_dir() + "/README.md");
    const std::vector<std::string> files = corpus_files();
    EXPECT_GE(files.size(), 20u);
    for (const std::string& f : files) EXPECT_NE(readme.find("| " + f + " |"), std::string::npos) << f;
}

// Numbering, types, sizes and lines of the corpus (sizes agree with python3's email package).
struct Expected {
    const char* file;
    std::vector<std::string> parts;
};

void PrintTo(const Expected& e, std::ostream* os) {
    *os << e.file;
}

class MimeStructure : public ::testing::TestWithParam<Expected> {};

TEST_P(MimeStructure, MatchesTheCorpusMessage) {
    const std::string data = read_file(corpus_dir() + "/" + GetParam().file);
    Parts parts(data);
    EXPECT_EQ(describe_all(parts), GetParam().parts);
}

const Expected STRUCTURES[] = {
    {"plain.eml", {"1 TEXT/PLAIN 77 4"}},
    {"header_only.eml", {"1 TEXT/PLAIN 0 0"}},
    {"nested.eml",
     {"- multipart/mixed 533 28", "1 multipart/alternative 367 19", "1.1 text/plain 18 1",
      "1.2 multipart/related 221 11", "1.2.1 text/html 45 1", "1.2.2 image/gif 20 1", "2 text/plain 20 1"}},
    {"rfc822_in_multipart.eml",
     {"- multipart/mixed 691 35", "1 text/plain 31 1", "2 message/rfc822 310 16",
      "- multipart/alternative 115 9", "2.1 text/plain 12 1", "2.2 text/html 17 1", "3 message/rfc822 164 7",
      "3.1 TEXT/PLAIN 43 2"}},
    {"rfc822_top.eml",
     {"1 message/rfc822 273 16", "- multipart/mixed 104 9", "1.1 text/plain 12 1", "1.2 text/plain 12 1"}},
    {"digest.eml",
     {"- multipart/digest 278 18", "1 MESSAGE/RFC822 64 4", "1.1 TEXT/PLAIN 10 1", "2 MESSAGE/RFC822 91 5",
      "2.1 text/plain 10 1", "3 text/plain 55 1"}},
    // An empty part and a part with a header only are listed; two boundary lines in a row make no part.
    {"empty_parts.eml",
     {"- multipart/mixed 135 15", "1 TEXT/PLAIN 0 0", "2 text/plain 0 0", "3 text/plain 9 1",
      "4 text/plain 4 1"}},
    // Boundary look-alikes in the middle of long lines are text.
    {"long_lines.eml", {"- multipart/mixed 7721 13", "1 text/plain 6123 5", "2 text/plain 1500 1"}},
    {"nul_bytes.eml", {"- multipart/mixed 211 13", "1 text/plain 24 3", "2 application/octet-stream 52 2"}},
    {"no_final_newline.eml", {"- multipart/mixed 112 8", "1 text/plain 5 1", "2 text/plain 33 1"}},
    // The structure cannot be built: one plain part with the message's body.
    {"multipart_no_boundary.eml", {"1 TEXT/PLAIN 70 2"}},
    {"unknown_top_type.eml", {"1 chemical/x-pdb 19 1"}},
    {"unknown_type.eml",
     {"- multipart/mixed 245 14", "1 x-custom/thing 11 1",
      "2 model/vnd.example-3d-model-with-a-long-subtype 10 1", "3 audio/basic 4 1"}},
    {"boundary_lookalikes.eml", {"- multipart/mixed 272 13", "1 text/plain 97 3", "2 text/plain 11 1"}},
};
INSTANTIATE_TEST_SUITE_P(Corpus, MimeStructure, ::testing::ValuesIn(STRUCTURES),
                         [](const ::testing::TestParamInfo<Expected>& info) {
                             std::string n = info.param.file;
                             n = n.substr(0, n.size() - 4);
                             for (char& c : n) {
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return n;
                         });

// Texts longer than the old fixed fields are kept whole.
TEST(MimeFields, LongTextsAreNotCut) {
    Parts parts(read_file(corpus_dir() + "/long_subtype.eml"));
    const BodyPart* p = mime_find_section(&parts.list, "2");
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->subtype_text, "vnd.openxmlformats-officedocument.wordprocessingml.document");
    EXPECT_STREQ(
        p->name,
        "Quarterly report with a very long file name that goes on and on past ninety-one characters.docx");
    EXPECT_STREQ(p->app_type, "\"application/x-long-type-parameter-value-beyond-forty-seven-characters\"");
    EXPECT_EQ(std::strlen(p->content_id), 132u);
    EXPECT_GT(std::strlen(p->description), 79u);
    EXPECT_EQ(std::string(p->description).substr(std::strlen(p->description) - 8), "sentence");

    // Far beyond any line buffer: a 5000-byte boundary, name and description.
    const std::string big(5000, 'q');
    const std::string msg = crlf("Content-Type: multipart/mixed; boundary=\"" + big + "\"\n\n--" + big +
                                 "\nContent-Type: text/plain; name=\"" + big +
                                 "\"\nContent-Description: " + big + "\n\nbody\n--" + big + "--\n");
    Parts many(msg);
    ASSERT_EQ(describe_all(many).size(), 2u);
    EXPECT_EQ(std::string(many.at(0)->boundary), big);
    EXPECT_EQ(std::string(many.at(1)->name), big);
    EXPECT_EQ(std::string(many.at(1)->description), big);
    EXPECT_EQ(many.at(1)->body_size, 4u);
}

// ---- header fields ----

struct FieldCase {
    const char* header;  // the part's header lines (LF ends), before the blank line
    const char*
        want;  // "type subtype encoding inline [type_text|subtype_text|description|id|name|app|charset]"
};

std::string fields_of(const BodyPart* p) {
    std::ostringstream o;
    o << p->type << ' ' << p->subtype << ' ' << p->encoding << ' ' << p->is_inline << " [" << p->type_text
      << '|' << p->subtype_text << '|' << p->description << '|' << p->content_id << '|' << p->name << '|'
      << p->app_type << '|' << p->charset << ']';
    return o.str();
}

const FieldCase FIELD_CASES[] = {
    {"Content-Type: text/plain; charset=\"utf-8\"", "0 0 0 0 [text|plain|||||utf-8]"},
    {"Content-type:TEXT/HTML;charset=iso-8859-1;name=x.html", "0 2 0 0 [TEXT|HTML|||x.html||iso-8859-1]"},
    {"Content-Type: text/plain; name=\"a \\\"b\\\" c\\\\d\"", "0 0 0 0 [text|plain|||a \"b\" c\\d||]"},
    // Other backslashes inside quotes stay (file names written by hand).
    {"Content-Type: text/plain; name=\"C:\\temp\\new.txt\"", "0 0 0 0 [text|plain|||C:\\temp\\new.txt||]"},
    // An unterminated quote ends the parameters; what was read stays.
    {"Content-Type: text/plain; charset=ascii; name=\"open", "0 0 0 0 [text|plain|||||ascii]"},
    {"Content-Type: text/plain;\n\tcharset=us-ascii;\n name=folded",
     "0 0 0 0 [text|plain|||folded||us-ascii]"},
    {"Content-Type: text", "0 0 0 0 [text|PLAIN|||||]"},
    {"Content-Type: ;", "0 0 0 0 [TEXT|PLAIN|||||]"},
    {"Content-Type: application/mac-binhex40", "3 4 5 0 [application|mac-binhex40|||||]"},
    {"Content-Type: application/x-foo; type=\"text/x\"; charset=x",
     "3 4 0 0 [application|x-foo||||\"text/x\"|]"},
    // An unknown top-level type keeps its subtype and its name.
    {"Content-Type: x-custom/thing; name=a.dat; charset=utf-8", "7 0 0 0 [x-custom|thing|||a.dat||]"},
    {"Content-Type: image/jpeg", "4 1 0 0 [image|jpeg|||||]"},
    {"Content-Type: video/mpeg", "5 0 0 0 [video|mpeg|||||]"},
    {"Content-Type: audio/x-wav", "6 1 0 0 [audio|x-wav|||||]"},
    {"Content-Transfer-Encoding: 8bit", "0 0 1 0 [TEXT|PLAIN|||||]"},
    {"Content-Transfer-Encoding: Quoted-Printable", "0 0 2 0 [TEXT|PLAIN|||||]"},
    {"Content-Transfer-Encoding: base64  ", "0 0 3 0 [TEXT|PLAIN|||||]"},
    {"Content-Transfer-Encoding: x-foo", "0 0 4 0 [TEXT|PLAIN|||||]"},
    {"Content-Transfer-Encoding: x-uuencode", "0 0 6 0 [TEXT|PLAIN|||||]"},
    {"Content-Transfer-Encoding: X-BinHex", "0 0 5 0 [TEXT|PLAIN|||||]"},
    {"Content-Disposition: INLINE; filename=\"f.txt\"", "0 0 0 1 [TEXT|PLAIN|||f.txt||]"},
    {"Content-Disposition: attachment; name=\"not taken\"", "0 0 0 0 [TEXT|PLAIN|||||]"},
    {"Content-Type: text/plain; name=first\nContent-Disposition: attachment; filename=second",
     "0 0 0 0 [text|plain|||second||]"},
    {"Content-ID: <part.1@example.org>", "0 0 0 0 [TEXT|PLAIN||part.1@example.org|||]"},
    {"Content-Description: a \"quoted\" \\ text", "0 0 0 0 [TEXT|PLAIN|a \"quoted\" \\ text||||]"},
    {"Content-Description: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=",
     "0 0 0 0 [TEXT|PLAIN|Gr\xC3\xBC\xC3\x9F"
     "e||||]"},
    {"Content-Description: folded\n  over two lines", "0 0 0 0 [TEXT|PLAIN|folded  over two lines||||]"},
    // Other fields, and lines without a colon, change nothing.
    {"Subject: Content-Type: image/gif\nno colon here\nX-Content-Type: image/gif",
     "0 0 0 0 [TEXT|PLAIN|||||]"},
};

void PrintTo(const FieldCase& c, std::ostream* os) {
    const std::string h = c.header;
    *os << h.substr(0, h.find(':'));
}

class MimeFieldCase : public ::testing::TestWithParam<FieldCase> {};

TEST_P(MimeFieldCase, SetsTheRecord) {
    Parts parts(crlf(std::string(GetParam().header) + "\n\nbody\n"));
    ASSERT_EQ(parts.all().size(), 1u);
    EXPECT_EQ(fields_of(parts.at(0)), GetParam().want);
}
INSTANTIATE_TEST_SUITE_P(Fields, MimeFieldCase, ::testing::ValuesIn(FIELD_CASES),
                         [](const ::testing::TestParamInfo<FieldCase>& info) {
                             std::string n = "row" + std::to_string(info.index) + "_";
                             for (const char* c = info.param.header; *c != '\0' && *c != ':'; ++c) {
                                 n.push_back(isalnum(static_cast<unsigned char>(*c)) ? *c : '_');
                             }
                             return n;
                         });

TEST(MimeFields, WithoutAHostEncodedWordsStayAndIdsLoseTheirBrackets) {
    HostFunctionTable* saved = g_host;
    g_host = nullptr;
    Parts parts(crlf("Content-Description: =?UTF-8?Q?x?=\nContent-ID:  <id@x> \n\nbody\n"));
    g_host = saved;
    EXPECT_STREQ(parts.at(0)->description, "=?UTF-8?Q?x?=");
    EXPECT_STREQ(parts.at(0)->content_id, "id@x");
}

// ---- boundaries and line counts ----

TEST(MimeBoundary, MatchesOnlyTheWholeBoundary) {
    struct Row {
        const char* boundary;
        const char* line;
        int want;
    } rows[] = {
        {"b", "--b", 1},         {"b", "--b\r\n", 1},      {"b", "--b  trailing text\r\n", 1},
        {"b", "--b--", 2},       {"b", "--b-- \t\r\n", 2}, {"b", "--b--x\r\n", 0},
        {"b", "--bx\r\n", 0},    {"b", "--b-\r\n", 0},     {"b", "-b\r\n", 0},
        {"b", " --b\r\n", 0},    {"b", "--B\r\n", 0},      {"", "--\r\n", 0},
        {"a b", "--a b\r\n", 1}, {"long", "--lon", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.boundary) + " / " + r.line);
        EXPECT_EQ(mime_boundary_match(r.boundary, r.line, std::strlen(r.line)), r.want);
    }
}

// Body sizes and lines by LF, for a single part and for a part that a boundary ends.
TEST(MimeCounts, SizesAndLinesFollowTheBytes) {
    struct Row {
        std::string body;
        uint64_t size;
        uint64_t lines;
    } rows[] = {
        {"", 0, 0},
        {"a", 1, 1},
        {"a\r\n", 3, 1},
        {"a\r\nb", 4, 2},
        {"\r\n", 2, 1},
        {"a\n\nb\n", 5, 3},
        {"a\rb\r\n", 5, 1},
        {std::string("x\0y\r\n\0", 6), 6, 2},
        {std::string(5000, 'z') + "\r\n" + std::string(70000, 'w'), 75002, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.size));
        Parts single("Subject: s\r\n\r\n" + r.body);
        ASSERT_EQ(single.all().size(), 1u);
        EXPECT_EQ(single.at(0)->body_size, r.size);
        EXPECT_EQ(single.at(0)->body_lines, r.lines);
        // The same bytes before a boundary line: the line end before it is not the part's.
        Parts multi("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\n" + r.body +
                    "\r\n--b--\r\n");
        ASSERT_EQ(multi.all().size(), 2u);
        EXPECT_EQ(multi.at(1)->body_size, r.size);
        EXPECT_EQ(multi.at(1)->body_lines, r.lines);
    }
}

// A small part without a header is listed (it carried text); only an empty stretch is no part.
TEST(MimeParts, SmallPartsAreListed) {
    Parts parts(crlf("Content-Type: multipart/mixed; boundary=b\n\n--b\n\nabc\n--b\n--b\nx\n--b--\n"));
    EXPECT_EQ(describe_all(parts),
              (std::vector<std::string>{"- multipart/mixed 32 7", "1 TEXT/PLAIN 3 1", "2 TEXT/PLAIN 0 0"}));
    EXPECT_EQ(parts.at(2)->header_size, 1u);  // "x": a header that the boundary ended
}

// An outer boundary ends an inner multipart that was never closed; a boundary inside a header ends it.
TEST(MimeParts, AnOuterBoundaryEndsInnerParts) {
    const std::string msg = crlf(
        "Content-Type: multipart/mixed; boundary=outer\n\n--outer\n"
        "Content-Type: multipart/alternative; boundary=inner\n\n--inner\n\ninner text\n"
        "--outer\nContent-Type: text/html\n--outer--\n");
    Parts parts(msg);
    EXPECT_EQ(describe_all(parts),
              (std::vector<std::string>{"- multipart/mixed 132 9", "1 multipart/alternative 21 3",
                                        "1.1 TEXT/PLAIN 10 1", "2 text/html 0 0"}));
    check_well_formed(msg, parts);
}

// The closing delimiter ends the multipart; the epilogue is not searched for its boundary again.
TEST(MimeParts, TheEpilogueIsNotReopened) {
    Parts parts(crlf("Content-Type: multipart/mixed; boundary=b\n\n--b\n\none\n--b--\n--b\n\nnot a part\n"));
    EXPECT_EQ(describe_all(parts), (std::vector<std::string>{"- multipart/mixed 38 7", "1 TEXT/PLAIN 3 1"}));
}

// ---- structures that cannot be built ----

TEST(MimeFallback, ContainersWithoutPartsBecomePlainText) {
    struct Row {
        const char* message;
        std::vector<std::string> want;
    } rows[] = {
        {"Content-Type: multipart/mixed\n\nno boundary parameter\n", {"1 TEXT/PLAIN 23 1"}},
        {"Content-Type: multipart/mixed; boundary=b\n\n--b--\nonly a closing delimiter\n",
         {"1 TEXT/PLAIN 33 2"}},
        {"Content-Type: multipart/mixed; boundary=b", {"1 TEXT/PLAIN 0 0"}},
        {"Content-Type: message/rfc822\n", {"1 TEXT/PLAIN 0 0"}},
        {"Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: multipart/mixed; boundary=c\n\n"
         "preamble only\n--b--\n",
         {"- multipart/mixed 72 5", "1 TEXT/PLAIN 13 1"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.message);
        const std::string msg = crlf(r.message);
        Parts parts(msg);
        EXPECT_EQ(describe_all(parts), r.want);
        check_well_formed(msg, parts);
    }
}

TEST(MimeFallback, NestingBeyondTheLimitListsTheDeepestContainerAsText) {
    std::string msg;
    const int levels = 25;
    for (int i = 0; i < levels; ++i) {
        msg += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n--b" +
               std::to_string(i) + "\n";
    }
    msg += "Content-Type: text/plain\n\ndeep\n";
    for (int i = levels; i-- > 0;) msg += "--b" + std::to_string(i) + "--\n";
    msg = crlf(msg);
    Parts parts(msg);
    EXPECT_EQ(parts.result, 0);
    const std::vector<const BodyPart*> all = parts.all();
    ASSERT_EQ(all.size(), MIME_MAX_DEPTH);
    EXPECT_EQ(all.back()->depth, MIME_MAX_DEPTH - 1);
    EXPECT_STREQ(all.back()->type_text, "TEXT");
    EXPECT_STREQ(all.back()->section, "1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1");
    check_well_formed(msg, parts);
}

// A flood of tiny parts stops at the part limit; the last part listed holds the rest of the message.
TEST(MimeFallback, PartsBeyondTheLimitAreText) {
    std::string msg = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
    for (uint32_t i = 0; i < MIME_MAX_PARTS + 50; ++i) msg += "--b\r\n\r\n";
    msg += "--b--\r\n";
    Parts parts(msg);
    EXPECT_EQ(parts.result, 0);
    EXPECT_EQ(static_cast<uint32_t>(parts.list.count), MIME_MAX_PARTS);
    EXPECT_EQ(parts.all().back()->body_size, 51u * 7 - 2);
    check_well_formed(msg, parts);
}

TEST(MimeFallback, SinglePartRecord) {
    Parts parts;
    ASSERT_EQ(mime_single_part(&parts.list, 12, 345, 6), 1);
    EXPECT_EQ(describe_all(parts), std::vector<std::string>{"1 TEXT/PLAIN 345 6"});
    EXPECT_EQ(parts.at(0)->header_size, 12u);
    EXPECT_STREQ(parts.at(0)->boundary, "");
}

// ---- the host stream ----

class MimeHost : public StoreRoot {
protected:
    void SetUp() override {
        StoreRoot::SetUp();
        table_fill(&table_);
        ASSERT_EQ(mod_host_install(&table_), 1);
    }
    void TearDown() override {
        if (session_.mime_parts.item_size != 0) list_clear(&session_.mime_parts);
        if (ctx_ != nullptr) host_store_close(ctx_, 0);
        StoreRoot::TearDown();
    }
    // Delivers the texts into alice's INBOX and opens it; the messages in order.
    std::vector<Message*> store(const std::vector<std::string>& texts) {
        for (const std::string& t : texts) EXPECT_EQ(deliver("alice", nullptr, t), 1);
        ctx_ = host_store_open("alice", "secret", 2);
        EXPECT_NE(ctx_, nullptr);
        folder_ = inbox(ctx_);
        EXPECT_EQ(host_folder_open(folder_, 0, 0), 1);
        return messages(folder_);
    }
    std::string stored(const Message* m) { return slurp(folder_dir(folder_) + "/" + m->file_name); }
    // The host's raw read slot, or none (the line reads then serve raw reads).
    void use_read_slot(bool on) {
        table_.host_msg_read = on ? host_msg_read : nullptr;
        ASSERT_EQ(mod_host_install(&table_), 1);
    }

    HostFunctionTable table_{};
    StoreContext* ctx_ = nullptr;
    Folder* folder_ = nullptr;
    ImapSession session_{};
};

// Raw reads give the stored bytes (CR LF, NUL bytes, long lines) whatever the read size, and the parse over
// a message handle gives the same records as over the bytes.
TEST_F(MimeHost, RawReadsAndParsesMatchTheStoredBytes) {
    const std::vector<std::string> files = corpus_files();
    std::vector<std::string> texts;
    for (const std::string& f : files) texts.push_back(read_file(corpus_dir() + "/" + f));
    const std::vector<Message*> msgs = store(texts);
    ASSERT_EQ(msgs.size(), files.size());
    for (size_t i = 0; i < msgs.size(); ++i) {
        SCOPED_TRACE(files[i]);
        const std::string bytes = stored(msgs[i]);
        EXPECT_EQ(bytes, texts[i]);
        EXPECT_EQ(msgs[i]->size, bytes.size());
        for (int mode : {MSG_OPEN_TEXT, MSG_OPEN_RAW}) {
            MessageHandle h = host_msg_open(msgs[i], mode);
            ASSERT_GT(h, 0);
            for (bool slot : {true, false}) {
                use_read_slot(slot);
                for (size_t chunk : {1, 2, 3, 100, 1023, 65536, 200000}) {
                    SCOPED_TRACE("chunk " + std::to_string(chunk) + (slot ? " read slot" : " line reads"));
                    ASSERT_EQ(host_msg_seek(h, 0), 1);
                    std::string got;
                    std::vector<char> buf(chunk);
                    for (size_t n; (n = mime_read_raw(h, buf.data(), chunk)) > 0;) got.append(buf.data(), n);
                    EXPECT_EQ(got, bytes);
                }
            }
            Parts over_handle;
            over_handle.result = mime_parse_message(h, &over_handle.list);
            Parts over_bytes(bytes);
            EXPECT_EQ(full_all(over_handle.list), full_all(over_bytes.list));
            // Seeking to a part and reading its size gives its body.
            for (const BodyPart* p : over_handle.all()) {
                ASSERT_EQ(host_msg_seek(h, p->start + static_cast<int64_t>(p->header_size)), 1);
                std::string body(p->body_size, '\0');
                EXPECT_EQ(mime_read_raw(h, body.data(), body.size()), body.size());
                EXPECT_EQ(body, bytes.substr(static_cast<size_t>(p->start) + p->header_size, p->body_size));
            }
            host_msg_close(h);
        }
    }
}

// Files with other line ends than CR LF (written straight into the store): raw reads restore exactly the
// CR bytes the host drops, whether no line, every line or only some lines end with CR LF, across the
// host's reads and lines cut into pieces, whatever the read size.
TEST_F(MimeHost, RawReadsKeepEveryKindOfLineEnd) {
    const std::string long_line(70000, 'L');  // longer than one host read, so it comes in pieces
    const std::vector<std::string> files = {
        "a\r\nb\r\n\r\nc\r\n",
        "a\nb\n\nc\n",
        "a\r\nb\nc\r\n\nd",
        "cr\ralone\r\r\nend\r",
        std::string("nul\0\r\n\0\n", 9),
        long_line + "\r\n" + long_line + "\n" + long_line + "\r",
        "\n\r\n\n\r\n",
    };
    const std::vector<Message*> msgs = store(std::vector<std::string>(files.size(), "Subject: x\r\n\r\n"));
    ASSERT_EQ(msgs.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        {
            std::ofstream f(folder_dir(folder_) + "/" + msgs[i]->file_name,
                            std::ios::binary | std::ios::trunc);
            f << files[i];
        }
        MessageHandle h = host_msg_open(msgs[i], MSG_OPEN_RAW);
        ASSERT_GT(h, 0);
        for (bool slot : {true, false}) {
            use_read_slot(slot);
            for (size_t chunk : {1, 2, 3, 4, 7, 100, 65536}) {
                SCOPED_TRACE("chunk " + std::to_string(chunk) + (slot ? " read slot" : " line reads"));
                ASSERT_EQ(host_msg_seek(h, 0), 1);
                std::string got;
                std::vector<char> buf(chunk);
                for (size_t n; (n = mime_read_raw(h, buf.data(), chunk)) > 0;) {
                    got.append(buf.data(), n);
                    // The position always follows the bytes handed out.
                    ASSERT_EQ(host_msg_tell(h), static_cast<int64_t>(got.size()));
                }
                EXPECT_EQ(got, files[i]);
            }
        }
        host_msg_close(h);
    }
}

// The cache is keyed by the message record, its UID and its file; UID 0 is an ordinary key.
TEST_F(MimeHost, CacheFollowsMessageAndUid) {
    const std::vector<Message*> msgs =
        store({read_file(corpus_dir() + "/plain.eml"), read_file(corpus_dir() + "/nested.eml")});
    ASSERT_EQ(msgs.size(), 2u);
    msgs[0]->uid = 0;
    msgs[1]->uid = 0;
    auto parts_of = [&](Message* m) {
        MessageHandle h = host_msg_open(m, MSG_OPEN_RAW);
        EXPECT_GT(h, 0);
        List* l = mime_cache_parts(&session_, m, h);
        host_msg_close(h);
        return l;
    };
    List* l = parts_of(msgs[0]);
    EXPECT_EQ(l, &session_.mime_parts);
    EXPECT_EQ(l->count, 1);
    EXPECT_EQ(session_.mime_uid, 0);
    // Another message with the same UID 0 is parsed, not served from the cache.
    EXPECT_EQ(parts_of(msgs[1])->count, 7);
    const ListNode* first = session_.mime_parts.head;
    EXPECT_EQ(parts_of(msgs[1])->head, first) << "the same message is served from the cache";
    // A new UID for the same record parses again.
    msgs[1]->uid = 9;
    EXPECT_NE(parts_of(msgs[1])->head, nullptr);
    EXPECT_EQ(session_.mime_uid, 9);

    // The file changes under the record: the cache serves the old parse until it is invalidated.
    {
        std::ofstream f(folder_dir(folder_) + "/" + msgs[1]->file_name, std::ios::binary | std::ios::trunc);
        f << read_file(corpus_dir() + "/multipart_mixed.eml");
    }
    EXPECT_EQ(parts_of(msgs[1])->count, 7);
    mime_cache_invalidate(&session_);
    EXPECT_EQ(session_.mime_uid, 0);
    EXPECT_EQ(parts_of(msgs[1])->count, 4);

    // A message that cannot be opened: one plain part with the record's size, not kept.
    List* u = mime_cache_unreadable(&session_, msgs[0]);
    ASSERT_EQ(u->count, 1);
    EXPECT_EQ(mime_part(u->head)->body_size, msgs[0]->size);
    EXPECT_EQ(parts_of(msgs[0])->count, 1);
    EXPECT_GT(mime_part(session_.mime_parts.head)->header_size, 0u);

    mime_cache_drop(&session_);
    EXPECT_EQ(session_.mime_parts.item_size, 0);
    EXPECT_EQ(session_.mime_parts.head, nullptr);
    EXPECT_EQ(session_.mime_uid, -1);
    mime_cache_invalidate(&session_);  // harmless on a dropped cache
    mime_cache_drop(&session_);
}

}  // namespace
