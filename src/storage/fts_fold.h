// The search phrases of a case-insensitive trigram index: the index holds each text folded by
// SQLite character by character, while a lowered text test compares texts lower-cased by
// toLower() (`unicode::append_lower`), which maps some letters otherwise.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "storage/sqlite.h"

namespace tessaryn {

// The phrases to search a case-insensitive trigram index for, any of them, so that it finds
// every text whose lower-case form contains the lower-case form of `term`, and every text that
// contains `term` itself: the lower-cased term, and beside it each form in which letters that
// the index folds otherwise than toLower (newer case pairs that SQLite's fold does not know, as
// Cherokee, Georgian Mtavruli, Osage and Adlam; U+0130, which lowers to two characters) stand for
// the lower-case text they lower to. None when those forms are too many, or one is too short for
// a trigram search: the caller then reads the label instead.
Result<std::optional<std::vector<std::string>>> case_insensitive_phrases(sqlite::Connection& conn,
                                                                         std::string_view term);

}  // namespace tessaryn
