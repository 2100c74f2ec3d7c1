// The FETCH item list on hostile text, parsed into a plan without a mailbox. The first byte picks the
// start position and UID mode; the rest is the line. Checks: every step has a writer; a step that ends the
// plan (an error step, a broken HEADER.FIELDS list) is its last; section numbers are digit-and-dot runs
// that start with a digit; UID mode plans no UID item; the same line always gives the same plan.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "server/mail/fetch.h"

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

std::string describe(const FetchPlan& plan) {
    std::string out;
    for (const FetchStep& step : plan.steps) {
        const FetchSectionSpec& s = step.section;
        out += std::to_string(reinterpret_cast<uintptr_t>(step.writer)) + ' ' + std::to_string(step.blank) +
               ' ' + std::to_string(step.error) + ' ' + s.number + ' ' + std::to_string(s.dotted) + ' ' +
               std::to_string(s.kind) + ' ' + s.text + ' ' + std::to_string(s.closed) + ' ' +
               std::to_string(s.fields_error) + ' ' + std::to_string(s.origin) + ' ' +
               std::to_string(s.length) + ' ' + std::to_string(step.has_section);
        for (const std::string& f : s.fields) out += ' ' + f;
        out += '\n';
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int uid_mode = data[0] & 1;
    const std::string line(reinterpret_cast<const char*>(data) + 1, size - 1);
    const int position = static_cast<int>(std::min<size_t>(data[0] >> 1, std::strlen(line.c_str())));

    FetchPlan plan;
    fetch_plan_parse(line.c_str(), position, uid_mode, &plan);
    for (size_t i = 0; i < plan.steps.size(); ++i) {
        const FetchStep& step = plan.steps[i];
        const bool last = i + 1 == plan.steps.size();
        check(step.writer != nullptr);
        check(step.writer != fetch_write_error || last);
        check(step.section.fields_error == 0 || last);
        check(!uid_mode || step.writer != fetch_item_uid);
        check(i > 0 || uid_mode || step.blank == 0);
        const std::string& number = step.section.number;
        check(number.find_first_not_of("0123456789.") == std::string::npos);
        check(number.empty() || (number.front() >= '0' && number.front() <= '9'));
        check(!step.section.dotted || !number.empty());
    }

    FetchPlan again;
    again.steps.resize(3);  // a reused plan starts empty
    fetch_plan_parse(line.c_str(), position, uid_mode, &again);
    check(describe(plan) == describe(again));
    return 0;
}
