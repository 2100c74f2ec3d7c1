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
bool fetch_plan_section(const char* line, int* pos, int blank, FetchWriter writer, FetchPlan* plan) {
    char attr[FETCH_SECTION_ATTR_SIZE];
    int next = str_get_token(line, " ", "()[", attr, sizeof attr, *pos);
    // BODY.PEEK names a section or nothing: without one there is nothing well formed to write.
    if (next < 1 || std::strcmp(attr, "[") != 0) return fetch_plan_error(plan, blank, FETCH_ERR_NO_TOKEN);
    next = str_get_token(line, " ", "]", attr, sizeof attr, next);
    if (next < 1) return fetch_plan_error(plan, blank, FETCH_ERR_NO_TOKEN);
    *pos = next;

    FetchStep step;
    step.writer = writer;
    step.blank = blank;
    step.has_section = 1;
    FetchSectionSpec& spec = step.section;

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

// The steps of item `name`. Returns false when the plan ended with an error step.
bool fetch_plan_item(const char* line, int* pos, const char* name, int blank, FetchPlan* plan) {
    const FetchItem* item = fetch_item(name);
    if (item == nullptr) return fetch_plan_error(plan, blank, 0);
    if (item->expand != nullptr) return item->expand(line, pos, blank, plan);
    FetchStep step;
    step.writer = item->writer;
    step.blank = blank;
    plan->steps.push_back(std::move(step));
    return true;
}

// The items of a macro (null-ended), each after a blank but the first.
bool fetch_plan_macro(const char* line, int* pos, int blank, FetchPlan* plan, const char* const* items) {
    for (const char* const* member = items; *member != nullptr; ++member) {
        if (!fetch_plan_item(line, pos, *member, member == items ? blank : 1, plan)) return false;
    }
    return true;
}

// BODY: a section when a '[' follows at once, else the structure.
bool fetch_plan_body(const char* line, int* pos, int blank, FetchPlan* plan) {
    if (line[*pos] == '[') return fetch_plan_section(line, pos, blank, fetch_item_body, plan);
    FetchStep step;
    step.writer = fetch_item_body;
    step.blank = blank;
    plan->steps.push_back(std::move(step));
    return true;
}

// BODY.PEEK: always a section.
bool fetch_plan_body_peek(const char* line, int* pos, int blank, FetchPlan* plan) {
    return fetch_plan_section(line, pos, blank, fetch_item_body_peek, plan);
}

const FetchItem fetch_items[] = {
    {"ALL", nullptr, fetch_item_all},
    {"FULL", nullptr, fetch_item_full},
    {"FAST", nullptr, fetch_item_fast},
    {"ENVELOPE", fetch_item_envelope, nullptr},
    {"FLAGS", fetch_item_flags, nullptr},
    {"INTERNALDATE", fetch_item_internaldate, nullptr},
    {"RFC822", fetch_item_rfc822, nullptr},
    {"RFC822.HEADER", fetch_item_rfc822_header, nullptr},
    {"RFC822.SIZE", fetch_item_rfc822_size, nullptr},
    {"RFC822.TEXT", fetch_item_rfc822_text, nullptr},
    {"BODY", fetch_item_body, fetch_plan_body},
    {"BODYSTRUCTURE", fetch_item_bodystructure, nullptr},
    {"UID", fetch_item_uid, nullptr},
    {"BODY.PEEK", fetch_item_body_peek, fetch_plan_body_peek},
    {"X-COLOUR", fetch_item_x_colour, nullptr},
    {"X-COLOR", fetch_item_x_color, nullptr},
};

}  // namespace

const FetchItem* fetch_item(const char* name) {
    // Every name starts with a letter: its upper case passes over most entries without a full compare.
    const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    for (const FetchItem& item : fetch_items) {
        if (item.name[0] == first && strcasecmp(name, item.name) == 0) return &item;
    }
    return nullptr;
}

bool fetch_item_all(const char* line, int* pos, int blank, FetchPlan* plan) {
    static const char* const items[] = {"FLAGS", "INTERNALDATE", "RFC822.SIZE", "ENVELOPE", nullptr};
    return fetch_plan_macro(line, pos, blank, plan, items);
}

bool fetch_item_full(const char* line, int* pos, int blank, FetchPlan* plan) {
    static const char* const items[] = {"FLAGS", "INTERNALDATE", "RFC822.SIZE", "ENVELOPE", "BODY", nullptr};
    return fetch_plan_macro(line, pos, blank, plan, items);
}

bool fetch_item_fast(const char* line, int* pos, int blank, FetchPlan* plan) {
    static const char* const items[] = {"FLAGS", "INTERNALDATE", "RFC822.SIZE", nullptr};
    return fetch_plan_macro(line, pos, blank, plan, items);
}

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
