// Run-time binding to the character-set converter and the text converters built on it.
#include "core/icv.h"

#include <dlfcn.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Binds a character-set converter at run time through dlopen and converts whole strings with it.
// Loading stores three entry points in atomics, which icv_open, icv_convert and icv_close read on
// each call; the library handle and the override name beside them are guarded by a mutex. Both
// text converters share one routine that measures the input, opens a conversion, fills a fixed
// work buffer, flushes, closes and copies a terminated result out. Until icv_load has succeeded,
// that routine hands the input back unconverted.
typedef IcvHandle (*IcvOpenFn)(const char* target, const char* source);
typedef size_t (*IcvConvertFn)(IcvHandle handle, char** in, size_t* in_left, char** out, size_t* out_left);
typedef int (*IcvCloseFn)(IcvHandle handle);

constexpr const char* ICV_GNU_LIBRARY = "libiconv.so.2";
constexpr const char* ICV_C_LIBRARY = "libc.so.6";
constexpr size_t ICV_NAME_SIZE = 128;
constexpr const char* ICV_LENIENT_SUFFIX = "//IGNORE//TRANSLIT";

std::mutex g_load_mutex;            // serialises icv_load, icv_unload and icv_set_library
void* g_library = nullptr;          // guarded by g_load_mutex
char g_library_override[256] = "";  // guarded by g_load_mutex
std::atomic<IcvOpenFn> g_open{nullptr};
std::atomic<IcvConvertFn> g_convert{nullptr};
std::atomic<IcvCloseFn> g_close{nullptr};
// Bound to the C library's converter, which knows no "UCS-2-INTERNAL" and reports dropped characters.
std::atomic<bool> g_is_c_library{false};

// The caller holds g_load_mutex. The pointers are cleared before dlclose, so a later call finds
// null and not an address inside an unmapped library. With nothing loaded this changes nothing.
void icv_unload_locked() {
    g_open.store(nullptr);
    g_convert.store(nullptr);
    g_close.store(nullptr);
    g_is_c_library.store(false);
    if (g_library) dlclose(g_library);
    g_library = nullptr;
}

// Opens `file` and binds the three names; all or nothing. Returns 1 when bound.
int icv_bind(const char* file, const char* open_name, const char* convert_name, const char* close_name) {
    // RTLD_NOW resolves the library's own symbols here, so an incomplete library fails at load and
    // not in the middle of a conversion. RTLD_LOCAL keeps its names out of the global symbol
    // lookup.
    void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!library) return 0;
    void* open_fn = dlsym(library, open_name);
    void* convert_fn = dlsym(library, convert_name);
    void* close_fn = dlsym(library, close_name);
    if (!open_fn || !convert_fn || !close_fn) {
        dlclose(library);
        return 0;
    }
    // Globals change only once all three names are found, so a failed attempt leaves the state as
    // it was and icv_load can try the next library.
    g_library = library;
    g_open.store(reinterpret_cast<IcvOpenFn>(open_fn));
    g_convert.store(reinterpret_cast<IcvConvertFn>(convert_fn));
    g_close.store(reinterpret_cast<IcvCloseFn>(close_fn));
    return 1;
}

bool icv_starts_with_ucs(const char* name) {
    return name && strncasecmp(name, "UCS", 3) == 0;
}

// The C library's converter spells the machine-order 16-bit form "UCS-2"; keeps any "//" suffix.
const char* icv_map_name(const char* name, char* buffer, size_t size) {
    static const char internal[] = "UCS-2-INTERNAL";
    const size_t n = sizeof(internal) - 1;
    if (!name || !g_is_c_library.load() || strncasecmp(name, internal, n) != 0) return name;
    // The name has to end here or go on with a suffix, so UCS-2-INTERNALX passes unchanged. With
    // the C library bound, UCS-2-INTERNAL//IGNORE//TRANSLIT becomes UCS-2//IGNORE//TRANSLIT.
    if (name[n] != '\0' && name[n] != '/') return name;
    int written = std::snprintf(buffer, size, "UCS-2%s", name + n);
    if (written < 0 || static_cast<size_t>(written) >= size) return name;
    return buffer;
}

