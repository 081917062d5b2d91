// The number scanner of toInteger() and toFloat() (see number_text.h).
#include "cypher/eval/number_text.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <system_error>

namespace tessaryn::cypher {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// `text` equals `word` (lower case) without regard to ASCII case.
bool equals_word(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != word[i]) return false;
  }
  return true;
}

struct ScannedDecimal {
  // The power of ten of the first significant digit (as in 1.5e3 → 3), with the exponent
  // saturated; only its sign is read, to tell overflow from underflow.
  std::int64_t order = 0;
};

// Checks the decimal form (no sign, no words); nothing when the text is not one.
std::optional<ScannedDecimal> scan_decimal(std::string_view s) {
  std::size_t i = 0;
  std::int64_t order = 0;
  bool significant = false;
  const std::size_t int_start = i;
  for (; i < s.size() && is_digit(s[i]); ++i) {
    if (significant) {
      ++order;
    } else if (s[i] != '0') {
      significant = true;
    }
  }
  std::size_t digits = i - int_start;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t frac_start = i;
    for (; i < s.size() && is_digit(s[i]); ++i) {
      if (!significant) {
        --order;
        if (s[i] != '0') significant = true;
      }
    }
    digits += i - frac_start;
  }
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const std::size_t exp_start = i;
    std::int64_t exponent = 0;
    for (; i < s.size() && is_digit(s[i]); ++i) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');
    }
    if (i == exp_start) return std::nullopt;
    order += negative ? -exponent : exponent;
  }
  if (i != s.size()) return std::nullopt;
  return ScannedDecimal{order};
}

}  // namespace

std::optional<std::int64_t> parse_integer_text(std::string_view text) {
  // from_chars takes a "-" but no "+"; after a "+" it must not find a second sign.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || !is_digit(text.front())) return std::nullopt;
  }
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

std::optional<double> parse_float_text(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (equals_word(text, "inf") || equals_word(text, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (equals_word(text, "nan")) return std::numeric_limits<double>::quiet_NaN();

  const std::optional<ScannedDecimal> scanned = scan_decimal(text);
  if (!scanned) return std::nullopt;
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the doubles: the nearest is an infinity for a huge value, a zero for a tiny one.
    value = scanned->order > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || ptr != end) {
    return std::nullopt;  // the scanner and from_chars disagree; refuse rather than guess
  }
  return sign * value;
}

}  // namespace tessaryn::cypher
