/*
 * Trims and parses text, copies within bounds, expands file-name templates, prints dates and names
 * threads, working on buffers and files the caller owns. Texts of the current time start at
 * local_now, which reads the platform clock; date7_from_tm packs that time into a HostDate, and
 * the printing routines work from the record, while the zone is taken from the tm itself. Template
 * expansion sends each piece through Appender, so one bounds check serves every escape, and its
 * date escape reuses the mail-header text. Output buffers are emptied before the clock is read,
 * which is why a failed clock yields an empty text.
 */
#include "core/util_text.h"

#include <fcntl.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "core/dirs.h"
#include "core/dt.h"
#include "core/rnd.h"
#include "core/util_path.h"
#include "platform/platform.h"

namespace {

// Fixed English names, so the date texts do not change with the process locale as strftime output
// would. Indexes start at 0, while HostDate months start at 1.
const char* const MONTH_NAMES[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const WEEKDAY_NAMES[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Narrower than isspace: vertical tab and form feed do not count. NUL does not count either, which
// is what stops util_skip_space at the end of a text.
bool is_space(char c) {
    return c == '\n' || c == '\r' || c == ' ' || c == '\t';
}

// The current local time from the (injectable) wall clock; false when the C library cannot convert it or
// the year lies outside what the date records can hold.
bool local_now(tm* out) {
    int64_t ms = plat_unix_ms();
    // Rounds down for times before 1970 too: -1 ms becomes -((1 + 999) / 1000) = -1 s, where plain
    // division would give 0.
    int64_t secs = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    time_t t = static_cast<time_t>(secs);
    if (localtime_r(&t, out) == nullptr) return false;
    long year = static_cast<long>(out->tm_year) + 1900;
    return year >= 1601 && year <= 30827;
}

// Packs each part into one byte. For 2024, tm_year 124 gives the two digits 24, which expand to
// 2024 again and are stored as 124; the largest year, 2079, is stored as 179 and still fits.
void date7_from_tm(const tm& t, HostDate* out) {
    // The years 1980 to 2079 as years since 1900, whatever the century.
    out->year = static_cast<uint8_t>(dt_two_digit_year((t.tm_year + 1900) % 100) - 1900);
    // tm counts months from 0, the record from 1.
    out->month = static_cast<uint8_t>(t.tm_mon + 1);
    out->day = static_cast<uint8_t>(t.tm_mday);
    out->hour = static_cast<uint8_t>(t.tm_hour);
    out->minute = static_cast<uint8_t>(t.tm_min);
    out->second = static_cast<uint8_t>(t.tm_sec);
    out->weekday = static_cast<uint8_t>(t.tm_wday);
}

// "+hhmm" east of UTC (and for UTC itself), "-hhmm" west.
void zone_text(const tm& t, char* out, size_t size) {
    long east_minutes = t.tm_gmtoff / 60;
    // Real zones lie within a day of UTC; clamp so the text always has its five characters.
    int magnitude =
        static_cast<int>(std::min(east_minutes < 0 ? -east_minutes : east_minutes, 99L * 60 + 59));
    // The sign comes from the signed offset because magnitude has lost it: -12600 seconds is -210
    // minutes, printed as "-0330". An offset of less than a minute west truncates to 0 and prints
    // "+0000".
    snprintf(out, size, "%c%02d%02d", east_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

// Month and weekday texts of a date that came from local_now (always in range).
const char* month_name(int month) {
    return (month >= 1 && month <= 12) ? MONTH_NAMES[month - 1] : "???";
}
const char* weekday_name(int wday) {
    return (wday >= 0 && wday <= 6) ? WEEKDAY_NAMES[wday] : "???";
}

// Date texts for util_date_header (with the weekday) and util_date_text (without); empty on failure.
void date_line(char* out, size_t size, bool header) {
    if (size == 0) return;
    out[0] = '\0';
    tm t{};
    if (!local_now(&t)) return;
    HostDate d;
    date7_from_tm(t, &d);
    // Undoes the 1900 bias of the record's year byte, so 124 prints as 2024.
    unsigned year4 = 1900u + d.year;
    int len;
    if (header) {
        len =
            snprintf(out, size, "Date: %s, %u %s %u %02u:%02u:%02u", weekday_name(d.weekday),
                     static_cast<unsigned>(d.day), month_name(d.month), year4, static_cast<unsigned>(d.hour),
                     static_cast<unsigned>(d.minute), static_cast<unsigned>(d.second));
    } else {
        len = snprintf(out, size, "%u %s %u %02u:%02u:%02u", static_cast<unsigned>(d.day),
                       month_name(d.month), year4, static_cast<unsigned>(d.hour),
                       static_cast<unsigned>(d.minute), static_cast<unsigned>(d.second));
    }
    // snprintf returns the length it wanted, not what it wrote, so this test must come before out
    // + len is used. When the date was cut, the cut text stays and the zone is left off.
    if (len < 0 || static_cast<size_t>(len) >= size) return;
    char zone[16];
    zone_text(t, zone, sizeof zone);
    if (zone[0] != '\0') snprintf(out + len, size - static_cast<size_t>(len), " %s", zone);
}

// Bounded appender over the caller's buffer: never writes past size - 1, keeps the text terminated.
struct Appender {
    char* buf;
    size_t size;
    // Offset of the terminator in buf. It must be at most size - 1 before the first put, or the
    // subtraction that computes the room would wrap around.
    size_t len;

    void put(const char* text, size_t n) {
        if (size == 0 || text == nullptr) return;
        // One byte is held back for the terminator: size 8 with len 5 leaves room for 2
        // characters. Once the buffer is full, room is 0 and later calls change nothing.
        size_t room = size - 1 - len;
        if (n > room) n = room;
        memcpy(buf + len, text, n);
        len += n;
        buf[len] = '\0';
    }
    void put(const char* text) {
        if (text != nullptr) put(text, strlen(text));
    }
    void put_char(char c) { put(&c, 1); }
};

}  // namespace

char* util_strip_crlf(char* text) {
    if (text == nullptr) return nullptr;
    size_t len = strlen(text);
    while (len > 0 && (text[len - 1] == '\r' || text[len - 1] == '\n')) text[--len] = '\0';
    return text;
}

const char* util_skip_space(const char* text) {
    if (text == nullptr) return nullptr;
    while (is_space(*text)) text++;
    return text;
}

char* util_skip_space(char* text) {
    // The const is added just to select the other overload; casting it away again is valid because
    // the caller's text was writable.
    return const_cast<char*>(util_skip_space(static_cast<const char*>(text)));
}

char* util_strip_trailing_space(char* text) {
    if (text == nullptr) return nullptr;
    size_t len = strlen(text);
    while (len > 0 && is_space(text[len - 1])) text[--len] = '\0';
    return text;
}

char* util_unquote(char* text) {
    if (text == nullptr || text[0] != '"') return text;
    size_t len = strlen(text);
    // memmove because the two ranges overlap. Moving len bytes from text + 1 takes the terminator
    // along; a lone quote therefore becomes an empty text, and the len > 0 test below keeps the
    // index from going to -1.
    memmove(text, text + 1, len);  // the NUL moves too
    len--;
    if (len > 0 && text[len - 1] == '"') text[len - 1] = '\0';
    return text;
}

int util_parse_key_value(const char* line, char* key_out, size_t key_size, char* value_out, size_t value_size,
                         char separator) {
    if (line == nullptr || separator == '\0') return 0;
    // Parsing cuts the text in place, so it works on a copy and leaves the caller's line
    // unchanged.
    char work[UTIL_LINE_SIZE];
    util_strlcpy(work, line, sizeof work);
    // The comment goes first, so a separator that appears after '#' does not count.
    if (char* hash = strchr(work, '#')) *hash = '\0';
    // The first separator splits the line: with '=', "a=b=c" gives key "a" and value "b=c". A line
    // such as "=5" succeeds with an empty key.
    char* sep = strchr(work, separator);
    if (sep == nullptr) return 0;
    *sep = '\0';
    char* key = util_skip_space(util_strip_trailing_space(work));
    char* value = util_skip_space(util_strip_trailing_space(sep + 1));
    // Trimming has already happened, so the quotes stand at the ends of the value, and blanks
    // inside them survive.
    if (*value == '"') {
        value++;
        size_t len = strlen(value);
        if (len > 0 && value[len - 1] == '"') value[len - 1] = '\0';
    }
    util_strlcpy(key_out, key, key_size);
    util_strlcpy(value_out, value, value_size);
    return 1;
}

int util_find_ini_section(FILE* file, const char* name) {
    if (file == nullptr || name == nullptr) return 0;
    rewind(file);
    char line[UTIL_LINE_SIZE];
    // Tells whether the next fgets piece begins a real line. A piece without '\n' clears it, so a
    // '[' at the start of a long line's continuation is not taken for a header.
    bool at_line_start = true;
    while (fgets(line, sizeof line, file) != nullptr) {
        size_t len = strlen(line);
        bool starts_line = at_line_start;
        bool ends_line = len > 0 && line[len - 1] == '\n';
        at_line_start = ends_line;
        if (!starts_line || line[0] != '[') continue;
        util_strip_crlf(line);
        len = strlen(line);
        if (len < 2) continue;  // "[" alone holds no name and no bracket
        // Drops the closing bracket: "[Main]\r\n" is stripped to "[Main]", then cut to "[Main",
        // and the comparison starts after the '['.
        line[len - 1] = '\0';
        if (strcasecmp(line + 1, name) != 0) continue;
        if (!ends_line) {  // position at the next line, past the rest of an over-long header
            int c;
            while ((c = fgetc(file)) != EOF && c != '\n') {
            }
        }
        return 1;
    }
    return 0;
}

char* util_strlcpy(char* out, const char* text, size_t size) {
    if (size == 0) return out;
    assert(out != nullptr);
    // strnlen looks at no more than size - 1 characters, so a long text is not scanned to its end
    // and n always leaves room for the terminator.
    size_t n = text == nullptr ? 0 : strnlen(text, size - 1);
    if (n > 0) memcpy(out, text, n);
    out[n] = '\0';
    return out;
}

int util_strnicmp_bounded(const char* a, const char* b, int n) {
    // The clamp keeps n + 1 within the two local buffers. With n = 0 both copies are empty and the
    // texts compare equal.
    if (n < 0 || n > UTIL_STRNICMP_MAX) n = UTIL_STRNICMP_MAX;
    char ca[UTIL_STRNICMP_MAX + 1];
    char cb[UTIL_STRNICMP_MAX + 1];
    util_strlcpy(ca, a, static_cast<size_t>(n) + 1);
    util_strlcpy(cb, b, static_cast<size_t>(n) + 1);
    return strcasecmp(ca, cb);
}

void* util_calloc(size_t size) {
    return calloc(1, size);
}

int util_write_printf(int fd, const char* format, ...) {
    if (format == nullptr) return -1;
    char buf[UTIL_WRITE_PRINTF_SIZE];
    va_list ap;
    va_start(ap, format);
    int len = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (len < 0) return -1;
    // vsnprintf returns the full length even when it cut the text: a 3000-character result is
    // written as 2047 bytes.
    size_t n = static_cast<size_t>(len) < sizeof buf ? static_cast<size_t>(len) : sizeof buf - 1;
    size_t done = 0;
    // write may accept just part of the data, so the loop continues from done. An interrupted call
    // is retried; a result of 0 counts as failure, which keeps the loop from spinning. Bytes
    // written before a failure stay written.
    while (done < n) {
        ssize_t w = write(fd, buf + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return -1;
        done += static_cast<size_t>(w);
    }
    return static_cast<int>(done);
}

char* util_expand_template(char* out, size_t out_size, const char* tmpl, const char* path, const char* name) {
    if (out_size == 0) return out;
    assert(out != nullptr);
    // Appending starts at the existing terminator, searched for within out_size only, so a buffer
    // without one is not read past its end.
    Appender app{out, out_size, strnlen(out, out_size)};
    if (app.len == out_size) {  // no terminator in the buffer: treat it as full
        app.len = out_size - 1;
        out[app.len] = '\0';
    }
    if (tmpl == nullptr) return out;

    const char* p = tmpl;
    while (*p != '\0') {
        if (*p != '~') {
            app.put_char(*p++);
            continue;
        }
        char c = p[1];
        // Checked before p moves on by two, which would otherwise step over the template's
        // terminator.
        if (c == '\0') break;  // a '~' at the very end produces nothing
        p += 2;
        switch (toupper(static_cast<unsigned char>(c))) {
            case '%': {
                // Variable names longer than the buffer cannot be looked up: they produce nothing.
                char var[256];
                size_t n = 0;
                bool too_long = false;
                // Reads on to the closing '%' even when the name is too long, so the rest of the
                // name does not end up in the output as plain text.
                while (*p != '\0' && *p != '%') {
                    if (n + 1 < sizeof var)
                        var[n++] = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
                    else
                        too_long = true;
                    p++;
                }
                var[n] = '\0';
                const char* value = (too_long || n == 0) ? nullptr : getenv(var);
                if (value != nullptr) app.put(value);
                if (*p == '\0') return out;  // the template ended inside the name
                p++;                         // past the closing '%'
                break;
            }
            case '8':
            case 'U':
                if (name != nullptr) app.put(name, strnlen(name, 8));
                break;
            case 'A': {
                char base[PATH_MAX];
                if (dirs_base_dir(base, sizeof base) == 1) app.put(base);
                break;
            }
            case 'D': {
                char hex[8];
                snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(rnd_below(65535)));
                app.put(hex);
                break;
            }
            case 'F':
                app.put(path);
                break;
            case 'N':
                app.put(name);
                break;
            case 'X':
                if (path != nullptr) app.put(util_path_filename(path));
                break;
            case 'Y': {
                char date[128];
                util_date_header(date, sizeof date);
                // sizeof counts the terminator, hence the - 1: the prefix is 6 characters long. An
                // empty header from a failed clock is not longer than that, so no empty pair of
                // quotes is written.
                constexpr size_t prefix = sizeof "Date: " - 1;
                if (strlen(date) > prefix) {
                    app.put_char('"');
                    app.put(date + prefix);
                    app.put_char('"');
                }
                break;
            }
            case '~':
                app.put_char('~');
                break;
            default:
                // Keeps names such as "PROGRA~1" intact. The digit 8 does not get here, since its
                // own case above takes it.
                if (c >= '0' && c <= '9') {
                    app.put_char('~');
                    app.put_char(c);
                }
                break;
        }
    }
    return out;
}

int util_get_date7(HostDate* out) {
    assert(out != nullptr);
    tm t{};
    if (!local_now(&t)) {
        *out = HostDate{};
        return 0;
    }
    date7_from_tm(t, out);
    return 1;
}

char* util_format_date7(char* out, size_t size, const HostDate* date, int flags) {
    if (size == 0) return out;
    assert(out != nullptr);
    out[0] = '\0';
    HostDate now;
    if (date == nullptr) {
        // On failure this leaves a zeroed record, whose month 0 the range check below rejects, so
        // out stays empty.
        util_get_date7(&now);
        date = &now;
    }
    // Also guards the MONTH_NAMES index below.
    if (date->month < 1 || date->month > 12 || date->day < 1 || date->day > 31) return out;
    // A stored year of 105 becomes 5 and prints as "05"; with UTIL_DATE7_YEAR4 it becomes 2005,
    // which "%02d" prints in full.
    int year = date->year % 100;
    if (flags & UTIL_DATE7_YEAR4) year = dt_two_digit_year(year);
    const char* month = MONTH_NAMES[date->month - 1];
    if (flags & UTIL_DATE7_NO_SECONDS)
        snprintf(out, size, "%d %s %02d, %d:%02d", date->day, month, year, date->hour, date->minute);
    else if (flags & UTIL_DATE7_DATE_ONLY)
        snprintf(out, size, "%d %s %02d", date->day, month, year);
    else
        snprintf(out, size, "%d %s %02d, %d:%02d:%02d", date->day, month, year, date->hour, date->minute,
                 date->second);
    return out;
}

char* util_date_header(char* out, size_t size) {
    date_line(out, size, true);
    return out;
}

char* util_date_text(char* out, size_t size) {
    date_line(out, size, false);
    return out;
}

char* util_timezone_text(char* out, size_t size) {
    if (size == 0) return out;
    out[0] = '\0';
    tm t{};
    if (local_now(&t)) zone_text(t, out, size);
    return out;
}

void util_set_thread_name(uint64_t thread_id, const char* name) {
    if (name == nullptr) return;
    // A thread id of -1 may arrive widened from 32 or 64 bits, so both all-ones values stand for
    // the calling thread.
    if (thread_id == UINT64_MAX || thread_id == UINT32_MAX || thread_id == plat_thread_id()) {
        plat_thread_set_name(name);
        return;
    }
    char proc_path[64];
    snprintf(proc_path, sizeof proc_path, "/proc/self/task/%llu/comm",
             static_cast<unsigned long long>(thread_id));
    int fd = open(proc_path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    // Linux holds a thread name in 16 bytes including the terminator, hence at most 15 characters.
    ssize_t ignored = write(fd, name, strnlen(name, 15));
    (void)ignored;
    close(fd);
}
