// Run-time binding to the image library (Debian's libfreeimage.so.3, optional). fi_load opens it on request
// and looks up each of its 104 entry points on its own; a wrapper fi_X calls the library's FreeImage_X with
// the same arguments when that entry was found, and otherwise answers a fixed absent value: -1 from the
// format and image-type queries, 2 (FIC_RGB) from fi_GetColorType, "[Not loaded]" from the version and
// copyright texts, nothing from the functions without a result, 0 from all others. Nothing unloads it.
//
// Threads: no locks. fi_load runs on the user-interface thread before any image is used; the wrappers only
// read the bound entry pointers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win/win.h"

// The library's own types, as its interface defines them on this platform.
struct FIBITMAP {
    // Belongs to the library: the wrappers hand the FIBITMAP pointer through without looking
    // inside. A bitmap obtained from fi_Allocate, fi_Load, fi_Clone or a conversion is given back
    // with fi_Unload, not with delete or free, because the library owns the storage behind it. The
    // wrappers that return a bitmap answer null when their entry is missing, which is also the
    // library's answer to a failure, so one null check covers both cases.
    void* data;
};
// Has the same layout as FIBITMAP but is a separate type, so the compiler rejects a bitmap passed
// where a memory stream is expected. Among the bound entries only fi_GetFileTypeFromMemory takes
// one, and none of them opens or closes a stream, so the pointer has to be obtained outside this
// binding.
struct FIMEMORY {
    void* data;
};
// A value chosen by the caller that the library does not interpret; it only hands it back to the
// callbacks of FreeImageIO. It may be a FILE pointer or the address of any reader object, as long
// as the callbacks cast it back to the same type and the object outlives the call that uses it.
typedef void* fi_handle;
// Callbacks through which the library reads or writes something other than a named file;
// fi_LoadFromHandle, fi_SaveToHandle and fi_GetFileTypeFromHandle take a pointer to it. The
// library finds each callback by its position in the structure, so the order and the signatures
// are part of the binary interface: swapping two fields would still compile here when the table is
// filled by name, yet the library would call the wrong function.
struct FreeImageIO {
    // Works like fread: the result counts whole items, not bytes, and a result below `count` means
    // the end of the data or an error. With size 4, count 10 and 22 bytes left it returns 5. The
    // buffer has room for size times count bytes, here 40, and must not be written beyond that.
    unsigned (*read_proc)(void* buffer, unsigned size, unsigned count, fi_handle handle);
    // Works like fwrite, again returning whole items rather than bytes, so a result below `count`
    // reports a failed write. It is the callback that receives the encoded image during
    // fi_SaveToHandle.
    unsigned (*write_proc)(void* buffer, unsigned size, unsigned count, fi_handle handle);
    // Works like fseek, with `origin` one of SEEK_SET, SEEK_CUR or SEEK_END and 0 returned on
    // success. That is the reverse of the BOOL wrappers, where 0 means failure, so a callback that
    // returns true for success would be read as failing.
    int (*seek_proc)(fi_handle handle, long offset, int origin);
    // Works like ftell: it returns the current position, in the same units and from the same start
    // that seek_proc uses with SEEK_SET, so that a position taken here can be returned to later.
    // The width of `long` follows the platform and must stay as it is for the library to read the
    // result correctly.
    long (*tell_proc)(fi_handle handle);
};
// Names a file format. The number must be signed because the unknown format is -1. The
// fi_GetFileType family judges by the content and the fi_GetFIFFromFilename pair by the name
// alone, so a caller can try the first and fall back on the second; the result then goes in as the
// first argument of the load and save wrappers. Being a plain int, like the aliases below, it is
// not checked by the compiler against the other kinds.
typedef int FREE_IMAGE_FORMAT;
// Names how pixels are stored in memory, which is independent of the file format they came from.
// It is the first argument of fi_AllocateT but the second of fi_ConvertToType, and since the
// aliases are all int, a value of the wrong kind passes without a warning.
typedef int FREE_IMAGE_TYPE;
// Occurs only as the result of fi_GetColorType; no wrapper takes it as an argument.
typedef int FREE_IMAGE_COLOR_TYPE;
// Chooses the palette-building method for fi_ColorQuantize and fi_ColorQuantizeEx. The second form
// also limits the palette size and can reserve colours: reserve_palette must then point to at
// least reserve_size entries.
typedef int FREE_IMAGE_QUANTIZE;
// Chooses the pattern for fi_Dither. Its sibling fi_Threshold takes a BYTE level instead and
// compares pixels with that, so the two second arguments are not interchangeable although both
// convert implicitly from int.
typedef int FREE_IMAGE_DITHER;
// Chooses the operator for fi_ToneMapping, and with it the meaning of the two double parameters.
// The direct wrappers show the pairs: gamma and exposure for fi_TmoDrago03, intensity and contrast
// for fi_TmoReinhard05, colour saturation and attenuation for fi_TmoFattal02. Changing the
// operator while keeping the old numbers therefore changes what they control.
typedef int FREE_IMAGE_TMO;
// Chooses the resampling filter for fi_Rescale, which scales to exactly the width and height given
// and so distorts the picture if their ratio differs. fi_MakeThumbnail takes no filter and keeps
// the ratio: 400 by 200 with a max_pixel_size of 100 becomes 100 by 50.
typedef int FREE_IMAGE_FILTER;
// Selects a channel for the curve, histogram and channel wrappers. It is an ordinal and not a
// mask, so channels cannot be combined with a bitwise or. The buffers that go with it are not
// checked for length: fi_AdjustCurve reads a table of 256 bytes and fi_GetHistogram fills 256
// DWORDs, both supplied by the caller.
typedef int FREE_IMAGE_COLOR_CHANNEL;
// Chooses the rotation or flip for fi_JPEGTransform, which works from file to file and involves no
// FIBITMAP. With `perfect` set, the library refuses an image whose size would leave partial blocks
// at the edge instead of transforming it imperfectly.
typedef int FREE_IMAGE_JPEG_OPERATION;

