// The Unicode character data that the text functions need: full case mappings (one character
// may become several, U+00DF gives "SS") and the White_Space property. The tables are generated
// at build time from the Unicode Character Database by scripts/gen_unicode_tables.py.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessaryn::unicode {

// Appends `s` with every character replaced by its full upper-case mapping. Language-specific
// rules do not apply; stray bytes (see utf8_chars.h) are copied unchanged.
void append_upper(std::string_view s, std::string& out);

// Appends `s` with every character replaced by its full lower-case mapping; U+03A3 becomes the
// final sigma U+03C2 at the end of a word (the Final_Sigma context) and U+03C3 elsewhere.
void append_lower(std::string_view s, std::string& out);

// Appends `s` with every character replaced by its full lower-case mapping alone, whatever
// stands around it, and the final sigma U+03C2 by the small sigma U+03C3: the lower-cased text
// with its sigmas made one. Each character maps on its own, so a text that contains another,
// begins or ends with it, still does after both are folded, and so does one whose lower-cased
// form (`append_lower`) does.
void append_fold(std::string_view s, std::string& out);

// Every character whose full lower-case mapping is not the character itself, ascending.
std::vector<char32_t> lowered_characters();

// Whether `cp` has the White_Space property.
bool is_white_space(char32_t cp);

}  // namespace tessaryn::unicode
