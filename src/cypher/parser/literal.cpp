// Literals: number conversion with the reasons that reach the user, and string escapes.
#include "cypher/parser/literal.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "cypher/parser/expr_guard.h"

namespace tessaryn::cypher {

using grammar::Pair;
using grammar::Rule;

namespace {

// Converts literal pairs into `LiteralValue` constants wrapped in `LiteralExpr` nodes.
// `parse_literal` picks the converter by the inner rule: integers go through `integer_value`,
// which separates decimal from prefixed hex and octal text, floats through `float_value`, and
// strings through `unescape_string_literal`. The integer helpers return plain reason strings such
// as these, and `integer_value` puts them into the syntax error. No state is kept between calls.
constexpr const char* kTooLarge = "number too large to fit in target type";
constexpr const char* kTooSmall = "number too small to fit in target type";
constexpr const char* kInvalidDigit = "invalid digit found in string";
constexpr const char* kEmpty = "cannot parse integer from empty string";

// Letters count on from 10 in either case, and 99 lies above both bases in use, so the one test `d
// >= base` rejects foreign characters and too large digits alike.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

tl::expected<uint64_t, std::string> parse_unsigned(std::string_view digits, int base) {
  if (digits.empty()) return tl::make_unexpected(std::string(kEmpty));
  uint64_t value = 0;
  for (char c : digits) {
    int d = digit_value(c);
    if (d >= base) return tl::make_unexpected(std::string(kInvalidDigit));
    // Tests before multiplying, since unsigned arithmetic would wrap silently. After sixteen hex F
    // digits `value` is UINT64_MAX; a seventeenth digit 0 allows at most UINT64_MAX / 16, so it is
    // refused.
    if (value > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base))
      return tl::make_unexpected(std::string(kTooLarge));
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  return value;
}

// A signed decimal, sign included, with the reasons of an integer conversion.
tl::expected<int64_t, std::string> parse_signed_decimal(std::string_view text) {
  if (text.empty()) return tl::make_unexpected(std::string(kEmpty));
  bool negative = text.front() == '-';
  std::string_view digits = (negative || text.front() == '+') ? text.substr(1) : text;
  // A sign with nothing after it counts as an invalid digit, not as empty text.
  if (digits.empty()) return tl::make_unexpected(std::string(kInvalidDigit));
  // The negative side reaches one further. At the last digit of 9223372036854775808, `value` is
  // 922337203685477580; with a minus (limit - 8) / 10 is exactly that and the digit passes,
  // without it the result is one less and the number is too large.
  uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return tl::make_unexpected(std::string(kInvalidDigit));
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (value > (limit - d) / 10)
      return tl::make_unexpected(std::string(negative ? kTooSmall : kTooLarge));
    value = value * 10 + d;
  }
  if (!negative) return static_cast<int64_t>(value);
  // 2^63 is handled apart because negating it as an int64_t would overflow.
  return value == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(value);
}

Result<LiteralValue> integer_value(std::string_view text) {
  bool negative = !text.empty() && text.front() == '-';
  std::string_view rest = negative ? text.substr(1) : text;
  tl::expected<int64_t, std::string> value;
  if (rest.size() > 1 && rest[0] == '0' &&
      (rest[1] == 'x' || rest[1] == 'X' || rest[1] == 'o' || rest[1] == 'O')) {
    int base = (rest[1] == 'x' || rest[1] == 'X') ? 16 : 8;
    // The prefix is cut off first, so a bare 0x fails with the empty-string reason. The sign is
    // applied to the finished magnitude: -0x10 gives 16, then -16.
    auto magnitude = parse_unsigned(rest.substr(2), base);
    if (magnitude)
      value = finish_integer_literal(*magnitude, negative);
    else
      value = tl::make_unexpected(std::move(magnitude).error());
  } else {
    // Decimal text goes in with its sign, which the range limit depends on. Leading zeros have no
    // special meaning here: 007 is 7.
    value = parse_signed_decimal(text);
  }
  if (!value)
    return tl::make_unexpected(
        QueryError::syntax_error("invalid integer literal: " + value.error()));
  return LiteralValue(*value);
}

Result<LiteralValue> float_value(std::string_view text) {
  if (text.empty())
    return tl::make_unexpected(
        QueryError::syntax_error("invalid float: cannot parse float from empty string"));
  double value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing must use up the whole text; in 1.5x it stops at the x and the literal is refused.
  if (ptr != text.data() + text.size() || ec == std::errc::invalid_argument)
    return tl::make_unexpected(QueryError::syntax_error("invalid float: invalid float literal"));
  if (ec == std::errc::result_out_of_range) {
    // Either beyond the double range or below the smallest normal; strtod tells which and
    // gives the underflowed value.
    std::string copy(text);
    // The copy supplies the terminating null that `strtod` needs and a string_view does not
    // promise. 1e400 comes back as infinity and is refused below, while an underflow such as
    // 1e-400 is kept.
    value = std::strtod(copy.c_str(), nullptr);
  }
  if (std::isinf(value))
    return tl::make_unexpected(QueryError::syntax_error("floating point value overflow"));
  if (value == 0) value = 0.0;  // a written minus zero loses its sign
  return LiteralValue(value);
}

bool is_hex(char c) { return digit_value(c) < 16; }

// Bytes that cannot start a character count as 1, so a caller always moves forward. The result may
// reach past the end of the text, which is why callers cap it.
size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

// Three bytes are enough because four hex digits reach at most 0xFFFF. 0xE9 takes the two-byte
// form: 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

tl::expected<int64_t, std::string> finish_integer_literal(uint64_t magnitude, bool negative) {
  constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
  if (negative) {
    // The magnitude 2^63 has no positive int64_t, so it is mapped directly instead of being
    // negated.
    if (magnitude == kMinMagnitude) return INT64_MIN;
    if (magnitude > kMinMagnitude) return tl::make_unexpected(std::string("integer overflow"));
    return -static_cast<int64_t>(magnitude);
  }
  // Hex text is read as a magnitude, not as a bit pattern: 0x8000000000000000 is refused without a
  // minus sign and gives INT64_MIN with one.
  if (magnitude >= kMinMagnitude)
    return tl::make_unexpected(std::string("out of range integral type conversion attempted"));
  return static_cast<int64_t>(magnitude);
}

Result<std::string> unescape_string_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) {  // a trailing backslash stays
      out += '\\';
      break;
    }
    char next = text[i + 1];
    i += 2;
    // The cases use `continue` to go on with the next character of the text; `u` alone breaks out
    // of the switch to the code below it.
    switch (next) {
      case '"':
        out += '"';
        continue;
      case '\'':
        out += '\'';
        continue;
      case '/':
        out += '/';
        continue;
      case '\\':
        out += '\\';
        continue;
      case 'b':
        out += '\b';
        continue;
      case 'f':
        out += '\f';
        continue;
      case 'n':
        out += '\n';
        continue;
      case 'r':
        out += '\r';
        continue;
      case 't':
        out += '\t';
        continue;
      case 'u':
        break;
      default: {
        // Unknown escape: the backslash and the whole character stay.
        size_t len = std::min(utf8_length(static_cast<unsigned char>(next)), text.size() - (i - 1));
        out += '\\';
        out.append(text.substr(i - 1, len));
        // `i` already stands one byte past the start of the character, so only its remaining bytes
        // are skipped. Without this, the loop would copy them a second time.
        i += len - 1;
        continue;
      }
    }
    // \u: the next four characters (fewer at the end of the text), consumed in any case.
    size_t start = i;
    // Steps by characters, not bytes, so the text quoted in an error never ends inside a multibyte
    // character.
    for (int n = 0; n < 4 && i < text.size(); ++n)
      i += std::min(utf8_length(static_cast<unsigned char>(text[i])), text.size() - i);
    std::string_view taken = text.substr(start, i - start);
    std::string_view digits = taken;
    // The size is in bytes: four characters with a multibyte one among them exceed 4, and a text
    // that ends early falls short.
    bool ok = taken.size() == 4;
    if (ok && digits.front() == '+') digits.remove_prefix(1);
    for (char h : digits) ok = ok && is_hex(h);
    if (!ok || digits.empty())
      return tl::make_unexpected(
          QueryError::new_owned(ErrorPhase::Parse, QueryErrorCode::InvalidUnicodeLiteral,
                                "InvalidUnicodeLiteral: \\u" + std::string(taken)));
    uint32_t cp = 0;
    for (char h : digits) cp = cp * 16 + static_cast<uint32_t>(digit_value(h));
    if (cp >= 0xD800 && cp <= 0xDFFF)
      return tl::make_unexpected(QueryError::new_owned(
          ErrorPhase::Parse, QueryErrorCode::InvalidUnicodeLiteral,
          "InvalidUnicodeLiteral: invalid code point \\u" + std::string(taken)));
    append_utf8(out, cp);
  }
  return out;
}

