// The FETCH plan: the item list read once into steps (item table, macros, sections and partial ranges),
// and the step runner the per-message walk calls.
#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "core/decimal.h"
#include "core/str.h"
#include "server/mail/fetch.h"

namespace {

// The macros and their items, in response order.
const char* const fetch_macro_all[] = {"FLAGS", "INTERNALDATE", "RFC822.SIZE", "ENVELOPE", nullptr};
const char* const fetch_macro_full[] = {"FLAGS", "INTERNALDATE", "RFC822.SIZE", "ENVELOPE", "BODY", nullptr};
const char* const fetch_macro_fast[] = {"FLAGS", "INTERNALDATE", "RFC822.SIZE", nullptr};

// What an item name plans: its writer, or a macro's items, or (BODY, BODY.PEEK) a section.
enum FetchItemKind : uint8_t {
    FETCH_KIND_WRITER,  // one step with `writer`
    FETCH_KIND_MACRO,   // the items of `macro`
    FETCH_KIND_BODY,    // BODY[section]<partial> when a '[' follows at once, else BODY's structure
    FETCH_KIND_PEEK,    // BODY.PEEK[section]<partial>
};

struct FetchItemEntry {
    const char* name;
    FetchItemKind kind;
    FetchWriter writer;
    const char* const* macro;
};

const FetchItemEntry fetch_items[] = {
    {"ALL", FETCH_KIND_MACRO, nullptr, fetch_macro_all},
    {"FULL", FETCH_KIND_MACRO, nullptr, fetch_macro_full},
    {"FAST", FETCH_KIND_MACRO, nullptr, fetch_macro_fast},
    {"ENVELOPE", FETCH_KIND_WRITER, fetch_item_envelope, nullptr},
    {"FLAGS", FETCH_KIND_WRITER, fetch_item_flags, nullptr},
    {"INTERNALDATE", FETCH_KIND_WRITER, fetch_item_internaldate, nullptr},
    {"RFC822", FETCH_KIND_WRITER, fetch_item_rfc822, nullptr},
    {"RFC822.HEADER", FETCH_KIND_WRITER, fetch_item_rfc822_header, nullptr},
    {"RFC822.SIZE", FETCH_KIND_WRITER, fetch_item_rfc822_size, nullptr},
    {"RFC822.TEXT", FETCH_KIND_WRITER, fetch_item_rfc822_text, nullptr},
    {"BODY", FETCH_KIND_BODY, fetch_item_body, nullptr},
    {"BODYSTRUCTURE", FETCH_KIND_WRITER, fetch_item_bodystructure, nullptr},
    {"UID", FETCH_KIND_WRITER, fetch_item_uid, nullptr},
    {"BODY.PEEK", FETCH_KIND_PEEK, nullptr, nullptr},
    {"X-COLOUR", FETCH_KIND_WRITER, fetch_item_x_colour, nullptr},
    {"X-COLOR", FETCH_KIND_WRITER, fetch_item_x_color, nullptr},
};

const FetchItemEntry* fetch_find_item(const char* name) {
    // Every name starts with a letter: its upper case passes over most entries without a full compare.
    const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    for (const FetchItemEntry& item : fetch_items) {
        if (item.name[0] == first && strcasecmp(name, item.name) == 0) return &item;
    }
    return nullptr;
}

// Ends the plan with an error step. Returns false, so callers can return its result.
bool fetch_plan_error(FetchPlan* plan, int blank, uint32_t error) {
    FetchStep step;
    step.writer = fetch_write_error;
    step.blank = blank;
    step.error = error;
    plan->steps.push_back(std::move(step));
    return false;
}

// A decimal number from the start of `text` (no digits: 0), held at UINT32_MAX.
uint32_t fetch_partial_number(const char* text) {
    uint64_t v = 0;
    dec_read(text, UINT32_MAX, DEC_SATURATE, &v);
    return static_cast<uint32_t>(v);
}

// The HEADER.FIELDS list from `*pos`: its tokens up to its ")" kept in the section; a list that the line
// ends inside or that holds "]" sets `fields_error`.
void fetch_plan_fields(const char* line, int* pos, FetchSectionSpec* spec) {
    char attr[FETCH_SECTION_ATTR_SIZE];
    for (;;) {
        const int next = str_get_token(line, " ", "()]", attr, sizeof attr, *pos);
        if (next < 1) {
            spec->fields_error = FETCH_ERR_FIELDS_OPEN;
            return;
        }
        *pos = next;
        if (std::strcmp(attr, "]") == 0) {
            spec->fields_error = FETCH_ERR_FIELDS_BRACKET;
            return;
        }
        spec->fields.emplace_back(attr);
        if (std::strcmp(attr, ")") == 0) return;
    }
}

// The "[section]<partial>" after BODY or BODY.PEEK, from `*pos`. Returns false when the plan ended there.
bool fetch_plan_section(const char* line, int* pos, int blank, int set_seen, FetchPlan* plan) {
    char attr[FETCH_SECTION_ATTR_SIZE];
    int next = str_get_token(line, " ", "()[", attr, sizeof attr, *pos);
    // BODY.PEEK names a section or nothing: without one there is nothing well formed to write.
    if (next < 1 || std::strcmp(attr, "[") != 0) return fetch_plan_error(plan, blank, FETCH_ERR_NO_TOKEN);
    next = str_get_token(line, " ", "]", attr, sizeof attr, next);
    if (next < 1) return fetch_plan_error(plan, blank, FETCH_ERR_NO_TOKEN);
    *pos = next;

    FetchStep step;
    step.writer = fetch_write_section;
    step.blank = blank;
    FetchSectionSpec& spec = step.section;
    spec.set_seen = set_seen;

    // The number part: the run of digits and dots at the text's start.
    const std::string text = attr;
    const bool bare_close = text == "]";
    std::string rest = bare_close ? std::string() : text;
    if (!bare_close && std::isdigit(static_cast<unsigned char>(text[0]))) {
        const size_t run = std::strspn(text.c_str(), "1234567890.");
        spec.dotted = text[run - 1] == '.' ? 1 : 0;
        spec.number = text.substr(0, spec.dotted ? run - 1 : run);
        rest = text.substr(run);
    }
    spec.text = rest;
    if (rest.empty()) {
        spec.kind = FETCH_SECTION_NONE;
        spec.closed = bare_close || line[*pos] == ']' ? 1 : 0;
    } else if (strcasecmp(rest.c_str(), "MIME") == 0) {
        spec.kind = FETCH_SECTION_MIME;
    } else if (strcasecmp(rest.c_str(), "HEADER") == 0) {
        spec.kind = FETCH_SECTION_HEADER;
    } else if (strncasecmp(rest.c_str(), "HEADER.FIELDS", 13) == 0) {
        spec.kind = strcasecmp(rest.c_str(), "HEADER.FIELDS.NOT") == 0 ? FETCH_SECTION_FIELDS_NOT
                                                                       : FETCH_SECTION_FIELDS;
        fetch_plan_fields(line, pos, &spec);
        if (spec.fields_error != 0) {
            // The list is reported broken where the message's section is written; nothing after it is read.
            plan->steps.push_back(std::move(step));
            return false;
        }
    } else if (strcasecmp(rest.c_str(), "TEXT") == 0) {
        spec.kind = FETCH_SECTION_TEXT;
    } else {
        spec.kind = FETCH_SECTION_OTHER;
    }

    if (line[*pos] == ']') ++*pos;
    if (line[*pos] == '<') {
        ++*pos;
        char range[FETCH_SECTION_ATTR_SIZE];
        next = str_get_token(line, " ", ">", range, sizeof range, *pos);
        if (next > 0) {
            *pos = next;
            spec.origin = fetch_partial_number(range);
            const char* dot = std::strchr(range, '.');
            if (dot != nullptr) spec.length = fetch_partial_number(dot + 1);
            if (line[*pos] == '>') ++*pos;
        }
    }
    plan->steps.push_back(std::move(step));
    return true;
}

// The steps of item `name` (a macro's items, each after a blank but the first). Returns false when the
// plan ended with an error step.
bool fetch_plan_item(const char* line, int* pos, const char* name, int blank, FetchPlan* plan) {
    const FetchItemEntry* item = fetch_find_item(name);
    if (item == nullptr) return fetch_plan_error(plan, blank, 0);
    switch (item->kind) {
        case FETCH_KIND_MACRO:
            for (const char* const* member = item->macro; *member != nullptr; ++member) {
                if (!fetch_plan_item(line, pos, *member, member == item->macro ? blank : 1, plan))
                    return false;
            }
            return true;
        case FETCH_KIND_BODY:
            if (line[*pos] == '[') return fetch_plan_section(line, pos, blank, 1, plan);
            break;
        case FETCH_KIND_PEEK:
            return fetch_plan_section(line, pos, blank, 0, plan);
        case FETCH_KIND_WRITER:
            break;
    }
    FetchStep step;
    step.writer = item->writer;
    step.blank = blank;
    plan->steps.push_back(std::move(step));
    return true;
}

}  // namespace

void fetch_plan_parse(const char* line, int position, int uid_mode, FetchPlan* plan_out) {
    plan_out->steps.clear();
    int pos = position;
    bool first = true;
    char attr[FETCH_ATTR_SIZE];
    for (;;) {
        const int next = str_get_token(line, " ", "()[", attr, sizeof attr, pos);
        if (next < 1) break;
        pos = next;
        if (std::strcmp(attr, ")") == 0) break;
        if (std::strcmp(attr, "(") == 0) continue;
        if (uid_mode && strcasecmp(attr, "UID") == 0) continue;
        const int blank = !first || uid_mode ? 1 : 0;
        first = false;
        if (!fetch_plan_item(line, &pos, attr, blank, plan_out)) break;
    }
}

int fetch_run_step(FetchStage* stage, ImapSession* session, FetchMessage* message, const FetchStep* step) {
    if (step->blank && fetch_stage_write(stage, " ", 1) != 1) return 0;
    return step->writer(stage, session, message, step);
}
