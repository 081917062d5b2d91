// The string and conversion functions: toLower, toUpper, the trims, left, right, substring,
// replace, split, toString, toBoolean, toInteger, toFloat. (reverse lives with the list
// functions.)
//
// The text functions never fail: an argument of another kind, Null or missing gives Null. Every
// argument a body uses is evaluated before any kind is tested. Positions and counts are in
// characters (Unicode scalar values), never bytes.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "cypher/eval/float_to_int.h"
#include "cypher/eval/function_families.h"
#include "cypher/eval/number_text.h"
#include "encoding/unicode.h"
#include "encoding/utf8_chars.h"

namespace tessaryn::cypher {

namespace {

const std::string* as_text(const Value& v) { return v.get_if<std::string>(); }
const std::int64_t* as_int(const Value& v) { return v.get_if<std::int64_t>(); }

// A count or position below 0 counts as 0.
std::size_t non_negative(std::int64_t n) { return n < 0 ? 0 : static_cast<std::size_t>(n); }

Result<Value> change_case(const BuiltinCall& call, bool upper) {
  TRY_ASSIGN(Value s, call.first_arg());
  const std::string* text = as_text(s);
  if (text == nullptr) return Value();
  std::string out;
  if (upper) {
    unicode::append_upper(*text, out);
  } else {
    unicode::append_lower(*text, out);
  }
  return Value(std::move(out));
}

// The end of the white space that begins at byte `i`.
std::size_t skip_white_space(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    const utf8::Char c = utf8::decode(s, i);
    if (c.cp == utf8::kStrayByte || !unicode::is_white_space(c.cp)) break;
    i += c.len;
  }
  return i;
}

// The end of the last character from byte `i` on that is not white space (or `i`).
std::size_t end_of_content(std::string_view s, std::size_t i) {
  std::size_t end = i;
  while (i < s.size()) {
    const utf8::Char c = utf8::decode(s, i);
    i += c.len;
    if (c.cp == utf8::kStrayByte || !unicode::is_white_space(c.cp)) end = i;
  }
  return end;
}

Result<Value> trim(const BuiltinCall& call, bool leading, bool trailing) {
  TRY_ASSIGN(Value s, call.first_arg());
  const std::string* text = as_text(s);
  if (text == nullptr) return Value();
  const std::size_t begin = leading ? skip_white_space(*text, 0) : 0;
  const std::size_t end = trailing ? end_of_content(*text, begin) : text->size();
  if (begin == 0 && end == text->size()) return s;
  return Value(std::string_view(*text).substr(begin, end - begin));
}

Result<Value> left(const BuiltinCall& call) {
  TRY_ASSIGN(Value s, call.first_arg());
  TRY_ASSIGN(Value n, call.arg_or_null(1));
  const std::string* text = as_text(s);
  const std::int64_t* count = as_int(n);
  if (text == nullptr || count == nullptr) return Value();
  const std::size_t end = utf8::skip(*text, 0, non_negative(*count));
  if (end == text->size()) return s;
  return Value(std::string_view(*text).substr(0, end));
}

Result<Value> right(const BuiltinCall& call) {
  TRY_ASSIGN(Value s, call.first_arg());
  TRY_ASSIGN(Value n, call.arg_or_null(1));
  const std::string* text = as_text(s);
  const std::int64_t* count = as_int(n);
  if (text == nullptr || count == nullptr) return Value();
  const std::size_t total = utf8::count(*text);
  const std::size_t keep = non_negative(*count);
  if (keep >= total) return s;
  return Value(std::string_view(*text).substr(utf8::skip(*text, 0, total - keep)));
}

Result<Value> substring(const BuiltinCall& call) {
  TRY_ASSIGN(Value s, call.first_arg());
  TRY_ASSIGN(Value start, call.arg_or_null(1));
  TRY_ASSIGN(Value length, call.arg_or_null(2));
  const std::string* text = as_text(s);
  const std::int64_t* from = as_int(start);
  if (text == nullptr || from == nullptr) return Value();
  const std::string_view view(*text);
  const std::size_t begin = utf8::skip(view, 0, non_negative(*from));
  const std::int64_t* len = as_int(length);
  const std::size_t end =
      len == nullptr ? view.size() : utf8::skip(view, begin, non_negative(*len));
  return Value(view.substr(begin, end - begin));
}

// Every occurrence of `search` (non-overlapping, from the left) replaced; an empty search
// matches at every character boundary, the start and the end included.
std::string replace_all(std::string_view s, std::string_view search, std::string_view with) {
  std::string out;
  if (search.empty()) {
    out.reserve(s.size() + with.size() * (s.size() + 1));
    out.append(with);
    for (std::size_t i = 0; i < s.size();) {
      const std::size_t next = utf8::next(s, i);
      out.append(s.substr(i, next - i));
      out.append(with);
      i = next;
    }
    return out;
  }
  out.reserve(s.size());
  std::size_t from = 0;
  for (std::size_t at; (at = s.find(search, from)) != std::string_view::npos;) {
    out.append(s.substr(from, at - from));
    out.append(with);
    from = at + search.size();
  }
  out.append(s.substr(from));
  return out;
}

Result<Value> replace(const BuiltinCall& call) {
  TRY_ASSIGN(Value s, call.first_arg());
  TRY_ASSIGN(Value search, call.arg_or_null(1));
  TRY_ASSIGN(Value with, call.arg_or_null(2));
  const std::string* text = as_text(s);
  const std::string* what = as_text(search);
  const std::string* by = as_text(with);
  if (text == nullptr || what == nullptr || by == nullptr) return Value();
  return Value(replace_all(*text, *what, *by));
}

// The pieces between non-overlapping occurrences of `delim`, empty ones included; an empty
// delimiter splits at every character boundary, the start and the end included.
ValueList split_text(std::string_view s, std::string_view delim) {
  ValueList pieces;
  if (delim.empty()) {
    pieces.emplace_back(std::string());
    for (std::size_t i = 0; i < s.size();) {
      const std::size_t next = utf8::next(s, i);
      pieces.emplace_back(s.substr(i, next - i));
      i = next;
    }
    pieces.emplace_back(std::string());
    return pieces;
  }
  std::size_t from = 0;
  for (std::size_t at; (at = s.find(delim, from)) != std::string_view::npos;) {
    pieces.emplace_back(s.substr(from, at - from));
    from = at + delim.size();
  }
  pieces.emplace_back(s.substr(from));
  return pieces;
}

Result<Value> split(const BuiltinCall& call) {
  TRY_ASSIGN(Value s, call.first_arg());
  TRY_ASSIGN(Value delim, call.arg_or_null(1));
  const std::string* text = as_text(s);
  const std::string* by = as_text(delim);
  if (text == nullptr || by == nullptr) return Value();
  return Value(split_text(*text, *by));
}

// ---- conversions ----

Result<Value> to_string(const BuiltinCall& call) {
  TRY_ASSIGN(Value x, call.first_arg());
  return x.visit([&x](const auto& v) -> Result<Value> {
    using V = std::decay_t<decltype(v)>;
    if constexpr (std::is_same_v<V, Null> || std::is_same_v<V, std::string>) {
      return std::move(x);
    } else if constexpr (std::is_same_v<V, bool>) {
      return Value(v ? "true" : "false");
    } else if constexpr (std::is_same_v<V, std::int64_t>) {
      return Value(fmt::format("{}", v));
    } else if constexpr (std::is_same_v<V, double>) {
      return Value(format_float(v));
    } else if constexpr (requires { v.to_string(); }) {
      return Value(v.to_string());  // the temporal kinds
    } else {
      return tl::make_unexpected(invalid_argument_type_error("toString()", x));
    }
  });
}

Result<Value> to_boolean(const BuiltinCall& call) {
  TRY_ASSIGN(Value x, call.first_arg());
  switch (x.kind()) {
    case ValueKind::Null:
    case ValueKind::Bool:
      return x;
    case ValueKind::String: {
      // Lower-casing never maps two characters into one, so a text of more than five
      // characters (20 bytes at most) cannot become "false".
      const std::string& text = x.as<std::string>();
      if (text.size() > 20) return Value();
      std::string lower;
      unicode::append_lower(text, lower);
      if (lower == "true") return Value(true);
      if (lower == "false") return Value(false);
      return Value();
    }
    default:
      return tl::make_unexpected(invalid_argument_type_error("toBoolean()", x));
  }
}

Result<Value> to_integer(const BuiltinCall& call) {
  TRY_ASSIGN(Value x, call.first_arg());
  switch (x.kind()) {
    case ValueKind::Null:
    case ValueKind::I64:
      return x;
    case ValueKind::Bool:
      return Value(std::int64_t{x.as<bool>() ? 1 : 0});
    case ValueKind::F64:
      return Value(saturating_f64_to_i64(x.as<double>()));
    case ValueKind::String: {
      const std::string& text = x.as<std::string>();
      if (auto i = parse_integer_text(text)) return Value(*i);
      if (auto f = parse_float_text(text)) return Value(saturating_f64_to_i64(*f));
      return Value();
    }
    default:
      return tl::make_unexpected(invalid_argument_type_error("toInteger()", x));
  }
}

Result<Value> to_float(const BuiltinCall& call) {
  TRY_ASSIGN(Value x, call.first_arg());
  switch (x.kind()) {
    case ValueKind::Null:
    case ValueKind::F64:
      return x;
    case ValueKind::I64:
      return Value(static_cast<double>(x.as<std::int64_t>()));
    case ValueKind::String: {
      if (auto f = parse_float_text(x.as<std::string>())) return Value(*f);
      return Value();
    }
    default:
      return tl::make_unexpected(invalid_argument_type_error("toFloat()", x));
  }
}

}  // namespace

Result<Value> eval_string_function(FunctionId id, const BuiltinCall& call) {
  switch (id) {
    case FunctionId::ToLower:
      return change_case(call, false);
    case FunctionId::ToUpper:
      return change_case(call, true);
    case FunctionId::Trim:
      return trim(call, true, true);
    case FunctionId::LTrim:
      return trim(call, true, false);
    case FunctionId::RTrim:
      return trim(call, false, true);
    case FunctionId::Left:
      return left(call);
    case FunctionId::Right:
      return right(call);
    case FunctionId::Substring:
      return substring(call);
    case FunctionId::Replace:
      return replace(call);
    case FunctionId::Split:
      return split(call);
    case FunctionId::ToString:
      return to_string(call);
    case FunctionId::ToBoolean:
      return to_boolean(call);
    case FunctionId::ToInteger:
      return to_integer(call);
    case FunctionId::ToFloat:
      return to_float(call);
    default:
      throw_internal_error("not a string function");
  }
}

}  // namespace tessaryn::cypher