// Goes through memcpy because the caller's buffer need not be aligned for 16-bit access.
void icv_put_unit(void* out, size_t unit_index, uint16_t unit) {
    std::memcpy(static_cast<char*>(out) + unit_index * 2, &unit, 2);
}

// Copies the unconverted input into `out`, terminated within out_size bytes: a 0 unit when either side is
// in 16-bit units (so a reader of either kind stops inside the buffer), else a NUL.
void icv_copy_input(void* out, size_t out_size, const void* text, size_t in_bytes, bool units) {
    if (out_size == 0) return;
    char* dst = static_cast<char*>(out);
    if (!units || out_size < 2) {
        size_t n = std::min(in_bytes, out_size - 1);
        std::memcpy(dst, text, n);
        dst[n] = '\0';
        return;
    }
    // Rounds down to whole units and keeps one for the terminator: out_size 7 gives (3 - 1) * 2 =
    // 4 bytes of text.
    size_t limit = (out_size / 2 - 1) * 2;
    size_t n = std::min(in_bytes, limit);
    std::memcpy(dst, text, n);
    // An odd count is padded to a full unit first: n = 3 gives end = 6, so bytes 3 to 5 are
    // zeroed, half a unit and then the 0 unit.
    size_t end = ((n + 1) & ~static_cast<size_t>(1)) + 2;  // through the next whole 0 unit
    std::memset(dst + n, 0, end - n);
}

int icv_convert_text_impl(void* out, size_t out_size, const void* text, const char* target,
                          const char* source, bool lenient, int failure) {
    if (!out || out_size == 0) return failure;
    if (!text) text = "";
    if (!target) target = ICV_DEFAULT_TARGET;
    const bool unit_source = icv_starts_with_ucs(source);
    const bool unit_target = icv_starts_with_ucs(target);

    size_t in_bytes = 0;
    if (unit_source) {
        const char* p = static_cast<const char*>(text);
        uint16_t unit;
        for (;;) {
            std::memcpy(&unit, p + in_bytes, 2);
            if (unit == 0) break;
            in_bytes += 2;
        }
    } else {
        in_bytes = std::strlen(static_cast<const char*>(text));
    }

    char name[ICV_NAME_SIZE];
    const char* open_name = target;
    if (lenient) {
        int written = std::snprintf(name, sizeof name, "%s%s", target, ICV_LENIENT_SUFFIX);
        // A cut name could select a different conversion, so a name that does not fit is treated
        // as a failed open.
        open_name = written >= 0 && static_cast<size_t>(written) < sizeof name ? name : nullptr;
    }
    IcvHandle handle = open_name ? icv_open(open_name, source) : ICV_INVALID_HANDLE;
    if (handle == ICV_INVALID_HANDLE) {
        icv_copy_input(out, out_size, text, in_bytes, unit_source || unit_target);
        return failure;
    }

    // Two spare zero bytes so that a full work buffer still ends in a 0 unit.
    char work[ICV_WORK_SIZE + 2];
    std::memset(work, 0, sizeof work);
    char* in = const_cast<char*>(static_cast<const char*>(text));
    size_t in_left = in_bytes;
    char* dst = work;
    size_t dst_left = ICV_WORK_SIZE;
    // Cleared so that the EILSEQ test below cannot see a value left by an earlier call.
    errno = 0;
    // A result longer than ICV_WORK_SIZE makes this call fail, so the caller gets the unconverted
    // input and not a shortened conversion.
    size_t r = icv_convert(handle, &in, &in_left, &dst, &dst_left);
    // The C library reports dropped characters as EILSEQ after converting everything else.
    bool ok =
        r != static_cast<size_t>(-1) || (lenient && g_is_c_library.load() && errno == EILSEQ && in_left == 0);
    // Ends a stateful target's last shift sequence.
    if (ok && icv_convert(handle, nullptr, nullptr, &dst, &dst_left) == static_cast<size_t>(-1)) ok = false;
    // Closed before the outcome is tested, so both paths release the handle. errno has already
    // been read by then.
    icv_close(handle);
    if (!ok) {
        icv_copy_input(out, out_size, text, in_bytes, unit_source || unit_target);
        return failure;
    }

    if (!unit_target) {
        // The result is cut to the caller's buffer and the return value counts what was stored:
        // "hello" with out_size 4 stores "hel" and returns 3.
        size_t n = std::min(strnlen(work, ICV_WORK_SIZE), out_size - 1);
        std::memcpy(out, work, n);
        static_cast<char*>(out)[n] = '\0';
        return static_cast<int>(n);
    }
    if (out_size < 2) {
        static_cast<char*>(out)[0] = '\0';
        return 0;
    }
    // One unit is held back for the terminator: out_size 10 gives limit 4, so at most four units
    // are stored and the 0 unit takes bytes 8 and 9.
    size_t limit = out_size / 2 - 1;
    size_t units = 0;
    for (; units < limit; ++units) {
        uint16_t unit;
        std::memcpy(&unit, work + units * 2, 2);
        // With a large out_size this test is what ends the loop, at the latest on the two spare
        // zero bytes after a full work buffer.
        if (unit == 0) break;
        icv_put_unit(out, units, unit);
    }
    icv_put_unit(out, units, 0);
    return static_cast<int>(units);
}

}  // namespace