Result<Expr> parse_literal(const Pair& pair) {
  Pair inner = pair.child(0);
  Span span = merge_spans(span_of_pair(pair), span_of_pair(inner));
  LiteralValue value;
  switch (inner.rule()) {
    case Rule::integer_literal:
      value = TRY(integer_value(inner.text()));
      break;
    case Rule::float_literal:
      value = TRY(float_value(inner.text()));
      break;
    case Rule::string_literal: {
      // string_literal > single_quoted_string | double_quoted_string > string_inner_*
      Pair quoted = inner.child(0);
      // A quoted pair without a child is the empty string, for which there is no text to fetch.
      std::string_view raw = quoted.has_children() ? quoted.child(0).text() : std::string_view();
      value = TRY(unescape_string_literal(raw));
      break;
    }
    case Rule::bool_literal: {
      std::string_view t = inner.text();
      // Setting bit 0x20 lowercases ASCII letters, so TRUE and True match as well. Anything else
      // becomes false, which relies on the grammar to let just the two words through.
      value = LiteralValue(t.size() == 4 && (t[0] | 0x20) == 't' && (t[1] | 0x20) == 'r' &&
                           (t[2] | 0x20) == 'u' && (t[3] | 0x20) == 'e');
      break;
    }
    case Rule::null_literal:
      value = LiteralValue();
      break;
    default:
      throw_internal_error("literal holds an unexpected rule");
  }
  return Expr(LiteralExpr{std::move(value)}, span);
}

}  // namespace tessaryn::cypher
