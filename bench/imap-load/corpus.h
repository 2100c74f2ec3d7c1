// Seeded corpus: realistic messages (mostly small, some large, multiparts, attachments), the same bytes for
// the same seed and index on every machine. Lines end with LF; the caller converts where a store wants CR LF.
#pragma once

#include <cstdint>
#include <string>

// The word that the generator puts into about one message in a hundred; SEARCH TEXT looks for it.
constexpr const char* CORPUS_NEEDLE = "quixotically";

// Message `index` of the corpus for `seed`, into `out` (replaced). No body line starts with "From ".
void corpus_message(uint64_t seed, uint64_t index, std::string* out);

// Writes messages [0, count) as an mbox to `mbox_path` (when not empty) and as Maildir files under
// `maildir_path`/cur (when not empty; tmp and new are made empty). Returns 1 on success, 0 on an I/O error
// (reported on stderr).
int corpus_write(uint64_t seed, uint64_t count, const std::string& mbox_path,
                 const std::string& maildir_path);