// Equal to the absent value -1 that the format queries give in FI_ENTRIES, so an unrecognised file
// and a missing entry look the same to a caller and both end in "do not load". If the two cases
// must be told apart, fi_is_loaded or fi_entry_bound gives the answer.
constexpr FREE_IMAGE_FORMAT FIF_UNKNOWN = -1;
// The library's own number for the format, handed on unchanged: fi_Save(FIF_PNG, dib, name, 0)
// passes 13 straight to FreeImage_Save. It cannot be renumbered on this side.
constexpr FREE_IMAGE_FORMAT FIF_PNG = 13;
// The ordinary bitmap type, as opposed to the library's floating-point and other wide pixel types.
// fi_GetImageType answers -1 when its entry is missing, so a test for equality with this constant
// fails in that case and pixel code behind the test is not entered.
constexpr FREE_IMAGE_TYPE FIT_BITMAP = 1;
// Doubles as the absent value of fi_GetColorType, so a result of 2 does not prove that the library
// examined the bitmap. FI_ENTRIES names the constant in its text, which means it must be visible
// wherever the wrappers are defined.
constexpr FREE_IMAGE_COLOR_TYPE FIC_RGB = 2;
// Differs from the absent value, so a result of 4 can only have come from the library. The colour
// types are consecutive numbers and not flags: compare with ==, since a bit test for 4 would not
// express "has alpha".
constexpr FREE_IMAGE_COLOR_TYPE FIC_RGBALPHA = 4;

// The library's file name, found in the given directory or by the platform's library search.
constexpr const char* FI_LIBRARY_NAME = "libfreeimage.so.3";
// The joined file name holds at most FI_PATH_SIZE - 1 characters.
constexpr size_t FI_PATH_SIZE = 256;