int icv_load() {
    std::lock_guard<std::mutex> lock(g_load_mutex);
    // The old binding goes first, so when the new load fails nothing is bound, even if a library
    // was before.
    if (g_library) icv_unload_locked();
    if (g_library_override[0]) {
        return icv_bind(g_library_override, "libiconv_open", "libiconv", "libiconv_close");
    }
    if (icv_bind(ICV_GNU_LIBRARY, "libiconv_open", "libiconv", "libiconv_close")) return 1;
    if (icv_bind(ICV_C_LIBRARY, "iconv_open", "iconv", "iconv_close")) {
        // icv_map_name and the lenient EILSEQ test depend on this flag; icv_unload_locked resets
        // it before another library is tried.
        g_is_c_library.store(true);
        return 1;
    }
    return 0;
}

int icv_unload() {
    std::lock_guard<std::mutex> lock(g_load_mutex);
    icv_unload_locked();
    return 1;
}

int icv_is_loaded() {
    std::lock_guard<std::mutex> lock(g_load_mutex);
    return g_library ? 1 : 0;
}

void icv_set_library(const char* file_name) {
    std::lock_guard<std::mutex> lock(g_load_mutex);
    // The name is copied, so the caller may release its string. The current binding is not
    // touched.
    std::snprintf(g_library_override, sizeof g_library_override, "%s", file_name ? file_name : "");
}

IcvHandle icv_open(const char* target, const char* source) {
    // Loaded once into a local, so the pointer tested is the pointer called; icv_convert and
    // icv_close do the same.
    IcvOpenFn fn = g_open.load();
    if (!fn || !target || !source) return ICV_INVALID_HANDLE;
    // These buffers must live until the entry point returns, since icv_map_name may answer with a
    // pointer into them.
    char target_buffer[ICV_NAME_SIZE];
    char source_buffer[ICV_NAME_SIZE];
    return fn(icv_map_name(target, target_buffer, sizeof target_buffer),
              icv_map_name(source, source_buffer, sizeof source_buffer));
}

size_t icv_convert(IcvHandle handle, char** in, size_t* in_left, char** out, size_t* out_left) {
    IcvConvertFn fn = g_convert.load();
    if (!fn) return static_cast<size_t>(-1);
    return fn(handle, in, in_left, out, out_left);
}

int icv_close(IcvHandle handle) {
    IcvCloseFn fn = g_close.load();
    if (!fn) return -1;
    return fn(handle);
}

int icv_convert_text(void* out, size_t out_size, const void* text, const char* target, const char* source) {
    return icv_convert_text_impl(out, out_size, text, target, source, true, 0);
}

int icv_convert_text_exact(void* out, size_t out_size, const void* text, const char* target,
                           const char* source) {
    return icv_convert_text_impl(out, out_size, text, target, source, false, -1);
}
