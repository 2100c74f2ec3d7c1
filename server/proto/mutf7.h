// Modified UTF-7 folder names: clients name mailboxes in the modified UTF-7 of IMAP4rev1, the host names
// them in an 8-bit character set (one of the tables below). Names a command receives are decoded before
// they are looked up; names a reply carries are encoded. Every routine is bounded by the size it is given
// and always terminates its output (size 0 writes nothing); all are safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Number of known character sets; their names in index order: "ISO-8859-1", "ISO-8859-15",
// "ISO-8859-2", "CP1250".
constexpr int MUTF7_CHARSET_COUNT = 4;
extern const char* const mutf7_charset_names[MUTF7_CHARSET_COUNT];

// The upper halves of the character sets, by index: entry i is the UTF-16 code unit of byte 0x80 + i.
extern const uint16_t* const mutf7_tables[MUTF7_CHARSET_COUNT];

// The modified base64 alphabet (value 0 to 63 in order; ',' where standard base64 has '/').
inline constexpr char MUTF7_B64_ALPHABET[65] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

// What an inexact decoding leaves in `out`: a control byte, which no folder name holds (the host refuses
// them) and CREATE refuses, so a lookup of it finds nothing and as a pattern it matches no name.
constexpr const char* MUTF7_NO_NAME = "\x7f";

// Buffer size that always holds the encoding of a name of `length` bytes, terminator included: a lone
// 8-bit or control byte takes five characters and '&' two, so "\xe4&\xe4&..." is the longest.
constexpr size_t mutf7_encoded_size(size_t length) {
    return (7 * length + 3) / 2 + 1;
}

// Selects the default character set: the first name equal to `name` ignoring case; a null, empty or
// unknown name selects index 0. Safe from any thread.
void mutf7_set_default_charset(const char* name);

// The default character set's index (0 at load).
int mutf7_default_charset();

// Index of the character set `name` names (ignoring case); null or an unknown name gives the default.
int mutf7_charset_index(const char* name);

// Decodes a client's mailbox name `in` into `out` (size bytes, terminator included) with the default
// table. A name without a '-' after its first '&', and a name with an unterminated run, is taken as sent.
// Returns 1 when `out` holds exactly the name the client sent; 0 when it does not decode exactly (an
// ill-formed run, a character the table cannot hold, a result that does not fit), and `out` then holds
// MUTF7_NO_NAME (or nothing when size < 2). CREATE, RENAME's new name, SUBSCRIBE and APPEND refuse a 0.
int mutf7_decode_name(char* out, const char* in, size_t size);

// Encodes the 8-bit name `in` for a reply into `out` (size bytes) with the default table. Returns 1 when
// the whole name was written, 0 when it does not fit (out then empty); mutf7_encoded_size never fails.
int mutf7_encode_name(char* out, const char* in, size_t size);

// The decoder: '&-' is '&', '&' opens a base64 run of big-endian UTF-16 units up to the next '-', any
// other byte is copied. Each unit becomes the byte whose table entry holds it (first entry from 0x80;
// U+FFFD, a placeholder, decodes to nothing) or, for U+0001-U+001F and U+007F, that control byte.
// `charset` names the table (null: the default). Returns 1 decoded exactly, 0 when a run is unterminated,
// -1 when the name does not decode exactly or does not fit; out is empty unless the result is 1.
int mutf7_decode(char* out, const char* in, size_t size, const char* charset);

// The encoder: '&' becomes "&-", printable ASCII is copied, and each stretch of 8-bit bytes and control
// bytes becomes one run: '&', the modified base64 of their UTF-16 units (big-endian, no padding), '-'.
// `charset` names the table (null: the default). Returns 1 written, 0 out too small (out then empty).
int mutf7_encode(char* out, const char* in, size_t size, const char* charset);

// Decodes `length` characters of modified base64 at `run` into `out` (out_size bytes); the byte count goes
// to *length_out. Returns 1 when every character is in the alphabet, the run does not end in a lone
// character and its fill bits are zero; 0 otherwise or when out is too small (*length_out is then 0).
int mutf7_b64_decode(const char* run, size_t length, uint8_t* out, size_t out_size, size_t* length_out);

// Writes the modified base64 of `count` bytes into `out` (out_size bytes, terminated; no padding).
// Returns 1, or 0 when out is too small (out then empty when out_size > 0).
int mutf7_b64_encode(char* out, size_t out_size, const uint8_t* bytes, size_t count);

// Writes one base64 group of `kind` (1 to 3) bytes: 2, 3 or 4 characters, no padding, no terminator.
// The caller provides the room. Returns the end of the output.
char* mutf7_b64_group(const uint8_t* bytes, int kind, char* out);