// Loads the library from `directory` (joined with '/' and FI_LIBRARY_NAME) or, when null, by the library
// search, and binds every entry it has. Returns 1 when loaded (at once, keeping the first library, when it
// already is), 0 when the file cannot be loaded or the joined name would exceed FI_PATH_SIZE - 1
// characters; nothing is bound then.
int fi_load(const char* directory);
// Returns 1 while the library is loaded, else 0.
int fi_is_loaded();
// Tests only: releases the library and every binding.
void fi_reset();

// The 104 entries in their order: F(result, name, parameters, arguments, absent value) for functions with
// a result, V(name, parameters, arguments) for those without. The entry bound is "FreeImage_" + name.
#define FI_ENTRIES(F, V)                                                                                     \
    V(Initialise, (BOOL load_local_plugins_only), (load_local_plugins_only))                                 \
    V(DeInitialise, (), ())                                                                                  \
    F(const char*, GetVersion, (), (), "[Not loaded]")                                                       \
    F(const char*, GetCopyrightMessage, (), (), "[Not loaded]")                                              \
    F(FIBITMAP*, Allocate,                                                                                   \
      (int width, int height, int bpp, unsigned red_mask, unsigned green_mask, unsigned blue_mask),          \
      (width, height, bpp, red_mask, green_mask, blue_mask), nullptr)                                        \
    F(FIBITMAP*, AllocateT,                                                                                  \
      (FREE_IMAGE_TYPE type, int width, int height, int bpp, unsigned red_mask, unsigned green_mask,         \
       unsigned blue_mask),                                                                                  \
      (type, width, height, bpp, red_mask, green_mask, blue_mask), nullptr)                                  \
    F(FIBITMAP*, Clone, (FIBITMAP * dib), (dib), nullptr)                                                    \
    V(Unload, (FIBITMAP * dib), (dib))                                                                       \
    F(FIBITMAP*, Load, (FREE_IMAGE_FORMAT fif, const char* filename, int flags), (fif, filename, flags),     \
      nullptr)                                                                                               \
    F(FIBITMAP*, LoadU, (FREE_IMAGE_FORMAT fif, const wchar_t* filename, int flags), (fif, filename, flags), \
      nullptr)                                                                                               \
    F(FIBITMAP*, LoadFromHandle, (FREE_IMAGE_FORMAT fif, FreeImageIO * io, fi_handle handle, int flags),     \
      (fif, io, handle, flags), nullptr)                                                                     \
    F(BOOL, Save, (FREE_IMAGE_FORMAT fif, FIBITMAP * dib, const char* filename, int flags),                  \
      (fif, dib, filename, flags), 0)                                                                        \
    F(BOOL, SaveU, (FREE_IMAGE_FORMAT fif, FIBITMAP * dib, const wchar_t* filename, int flags),              \
      (fif, dib, filename, flags), 0)                                                                        \
    F(BOOL, SaveToHandle,                                                                                    \
      (FREE_IMAGE_FORMAT fif, FIBITMAP * dib, FreeImageIO * io, fi_handle handle, int flags),                \
      (fif, dib, io, handle, flags), 0)                                                                      \
    F(FREE_IMAGE_FORMAT, GetFIFFromFilename, (const char* filename), (filename), -1)                         \
    F(FREE_IMAGE_FORMAT, GetFIFFromFilenameU, (const wchar_t* filename), (filename), -1)                     \
    F(FREE_IMAGE_FORMAT, GetFileType, (const char* filename, int size), (filename, size), -1)                \
    F(FREE_IMAGE_FORMAT, GetFileTypeU, (const wchar_t* filename, int size), (filename, size), -1)            \
    F(FREE_IMAGE_FORMAT, GetFileTypeFromHandle, (FreeImageIO * io, fi_handle handle, int size),              \
      (io, handle, size), -1)                                                                                \
    F(FREE_IMAGE_FORMAT, GetFileTypeFromMemory, (FIMEMORY * stream, int size), (stream, size), -1)           \
    F(FREE_IMAGE_TYPE, GetImageType, (FIBITMAP * dib), (dib), -1)                                            \
    F(BYTE*, GetBits, (FIBITMAP * dib), (dib), nullptr)                                                      \
    F(BYTE*, GetScanLine, (FIBITMAP * dib, int scanline), (dib, scanline), nullptr)                          \
    F(BOOL, GetPixelIndex, (FIBITMAP * dib, unsigned x, unsigned y, BYTE* value), (dib, x, y, value), 0)     \
    F(BOOL, GetPixelColor, (FIBITMAP * dib, unsigned x, unsigned y, RGBQUAD* value), (dib, x, y, value), 0)  \
    F(BOOL, SetPixelIndex, (FIBITMAP * dib, unsigned x, unsigned y, BYTE* value), (dib, x, y, value), 0)     \
    F(BOOL, SetPixelColor, (FIBITMAP * dib, unsigned x, unsigned y, RGBQUAD* value), (dib, x, y, value), 0)  \
    F(unsigned, GetColorsUsed, (FIBITMAP * dib), (dib), 0)                                                   \
    F(unsigned, GetBPP, (FIBITMAP * dib), (dib), 0)                                                          \
    F(unsigned, GetWidth, (FIBITMAP * dib), (dib), 0)                                                        \
    F(unsigned, GetHeight, (FIBITMAP * dib), (dib), 0)                                                       \
    F(unsigned, GetLine, (FIBITMAP * dib), (dib), 0)                                                         \
    F(unsigned, GetPitch, (FIBITMAP * dib), (dib), 0)                                                        \
    F(unsigned, GetDIBSize, (FIBITMAP * dib), (dib), 0)                                                      \
    F(RGBQUAD*, GetPalette, (FIBITMAP * dib), (dib), nullptr)                                                \
    F(BITMAPINFOHEADER*, GetInfoHeader, (FIBITMAP * dib), (dib), nullptr)                                    \
    F(BITMAPINFO*, GetInfo, (FIBITMAP * dib), (dib), nullptr)                                                \
    F(FREE_IMAGE_COLOR_TYPE, GetColorType, (FIBITMAP * dib), (dib), FIC_RGB)                                 \
    F(unsigned, GetRedMask, (FIBITMAP * dib), (dib), 0)                                                      \
    F(unsigned, GetGreenMask, (FIBITMAP * dib), (dib), 0)                                                    \
    F(unsigned, GetBlueMask, (FIBITMAP * dib), (dib), 0)                                                     \
    F(unsigned, GetTransparencyCount, (FIBITMAP * dib), (dib), 0)                                            \
    F(BYTE*, GetTransparencyTable, (FIBITMAP * dib), (dib), nullptr)                                         \
    V(SetTransparent, (FIBITMAP * dib, BOOL enabled), (dib, enabled))                                        \
    V(SetTransparencyTable, (FIBITMAP * dib, BYTE * table, int count), (dib, table, count))                  \
    F(BOOL, IsTransparent, (FIBITMAP * dib), (dib), 0)                                                       \
    V(SetTransparentIndex, (FIBITMAP * dib, int index), (dib, index))                                        \
    F(int, GetTransparentIndex, (FIBITMAP * dib), (dib), 0)                                                  \
    F(BOOL, HasBackgroundColor, (FIBITMAP * dib), (dib), 0)                                                  \
    F(BOOL, GetBackgroundColor, (FIBITMAP * dib, RGBQUAD * colour), (dib, colour), 0)                        \
    F(BOOL, SetBackgroundColor, (FIBITMAP * dib, RGBQUAD * colour), (dib, colour), 0)                        \
    F(FIBITMAP*, ConvertTo4Bits, (FIBITMAP * dib), (dib), nullptr)                                           \
    F(FIBITMAP*, ConvertTo8Bits, (FIBITMAP * dib), (dib), nullptr)                                           \
    F(FIBITMAP*, ConvertToGreyscale, (FIBITMAP * dib), (dib), nullptr)                                       \
    F(FIBITMAP*, ConvertTo16Bits555, (FIBITMAP * dib), (dib), nullptr)                                       \
    F(FIBITMAP*, ConvertTo16Bits565, (FIBITMAP * dib), (dib), nullptr)                                       \
    F(FIBITMAP*, ConvertTo24Bits, (FIBITMAP * dib), (dib), nullptr)                                          \
    F(FIBITMAP*, ConvertTo32Bits, (FIBITMAP * dib), (dib), nullptr)                                          \
    F(FIBITMAP*, ColorQuantize, (FIBITMAP * dib, FREE_IMAGE_QUANTIZE quantize), (dib, quantize), nullptr)    \
    F(FIBITMAP*, ColorQuantizeEx,                                                                            \
      (FIBITMAP * dib, FREE_IMAGE_QUANTIZE quantize, int palette_size, int reserve_size,                     \
       RGBQUAD* reserve_palette),                                                                            \
      (dib, quantize, palette_size, reserve_size, reserve_palette), nullptr)                                 \
    F(FIBITMAP*, Threshold, (FIBITMAP * dib, BYTE t), (dib, t), nullptr)                                     \
    F(FIBITMAP*, Dither, (FIBITMAP * dib, FREE_IMAGE_DITHER algorithm), (dib, algorithm), nullptr)           \
    F(FIBITMAP*, ConvertFromRawBits,                                                                         \
      (BYTE * bits, int width, int height, int pitch, unsigned bpp, unsigned red_mask, unsigned green_mask,  \
       unsigned blue_mask, BOOL topdown),                                                                    \
      (bits, width, height, pitch, bpp, red_mask, green_mask, blue_mask, topdown), nullptr)                  \
    V(ConvertToRawBits,                                                                                      \
      (BYTE * bits, FIBITMAP * dib, int pitch, unsigned bpp, unsigned red_mask, unsigned green_mask,         \
       unsigned blue_mask, BOOL topdown),                                                                    \
      (bits, dib, pitch, bpp, red_mask, green_mask, blue_mask, topdown))                                     \
    F(FIBITMAP*, ConvertToRGBF, (FIBITMAP * dib), (dib), nullptr)                                            \
    F(FIBITMAP*, ConvertToStandardType, (FIBITMAP * src, BOOL scale_linear), (src, scale_linear), nullptr)   \
    F(FIBITMAP*, ConvertToType, (FIBITMAP * src, FREE_IMAGE_TYPE dst_type, BOOL scale_linear),               \
      (src, dst_type, scale_linear), nullptr)                                                                \
    F(FIBITMAP*, ToneMapping, (FIBITMAP * dib, FREE_IMAGE_TMO tmo, double first_param, double second_param), \
      (dib, tmo, first_param, second_param), nullptr)                                                        \
    F(FIBITMAP*, TmoDrago03, (FIBITMAP * src, double gamma, double exposure), (src, gamma, exposure),        \
      nullptr)                                                                                               \
    F(FIBITMAP*, TmoReinhard05, (FIBITMAP * src, double intensity, double contrast),                         \
      (src, intensity, contrast), nullptr)                                                                   \
    F(FIBITMAP*, TmoFattal02, (FIBITMAP * src, double color_saturation, double attenuation),                 \
      (src, color_saturation, attenuation), nullptr)                                                         \
    F(DWORD, ZLibCompress, (BYTE * target, DWORD target_size, BYTE * source, DWORD source_size),             \
      (target, target_size, source, source_size), 0)                                                         \
    F(DWORD, ZLibUncompress, (BYTE * target, DWORD target_size, BYTE * source, DWORD source_size),           \
      (target, target_size, source, source_size), 0)                                                         \
    F(DWORD, ZLibGZip, (BYTE * target, DWORD target_size, BYTE * source, DWORD source_size),                 \
      (target, target_size, source, source_size), 0)                                                         \
    F(DWORD, ZLibGUnzip, (BYTE * target, DWORD target_size, BYTE * source, DWORD source_size),               \
      (target, target_size, source, source_size), 0)                                                         \
    F(DWORD, ZLibCRC32, (DWORD crc, BYTE * source, DWORD source_size), (crc, source, source_size), 0)        \
    F(FIBITMAP*, RotateClassic, (FIBITMAP * dib, double angle), (dib, angle), nullptr)                       \
    F(FIBITMAP*, RotateEx,                                                                                   \
      (FIBITMAP * dib, double angle, double x_shift, double y_shift, double x_origin, double y_origin,       \
       BOOL use_mask),                                                                                       \
      (dib, angle, x_shift, y_shift, x_origin, y_origin, use_mask), nullptr)                                 \
    F(BOOL, FlipHorizontal, (FIBITMAP * dib), (dib), 0)                                                      \
    F(BOOL, FlipVertical, (FIBITMAP * dib), (dib), 0)                                                        \
    F(BOOL, JPEGTransform,                                                                                   \
      (const char* src_file, const char* dst_file, FREE_IMAGE_JPEG_OPERATION operation, BOOL perfect),       \
      (src_file, dst_file, operation, perfect), 0)                                                           \
    F(FIBITMAP*, Rescale, (FIBITMAP * dib, int dst_width, int dst_height, FREE_IMAGE_FILTER filter),         \
      (dib, dst_width, dst_height, filter), nullptr)                                                         \
    F(FIBITMAP*, MakeThumbnail, (FIBITMAP * dib, int max_pixel_size, BOOL convert),                          \
      (dib, max_pixel_size, convert), nullptr)                                                               \
    F(BOOL, AdjustCurve, (FIBITMAP * dib, BYTE * lut, FREE_IMAGE_COLOR_CHANNEL channel),                     \
      (dib, lut, channel), 0)                                                                                \
    F(BOOL, AdjustGamma, (FIBITMAP * dib, double gamma), (dib, gamma), 0)                                    \
    F(BOOL, AdjustBrightness, (FIBITMAP * dib, double percentage), (dib, percentage), 0)                     \
    F(BOOL, AdjustContrast, (FIBITMAP * dib, double percentage), (dib, percentage), 0)                       \
    F(BOOL, Invert, (FIBITMAP * dib), (dib), 0)                                                              \
    F(BOOL, GetHistogram, (FIBITMAP * dib, DWORD * histo, FREE_IMAGE_COLOR_CHANNEL channel),                 \
      (dib, histo, channel), 0)                                                                              \
    F(int, GetAdjustColorsLookupTable,                                                                       \
      (BYTE * lut, double brightness, double contrast, double gamma, BOOL invert),                           \
      (lut, brightness, contrast, gamma, invert), 0)                                                         \
    F(BOOL, AdjustColors, (FIBITMAP * dib, double brightness, double contrast, double gamma, BOOL invert),   \
      (dib, brightness, contrast, gamma, invert), 0)                                                         \
    F(unsigned, ApplyColorMapping,                                                                           \
      (FIBITMAP * dib, RGBQUAD * src_colours, RGBQUAD * dst_colours, unsigned count, BOOL ignore_alpha,      \
       BOOL swap),                                                                                           \
      (dib, src_colours, dst_colours, count, ignore_alpha, swap), 0)                                         \
    F(unsigned, SwapColors, (FIBITMAP * dib, RGBQUAD * colour_a, RGBQUAD * colour_b, BOOL ignore_alpha),     \
      (dib, colour_a, colour_b, ignore_alpha), 0)                                                            \
    F(unsigned, ApplyPaletteIndexMapping,                                                                    \
      (FIBITMAP * dib, BYTE * src_indices, BYTE * dst_indices, unsigned count, BOOL swap),                   \
      (dib, src_indices, dst_indices, count, swap), 0)                                                       \
    F(unsigned, SwapPaletteIndices, (FIBITMAP * dib, BYTE * index_a, BYTE * index_b),                        \
      (dib, index_a, index_b), 0)                                                                            \
    F(FIBITMAP*, GetChannel, (FIBITMAP * dib, FREE_IMAGE_COLOR_CHANNEL channel), (dib, channel), nullptr)    \
    F(BOOL, SetChannel, (FIBITMAP * dst, FIBITMAP * src, FREE_IMAGE_COLOR_CHANNEL channel),                  \
      (dst, src, channel), 0)                                                                                \
    F(FIBITMAP*, GetComplexChannel, (FIBITMAP * src, FREE_IMAGE_COLOR_CHANNEL channel), (src, channel),      \
      nullptr)                                                                                               \
    F(BOOL, SetComplexChannel, (FIBITMAP * dst, FIBITMAP * src, FREE_IMAGE_COLOR_CHANNEL channel),           \
      (dst, src, channel), 0)                                                                                \
    F(FIBITMAP*, Copy, (FIBITMAP * dib, int left, int top, int right, int bottom),                           \
      (dib, left, top, right, bottom), nullptr)                                                              \
    F(BOOL, Paste, (FIBITMAP * dst, FIBITMAP * src, int left, int top, int alpha),                           \
      (dst, src, left, top, alpha), 0)                                                                       \
    F(FIBITMAP*, Composite,                                                                                  \
      (FIBITMAP * fg, BOOL use_file_background, RGBQUAD * app_background, FIBITMAP * bg),                    \
      (fg, use_file_background, app_background, bg), nullptr)                                                \
    F(BOOL, JPEGCrop,                                                                                        \
      (const char* src_file, const char* dst_file, int left, int top, int right, int bottom),                \
      (src_file, dst_file, left, top, right, bottom), 0)                                                     \
    F(BOOL, PreMultiplyWithAlpha, (FIBITMAP * dib), (dib), 0)

