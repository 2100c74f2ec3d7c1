// Optional run-time binding to a character-set converter, with two text converters on top.
// Binds GNU libiconv ("libiconv.so.2", libiconv_open/libiconv/libiconv_close) when present, else the C
// library's iconv_open/iconv/iconv_close: all three entry points or none. Unbound, every call answers -1.
// icv_load and icv_unload must not run while another thread converts.
#pragma once

#include <cstddef>
#include <cstdint>

typedef void* IcvHandle;
// The failure value of icv_open (and of icv_convert, as size_t).
#define ICV_INVALID_HANDLE (reinterpret_cast<IcvHandle>(static_cast<intptr_t>(-1)))

// Default target of the text converters: 16-bit units in machine order.
constexpr const char* ICV_DEFAULT_TARGET = "UCS-2-INTERNAL";
// Size of the converters' work buffer: longer results fail.
constexpr size_t ICV_WORK_SIZE = 4096;

// Loads and binds the library. Returns 1 when all three entry points are bound, else 0 (nothing stays
// loaded). A second call while loaded releases the first binding before it loads again.
int icv_load();
// Releases the binding, if any. Returns 1.
int icv_unload();
// Returns 1 while the library is loaded, else 0.
int icv_is_loaded();
// Tests only: the library to load instead of the default ones (its libiconv_* names are bound, with no
// fallback); null restores the default. Takes effect at the next icv_load.
void icv_set_library(const char* file_name);

// Opens a conversion from `source` to `target`. Returns the handle, or ICV_INVALID_HANDLE on failure or
// when unbound.
IcvHandle icv_open(const char* target, const char* source);
// Converts as iconv does, advancing the pointers and counts. Returns the count of irreversible
// conversions, or (size_t)-1 on failure or when unbound.
size_t icv_convert(IcvHandle handle, char** in, size_t* in_left, char** out, size_t* out_left);
// Closes a conversion. Returns the entry point's result, or -1 when unbound.
int icv_close(IcvHandle handle);

// Converts the NUL-terminated `text` (16-bit units up to a 0 unit when `source` begins with "UCS") into
// `out`, `out_size` bytes, always terminated within them (a 0 unit for a "UCS" target). A null `target` is
// ICV_DEFAULT_TARGET; invalid characters are dropped or transliterated. Returns the bytes (or units) before
// the terminator; 0 when the conversion failed, `out` then holding the unconverted text, cut to fit.
int icv_convert_text(void* out, size_t out_size, const void* text, const char* target, const char* source);
// As icv_convert_text, with `target` used as given (no dropping or transliteration); -1 on failure.
int icv_convert_text_exact(void* out, size_t out_size, const void* text, const char* target,
                           const char* source);
