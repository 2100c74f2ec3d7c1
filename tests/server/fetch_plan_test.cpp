// The FETCH plan without a mailbox: which steps an item list becomes (writers, blanks, sections, partial
// ranges, peek), where a syntax error ends it, and that nothing after the error is read.
#include <gtest/gtest.h>

#include <string>

#include "server/mail/fetch.h"

namespace {

// Steps hold function pointers, so a writer is named by comparing addresses. One without a row in
// this table shows as "?" in the plan text, so a new writer needs a row here before a case can
// name it.
std::string writer_name(FetchWriter w) {
    struct Named {
        FetchWriter writer;
        const char* name;
    };
    static const Named names[] = {
        {fetch_item_envelope, "ENVELOPE"},           {fetch_item_flags, "FLAGS"},
        {fetch_item_internaldate, "INTERNALDATE"},   {fetch_item_rfc822, "RFC822"},
        {fetch_item_rfc822_header, "RFC822.HEADER"}, {fetch_item_rfc822_size, "RFC822.SIZE"},
        {fetch_item_rfc822_text, "RFC822.TEXT"},     {fetch_item_body, "BODY"},
        {fetch_item_bodystructure, "BODYSTRUCTURE"}, {fetch_item_uid, "UID"},
        {fetch_item_x_colour, "X-COLOUR"},           {fetch_item_x_color, "X-COLOR"},
        {fetch_item_body_peek, "BODY.PEEK"},         {fetch_write_error, "ERROR"},
    };
    for (const Named& n : names)
        if (n.writer == w) return n.name;
    return "?";
}

// Indexed directly by a section's kind, so the order must follow the kind values, and a new kind
// needs its name at the same position.
const char* const KIND_NAMES[] = {"", "MIME", "HEADER", "FIELDS", "FIELDS.NOT", "TEXT", "OTHER"};

// One line per plan: steps separated by "|", each "_" first when a blank goes before it.
std::string describe(const FetchPlan& plan) {
    std::string out;
    for (const FetchStep& step : plan.steps) {
        if (!out.empty()) out += "|";
        if (step.blank) out += "_";
        out += writer_name(step.writer);
        if (step.writer == fetch_write_error) out += " " + std::to_string(step.error);
        // This also skips the range below, so a range shows only on a step that has a section.
        if (!step.has_section) continue;
        const FetchSectionSpec& s = step.section;
        out += "[";
        // "1.2.MIME" has number "1.2" and a dot after it, giving "1.2./MIME"; a bare "1" gives
        // "1/".
        out += s.number + (s.dotted ? "." : "") + "/" + KIND_NAMES[s.kind];
        // The text keeps the client's spelling while the kind is the recognised one: "header"
        // gives "HEADER=header".
        if (s.kind != FETCH_SECTION_NONE) out += "=" + s.text;
        if (s.closed) out += " closed";
        // Parentheses appear among the entries too. Joining with blanks means the quoted "Sub
        // ject" looks just like two separate names here.
        for (const std::string& f : s.fields) out += " " + f;
        // A broken field list stays an ordinary step carrying its own code, not an ERROR step: 8
        // when the input ends inside the list, 9 when a "]" comes before the closing parenthesis.
        if (s.fields_error) out += " !" + std::to_string(s.fields_error);
        out += "]";
        // "<1>" has no length and prints as "<1.0>". A range of zero origin and zero length prints
        // nothing, so it can't be told from no range at all.
        if (s.length != 0 || s.origin != 0)
            out += "<" + std::to_string(s.origin) + "." + std::to_string(s.length) + ">";
    }
    return out;
}

TEST(FetchPlanTest, ItemListsBecomeSteps) {
    struct Case {
        const char* items;
        // Nonzero for UID FETCH, whose response already starts with the UID: a UID in the list
        // then adds no step, and the first remaining step still gets its blank.
        int uid_mode;
        const char* want;
    };
    // A section after a macro belongs to the macro's last item, so FULL[1] puts it on BODY. A
    // closing parenthesis ends the list, so the ENVELOPE after "(FLAGS)" is never planned.
    const Case cases[] = {
        {"FLAGS", 0, "FLAGS"},
        {"(uid Flags rfc822.size)", 0, "UID|_FLAGS|_RFC822.SIZE"},
        {"(UID FLAGS)", 1, "_FLAGS"},
        {"FAST", 0, "FLAGS|_INTERNALDATE|_RFC822.SIZE"},
        {"ALL", 0, "FLAGS|_INTERNALDATE|_RFC822.SIZE|_ENVELOPE"},
        {"(UID FULL)", 0, "UID|_FLAGS|_INTERNALDATE|_RFC822.SIZE|_ENVELOPE|_BODY"},
        {"FULL[1]", 0, "FLAGS|_INTERNALDATE|_RFC822.SIZE|_ENVELOPE|_BODY[1/ closed]"},
        {"RFC822.SIZE ENVELOPE", 0, "RFC822.SIZE|_ENVELOPE"},
        {"(FLAGS) ENVELOPE", 0, "FLAGS"},
        {"BODY BODYSTRUCTURE", 0, "BODY|_BODYSTRUCTURE"},
        {"BODY[]", 0, "BODY[/ closed]"},
        {"BODY.PEEK[]<5.100>", 0, "BODY.PEEK[/ closed]<5.100>"},
        {"BODY[]<4294967296.1>", 0, "BODY[/ closed]<4294967295.1>"},
        {"BODY[]<1>", 0, "BODY[/ closed]<1.0>"},
        {"BODY[1.2.MIME]", 0, "BODY[1.2./MIME=MIME]"},
        {"BODY.PEEK[2.]", 0, "BODY.PEEK[2./ closed]"},
        {"body.peek[header]", 0, "BODY.PEEK[/HEADER=header]"},
        {"BODY[TEXT]<0.10> X-COLOR", 0, "BODY[/TEXT=TEXT]<0.10>|_X-COLOR"},
        {"BODY.PEEK[HEADER.FIELDS (From \"Sub ject\")]", 0,
         "BODY.PEEK[/FIELDS=HEADER.FIELDS ( From Sub ject )]"},
        {"BODY[1.HEADER.FIELDS.NOT (To)]", 0, "BODY[1./FIELDS.NOT=HEADER.FIELDS.NOT ( To )]"},
        {"BODY[FOO]", 0, "BODY[/OTHER=FOO]"},
        // Errors end the plan; the items before them stay.
        {"BOGUS FLAGS", 0, "ERROR 0"},
        {"(FLAGS BOGUS UID)", 0, "FLAGS|_ERROR 0"},
        {"BODY.PEEK", 0, "ERROR 4"},
        {"(UID BODY.PEEK FLAGS)", 0, "UID|_ERROR 4"},
        {"BODY [1]", 0, "BODY[1/ closed]"},
        {"(FLAGS BODY.PEEK[HEADER.FIELDS (From", 0, "FLAGS|_BODY.PEEK[/FIELDS=HEADER.FIELDS ( From !8]"},
        {"BODY[HEADER.FIELDS (From] Subject)] FLAGS", 0, "BODY[/FIELDS=HEADER.FIELDS ( From !9]"},
        {"", 0, ""},
        {"()", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items);
        FetchPlan plan;
        fetch_plan_parse(c.items, 0, c.uid_mode, &plan);
        EXPECT_EQ(describe(plan), c.want);
    }
}

// A name must match a row whole: "FLAG" and "BODY.PEE" find nothing though longer names begin with
// them. The macros are rows of the same table as the items.
TEST(FetchPlanTest, ItemNamesAreLookedUpWithoutRegardToCase) {
    struct Case {
        const char* name;
        const char* row;  // the row found, or null
    };
    const Case cases[] = {
        {"all", "ALL"},
        {"Full", "FULL"},
        {"fast", "FAST"},
        {"body.peek", "BODY.PEEK"},
        {"Body", "BODY"},
        {"bodystructure", "BODYSTRUCTURE"},
        {"rfc822.size", "RFC822.SIZE"},
        {"x-colour", "X-COLOUR"},
        {"BODY.PEE", nullptr},
        {"BODY[", nullptr},
        {"FLAG", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FetchItem* item = fetch_item(c.name);
        if (c.row == nullptr) {
            EXPECT_EQ(item, nullptr);
        } else {
            // Must stop the test here, because the next line reads through the pointer.
            ASSERT_NE(item, nullptr);
            EXPECT_STREQ(item->name, c.row);
        }
    }
}

TEST(FetchPlanTest, ParsingStartsAtThePositionGivenAndReplacesAnOldPlan) {
    FetchPlan plan;
    // Leaves an error step in the plan, which would show up in the final text if the next parse
    // appended instead of starting afresh.
    fetch_plan_parse("BOGUS", 0, 0, &plan);
    const char line[] = "a FETCH 1:* (FLAGS UID)";
    // Offset 12 is the opening parenthesis, just past the tag, the command and the message range.
    fetch_plan_parse(line, 12, 0, &plan);
    EXPECT_EQ(describe(plan), "FLAGS|_UID");
}

}  // namespace
