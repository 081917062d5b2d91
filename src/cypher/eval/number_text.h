// Reading numbers from text for toInteger() and toFloat(): a strict scanner decides what is a
// number, and std::from_chars converts what it accepted. from_chars alone would take forms the
// query language refuses ("nan(1)", "infinit") and refuse one it takes (a leading "+").
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaryn::cypher {

// An optional "+" or "-" followed by one or more ASCII digits and nothing else, within the
// signed 64-bit range.
std::optional<std::int64_t> parse_integer_text(std::string_view text);

// An optional sign, then digits with an optional decimal point and at least one digit on either
// side of it, then an optional exponent (e or E, an optional sign, one or more digits); or, after
// the optional sign, one of the words inf, infinity and nan in any letter case. The result is
// the double nearest to the decimal value (beyond the double range: an infinity or a zero of the
// text's sign). Nothing else, white space included, is a number.
std::optional<double> parse_float_text(std::string_view text);

}  // namespace tessaryn::cypher
