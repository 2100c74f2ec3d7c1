// Free-form date parser on hostile text: a date it accepts must convert back to the same fields, and
// formatting it must stay within small buffers.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/dt.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t n) {
    std::vector<char> buf(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + n);
    // The fuzzer's bytes carry no terminator, so one is added; a zero byte inside the input ends
    // the text earlier.
    buf.push_back('\0');
    DateFields f;
    TimeValue v = 0;
    int r = dt_parse(buf.data(), &f, &v);
    check(r == 1 || r == -1);
    // Checked before the result is looked at, so the weekday must be in range after a refused date
    // too.
    check(f.weekday <= 6);
    if (r != 1) return 0;
    // Both outputs may be null, and the verdict must stay the same without them.
    check(dt_parse(buf.data(), nullptr, nullptr) == 1);

    DateFields back;
    check(dt_to_datefields(v, &back, DT_MODE_ZONE) == 1);
    check(back.year == f.year && back.month == f.month && back.day == f.day && back.hour == f.hour &&
          back.minute == f.minute && back.second == f.second && back.zone == f.zone);

    // Size 1 has room for the terminator alone, so there the length must be 0.
    for (size_t size : {size_t{1}, size_t{7}, size_t{40}}) {
        std::vector<char> out(size);
        size_t len = dt_format(v, DT_MODE_UTC, "$DWL $DA0 $MON $YR4 $HO0:$MI0:$SE0 $ZN4", out.data(), size);
        check(len < size && std::strlen(out.data()) == len);
        if (dt_format_rfc822(v, out.data(), size, DT_MODE_ZONE) == 1) check(std::strlen(out.data()) < size);
    }
    uint8_t hd[8];
    // A date may have no host form; one that converts must also be accepted on the way back.
    if (dt_to_hostdate(v, hd, DT_MODE_ZONE, 1) == 1) {
        TimeValue w = 0;
        check(dt_from_hostdate(hd, &w, DT_MODE_ZONE, 1) == 1);
    }
    return 0;
}
