// The module's string table: user-interface texts, statistics counter names and the configuration
// writer's line formats, looked up by id. The table is constant; every function may be called from any
// thread.
#pragma once

#include <cstddef>

// One entry of the string table. A text that holds NUL bytes (the file dialogs' filters: name and pattern
// pairs, each ended by a NUL) gives its length, NULs included; 0 means the text ends at its first NUL.
struct ResString {
    int id;
    const char* text;
    size_t length;
};
// The text and length of a literal that holds NUL bytes: {id, RES_NULS("a\0b\0")}.
#define RES_NULS(literal) literal, sizeof(literal) - 1

// The whole table in ascending id order, and its number of entries.
extern const ResString res_strings[];
extern const size_t res_string_count;

// The text of `id`, or null when the table has none. For a text holding NUL bytes, res_string_length tells
// where it ends.
const char* res_string(int id);
// The length of the text of `id` (its NULs included), 0 when the table has none.
size_t res_string_length(int id);

// Copies the text of `id` into out, at most size - 1 bytes and a NUL. Returns the number of bytes copied (a
// text's own NULs included); 0 (out emptied when size > 0) when the table has no such id or size is 0. A
// text holding NULs is copied whole or not at all (0): a cut list of NUL-ended texts would lose its end.
int res_load_string(int id, char* out, size_t size);
