// The image-library binding: absent values while nothing is bound, the file-name limit, and with the
// library installed, a PNG with alpha loaded into premultiplied pixels and drawn through alpha blending.
#include "ui/kit/fi.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win/win.h"

namespace {

// The directory that holds the installed library, "" when it is not installed.
std::string installed_dir() {
    // Asks the dynamic loader for the library by its bare name and reads back where it was found.
    // RTLD_LOCAL keeps its symbols out of the global scope, and the path is copied into a string
    // before the handle is closed.
    void* h = dlopen(FI_LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
    if (!h) return "";
    char origin[4096] = "";
    std::string dir = dlinfo(h, RTLD_DI_ORIGIN, origin) == 0 ? origin : "";
    dlclose(h);
    return dir;
}

std::string temp_dir() {
    // mkdtemp rewrites the X characters in place, so the template must be a writable array. The
    // result points into that local array and has to become a string before returning.
    char tmpl[] = "/tmp/fi_test_XXXXXX";
    const char* d = mkdtemp(tmpl);
    return d ? d : "";
}

// The wrappers take no library handle, so the binding is state shared by the whole process.
// Resetting before and after each test keeps one test's loaded library from deciding the next
// one's answers.
class FiBinding : public ::testing::Test {
protected:
    void SetUp() override { fi_reset(); }
    void TearDown() override {
        fi_reset();
        // An empty name means the test made no directory, so there is nothing to remove.
        if (!scratch.empty()) std::system(("rm -rf '" + scratch + "'").c_str());
    }
    std::string scratch;
};

// What every wrapper family answers while its entry is unbound.
void expect_absent_values() {
    FIBITMAP* dib = nullptr;
    EXPECT_STREQ(fi_GetVersion(), "[Not loaded]");
    EXPECT_STREQ(fi_GetCopyrightMessage(), "[Not loaded]");
    // Lookups of a format or image type answer -1, which is no valid enumerator. The colour type
    // below differs: it falls back to FIC_RGB, so that answer alone does not show whether the
    // library is bound.
    EXPECT_EQ(fi_GetFileType("x.png", 0), -1);
    EXPECT_EQ(fi_GetFileTypeU(L"x.png", 0), -1);
    EXPECT_EQ(fi_GetFileTypeFromHandle(nullptr, nullptr, 0), -1);
    EXPECT_EQ(fi_GetFileTypeFromMemory(nullptr, 0), -1);
    EXPECT_EQ(fi_GetFIFFromFilename("x.png"), -1);
    EXPECT_EQ(fi_GetFIFFromFilenameU(L"x.png"), -1);
    EXPECT_EQ(fi_GetImageType(dib), -1);
    EXPECT_EQ(fi_GetColorType(dib), FIC_RGB);
    EXPECT_EQ(fi_GetWidth(dib), 0u);
    EXPECT_EQ(fi_GetHeight(dib), 0u);
    EXPECT_EQ(fi_GetBPP(dib), 0u);
    EXPECT_EQ(fi_GetBits(dib), nullptr);
    EXPECT_EQ(fi_GetInfo(dib), nullptr);
    EXPECT_EQ(fi_Load(FIF_PNG, "x.png", 0), nullptr);
    EXPECT_EQ(fi_Allocate(4, 4, 32, 0, 0, 0), nullptr);
    EXPECT_EQ(fi_ConvertTo32Bits(dib), nullptr);
    EXPECT_EQ(fi_ToneMapping(dib, 0, 1.5, 2.5), nullptr);
    EXPECT_EQ(fi_RotateEx(dib, 1, 2, 3, 4, 5, 1), nullptr);
    EXPECT_EQ(fi_AdjustGamma(dib, 2.2), 0);
    EXPECT_EQ(fi_ZLibCRC32(0, nullptr, 0), 0u);
    EXPECT_EQ(fi_GetTransparentIndex(dib), 0);
    EXPECT_EQ(fi_PreMultiplyWithAlpha(dib), 0);
    // Functions without a result do nothing.
    fi_Unload(dib);
    fi_Initialise(0);
    fi_DeInitialise();
    fi_SetTransparent(dib, 1);
    fi_ConvertToRawBits(nullptr, dib, 0, 32, 0, 0, 0, 0);
}

TEST_F(FiBinding, NothingBoundAnswersAbsentValues) {
    EXPECT_EQ(fi_is_loaded(), 0);
    for (size_t i = 0; i < FI_ENTRY_COUNT; i++) EXPECT_EQ(fi_entry_bound(i), 0) << fi_entry_name(i);
    expect_absent_values();
}

TEST_F(FiBinding, EntryTableNamesTheLibrarysEntries) {
    EXPECT_STREQ(fi_entry_name(0), "FreeImage_Initialise");
    // Pins positions as well as names: the first, a middle and the last entry must stay at these
    // indexes.
    EXPECT_STREQ(fi_entry_name(8), "FreeImage_Load");
    EXPECT_STREQ(fi_entry_name(FI_ENTRY_COUNT - 1), "FreeImage_PreMultiplyWithAlpha");
    // An index equal to the count is one past the end and must answer null.
    EXPECT_EQ(fi_entry_name(FI_ENTRY_COUNT), nullptr);
    for (size_t i = 0; i < FI_ENTRY_COUNT; i++) {
        // Starting at i + 1 compares each pair once. A repeated name would bind two entries to the
        // same function.
        for (size_t j = i + 1; j < FI_ENTRY_COUNT; j++) EXPECT_STRNE(fi_entry_name(i), fi_entry_name(j));
    }
}

TEST_F(FiBinding, MissingLibraryLoadsNothing) {
    scratch = temp_dir();
    ASSERT_FALSE(scratch.empty());
    // This directory exists but is empty, while the next one does not exist at all. Both must fail
    // without leaving a single entry bound.
    EXPECT_EQ(fi_load(scratch.c_str()), 0);
    EXPECT_EQ(fi_load("/nonexistent/directory"), 0);
    EXPECT_EQ(fi_is_loaded(), 0);
    for (size_t i = 0; i < FI_ENTRY_COUNT; i++) EXPECT_EQ(fi_entry_bound(i), 0);
    expect_absent_values();
}

// A directory whose joined file name is exactly 255 characters loads; one character more is refused, even
// though the name cut to 255 characters would name a loadable file.
TEST_F(FiBinding, FileNameThatDoesNotFitIsRefused) {
    std::string lib = installed_dir();
    if (lib.empty()) GTEST_SKIP() << FI_LIBRARY_NAME << " is not installed";
    lib += std::string("/") + FI_LIBRARY_NAME;
    scratch = temp_dir();
    ASSERT_FALSE(scratch.empty());
    // The part added to a directory: one slash plus the library's file name, without the
    // terminator.
    const size_t tail = 1 + std::strlen(FI_LIBRARY_NAME);
    // Builds a directory path of exactly the given length and links the library into it.
    // Components stay at 100 characters or fewer because file systems limit a single name. For a
    // length of 230, the 20 characters of scratch and slash grow to 120, a slash makes 121, then
    // 221 and 222, and a last component of 8 reaches 230.
    auto make_dir = [&](size_t length) {
        std::string d = scratch + "/";
        while (d.size() < length) {
            size_t room = length - d.size();
            d += std::string(room > 100 ? 100 : room, 'd');
            if (d.size() < length) d += "/";
        }
        EXPECT_EQ(std::system(("mkdir -p '" + d + "'").c_str()), 0);
        EXPECT_EQ(symlink(lib.c_str(), (d + "/" + FI_LIBRARY_NAME).c_str()), 0);
        // For the long directory this drops the last character of the file name, giving the name a
        // truncating loader would open. For the fitting one nothing is cut, so the second symlink
        // fails because the name exists, and its result is ignored.
        std::string cut = (d + "/" + FI_LIBRARY_NAME).substr(0, FI_PATH_SIZE - 1);
        symlink(lib.c_str(), cut.c_str());
        return d;
    };
    // The refusal has to be tried first: once a library is bound, a later fi_load answers 1
    // whatever directory it is given.
    std::string too_long = make_dir(FI_PATH_SIZE - tail);
    ASSERT_EQ(too_long.size() + tail, FI_PATH_SIZE);
    EXPECT_EQ(fi_load(too_long.c_str()), 0);
    EXPECT_EQ(fi_is_loaded(), 0);
    std::string fits = make_dir(FI_PATH_SIZE - 1 - tail);
    EXPECT_EQ(fi_load(fits.c_str()), 1);
    EXPECT_EQ(fi_is_loaded(), 1);
}

TEST_F(FiBinding, LoadedLibraryBindsEachEntryOnItsOwn) {
    if (installed_dir().empty()) GTEST_SKIP() << FI_LIBRARY_NAME << " is not installed";
    ASSERT_EQ(fi_load(nullptr), 1);
    EXPECT_EQ(fi_is_loaded(), 1);
    EXPECT_STRNE(fi_GetVersion(), "[Not loaded]");
    // A separate handle lets dlsym say which entries this library exports, independently of the
    // wrappers' own table.
    void* h = dlopen(FI_LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr);
    size_t bound = 0;
    for (size_t i = 0; i < FI_ENTRY_COUNT; i++) {
        EXPECT_EQ(fi_entry_bound(i), dlsym(h, fi_entry_name(i)) ? 1 : 0) << fi_entry_name(i);
        bound += fi_entry_bound(i);
    }
    // Guards against the loop above agreeing merely because both sides found almost nothing.
    EXPECT_GT(bound, FI_ENTRY_COUNT / 2);
    // An entry that this build of the library lacks answers its absent value while the rest work.
    FIBITMAP* dib = fi_Allocate(3, 2, 32, 0xFF0000, 0xFF00, 0xFF);
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(fi_GetWidth(dib), 3u);
    // Checked only when the export is missing, since a library that has it would return a real
    // bitmap.
    if (!dlsym(h, "FreeImage_RotateClassic")) {
        EXPECT_EQ(fi_RotateClassic(dib, 90.0), nullptr);
    }
    if (!dlsym(h, "FreeImage_JPEGCrop")) {
        EXPECT_EQ(fi_JPEGCrop("a.jpg", "b.jpg", 0, 0, 1, 1), 0);
    }
    // Floating-point arguments pass through: a gamma of 1 is accepted, 0 refused by the library.
    EXPECT_EQ(fi_AdjustGamma(dib, 1.0), 1);
    EXPECT_EQ(fi_AdjustGamma(dib, 0.0), 0);
    fi_Unload(dib);
    dlclose(h);
    // A second load keeps the first library, whatever directory it names.
    EXPECT_EQ(fi_load("/nonexistent/directory"), 1);
    EXPECT_EQ(fi_is_loaded(), 1);
}

// Writes a w x h RGBA PNG (rows top-down, 4 bytes a pixel).
bool write_rgba_png(const std::string& path, int w, int h, const std::vector<uint8_t>& rgba) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, so a failure in any later write call frees both
    // structures, closes the file and returns false.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows are packed without padding: with a width of 3, row 1 starts at byte 12.
    for (int y = 0; y < h; y++) png_write_row(png, rgba.data() + y * w * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing flushes buffered data, so a late write error shows up only in this result.
    return std::fclose(f) == 0;
}

TEST_F(FiBinding, PngWithAlphaLoadsPremultipliedAndBlends) {
    if (installed_dir().empty()) GTEST_SKIP() << FI_LIBRARY_NAME << " is not installed";
    scratch = temp_dir();
    ASSERT_FALSE(scratch.empty());
    const std::string path = scratch + "/alpha.png";
    // Top row: opaque red, half-covered green 200, transparent blue; bottom row: opaque white, quarter grey.
    const int w = 3, h = 2;
    // PNG stores straight alpha, so the colours here are not yet scaled by their coverage.
    const std::vector<uint8_t> rgba = {255, 0,   0,   255, 0,   200, 0,   128, 0, 0, 255, 0,
                                       255, 255, 255, 255, 100, 100, 100, 64,  0, 0, 0,   0};
    ASSERT_TRUE(write_rgba_png(path, w, h, rgba));
    ASSERT_EQ(fi_load(nullptr), 1);

    // This looks at the file's content, while the next check goes by the file name alone.
    ASSERT_EQ(fi_GetFileType(path.c_str(), 0), FIF_PNG);
    EXPECT_EQ(fi_GetFIFFromFilename(path.c_str()), FIF_PNG);
    FIBITMAP* dib = fi_Load(FIF_PNG, path.c_str(), 0);
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(fi_GetImageType(dib), FIT_BITMAP);
    EXPECT_EQ(fi_GetColorType(dib), FIC_RGBALPHA);
    ASSERT_EQ(fi_GetBPP(dib), 32u);
    ASSERT_EQ(fi_GetWidth(dib), unsigned(w));
    ASSERT_EQ(fi_GetHeight(dib), unsigned(h));
    // Must come before drawing, because AlphaBlend with AC_SRC_ALPHA expects premultiplied
    // colours. Green becomes 200 * 128 / 255, about 100, and grey 100 * 64 / 255, about 25.
    ASSERT_EQ(fi_PreMultiplyWithAlpha(dib), 1);

    // Scan line 0 is the bottom row; pixels are B, G, R, A bytes.
    struct Probe {
        int x, y;
        int b, g, r, a;
    };
    const Probe probes[] = {
        {0, 0, 0, 0, 255, 255},     {1, 0, 0, 100, 0, 128}, {2, 0, 0, 0, 0, 0},
        {0, 1, 255, 255, 255, 255}, {1, 1, 25, 25, 25, 64},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(testing::Message() << "pixel " << p.x << "," << p.y);
        const BYTE* px = fi_GetScanLine(dib, h - 1 - p.y) + p.x * 4;
        // Colours may differ by one through rounding, but alpha must come through unchanged.
        EXPECT_NEAR(px[0], p.b, 1);
        EXPECT_NEAR(px[1], p.g, 1);
        EXPECT_NEAR(px[2], p.r, 1);
        EXPECT_EQ(px[3], p.a);
    }

    // Drawn over white through per-pixel alpha blending.
    win_test_reset();
    HDC screen = GetDC(nullptr);
    HDC src = CreateCompatibleDC(screen);
    HDC dst = CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = w;
    // A positive height makes the section bottom-up, the same row order as the loaded bitmap, so
    // scan lines copy across without flipping. At 32 bits a row is w * 4 bytes with no padding.
    bi.bmiHeader.biHeight = h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP image = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(image, nullptr);
    for (int row = 0; row < h; row++)
        std::memcpy(static_cast<BYTE*>(bits) + row * w * 4, fi_GetScanLine(dib, row), w * 4);
    // Made from the screen's context, because a new memory context holds a monochrome bitmap and
    // would give a monochrome canvas.
    HBITMAP canvas = CreateCompatibleBitmap(screen, 8, 8);
    HGDIOBJ old_src = SelectObject(src, image);
    HGDIOBJ old_dst = SelectObject(dst, canvas);
    RECT all{0, 0, 8, 8};
    FillRect(dst, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    // A constant alpha of 255 leaves the per-pixel alpha as the only coverage.
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    ASSERT_TRUE(AlphaBlend(dst, 2, 2, w, h, src, 0, 0, w, h, blend));
    struct Drawn {
        int x, y;
        int r, g, b;
    };
    // Each result is the premultiplied colour plus white times (255 - alpha) / 255. Half-covered
    // green gives 0 + 127 and 100 + 127; quarter grey gives 25 + 191 = 216. The transparent pixel
    // leaves white, and (1, 1) lies outside the drawn rectangle, which starts at (2, 2).
    const Drawn drawn[] = {
        {2, 2, 255, 0, 0},     {3, 2, 127, 227, 127}, {4, 2, 255, 255, 255},
        {2, 3, 255, 255, 255}, {3, 3, 216, 216, 216}, {1, 1, 255, 255, 255},
    };
    for (const Drawn& d : drawn) {
        SCOPED_TRACE(testing::Message() << "drawn " << d.x << "," << d.y);
        COLORREF c = GetPixel(dst, d.x, d.y);
        // The tolerance is wider than for the loaded pixels because premultiplying and blending
        // each round.
        EXPECT_NEAR(GetRValue(c), d.r, 2);
        EXPECT_NEAR(GetGValue(c), d.g, 2);
        EXPECT_NEAR(GetBValue(c), d.b, 2);
    }
    // The original objects go back first, since a bitmap still selected into a device context
    // cannot be deleted properly.
    SelectObject(src, old_src);
    SelectObject(dst, old_dst);
    DeleteObject(image);
    DeleteObject(canvas);
    DeleteDC(src);
    DeleteDC(dst);
    ReleaseDC(nullptr, screen);
    fi_Unload(dib);
}

}  // namespace