// Turns one entry into a prototype and drops the arguments and the absent value, which only the
// definition needs. F(unsigned, GetBPP, (FIBITMAP * dib), (dib), 0) becomes unsigned fi_GetBPP
// (FIBITMAP * dib); the parentheses come from the entry itself, and they also keep the commas of a
// longer parameter list inside one macro argument.
#define FI_DECLARE_F(result, name, params, args, absent) result fi_##name params;
// The form for entries without a result has no absent value to carry, hence three parameters
// instead of five: V(Unload, (FIBITMAP * dib), (dib)) becomes void fi_Unload (FIBITMAP * dib); and
// a call with the entry missing simply does nothing.
#define FI_DECLARE_V(name, params, args) void fi_##name params;
// No semicolon follows because each expansion ends with its own. The same list later produces the
// indexes, the names and the definitions, so a new entry is written once and its prototype cannot
// drift from its definition. Its position matters: an entry inserted in the middle shifts the
// index of those after it, as seen by fi_entry_name and fi_entry_bound, and FI_ENTRY_COUNT must be
// raised with it.
FI_ENTRIES(FI_DECLARE_F, FI_DECLARE_V)
#undef FI_DECLARE_F
#undef FI_DECLARE_V

// The number of entries in FI_ENTRIES, and the library's name of entry `index` (null past the end).
constexpr size_t FI_ENTRY_COUNT = 104;
// Needs no loaded library, since the names are constants; the string must not be freed. Index 0
// gives "FreeImage_Initialise", 103 gives "FreeImage_PreMultiplyWithAlpha" and 104 gives null.
// Walking the indexes together with fi_entry_bound lists what an installed library lacks.
const char* fi_entry_name(size_t index);
// Returns 1 when entry `index` was found in the loaded library, else 0.
int fi_entry_bound(size_t index);
