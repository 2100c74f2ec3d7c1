// The module's string table: user-interface texts, statistics counter names and the configuration
// writer's line formats, looked up by id. The table is constant; every function may be called from any
// thread.
#pragma once

#include <cstddef>

// One entry of the string table.
struct ResString {
    int id;
    const char* text;
};

// The whole table in ascending id order, and its number of entries.
extern const ResString res_strings[];
extern const size_t res_string_count;

// The text of `id`, or null when the table has none.
const char* res_string(int id);

// Copies the text of `id` into out, at most size - 1 characters and a NUL. Returns the number of characters
// copied; 0 (out emptied when size > 0) when the table has no such id or size is 0.
int res_load_string(int id, char* out, size_t size);
