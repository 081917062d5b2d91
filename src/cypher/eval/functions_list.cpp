// The list and null-handling functions: head, last, tail, size, reverse (of a list or a text),
// range, coalesce. Only range raises errors of its own.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "cypher/eval/errors.h"
#include "cypher/eval/function_families.h"
#include "encoding/utf8_chars.h"

namespace tessaryn::cypher {

namespace {

// The longest list that range() builds; a constant of the function, not a setting.
constexpr std::int64_t kRangeCap = 10'000'000;

// An empty list gives Null just as a non-list does; the test also keeps front() and back() from
// being called on an empty list.
Result<Value> head_or_last(const BuiltinCall& call, bool first) {
  TRY_ASSIGN(Value x, call.first_arg());
  const auto* list = x.get_if<ValueList>();
  if (list == nullptr || list->empty()) return Value();
  return first ? list->front() : list->back();
}

Result<Value> tail(const BuiltinCall& call) {
  TRY_ASSIGN(Value x, call.first_arg());
  const auto* list = x.get_if<ValueList>();
  if (list == nullptr) return Value();
  // An empty list stays an empty list and does not become Null. It must return here, because
  // begin() + 1 would lie past the end below.
  if (list->empty()) return x;
  return Value(ValueList(list->begin() + 1, list->end()));
}

// Texts are counted in bytes, as in length(). Other kinds give Null instead of an error, a Path
// among them, although length() accepts a Path.
Result<Value> size(const BuiltinCall& call) {
  TRY_ASSIGN(Value x, call.first_arg());
  if (const auto* text = x.get_if<std::string>()) {
    return Value(static_cast<std::int64_t>(text->size()));
  }
  if (const auto* list = x.get_if<ValueList>()) {
    return Value(static_cast<std::int64_t>(list->size()));
  }
  return Value();
}

// The characters of `s` in reverse order; each character keeps its bytes.
std::string reverse_text(std::string_view s) {
  std::string out(s.size(), '\0');
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t next = utf8::next(s, i);
    // A character at bytes i to next lands at size - next. In a three-byte text with a one-byte
    // character before a two-byte one, the first moves from 0 to 2 and the second from 1 to 0.
    s.copy(out.data() + (s.size() - next), next - i, i);
    i = next;
  }
  return out;
}

Result<Value> reverse(const BuiltinCall& call) {
  TRY_ASSIGN(Value x, call.first_arg());
  if (x.is<ValueList>()) {
    ValueList& list = x.mut<ValueList>();
    std::reverse(list.begin(), list.end());
    return x;
  }
  if (const auto* text = x.get_if<std::string>()) return Value(reverse_text(*text));
  return Value();
}

// Evaluation stops at the first value that is not Null, so coalesce(null, 2, x) gives 2 and an
// error in x does not surface. An error in an earlier argument ends the call.
Result<Value> coalesce(const BuiltinCall& call) {
  for (std::size_t i = 0; i < call.args.size(); ++i) {
    TRY_ASSIGN(Value v, call.arg(i));
    if (!v.is_null()) return v;
  }
  return Value();
}

Error range_argument_error(std::string_view role, const Value& value) {
  return runtime_error(QueryErrorKind::ArgumentError, QueryErrorCode::Other,
                       fmt::format("InvalidArgumentType: range() {} argument must be an integer, "
                                   "got {}",
                                   role, value_type_name(value)));
}

Result<Value> range(const BuiltinCall& call) {
  Value args[3];
  constexpr std::string_view kRoles[3] = {"start", "end", "step"};
  // All three are evaluated before any type is checked, so an evaluation error in the step is
  // reported ahead of a start of the wrong type.
  for (std::size_t i = 0; i < 3; ++i) {
    TRY_ASSIGN(args[i], call.arg_or_null(i));
  }
  for (std::size_t i = 0; i < 3; ++i) {
    if (!args[i].is_null() && !args[i].is<std::int64_t>()) {
      return tl::make_unexpected(range_argument_error(kRoles[i], args[i]));
    }
  }
  // The type check has already run, so range(null, 'a') is an error and not Null. The zero check
  // comes later, so range(null, 5, 0) is Null.
  if (args[0].is_null() || args[1].is_null()) return Value();
  const std::int64_t start = args[0].as<std::int64_t>();
  const std::int64_t end = args[1].as<std::int64_t>();
  const std::int64_t step = args[2].is_null() ? 1 : args[2].as<std::int64_t>();
  if (step == 0) {
    return tl::make_unexpected(
        runtime_error(QueryErrorKind::ArgumentError, QueryErrorCode::Other,
                      "NumberOutOfRange: step argument to range() cannot be zero"));
  }
  // A step that leads away from the end gives an empty list, as in range(5, 1). What remains has a
  // quotient of zero or more, and equal bounds give one element.
  if ((step > 0 && start > end) || (step < 0 && start < end)) return Value(ValueList{});

  // The count in 128 bits: end - start spans up to 2^64 - 1.
  const __int128 last_index = (static_cast<__int128>(end) - start) / step;
  // The division truncates: range(0, 10, 3) has last index 3 and yields 0, 3, 6, 9. The count is
  // one more than the index, so exactly kRangeCap elements still pass.
  if (last_index >= kRangeCap) {
    return tl::make_unexpected(runtime_error(
        QueryErrorKind::ArgumentError, QueryErrorCode::NumberOutOfRange,
        fmt::format("NumberOutOfRange: range({}, {}, {}) would produce {} elements, exceeding "
                    "the {}-element cap",
                    start, end, step, last_index + 1, kRangeCap)));
  }
  ValueList out;
  out.reserve(static_cast<std::size_t>(last_index) + 1);
  std::int64_t v = start;
  for (__int128 k = 0; k <= last_index; ++k) {
    out.emplace_back(v);
    // The addition also runs after the last element, where it can overflow if the end lies near
    // the integer limits. The element is already stored by then, so leaving the loop loses
    // nothing.
    if (__builtin_add_overflow(v, step, &v)) break;
  }
  return Value(std::move(out));
}

}  // namespace

Result<Value> eval_list_function(FunctionId id, const BuiltinCall& call) {
  switch (id) {
    case FunctionId::Head:
      return head_or_last(call, true);
    case FunctionId::Last:
      return head_or_last(call, false);
    case FunctionId::Tail:
      return tail(call);
    case FunctionId::Size:
      return size(call);
    case FunctionId::Reverse:
      return reverse(call);
    case FunctionId::Range:
      return range(call);
    case FunctionId::Coalesce:
      return coalesce(call);
    default:
      throw_internal_error("not a list function");
  }
}

}  // namespace tessaryn::cypher
