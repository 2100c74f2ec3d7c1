/*
 * Exercises the icv_* conversion calls, first against stub libraries and then against the system
 * converter. The library path and the loaded binding outlive a single call, so the fixtures set
 * them up before a test and undo them after it. Results are judged by the returned count, the
 * output bytes and filler placed behind the allowed size. The stub also keeps its own record of
 * opens, closes and the target name, which last_target reads back after conversions.
 */
#include "core/icv.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The stub converter libraries are built beside the test executables (tests/core/fixtures/icv_stub.cpp).
std::string stub_path(const char* kind) {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    // readlink writes no terminator, so the string is built from the returned length. On failure
    // "./x" takes its place, and cutting at the last slash turns that into ".".
    std::string dir = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string("./x");
    dir.erase(dir.rfind('/'));
    return dir + "/libicv_stub_" + kind + ".so";
}

bool is_loaded(const std::string& path) {
    // RTLD_NOLOAD yields a handle only if the library is already in the process. That handle is
    // still a new reference, so it must be closed or the probe itself would keep the library
    // loaded.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) return false;
    dlclose(h);
    return true;
}

std::vector<uint16_t> units(const char* ascii) {
    std::vector<uint16_t> u;
    // Going through unsigned char keeps bytes above 0x7F from being sign-extended into units such
    // as 0xFFE9.
    for (const char* p = ascii; *p; ++p) u.push_back(static_cast<unsigned char>(*p));
    u.push_back(0);
    return u;
}

class IcvTest : public ::testing::Test {
protected:
    // GoogleTest runs this even when SetUp skipped or failed, so a half-prepared test leaves no
    // path behind for the next one.
    void TearDown() override {
        icv_unload();
        icv_set_library(nullptr);
    }
};

class IcvStubTest : public IcvTest {
protected:
    void SetUp() override {
        full_ = stub_path("full");
        if (!is_loadable(full_)) GTEST_SKIP() << "stub converter not built: " << full_;
        icv_set_library(full_.c_str());
        ASSERT_EQ(icv_load(), 1);
    }
    static bool is_loadable(const std::string& path) {
        void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h) return false;
        dlclose(h);
        return true;
    }
    std::string last_target() {
        // Taking the instance already in memory gives the counters of the very conversions just
        // made. The dlclose below drops this reference alone; the one held since icv_load keeps
        // the stub mapped while target is copied into the returned string.
        void* h = dlopen(full_.c_str(), RTLD_NOW | RTLD_NOLOAD);
        auto state = reinterpret_cast<void (*)(int*, int*, const char**)>(dlsym(h, "icv_stub_state"));
        int opens, closes;
        const char* target;
        state(&opens, &closes, &target);
        dlclose(h);
        EXPECT_EQ(opens - closes, 0) << "a conversion was left open";
        return target;
    }
    std::string full_;
};

TEST_F(IcvTest, MissingLibraryLeavesEveryCallUnbound) {
    icv_set_library("/nonexistent/libno_converter.so");
    EXPECT_EQ(icv_load(), 0);
    EXPECT_EQ(icv_is_loaded(), 0);
    EXPECT_EQ(icv_open("UTF-8", "ASCII"), ICV_INVALID_HANDLE);
    char* p = nullptr;
    size_t n = 0;
    EXPECT_EQ(icv_convert(nullptr, &p, &n, &p, &n), static_cast<size_t>(-1));
    EXPECT_EQ(icv_close(nullptr), -1);
    char out[8];
    // Without a converter the lenient call reports 0 but still hands back the input, while the
    // exact call signals failure with -1.
    EXPECT_EQ(icv_convert_text(out, sizeof out, "abc", "UTF-8", "ASCII"), 0);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(icv_convert_text_exact(out, sizeof out, "abc", "UTF-8", "ASCII"), -1);
    EXPECT_EQ(icv_unload(), 1);
}

TEST_F(IcvTest, LibraryMissingAnEntryPointIsNotKeptLoaded) {
    std::string partial = stub_path("partial");
    // icv_load returns 0 both for a file that is absent and for one that lacks an entry point.
    // Probing first separates the two, and closing the probe keeps it from upsetting the is_loaded
    // check below.
    void* probe = dlopen(partial.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!probe) GTEST_SKIP() << "stub converter not built: " << partial;
    dlclose(probe);
    icv_set_library(partial.c_str());
    EXPECT_EQ(icv_load(), 0);
    EXPECT_EQ(icv_is_loaded(), 0);
    EXPECT_FALSE(is_loaded(partial));
    EXPECT_EQ(icv_open("UPPER", "ASCII"), ICV_INVALID_HANDLE);
}

TEST_F(IcvStubTest, SecondLoadKeepsOneReference) {
    // SetUp has already loaded the stub once. If this call took another dlopen reference, the
    // single icv_unload below would leave the library resident.
    ASSERT_EQ(icv_load(), 1);
    EXPECT_EQ(icv_is_loaded(), 1);
    icv_unload();
    EXPECT_EQ(icv_is_loaded(), 0);
    EXPECT_FALSE(is_loaded(full_)) << "the first load's reference leaked";
}

