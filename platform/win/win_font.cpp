// Fonts, text metrics, extents and text output. Two engines: the DejaVu faces through FreeType (anti-aliased,
// hinted, 8-bit text read as Latin-1), and the built-in fixed-metric font of 6 x 13 cells (ascent 10,
// descent 3) for the characters 32..126, other bytes drawn as a box, bold one pixel wider in the same cell.
// The built-in font draws the faces "System", "Fixed", "Terminal" and "", and every face when the font
// files are missing or the built-in font is forced (whole-image tests).
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>

#include "platform/win/win_internal.h"

namespace win {

namespace {

// The cell serves as both glyph size and advance, so a run of n characters in the built-in font is
// 6 * n pixels wide unless the caller passes its own advances.
constexpr int CELL_W = 6, CELL_H = 13;

// Glyph rows, rasterised once from DejaVu Sans Mono at 10 pixels (Bitstream Vera licence);
// 95 glyphs (32..126), 13 rows each; bit 5 of a row is the leftmost of 6 columns.
const uint8_t k_glyphs[95][CELL_H] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // ' '
    {0x00, 0x00, 0x00, 0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04, 0x00, 0x00, 0x00},  // '!'
    {0x00, 0x00, 0x00, 0x0A, 0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // '"'
    {0x00, 0x00, 0x00, 0x0A, 0x0A, 0x1F, 0x14, 0x3E, 0x14, 0x14, 0x00, 0x00, 0x00},  // '#'
    {0x00, 0x00, 0x00, 0x04, 0x0F, 0x14, 0x1C, 0x07, 0x05, 0x1E, 0x04, 0x00, 0x00},  // '$'
    {0x00, 0x00, 0x00, 0x38, 0x28, 0x3A, 0x0C, 0x17, 0x05, 0x07, 0x00, 0x00, 0x00},  // '%'
    {0x00, 0x00, 0x00, 0x0E, 0x08, 0x0C, 0x15, 0x13, 0x12, 0x0D, 0x00, 0x00, 0x00},  // '&'
    {0x00, 0x00, 0x00, 0x04, 0x04, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // '\''
    {0x00, 0x00, 0x04, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x04, 0x00, 0x00},  // '('
    {0x00, 0x00, 0x08, 0x08, 0x04, 0x04, 0x04, 0x04, 0x04, 0x08, 0x08, 0x00, 0x00},  // ')'
    {0x00, 0x00, 0x00, 0x15, 0x0E, 0x0E, 0x15, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // '*'
    {0x00, 0x00, 0x00, 0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00, 0x00, 0x00, 0x00},  // '+'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x08, 0x08, 0x00},  // ','
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00},  // '-'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00},  // '.'
    {0x00, 0x00, 0x00, 0x01, 0x02, 0x02, 0x04, 0x04, 0x08, 0x08, 0x10, 0x00, 0x00},  // '/'
    {0x00, 0x00, 0x00, 0x0E, 0x11, 0x11, 0x15, 0x11, 0x11, 0x0E, 0x00, 0x00, 0x00},  // '0'
    {0x00, 0x00, 0x00, 0x1C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x1F, 0x00, 0x00, 0x00},  // '1'
    {0x00, 0x00, 0x00, 0x0E, 0x11, 0x01, 0x03, 0x06, 0x08, 0x1F, 0x00, 0x00, 0x00},  // '2'
    {0x00, 0x00, 0x00, 0x0E, 0x11, 0x01, 0x0E, 0x01, 0x11, 0x0E, 0x00, 0x00, 0x00},  // '3'
    {0x00, 0x00, 0x00, 0x02, 0x06, 0x0A, 0x1A, 0x1F, 0x02, 0x02, 0x00, 0x00, 0x00},  // '4'
    {0x00, 0x00, 0x00, 0x1E, 0x10, 0x1E, 0x01, 0x01, 0x01, 0x1E, 0x00, 0x00, 0x00},  // '5'
    {0x00, 0x00, 0x00, 0x0F, 0x18, 0x10, 0x1E, 0x11, 0x11, 0x0E, 0x00, 0x00, 0x00},  // '6'
    {0x00, 0x00, 0x00, 0x1F, 0x03, 0x02, 0x02, 0x04, 0x04, 0x08, 0x00, 0x00, 0x00},  // '7'
    {0x00, 0x00, 0x00, 0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E, 0x00, 0x00, 0x00},  // '8'
    {0x00, 0x00, 0x00, 0x0E, 0x11, 0x11, 0x0F, 0x01, 0x03, 0x1E, 0x00, 0x00, 0x00},  // '9'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00},  // ':'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x08, 0x08, 0x08, 0x00},  // ';'
    {0x00, 0x00, 0x00, 0x00, 0x01, 0x0E, 0x10, 0x0E, 0x01, 0x00, 0x00, 0x00, 0x00},  // '<'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x3E, 0x00, 0x3E, 0x00, 0x00, 0x00, 0x00, 0x00},  // '='
    {0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x01, 0x0E, 0x10, 0x00, 0x00, 0x00, 0x00},  // '>'
    {0x00, 0x00, 0x00, 0x1E, 0x02, 0x04, 0x08, 0x08, 0x00, 0x08, 0x00, 0x00, 0x00},  // '?'
    {0x00, 0x00, 0x00, 0x0E, 0x09, 0x17, 0x15, 0x15, 0x15, 0x17, 0x08, 0x06, 0x00},  // '@'
    {0x00, 0x00, 0x00, 0x04, 0x04, 0x0A, 0x0A, 0x0E, 0x11, 0x11, 0x00, 0x00, 0x00},  // 'A'
    {0x00, 0x00, 0x00, 0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E, 0x00, 0x00, 0x00},  // 'B'
    {0x00, 0x00, 0x00, 0x0F, 0x19, 0x10, 0x10, 0x10, 0x19, 0x0F, 0x00, 0x00, 0x00},  // 'C'
    {0x00, 0x00, 0x00, 0x1E, 0x13, 0x11, 0x11, 0x11, 0x13, 0x1E, 0x00, 0x00, 0x00},  // 'D'
    {0x00, 0x00, 0x00, 0x1F, 0x10, 0x10, 0x1F, 0x10, 0x10, 0x1F, 0x00, 0x00, 0x00},  // 'E'
    {0x00, 0x00, 0x00, 0x1F, 0x10, 0x10, 0x1F, 0x10, 0x10, 0x10, 0x00, 0x00, 0x00},  // 'F'
    {0x00, 0x00, 0x00, 0x0E, 0x19, 0x10, 0x13, 0x11, 0x19, 0x0F, 0x00, 0x00, 0x00},  // 'G'
    {0x00, 0x00, 0x00, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11, 0x00, 0x00, 0x00},  // 'H'
    {0x00, 0x00, 0x00, 0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x1F, 0x00, 0x00, 0x00},  // 'I'
    {0x00, 0x00, 0x00, 0x0E, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C, 0x00, 0x00, 0x00},  // 'J'
    {0x00, 0x00, 0x00, 0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11, 0x00, 0x00, 0x00},  // 'K'
    {0x00, 0x00, 0x00, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F, 0x00, 0x00, 0x00},  // 'L'
    {0x00, 0x00, 0x00, 0x11, 0x1B, 0x1B, 0x15, 0x11, 0x11, 0x11, 0x00, 0x00, 0x00},  // 'M'
    {0x00, 0x00, 0x00, 0x11, 0x19, 0x19, 0x15, 0x13, 0x13, 0x11, 0x00, 0x00, 0x00},  // 'N'
    {0x00, 0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E, 0x00, 0x00, 0x00},  // 'O'
    {0x00, 0x00, 0x00, 0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10, 0x00, 0x00, 0x00},  // 'P'
    {0x00, 0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E, 0x03, 0x00, 0x00},  // 'Q'
    {0x00, 0x00, 0x00, 0x1E, 0x11, 0x11, 0x1E, 0x13, 0x11, 0x10, 0x00, 0x00, 0x00},  // 'R'
    {0x00, 0x00, 0x00, 0x0E, 0x11, 0x10, 0x0E, 0x01, 0x11, 0x0E, 0x00, 0x00, 0x00},  // 'S'
    {0x00, 0x00, 0x00, 0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x00, 0x00},  // 'T'
    {0x00, 0x00, 0x00, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E, 0x00, 0x00, 0x00},  // 'U'
    {0x00, 0x00, 0x00, 0x11, 0x11, 0x0A, 0x0A, 0x0A, 0x04, 0x04, 0x00, 0x00, 0x00},  // 'V'
    {0x00, 0x00, 0x00, 0x21, 0x2D, 0x2D, 0x1E, 0x12, 0x12, 0x12, 0x00, 0x00, 0x00},  // 'W'
    {0x00, 0x00, 0x00, 0x11, 0x0A, 0x0A, 0x04, 0x0A, 0x0A, 0x11, 0x00, 0x00, 0x00},  // 'X'
    {0x00, 0x00, 0x00, 0x11, 0x0A, 0x0A, 0x04, 0x04, 0x04, 0x04, 0x00, 0x00, 0x00},  // 'Y'
    {0x00, 0x00, 0x00, 0x1F, 0x02, 0x02, 0x04, 0x08, 0x08, 0x1F, 0x00, 0x00, 0x00},  // 'Z'
    {0x00, 0x00, 0x0C, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0C, 0x00, 0x00},  // '['
    {0x00, 0x00, 0x00, 0x10, 0x08, 0x08, 0x04, 0x04, 0x02, 0x02, 0x01, 0x00, 0x00},  // '\\'
    {0x00, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0C, 0x00, 0x00},  // ']'
    {0x00, 0x00, 0x00, 0x08, 0x14, 0x22, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // '^'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3F, 0x00},  // '_'
    {0x00, 0x00, 0x10, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // '`'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x1E, 0x01, 0x0F, 0x11, 0x1F, 0x00, 0x00, 0x00},  // 'a'
    {0x00, 0x00, 0x10, 0x10, 0x10, 0x1E, 0x11, 0x11, 0x11, 0x1E, 0x00, 0x00, 0x00},  // 'b'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0E, 0x10, 0x10, 0x10, 0x0E, 0x00, 0x00, 0x00},  // 'c'
    {0x00, 0x00, 0x01, 0x01, 0x01, 0x0F, 0x11, 0x11, 0x11, 0x0F, 0x00, 0x00, 0x00},  // 'd'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0F, 0x00, 0x00, 0x00},  // 'e'
    {0x00, 0x00, 0x06, 0x08, 0x08, 0x1E, 0x08, 0x08, 0x08, 0x08, 0x00, 0x00, 0x00},  // 'f'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x11, 0x11, 0x11, 0x0F, 0x01, 0x0E, 0x00},  // 'g'
    {0x00, 0x00, 0x10, 0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11, 0x00, 0x00, 0x00},  // 'h'
    {0x00, 0x00, 0x04, 0x00, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x1F, 0x00, 0x00, 0x00},  // 'i'
    {0x00, 0x00, 0x04, 0x00, 0x00, 0x1C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x18, 0x00},  // 'j'
    {0x00, 0x00, 0x10, 0x10, 0x10, 0x12, 0x14, 0x1C, 0x12, 0x11, 0x00, 0x00, 0x00},  // 'k'
    {0x00, 0x00, 0x38, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x06, 0x00, 0x00, 0x00},  // 'l'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x1F, 0x15, 0x15, 0x15, 0x15, 0x00, 0x00, 0x00},  // 'm'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11, 0x00, 0x00, 0x00},  // 'n'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E, 0x00, 0x00, 0x00},  // 'o'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x1E, 0x11, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x00},  // 'p'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x11, 0x11, 0x11, 0x0F, 0x01, 0x01, 0x00},  // 'q'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x09, 0x08, 0x08, 0x08, 0x00, 0x00, 0x00},  // 'r'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0F, 0x10, 0x0F, 0x01, 0x1E, 0x00, 0x00, 0x00},  // 's'
    {0x00, 0x00, 0x00, 0x08, 0x08, 0x1E, 0x08, 0x08, 0x08, 0x0E, 0x00, 0x00, 0x00},  // 't'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x11, 0x11, 0x11, 0x11, 0x0F, 0x00, 0x00, 0x00},  // 'u'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x11, 0x0A, 0x0A, 0x0A, 0x04, 0x00, 0x00, 0x00},  // 'v'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x11, 0x15, 0x0A, 0x0A, 0x0A, 0x00, 0x00, 0x00},  // 'w'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x1B, 0x0A, 0x04, 0x0A, 0x1B, 0x00, 0x00, 0x00},  // 'x'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x11, 0x0A, 0x0A, 0x04, 0x04, 0x04, 0x18, 0x00},  // 'y'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F, 0x00, 0x00, 0x00},  // 'z'
    {0x00, 0x00, 0x06, 0x04, 0x04, 0x04, 0x18, 0x04, 0x04, 0x04, 0x06, 0x00, 0x00},  // '{'
    {0x00, 0x00, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x00},  // '|'
    {0x00, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x03, 0x04, 0x04, 0x04, 0x0C, 0x00, 0x00},  // '}'
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00},  // '~'
};

}  // namespace

// ---- FreeType faces (guarded by g_mu) ----

struct Glyph {
    // Placement is relative to the pen on the baseline: left is the offset to the first column,
    // top the height of the first row above the baseline. A glyph that could not be loaded keeps
    // these zeros and draws nothing.
    int adv = 0, left = 0, top = 0, w = 0, h = 0;
    // Rows run from the top down with no padding, so pixel (x, y) is at y * w + x.
    std::vector<uint8_t> cov;  // w * h coverage bytes
};

// One face file at one pixel size, with its rendered glyphs.
struct FtFace {
    FT_Face face = nullptr;
    // Pixel metrics, worked out once in open_face. The descent is kept as a positive distance
    // below the baseline, so ascent + descent is the line height.
    int ppem = 0, ascent = 0, descent = 0, ave = 0, max_adv = 0;
    bool fixed = false;
    // Filled on demand by glyph(). References into the map stay valid when later characters are
    // added, which lets callers hold a Glyph while drawing.
    std::unordered_map<unsigned, Glyph> glyphs;
    FtFace() = default;
    // The destructor releases the FreeType face, so a copy would release it twice.
    FtFace(const FtFace&) = delete;
    FtFace& operator=(const FtFace&) = delete;
    ~FtFace() {
        if (face) FT_Done_Face(face);
    }
};

namespace {

constexpr const char* DEFAULT_FONT_DIR = "/usr/share/fonts/truetype/dejavu";
// Upper limit on the em size that text_font asks for, which bounds the size of each cached glyph
// bitmap.
constexpr int MAX_PPEM = 256;

// Started by the first open_face that needs it. After one failed start the flag stops further
// attempts, and the built-in font is used from then on.
FT_Library g_ft = nullptr;
bool g_ft_failed = false;
std::string g_font_dir = DEFAULT_FONT_DIR;
bool g_builtin_only = false;
// Owns the faces. A TextFont holds a plain pointer into this map, so it must not be used after the
// map is cleared.
std::map<std::string, std::unique_ptr<FtFace>> g_faces;  // key: path '@' ppem
// Keyed by path without the size: a file that failed at one size is not tried again at another
// until the map is cleared.
std::map<std::string, bool> g_missing;                   // files that would not open (logged once)

// The file is a stem and the three styles are suffixes: text_font joins directory, stem, suffix
// and ".ttf". The regular style has no suffix.
struct FaceFamily {
    const char* name;
    const char* file;
    const char* bold;
    const char* italic;
    const char* bold_italic;
};

// The first two rows are also the fallbacks that family_for picks by index, the condensed sans at
// 0 and the mono at 1, so they must keep their places.
const FaceFamily k_families[] = {
    {"DejaVu Sans Condensed", "DejaVuSansCondensed", "-Bold", "-Oblique", "-BoldOblique"},
    {"DejaVu Sans Mono", "DejaVuSansMono", "-Bold", "-Oblique", "-BoldOblique"},
    {"DejaVu Sans", "DejaVuSans", "-Bold", "-Oblique", "-BoldOblique"},
    {"DejaVu Serif Condensed", "DejaVuSerifCondensed", "-Bold", "-Italic", "-BoldItalic"},
    {"DejaVu Serif", "DejaVuSerif", "-Bold", "-Italic", "-BoldItalic"},
};

bool ieq(const char* a, const char* b) {
    return strcasecmp(a, b) == 0;
}

// The family that draws a logical font, or null for the built-in font. Fixed-pitch requests and faces
// that name a fixed font take the mono family; any other named face takes the condensed sans.
const FaceFamily* family_for(const LOGFONT& lf) {
    const char* n = lf.lfFaceName;
    // An empty face name lands here too, so a LOGFONT left at zero draws with the built-in font
    // whatever its height.
    if (!*n || ieq(n, "System") || ieq(n, "Fixed") || ieq(n, "Terminal")) return nullptr;
    for (const FaceFamily& f : k_families)
        if (ieq(n, f.name)) return &f;
    // The low two bits hold the pitch and the high four the family, and either one may ask for
    // fixed width. The name tests catch faces such as "Courier New" whose caller set neither.
    if ((lf.lfPitchAndFamily & 3) == FIXED_PITCH || (lf.lfPitchAndFamily & 0xF0) == FF_MODERN ||
        strcasestr(n, "mono") || strcasestr(n, "courier"))
        return &k_families[1];
    return &k_families[0];
}

// Returns the cached face for this path and size, or loads it; null means the caller must fall
// back. Each size is a separate FtFace, because the pixel size is a setting of the FT_Face itself
// and the cached glyphs depend on it.
FtFace* open_face(const std::string& path, int ppem) {
    std::string key = path + "@" + std::to_string(ppem);
    auto it = g_faces.find(key);
    if (it != g_faces.end()) return it->second.get();
    if (g_missing.count(path)) return nullptr;
    if (!g_ft && !g_ft_failed && FT_Init_FreeType(&g_ft) != 0) {
        g_ft_failed = true;
        log_line("window system: FreeType did not start; text uses the built-in font");
    }
    if (!g_ft) return nullptr;
    auto f = std::make_unique<FtFace>();
    if (FT_New_Face(g_ft, path.c_str(), 0, &f->face) != 0 || FT_Set_Pixel_Sizes(f->face, 0, ppem) != 0) {
        // The file may have opened and only the size been refused. Clearing the pointer keeps the
        // FtFace destructor from releasing the face a second time.
        if (f->face) FT_Done_Face(f->face), f->face = nullptr;
        g_missing[path] = true;
        log_line("window system: font file %s cannot be read; its text uses the built-in font", path.c_str());
        return nullptr;
    }
    FT_Face fc = f->face;
    // Font metrics are in design units, with units_per_EM of them to the em. The fallback avoids a
    // division by zero for a face that gives none.
    double upem = fc->units_per_EM ? fc->units_per_EM : 2048;
    f->ppem = ppem;
    // With 2048 units to the em, an ascender of 1901 at 11 pixels gives 10.2, so 10. FreeType's
    // descender is negative below the baseline, hence the sign: -483 gives 2.6, so 3, and the line
    // is 13 high.
    f->ascent = (int)lround(ppem * fc->ascender / upem);
    f->descent = (int)lround(ppem * -fc->descender / upem);
    // Keeps the line height at 1 or more, so that successive lines of text still move down.
    if (f->ascent + f->descent < 1) f->ascent = 1;
    // FreeType sizes are in 64ths of a pixel; adding 32 before the shift rounds to the nearest.
    // 420 is 6.56 pixels and becomes 7.
    f->max_adv = (int)((fc->size->metrics.max_advance + 32) >> 6);
    f->fixed = FT_IS_FIXED_WIDTH(fc);
    const TT_OS2* os2 = (const TT_OS2*)FT_Get_Sfnt_Table(fc, FT_SFNT_OS2);
    // The average width comes from the font's OS/2 table. Without a usable value, half the em is
    // taken.
    f->ave = os2 && os2->xAvgCharWidth > 0 ? (int)lround(ppem * os2->xAvgCharWidth / upem) : ppem / 2;
    // Taken before the move, which leaves f empty. The map now owns the face, and the pointer
    // stays good until the map is cleared.
    FtFace* out = f.get();
    g_faces[key] = std::move(f);
    return out;
}

// Renders a character on first use and serves it from the face's cache afterwards. Measuring goes
// through here too, so the first measurement of a text already rasterises it.
const Glyph& glyph(FtFace* f, unsigned char c) {
    auto it = f->glyphs.find(c);
    if (it != f->glyphs.end()) return it->second;
    // The entry is made before loading, so a character that fails to load stays cached as an empty
    // glyph of zero advance and is not tried again.
    Glyph& g = f->glyphs[c];
    // 8-bit text is Latin-1; control bytes show the face's missing-glyph box.
    unsigned code = c < 32 ? 0xFFFF : c;
    if (FT_Load_Char(f->face, code, FT_LOAD_RENDER | FT_LOAD_FORCE_AUTOHINT | FT_LOAD_TARGET_NORMAL) != 0)
        return g;
    // The slot belongs to the face and is overwritten by the next load, so everything needed is
    // copied out of it.
    FT_GlyphSlot s = f->face->glyph;
    g.adv = (int)((s->advance.x + 32) >> 6);
    g.left = s->bitmap_left;
    g.top = s->bitmap_top;
    // A bitmap in another pixel format is skipped: the glyph keeps its advance but draws no
    // pixels.
    if (s->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
        g.w = (int)s->bitmap.width;
        g.h = (int)s->bitmap.rows;
        g.cov.resize((size_t)g.w * g.h);
        // FreeType's rows are pitch bytes apart, which can differ from the width, so they are
        // copied one at a time into the packed array.
        for (int y = 0; y < g.h; y++)
            memcpy(&g.cov[(size_t)y * g.w], s->bitmap.buffer + (ptrdiff_t)y * s->bitmap.pitch, (size_t)g.w);
    }
    return g;
}

}  // namespace

// A logical font as the text code sees it (null: the built-in font). Caller holds g_mu.
TextFont text_font(const LOGFONT* lf) {
    // Every early return below leaves ft null, which is how the rest of the code knows to use the
    // built-in font. The style flags set first still apply to it.
    TextFont t;
    if (!lf) return t;
    t.bold = lf->lfWeight >= 600;
    t.underline = lf->lfUnderline != 0;
    t.italic = lf->lfItalic != 0;
    // Looked up on each call rather than stored with the font, so forcing the built-in font
    // affects fonts that already exist.
    const FaceFamily* fam = g_builtin_only ? nullptr : family_for(*lf);
    if (!fam) return t;
    // Size: negative heights are the em in pixels, positive ones the cell height; 0 is 8 points.
    int ppem = 11;
    std::string base = g_font_dir + "/" + fam->file;
    if (lf->lfHeight < 0) ppem = -lf->lfHeight;
    if (lf->lfHeight > 0) {
        // This face is opened only for its design metrics. The regular file serves for all styles,
        // so bold and plain text of one height get the same em.
        FtFace* probe = open_face(base + ".ttf", lf->lfHeight);
        if (!probe) return t;
        FT_Face fc = probe->face;
        double span = fc->ascender - fc->descender;
        // Scales the requested cell height down to an em. With 2048 units to the em and a span of
        // 2384, a height of 20 gives 17.2, so 17 pixels.
        ppem = span > 0 ? (int)lround(lf->lfHeight * fc->units_per_EM / span) : lf->lfHeight;
    }
    ppem = std::clamp(ppem, 1, MAX_PPEM);
    const char* variant = t.bold && t.italic ? fam->bold_italic
                          : t.bold           ? fam->bold
                          : t.italic         ? fam->italic
                                             : "";
    FtFace* f = open_face(base + variant + ".ttf", ppem);
    // A missing style file falls back to the regular one. Bold is then imitated by drawing each
    // glyph twice; a slant is not imitated.
    if (!f && *variant) {
        f = open_face(base + ".ttf", ppem);
        t.fake_bold = f && t.bold;
    }
    if (!f) return t;
    t.ft = f;
    t.ascent = f->ascent;
    t.height = f->ascent + f->descent;
    // The part of the line height beyond the em. Rounding can make the line shorter than the em,
    // so it is held at 0.
    t.internal_leading = std::max(0, t.height - ppem);
    t.ave = f->ave;
    // Imitated bold adds one pixel to each advance, as text_advance does, so the maximum must grow
    // with it.
    t.max_adv = f->max_adv + (t.fake_bold ? 1 : 0);
    t.fixed = f->fixed;
    return t;
}

TextFont dc_text_font(Dc* d) {
    return text_font(dc_logfont(d));
}

// The measuring functions and draw_text_run all step by this value, so measured and drawn widths
// agree. The built-in font advances the same in bold as in plain.
int text_advance(const TextFont& t, unsigned char c) {
    if (!t.ft) return CELL_W;
    return glyph(t.ft, c).adv + (t.fake_bold ? 1 : 0);
}

// Counts bytes and does not stop at a NUL. Each advance is a whole pixel and no kerning is
// applied, so the width of a text is the sum of the widths of its parts.
int text_width(const TextFont& t, const char* s, int n) {
    int w = 0;
    for (int i = 0; i < n; i++) w += text_advance(t, (unsigned char)s[i]);
    return w;
}

namespace {

// Mixes the three colour bytes separately; 127 rounds the division by 255. Over 0, a foreground
// byte of 255 at coverage 128 gives 32767 / 255, so 128. Coverage 0 returns the old byte
// unchanged.
inline uint32_t blend_px(uint32_t dst, uint32_t fg, unsigned a) {
    if (a >= 255) return fg;
    uint32_t out = 0;
    for (int sh = 0; sh <= 16; sh += 8) {
        unsigned d = (dst >> sh) & 0xFF, f = (fg >> sh) & 0xFF;
        out |= ((f * a + d * (255 - a) + 127) / 255) << sh;
    }
    return out;
}

void draw_builtin_char(Dc* d, const Region& cl, int cx, int y, unsigned char c, bool bold, uint32_t fg) {
    for (int row = 0; row < CELL_H; row++) {
        uint8_t bits;
        if (c >= 32 && c < 127)
            bits = k_glyphs[c - 32][row];
        else if (c == 0 || c == ' ')
            bits = 0;
        else  // a box for bytes the font lacks
            bits = (row == 3 || row == 9) ? 0x1E : (row > 3 && row < 9 ? 0x12 : 0);
        // The leftmost column is the highest bit, so the shift thickens strokes to the right: 0x04
        // becomes 0x06. A pixel shifted past column 5 drops out, which keeps bold inside the cell.
        if (bold) bits |= bits >> 1;
        for (int col = 0; col < CELL_W; col++) {
            if (!(bits & (1 << (CELL_W - 1 - col)))) continue;
            int px = cx + col, py = y + row;
            // A 1-bit surface takes just two values here: white stays white, and any other colour
            // becomes 0.
            if (cl.contains(px, py)) d->surf->at(px, py) = d->surf->bpp == 1 ? (fg == 0xFFFFFF ? fg : 0) : fg;
        }
    }
}

void draw_ft_glyph(Dc* d, const Region& cl, int pen_x, int baseline, const Glyph& g, uint32_t fg) {
    for (int y = 0; y < g.h; y++) {
        // The glyph's top counts upwards from the baseline while y counts downwards: with a
        // baseline at 10 and a top of 8, the first row lands on 2.
        int py = baseline - g.top + y;
        for (int x = 0; x < g.w; x++) {
            unsigned a = g.cov[(size_t)y * g.w + x];
            if (!a) continue;
            // Coverage is raised by an eighth and capped: 226 becomes 254, and 227 or more becomes
            // 255. On a 1-bit surface the threshold of 128 is therefore met from a raw coverage of
            // 114.
            a = std::min(255u, a * 9 / 8);  // hinted stems reach full ink: crisper small text
            int px = pen_x + g.left + x;
            if (!cl.contains(px, py)) continue;
            uint32_t& p = d->surf->at(px, py);
            if (d->surf->bpp == 1)
                p = a >= 128 ? (fg == 0xFFFFFF ? fg : 0) : p;
            else
                p = blend_px(p, fg, a);
        }
    }
}

}  // namespace

// Draw text in device coordinates with (x, y) the top-left of the first cell, in the DC's clip and, when
// given, `clip`; `dx` (per-character advances) may be null. Only glyph pixels change.
void draw_text_run(Dc* d, const TextFont& t, int x, int y, const char* s, int n, uint32_t fg,
                   const RECT* clip, const int* dx) {
    // A working copy, narrowed for this run only; the DC's own region is not changed here.
    Region cl = d->sys;
    if (clip) cl.intersect(*clip);
    // The glyph loops write wherever the region contains the pixel, so this bound is what keeps
    // them inside the surface.
    if (d->surf) cl.intersect(RECT{0, 0, d->surf->w, d->surf->h});
    if (cl.empty()) return;
    int cx = x;
    for (int i = 0; i < n; i++) {
        unsigned char c = (unsigned char)s[i];
        if (t.ft) {
            const Glyph& g = glyph(t.ft, c);
            draw_ft_glyph(d, cl, cx, y + t.ascent, g, fg);
            // Imitated bold: the same glyph again one pixel to the right, matching the extra pixel
            // in the advance.
            if (t.fake_bold) draw_ft_glyph(d, cl, cx + 1, y + t.ascent, g, fg);
        } else {
            draw_builtin_char(d, cl, cx, y, c, t.bold, fg);
        }
        // Caller-given advances replace the font's own and move the pen only; a glyph wider than
        // its advance is still drawn whole.
        cx += dx ? dx[i] : text_advance(t, c);
    }
    // A one-pixel bar one row below the baseline row, spanning the distance the pen moved. It is
    // cut against each clip rectangle in turn, since it is written straight to the surface.
    if (t.underline && cx > x) {
        RECT u{x, y + t.ascent + 1, cx, y + t.ascent + 2};
        if (clip) u = rect_intersect(u, *clip);
        for (const RECT& r : cl.rects) {
            RECT v = rect_intersect(u, r);
            for (int py = v.top; py < v.bottom; py++)
                for (int px = v.left; px < v.right; px++) d->surf->at(px, py) = fg;
        }
    }
}

// The built-in font's glyphs, for the window frame's captions.
void draw_text_px(Dc* d, int x, int y, const char* s, int n, bool bold, uint32_t fg, const RECT* clip) {
    // A default TextFont has no FreeType face, so captions keep the built-in font whatever the
    // font settings are.
    TextFont t;
    t.bold = bold;
    draw_text_run(d, t, x, y, s, n, fg, clip, nullptr);
}

void font_reset() {
    // Puts back the default directory and engine choice and forgets failed files, so they can be
    // tried again. The FreeType library stays loaded, and a failed start is remembered.
    g_faces.clear();
    g_missing.clear();
    g_font_dir = DEFAULT_FONT_DIR;
    g_builtin_only = false;
}

}  // namespace win

using namespace win;

namespace win {
HGDIOBJ create_font_obj(const LOGFONT& lf);  // win_gdi.cpp
}

void win_set_font_dir(const char* dir) {
    Lock lk;
    // Dropping the faces and the list of failed files makes the next text look at the disk afresh,
    // even when the same directory is set again.
    g_faces.clear();
    g_missing.clear();
    g_font_dir = dir && *dir ? dir : DEFAULT_FONT_DIR;
}

void win_set_builtin_font(int on) {
    Lock lk;
    g_builtin_only = on != 0;
}

// Returns 1 when the font would draw with the built-in glyphs, 0 for FreeType and -1 when the
// handle yields no LOGFONT. Asking may itself load a font file, because it goes through text_font.
int win_font_is_builtin(HFONT font) {
    LOGFONT lf;
    if (GetObject(font, sizeof lf, &lf) != (int)sizeof lf) return -1;
    Lock lk;
    return text_font(&lf).ft ? 0 : 1;
}

HFONT CreateFontIndirect(const LOGFONT* lf) {
    if (!lf) return nullptr;
    return (HFONT)create_font_obj(*lf);
}

HFONT CreateFont(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                 DWORD underline, DWORD strike_out, DWORD charset, DWORD out_precision, DWORD clip_precision,
                 DWORD quality, DWORD pitch_and_family, LPCSTR face) {
    // The zeroed record matters for the face name: at most LF_FACESIZE - 1 characters are copied,
    // so the last byte stays NUL. A null face leaves the name empty, which selects the built-in
    // font.
    LOGFONT lf{};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfWeight = weight;
    lf.lfItalic = (BYTE)italic;
    lf.lfUnderline = (BYTE)underline;
    lf.lfStrikeOut = (BYTE)strike_out;
    lf.lfCharSet = (BYTE)charset;
    lf.lfOutPrecision = (BYTE)out_precision;
    lf.lfClipPrecision = (BYTE)clip_precision;
    lf.lfQuality = (BYTE)quality;
    lf.lfPitchAndFamily = (BYTE)pitch_and_family;
    if (face) strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    return CreateFontIndirect(&lf);
}

BOOL GetTextMetrics(HDC hdc, TEXTMETRIC* tm) {
    if (!tm) return FALSE;
    Lock lk;
    Dc* d = get_dc(hdc);
    if (!d) return FALSE;
    TextFont t = dc_text_font(d);
    *tm = TEXTMETRIC{};
    tm->tmHeight = t.height;
    tm->tmAscent = t.ascent;
    // Derived from the other two so that ascent and descent always add up to the height.
    tm->tmDescent = t.height - t.ascent;
    tm->tmInternalLeading = t.internal_leading;
    tm->tmExternalLeading = 0;
    tm->tmAveCharWidth = t.ave;
    tm->tmMaxCharWidth = t.max_adv;
    tm->tmWeight = t.bold ? FW_BOLD : FW_NORMAL;
    // The built-in font has no slanted form, so italic is reported only for a FreeType face.
    tm->tmItalic = t.italic && t.ft ? 1 : 0;
    tm->tmUnderlined = t.underline ? 1 : 0;
    tm->tmDigitizedAspectX = tm->tmDigitizedAspectY = 96;
    tm->tmFirstChar = 32;
    tm->tmLastChar = 255;
    tm->tmDefaultChar = '?';
    tm->tmBreakChar = ' ';
    // The low bit set means variable pitch.
    tm->tmPitchAndFamily = t.fixed ? FF_MODERN : (BYTE)(FF_SWISS | 1);
    tm->tmCharSet = ANSI_CHARSET;
    return TRUE;
}

BOOL GetTextExtentPoint32(HDC hdc, LPCSTR text, int n, SIZE* out) {
    // A null text is accepted with a count of 0, which yields a width of 0 and the full line
    // height.
    if (!out || n < 0 || (n > 0 && !text)) return FALSE;
    Lock lk;
    Dc* d = get_dc(hdc);
    if (!d) return FALSE;
    TextFont t = dc_text_font(d);
    out->cx = text_width(t, text, n);
    out->cy = t.height;
    return TRUE;
}

// Draws one line: the position is worked out in the caller's coordinates, then shifted to the
// surface, backgrounds are filled, and the glyphs go on top. The given advances, when present,
// decide both the width used for alignment and the pen steps.
BOOL ExtTextOut(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT n, const int* dx) {
    Lock lk;
    Dc* d = get_dc(hdc);
    if (!d || !d->surf || (n > 0 && !text)) return FALSE;
    TextFont t = dc_text_font(d);
    // The origin turns the caller's coordinates into surface ones. It is added as late as
    // possible, so that the current position can be stored back without it.
    POINT o{d->base.x + d->st.vporg.x, d->base.y + d->st.vporg.y};
    // The application's clip is folded into the DC's region for the duration of the call, so the
    // fills and the glyphs obey it alike. The region must be put back before returning, or the
    // clip would stick to the DC.
    Region saved = d->sys;
    if (d->st.has_clip) d->sys.intersect(d->st.clip);
    int w = 0;
    for (UINT i = 0; i < n; i++) w += dx ? dx[i] : text_advance(t, (unsigned char)text[i]);
    if (d->st.align & TA_UPDATECP) {
        x = d->st.cur.x;
        y = d->st.cur.y;
    }
    // These are values of several bits, not separate flags: TA_CENTER (6) contains TA_RIGHT (2),
    // and TA_BASELINE (24) contains TA_BOTTOM (8). Masking with the larger and comparing the
    // result keeps centred text from being treated as right-aligned too.
    UINT ha = d->st.align & TA_CENTER, va = d->st.align & TA_BASELINE;
    if (ha == TA_RIGHT) x -= w;
    if (ha == TA_CENTER) x -= w / 2;
    if (va == TA_BASELINE) y -= t.ascent;
    if (va == TA_BOTTOM) y -= t.height;
    // Colours are first reduced to what the DC's depth can show, then turned into pixel values.
    uint32_t bk = cref_to_px(nearest(d->bpp, d->st.bk)), fg = cref_to_px(nearest(d->bpp, d->st.text));
    RECT dr{};
    if (rect) {
        dr = *rect;
        OffsetRect(&dr, o.x, o.y);
    }
    if ((options & ETO_OPAQUE) && rect) fill_rect_px(d, dr, bk);
    RECT cells{x + o.x, y + o.y, x + o.x + w, y + o.y + t.height};
    const RECT* clip = (options & ETO_CLIPPED) && rect ? &dr : nullptr;
    // The opaque background mode fills just the text's cells, cut to the rectangle when
    // ETO_CLIPPED is set. ETO_OPAQUE replaces this with the fill above.
    if (d->st.bkmode == OPAQUE && !(options & ETO_OPAQUE)) {
        RECT c = clip ? rect_intersect(cells, *clip) : cells;
        fill_rect_px(d, c, bk);
    }
    draw_text_run(d, t, x + o.x, y + o.y, text, (int)n, fg, clip, dx);
    if (d->st.align & TA_UPDATECP) d->st.cur.x = x + w;
    d->sys = saved;
    return TRUE;
}

BOOL TextOut(HDC hdc, int x, int y, LPCSTR text, int n) {
    // A negative count has to be stopped here, because the cast would make it a huge unsigned one.
    if (n < 0) return FALSE;
    return ExtTextOut(hdc, x, y, 0, nullptr, text, (UINT)n, nullptr);
}

// ---- Text in a rectangle ----

int win::prefix_index(const char* s, int n) {
    for (int i = 0; i + 1 < n; i++) {
        if (s[i] != '&') continue;
        if (s[i + 1] == '&') {
            i++;
            continue;
        }
        return (unsigned char)s[i + 1] < ' ' ? -1 : i + 1;
    }
    return -1;
}

namespace {

// Holds text as it will be drawn: prefixes removed, tabs expanded. The underline index therefore
// counts in this text, not in the caller's string.
struct Line {
    std::string text;
    int underline = -1;  // index of the prefixed character, -1 for none
    int width = 0;
};

// Cut one logical line (prefixes already taken out) into lines no wider than `max_w`, breaking at blanks;
// a word wider than the rectangle keeps a line of its own.
void wrap_line(const TextFont& t, const Line& in, int max_w, std::vector<Line>& out) {
    // With 6-pixel cells and max_w 36, "aa bbbb" stops inside the second word and goes back to the
    // blank, giving "aa" and "bbbb". "aa bbb cc" stops exactly at a blank and gives "aa bbb" and
    // "cc".
    size_t start = 0;
    const std::string& s = in.text;
    do {
        size_t end = start, last_break = std::string::npos;
        int w = 0;
        while (end < s.size()) {
            int a = text_advance(t, (unsigned char)s[end]);
            if (s[end] == ' ') last_break = end;
            // The second condition takes at least one character per line, so the loop moves on
            // even when max_w is 0.
            if (w + a > max_w && end > start) break;
            w += a;
            end++;
        }
        // Stopping on a blank needs no correction, because the word before it is complete.
        // Otherwise the line goes back to its last blank, or forward to the end of a word that
        // fits nowhere.
        if (end < s.size() && s[end] != ' ') {
            if (last_break != std::string::npos && last_break > start)
                end = last_break;
            else  // one word wider than the line: it keeps the line whole
                while (end < s.size() && s[end] != ' ') end++;
        }
        Line l;
        l.text = s.substr(start, end - start);
        while (!l.text.empty() && l.text.back() == ' ') l.text.pop_back();
        if (in.underline >= (int)start && in.underline < (int)end) l.underline = in.underline - (int)start;
        // Measured again after the trailing blanks are gone, so they do not shift centred or
        // right-aligned lines.
        l.width = text_width(t, l.text.data(), (int)l.text.size());
        out.push_back(std::move(l));
        start = end;
        while (start < s.size() && s[start] == ' ') start++;
    } while (start < s.size());
}

// Lay out `s` for DrawText: tabs, prefixes, line ends, word breaks and the end ellipsis.
std::vector<Line> layout(const TextFont& t, const char* s, int n, int max_w, UINT fmt) {
    // Starts with one line, so an empty text still has the height of a line, and a text ending in
    // a line break gets an empty last line.
    std::vector<Line> logical(1);
    // Only the first marked character is underlined. Later single '&' characters are removed
    // without marking anything.
    const int mnemonic = (fmt & DT_NOPREFIX) ? -1 : prefix_index(s, n);
    for (int i = 0; i < n; i++) {
        char c = s[i];
        Line& cur = logical.back();
        // With DT_SINGLELINE, line-end bytes go on as ordinary characters.
        if (!(fmt & DT_SINGLELINE) && (c == '\r' || c == '\n')) {
            // A CR and LF pair is one line end; either byte alone is one too.
            if (c == '\r' && i + 1 < n && s[i + 1] == '\n') i++;
            logical.emplace_back();
            continue;
        }
        if (c == '\t' && (fmt & DT_EXPANDTABS)) {
            // Fills to the next multiple of 8 characters, not pixels, and adds at least one blank:
            // "ab" grows to 8, a text of 8 to 16.
            do cur.text += ' ';
            while (cur.text.size() % 8);
            continue;
        }
        if (c == '&' && !(fmt & DT_NOPREFIX)) {
            if (i + 1 < n && s[i + 1] == '&') {
                cur.text += '&';
                i++;
            } else if (i + 1 == mnemonic) {
                // The marked character has not been added yet, so the present length is the index
                // it will get.
                cur.underline = (int)cur.text.size();
            }
            continue;
        }
        cur.text += c;
    }
    std::vector<Line> lines;
    for (Line& l : logical) {
        l.width = text_width(t, l.text.data(), (int)l.text.size());
        // A line that fits is passed on untouched, with its blanks; only wrapped lines lose theirs
        // at the breaks.
        if ((fmt & DT_WORDBREAK) && !(fmt & DT_SINGLELINE) && l.width > max_w)
            wrap_line(t, l, max_w, lines);
        else
            lines.push_back(std::move(l));
    }
    if (fmt & DT_END_ELLIPSIS) {
        int dots = text_width(t, "...", 3);
        for (Line& l : lines) {
            if (l.width <= max_w) continue;
            // Characters are dropped until the rest and the dots fit. In a rectangle narrower than
            // the dots the text is emptied, and the dots alone remain.
            while (!l.text.empty() && text_width(t, l.text.data(), (int)l.text.size()) + dots > max_w)
                l.text.pop_back();
            // Checked before the dots are added, so that a mark on a dropped character cannot end
            // up under one of them.
            if (l.underline >= (int)l.text.size()) l.underline = -1;
            l.text += "...";
            l.width = text_width(t, l.text.data(), (int)l.text.size());
        }
    }
    return lines;
}

// DrawText under the lock; `fg_override` replaces the text colour (greyed text) when given.
int draw_text_locked(Dc* d, const char* s, int n, RECT* r, UINT fmt, const COLORREF* fg_override) {
    // Shared by DrawText, GrayString and DrawState. All positions come from one layout pass, so
    // the size reported for DT_CALCRECT is the size that drawing will use.
    TextFont t = dc_text_font(d);
    int max_w = std::max(0, (int)(r->right - r->left));
    std::vector<Line> lines = layout(t, s, n, max_w, fmt);
    int height = (int)lines.size() * t.height;
    // Measuring changes only the caller's right and bottom edges. It comes before the surface
    // test, so it also works on a DC that has nothing to draw on.
    if (fmt & DT_CALCRECT) {
        int w = 0;
        for (const Line& l : lines) w = std::max(w, l.width);
        r->right = r->left + w;
        r->bottom = r->top + height;
        return height;
    }
    if (!d->surf) return 0;
    int y = r->top;
    // Vertical placement applies to single-line text only. A 13-pixel line centred in a rectangle
    // 20 high starts 3 pixels down.
    if (fmt & DT_SINGLELINE) {
        if (fmt & DT_VCENTER) y = r->top + (r->bottom - r->top - height) / 2;
        if (fmt & DT_BOTTOM) y = r->bottom - height;
    }
    POINT o{d->base.x + d->st.vporg.x, d->base.y + d->st.vporg.y};
    // As in ExtTextOut, the DC's region is narrowed by the application's clip and must be restored
    // at the end.
    Region saved = d->sys;
    if (d->st.has_clip) d->sys.intersect(d->st.clip);
    RECT dr = *r;
    OffsetRect(&dr, o.x, o.y);
    // DT_NOCLIP lifts just the limit of the rectangle; the DC's own clip still holds.
    const RECT* clip = (fmt & DT_NOCLIP) ? nullptr : &dr;
    uint32_t fg = cref_to_px(nearest(d->bpp, fg_override ? *fg_override : d->st.text));
    uint32_t bk = cref_to_px(nearest(d->bpp, d->st.bk));
    for (const Line& l : lines) {
        int x = r->left;
        if (fmt & DT_CENTER) x = r->left + (max_w - l.width) / 2;
        if (fmt & DT_RIGHT) x = r->right - l.width;
        RECT cells{x + o.x, y + o.y, x + o.x + l.width, y + o.y + t.height};
        // No background under an override colour: DrawState draws the same text twice one pixel
        // apart, and a fill in the second pass would wipe out the first.
        if (d->st.bkmode == OPAQUE && !fg_override)
            fill_rect_px(d, clip ? rect_intersect(cells, *clip) : cells, bk);
        draw_text_run(d, t, cells.left, cells.top, l.text.data(), (int)l.text.size(), fg, clip, nullptr);
        if (l.underline >= 0) {
            // The bar starts after the width of the characters before the mark and is as wide as
            // the marked character, on the row below the baseline row.
            int ux = cells.left + text_width(t, l.text.data(), l.underline);
            int uw = text_advance(t, (unsigned char)l.text[l.underline]);
            RECT u{ux, cells.top + t.ascent + 1, ux + uw, cells.top + t.ascent + 2};
            fill_rect_px(d, clip ? rect_intersect(u, *clip) : u, fg);
        }
        y += t.height;
    }
    d->sys = saved;
    return height;
}

}  // namespace

int DrawText(HDC hdc, LPCSTR text, int n, RECT* rect, UINT format) {
    if (!rect || (n != 0 && !text)) return 0;
    // A negative count means the text ends at its NUL. A count of 0 is taken literally and lays
    // out one empty line.
    if (n < 0) n = (int)strlen(text);
    Lock lk;
    Dc* d = get_dc(hdc);
    if (!d) return 0;
    return draw_text_locked(d, text, n, rect, format, nullptr);
}

BOOL GrayString(HDC hdc, HBRUSH, GRAYSTRINGPROC proc, LPARAM data, int n, int x, int y, int cx, int cy) {
    if (proc || !data) return FALSE;  // only text is drawn greyed here
    const char* text = (const char*)data;
    // Here 0 also asks for the length to be measured, unlike in DrawText.
    if (n <= 0) n = (int)strlen(text);
    Lock lk;
    Dc* d = get_dc(hdc);
    if (!d) return FALSE;
    TextFont t = dc_text_font(d);
    // A width or height of 0 is replaced by the text's own, so the rectangle, which also clips,
    // just holds the text.
    RECT r{x, y, x + (cx ? cx : text_width(t, text, n)), y + (cy ? cy : t.height)};
    COLORREF grey = sys_colour(COLOR_GRAYTEXT);
    // Passing the grey as the override also keeps the background from being filled.
    draw_text_locked(d, text, n, &r, DT_NOPREFIX | DT_SINGLELINE, &grey);
    return TRUE;
}

BOOL DrawState(HDC hdc, HBRUSH, DRAWSTATEPROC proc, LPARAM data, WPARAM n, int x, int y, int cx, int cy,
               UINT flags) {
    UINT kind = flags & 0xF;
    // Only the two text kinds are handled; a drawing callback, an icon or a bitmap is refused with
    // FALSE.
    if (proc || !data || (kind != DST_TEXT && kind != DST_PREFIXTEXT)) return FALSE;
    const char* text = (const char*)data;
    int len = n ? (int)n : (int)strlen(text);
    Lock lk;
    Dc* d = get_dc(hdc);
    if (!d) return FALSE;
    TextFont t = dc_text_font(d);
    UINT fmt = DT_SINGLELINE | (kind == DST_TEXT ? DT_NOPREFIX : 0);
    // The measured width counts the '&' of prefixed text, which is not drawn. As the text is
    // left-aligned, this only makes the clip a little wider.
    RECT r{x, y, x + (cx ? cx : text_width(t, text, len)), y + (cy ? cy : t.height)};
    if (flags & DSS_DISABLED) {
        // Embossed: a light copy one pixel down and right, the shadow colour on top.
        COLORREF hi = sys_colour(COLOR_BTNHIGHLIGHT), sh = sys_colour(COLOR_BTNSHADOW);
        // The rectangle moves together with the text, since it is the clip as well; otherwise the
        // light copy could lose its last row and column.
        RECT r1 = r;
        OffsetRect(&r1, 1, 1);
        draw_text_locked(d, text, len, &r1, fmt, &hi);
        draw_text_locked(d, text, len, &r, fmt, &sh);
    } else {
        // The DC's own colour goes in as an override, so the normal state draws without a
        // background, just as the disabled one does.
        COLORREF fg = d->st.text;
        draw_text_locked(d, text, len, &r, fmt, &fg);
    }
    return TRUE;
}