TEST_F(IcvStubTest, ByteTargetIsTerminatedWithinTheOutputSize) {
    struct Case {
        size_t out_size;
        const char* text;
        const char* expect;
    };
    // With size 4, "abcdef" yields three letters and the terminator, so the count is 3. Size 1 has
    // room for the terminator alone.
    const Case cases[] = {{16, "abc", "ABC"}, {4, "abcdef", "ABC"}, {1, "abc", ""}, {16, "", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.out_size) + " " + c.text);
        std::vector<char> out(c.out_size + 4, '#');
        int n = icv_convert_text(out.data(), c.out_size, c.text, "UPPER", "ASCII");
        EXPECT_STREQ(out.data(), c.expect);
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.expect)));
        EXPECT_EQ(out[c.out_size], '#') << "wrote past the output size";
    }
    EXPECT_EQ(last_target(), "UPPER//IGNORE//TRANSLIT");
    char out[8];
    EXPECT_EQ(icv_convert_text_exact(out, sizeof out, "ab", "UPPER", "ASCII"), 2);
    EXPECT_EQ(last_target(), "UPPER");
}

TEST_F(IcvStubTest, DefaultTargetGivesUnitsUpToHalfTheSizeLessOne) {
    for (size_t out_size : {size_t{8}, size_t{7}, size_t{6}, size_t{2}}) {
        SCOPED_TRACE(out_size);
        std::vector<uint16_t> out(8, 0x2323);
        int n = icv_convert_text(out.data(), out_size, "abcdef", nullptr, "ASCII");
        // One unit is reserved for the terminator and an odd byte is wasted: size 7 gives 7 / 2 -
        // 1 = 2 units, and size 2 gives none, just the zero unit.
        int limit = static_cast<int>(out_size / 2 - 1);
        ASSERT_EQ(n, limit);
        for (int i = 0; i < limit; ++i) EXPECT_EQ(out[i], static_cast<uint16_t>("abcdef"[i]));
        EXPECT_EQ(out[limit], 0);
        EXPECT_EQ(out[limit + 1], 0x2323);
    }
    EXPECT_EQ(last_target(), std::string(ICV_DEFAULT_TARGET) + "//IGNORE//TRANSLIT");
}

TEST_F(IcvStubTest, UnitSourceIsReadUpToItsZeroUnit) {
    std::vector<uint16_t> text = units("mixed");
    char out[16];
    // On a little-endian machine the second byte of the text is already zero, so scanning the
    // source by bytes would stop after "m".
    EXPECT_EQ(icv_convert_text(out, sizeof out, text.data(), "UPPER", "UCS-2-INTERNAL"), 5);
    EXPECT_STREQ(out, "MIXED");
}

TEST_F(IcvStubTest, FailuresLeaveTheUnconvertedInputCutToFit) {
    std::string big(5000, 'a');
    // This name is meant to fail before any conversion is opened, unlike "NOPE", which the stub
    // has to reject.
    std::string long_target(120, 'U');
    struct Case {
        const char* name;
        const char* text;
        const char* target;
        const char* expect;
    };
    const Case cases[] = {
        {"invalid character", "aXb", "UPPER", "aXb"},
        {"result over the work buffer", big.c_str(), "UPPER", nullptr},
        {"unknown target", "abc", "NOPE", "abc"},
        {"target name too long for the suffix", "abc", long_target.c_str(), "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> out(64, '#');
        EXPECT_EQ(icv_convert_text(out.data(), 32, c.text, c.target, "ASCII"), 0);
        // A null expect stands for the first 31 characters of big, which is the size of 32 less
        // the terminator.
        std::string expect = c.expect ? c.expect : big.substr(0, 31);
        EXPECT_EQ(std::string(out.data()), expect);
        EXPECT_EQ(out[32], '#');
        EXPECT_EQ(icv_convert_text_exact(out.data(), 32, c.text, c.target, "ASCII"), -1);
    }
    last_target();  // every opened conversion was closed
}

TEST_F(IcvStubTest, FailedUnitConversionStillEndsInAZeroUnit) {
    // Bytes in, units asked for: the copied input must stop a reader of units inside the buffer.
    std::vector<char> out(12, '#');
    // Size 7 holds three whole units. Two carry "aX" and "bc", and the third, bytes 4 and 5, is
    // the zero unit.
    EXPECT_EQ(icv_convert_text(out.data(), 7, "aXbcdefg", nullptr, "ASCII"), 0);
    EXPECT_EQ(std::string(out.data(), 4), "aXbc");
    EXPECT_EQ(out[4], 0);
    EXPECT_EQ(out[5], 0);
    EXPECT_EQ(out[7], '#');
}

// The C library's converter, bound when GNU libiconv is absent (and GNU libiconv when present).
TEST_F(IcvTest, SystemConverterConvertsText) {
    ASSERT_EQ(icv_load(), 1);
    char out[32];
    EXPECT_EQ(icv_convert_text(out, sizeof out, "A\xe9", "UTF-8", "ISO-8859-1"), 3);
    EXPECT_STREQ(out, "A\xc3\xa9");

    uint16_t wide[8];
    // The count is in units here but in bytes above: the same two characters gave 3 in UTF-8,
    // where the accented letter takes two bytes.
    EXPECT_EQ(icv_convert_text(wide, sizeof wide, "A\xe9", nullptr, "ISO-8859-1"), 2);
    EXPECT_EQ(wide[0], 0x41);
    EXPECT_EQ(wide[1], 0xE9);
    EXPECT_EQ(wide[2], 0);

    // Lenient: the character is transliterated or dropped; exact: the conversion fails.
    int n = icv_convert_text(out, sizeof out, "caf\xc3\xa9!", "ASCII", "UTF-8");
    EXPECT_GE(n, 5);
    EXPECT_EQ(std::string(out, 3), "caf");
    EXPECT_EQ(out[n - 1], '!');
    EXPECT_EQ(icv_convert_text_exact(out, sizeof out, "caf\xc3\xa9", "ASCII", "UTF-8"), -1);
    EXPECT_STREQ(out, "caf\xc3\xa9");
}

}  // namespace
