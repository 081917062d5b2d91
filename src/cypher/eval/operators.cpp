// The binary operators.
#include "cypher/eval/operators.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "cypher/eval/comparison.h"
#include "cypher/eval/duration_arith.h"
#include "cypher/eval/errors.h"
#include "cypher/eval/functions.h"
#include "cypher/eval/mod.h"
#include "cypher/eval/temporal_ops.h"
#include "cypher/runtime/context.h"
#include "cypher/runtime/regex_cache.h"

namespace tessaryn::cypher {

namespace {

using Op = BinaryOperator;

// The one dividend that division by -1 carries out of range: its quotient would be 2^63, one above
// the largest Integer. divide and modulo test for it before they use the machine instruction.
constexpr std::int64_t kMinInt = std::numeric_limits<std::int64_t>::min();

// The arithmetic operators in order, from Add.
constexpr std::string_view kArithmeticSymbols = "+-*/%^";

// The index is the distance from Op::Add, so the enumerators from Add to Pow must stay consecutive
// and in the order of kArithmeticSymbols: Op::Mul lies two after Add and gives '*'. An operator
// declared before Add would wrap the unsigned difference and read outside the text, so only
// arithmetic operators may come here.
char symbol_of(Op op) {
  return kArithmeticSymbols[static_cast<std::size_t>(op) - static_cast<std::size_t>(Op::Add)];
}

// An operand as messages print it; a Float always with a fraction or an exponent-free ".0".
std::string operand_text(const Value& v) {
  if (const double* d = v.get_if<double>()) return format_float(*d);
  return v.to_string();
}

bool is_numeric(const Value& v) { return v.is<std::int64_t>() || v.is<double>(); }

// The value must be numeric, which callers establish through pair_of. Integers beyond 2^53 in
// magnitude may be rounded: 9007199254740993 becomes 9007199254740992.
double to_f64(const Value& v) {
  if (const std::int64_t* i = v.get_if<std::int64_t>()) return static_cast<double>(*i);
  return v.as<double>();
}

// A range test on the enumerators: it holds only while the kinds declared from Date to DateTime
// are exactly the instants and Duration stays outside them.
bool is_temporal_instant(const Value& v) {
  return v.kind() >= ValueKind::Date && v.kind() <= ValueKind::DateTime;
}

// The kinds of a pair of operands as arithmetic sees them.
enum class Pair : std::uint8_t { IntInt, IntFloat, FloatInt, FloatFloat, HasNull, Other };

// Null is tested before the types, so an operand that arithmetic would refuse still yields Null
// beside a Null: null - 'a' is Null, not a type mismatch.
Pair pair_of(const Value& l, const Value& r) {
  if (l.is_null() || r.is_null()) return Pair::HasNull;
  const bool li = l.is<std::int64_t>(), ri = r.is<std::int64_t>();
  const bool lf = l.is<double>(), rf = r.is<double>();
  if (li && ri) return Pair::IntInt;
  if (li && rf) return Pair::IntFloat;
  if (lf && ri) return Pair::FloatInt;
  if (lf && rf) return Pair::FloatFloat;
  return Pair::Other;
}

Result<Value> mismatch(Op op, const Value& l, const Value& r) {
  return tl::make_unexpected(binary_type_mismatch_error(symbol_of(op), l, r));
}

Result<Value> overflow(const Value& l, Op op, const Value& r) {
  return tl::make_unexpected(arithmetic_overflow_error(l, symbol_of(op), r));
}

// An empty `d` is how the duration helpers report overflow. The operands serve only the message,
// so they must not have been moved from.
Result<Value> duration_or_overflow(std::optional<CypherDuration> d, const Value& l, Op op,
                                   const Value& r) {
  if (!d) return overflow(l, op, r);
  return Value(*d);
}

// ---- comparison and logic ----

Value compare(const Value& l, Op op, const Value& r) {
  // A Null on either side settles the result before any ordering is asked for.
  if (l.is_null() || r.is_null()) return Value();
  const PartialOrdering o = cypher_partial_cmp(l, r);
  if (o == PartialOrdering::Incomparable) {
    // Between numbers only NaN is incomparable, and NaN compares false.
    if (is_numeric(l) && is_numeric(r)) return Value(false);
    // Operands without an order, unless both are numbers, give Null rather than an error.
    return Value();
  }
  switch (op) {
    case Op::Lt:
      return Value(o == PartialOrdering::Less);
    case Op::Gt:
      return Value(o == PartialOrdering::Greater);
    // Incomparable has already returned, so "not Greater" means Less or Equal here; the default
    // branch, which serves Gte, relies on the same.
    case Op::Lte:
      return Value(o != PartialOrdering::Greater);
    default:
      return Value(o != PartialOrdering::Less);
  }
}

enum class Truth : std::uint8_t { False, True, Unknown };

// Null becomes the third truth value. Anything else that is not a Boolean is an error, so numbers
// and texts are never read as true or false.
Result<Truth> truth_of(const Value& v) {
  if (v.is_null()) return Truth::Unknown;
  if (const bool* b = v.get_if<bool>()) return *b ? Truth::True : Truth::False;
  return tl::make_unexpected(boolean_type_mismatch_error(v));
}

// Both sides are type-checked, the left first, whatever the left decides.
Result<Value> logic(const Value& l, Op op, const Value& r) {
  TRY_ASSIGN(const Truth a, truth_of(l));
  TRY_ASSIGN(const Truth b, truth_of(r));
  // A deciding operand is looked for before Unknown is, because it settles the result whatever the
  // other side holds: null AND false is false, and null OR true is true. XOR has no deciding
  // operand, so a Null on either side makes it Null below.
  switch (op) {
    case Op::And:
      if (a == Truth::False || b == Truth::False) return Value(false);
      break;
    case Op::Or:
      if (a == Truth::True || b == Truth::True) return Value(true);
      break;
    default:
      break;
  }
  if (a == Truth::Unknown || b == Truth::Unknown) return Value();
  // With no Unknown left and no deciding operand found, AND has two true sides and OR two false
  // ones; XOR still has to compare.
  switch (op) {
    case Op::And:
      return Value(true);
    case Op::Or:
      return Value(false);
    default:
      return Value(a != b);
  }
}

// Null holds no Boolean and passes through unchanged, so <> is Null wherever = is.
Value negate(Value v) {
  if (bool* b = v.get_if<bool>()) *b = !*b;
  return v;
}

// ---- texts and lists ----

Value string_predicate(const Value& l, Op op, const Value& r) {
  const std::string* a = l.get_if<std::string>();
  const std::string* b = r.get_if<std::string>();
  // An operand that is no text, Null included, gives Null instead of a type error. The tests below
  // compare bytes, and an empty right side matches every text.
  if (a == nullptr || b == nullptr) return Value();
  const std::string_view text(*a);
  switch (op) {
    case Op::StartsWith:
      return Value(text.starts_with(*b));
    case Op::EndsWith:
      return Value(text.ends_with(*b));
    default:
      return Value(text.find(*b) != std::string_view::npos);
  }
}

Result<Value> regex_match(const Value& l, const Value& r) {
  const std::string* text = l.get_if<std::string>();
  const std::string* pattern = r.get_if<std::string>();
  // Decided before the cache is touched, so a non-text operand yields Null even beside a malformed
  // pattern.
  if (text == nullptr || pattern == nullptr) return Value();
  RegexCache* cache = current_regex_cache_slot();
  std::optional<RegexCache> temporary;  // when no statement run lends its cache
  if (cache == nullptr) cache = &temporary.emplace();
  // Borrowing marks the cache as taken, and a second borrow meanwhile fails a check. `temporary`
  // is declared earlier so that it outlives this borrow, which refers to it when no cache was
  // lent.
  const RegexCache::Borrow borrow(*cache);
  // The cache owns the compiled pattern and the pointer holds only until the cache changes, so it
  // is used at once, under the borrow. A refused pattern returns its error from here.
  TRY_ASSIGN(const re2::RE2* compiled, borrow->get_or_compile(*pattern));
  // The whole text has to match: 'abc' =~ 'b' is false, 'abc' =~ '.*b.*' is true.
  return Value(re2::RE2::FullMatch(*text, *compiled));
}

}  // namespace

Result<Value> list_membership(const Value& l, const Value& r) {
  if (r.is_null()) return Value();
  const ValueList* list = r.get_if<ValueList>();
  if (list == nullptr) {
    return tl::make_unexpected(runtime_error(
        QueryErrorKind::TypeError, QueryErrorCode::InvalidArgumentType,
        fmt::format("IN requires a list on the right side, got {}", value_type_name(r))));
  }
  // An empty list contains nothing, not even an unknown value, so null IN [] is false; with any
  // element present the answer is Null.
  if (l.is_null()) return list->empty() ? Value(false) : Value();
  // A Null comparison is only remembered, since a later element may still match: 1 IN [null, 1] is
  // true, while 2 IN [null, 1] ends as Null.
  bool unknown = false;
  for (const Value& element : *list) {
    const Value eq = cypher_eq(l, element);
    if (const bool* b = eq.get_if<bool>()) {
      if (*b) return Value(true);
    } else {
      unknown = true;
    }
  }
  return unknown ? Value() : Value(false);
}

namespace {

// ---- arithmetic ----

Result<Value> add(Value&& l, Value&& r) {
  // Temporal sums come first. An empty result means that the pair is not a duration with a
  // temporal value or another duration; a filled one may itself carry an error, which is returned
  // as it is.
  if (auto temporal = add_temporal(l, r)) return std::move(*temporal);
  // Lists before the Null rule: null + [1] is [null, 1].
  if (l.is<ValueList>()) {
    // The left list is extended in place. Joining two lists removes one level only: [1] + [[2]] is
    // [1, [2]]. Any other right operand becomes one element, so [1] + null is [1, null].
    ValueList& left = l.mut<ValueList>();
    if (r.is<ValueList>()) {
      ValueList right = r.take<ValueList>();
      left.insert(left.end(), std::make_move_iterator(right.begin()),
                  std::make_move_iterator(right.end()));
    } else {
      left.push_back(std::move(r));
    }
    return std::move(l);
  }
  if (r.is<ValueList>()) {
    ValueList& right = r.mut<ValueList>();
    // A left operand that is no list goes in front, so 0 + [1] is [0, 1]; the existing elements
    // shift to make room.
    right.insert(right.begin(), std::move(l));
    return std::move(r);
  }
  return add_values(std::move(l), std::move(r));
}

Result<Value> subtract(Value&& l, Value&& r) {
  if (const CypherDuration* rd = r.get_if<CypherDuration>()) {
    if (const CypherDuration* ld = l.get_if<CypherDuration>()) {
      return duration_or_overflow(subtract_durations(*ld, *rd), l, Op::Sub, r);
    }
    // A temporal value minus a duration is that value plus the negated duration.
    if (std::optional<CypherDuration> negated = negate_duration(*rd)) {
      if (auto temporal = add_temporal(l, Value(*negated))) return std::move(*temporal);
    } else if (is_temporal_instant(l)) {
      return overflow(l, Op::Sub, r);
    }
  }
  switch (pair_of(l, r)) {
    case Pair::HasNull:
      return Value();
    case Pair::IntInt: {
      std::int64_t out;
      if (__builtin_sub_overflow(l.as<std::int64_t>(), r.as<std::int64_t>(), &out)) {
        return overflow(l, Op::Sub, r);
      }
      return Value(out);
    }
    case Pair::Other:
      return mismatch(Op::Sub, l, r);
    // At least one side is a Float here, so an Integer partner is converted and overflow gives an
    // infinity instead of an error.
    default:
      return Value(to_f64(l) - to_f64(r));
  }
}

Result<Value> multiply(Value&& l, Value&& r) {
  const CypherDuration* ld = l.get_if<CypherDuration>();
  const CypherDuration* rd = r.get_if<CypherDuration>();
  // True when exactly one side is a duration, in either order. Two durations go on to pair_of and
  // end as a type mismatch, and a duration times Null ends as Null.
  if ((ld != nullptr) != (rd != nullptr)) {
    const CypherDuration& d = ld != nullptr ? *ld : *rd;
    const Value& factor = ld != nullptr ? r : l;
    if (const std::int64_t* i = factor.get_if<std::int64_t>()) {
      return duration_or_overflow(multiply_duration(d, *i), l, Op::Mul, r);
    }
    if (const double* f = factor.get_if<double>()) {
      return duration_or_overflow(multiply_duration(d, *f), l, Op::Mul, r);
    }
  }
  switch (pair_of(l, r)) {
    case Pair::HasNull:
      return Value();
    case Pair::IntInt: {
      std::int64_t out;
      if (__builtin_mul_overflow(l.as<std::int64_t>(), r.as<std::int64_t>(), &out)) {
        return overflow(l, Op::Mul, r);
      }
      return Value(out);
    }
    case Pair::Other:
      return mismatch(Op::Mul, l, r);
    default:
      return Value(to_f64(l) * to_f64(r));
  }
}

Result<Value> divide(Value&& l, Value&& r) {
  if (const CypherDuration* d = l.get_if<CypherDuration>()) {
    if (const double* f = r.get_if<double>()) {
      // -0.0 equals 0.0 here, so both zeros give Null.
      if (*f == 0.0) return Value();
      return Value(divide_duration(*d, *f));
    }
    if (const std::int64_t* i = r.get_if<std::int64_t>()) {
      if (*i == 0) return Value();
      return duration_or_overflow(divide_duration(*d, *i), l, Op::Div, r);
    }
  }
  switch (pair_of(l, r)) {
    case Pair::HasNull:
      return Value();
    case Pair::IntInt: {
      const std::int64_t a = l.as<std::int64_t>(), b = r.as<std::int64_t>();
      if (b == 0) return Value();
      // The one quotient outside the range; dividing would trap.
      if (a == kMinInt && b == -1) return tl::make_unexpected(int_div_overflow_error(a, b));
      // Integer division truncates toward zero: -7 / 2 is -3.
      return Value(a / b);
    }
    case Pair::FloatInt:
      // The type of the zero matters: 1.0 / 0 is Null, whereas two Floats follow IEEE 754 below,
      // where 1.0 / 0.0 is infinity.
      if (r.as<std::int64_t>() == 0) return Value();
      return Value(l.as<double>() / to_f64(r));
    case Pair::IntFloat:
      if (r.as<double>() == 0.0) {
        // Among Integers over a Float zero, 0 / 0.0 is NaN and any other dividend, such as 5 /
        // 0.0, gives Null.
        return l.as<std::int64_t>() == 0 ? Value(std::numeric_limits<double>::quiet_NaN())
                                         : Value();
      }
      return Value(to_f64(l) / r.as<double>());
    case Pair::FloatFloat:
      return Value(l.as<double>() / r.as<double>());
    default:
      return mismatch(Op::Div, l, r);
  }
}

Result<Value> modulo(const Value& l, const Value& r) {
  switch (pair_of(l, r)) {
    case Pair::HasNull:
      return Value();
    case Pair::IntInt: {
      const std::int64_t a = l.as<std::int64_t>(), b = r.as<std::int64_t>();
      if (b == 0) return Value();
      // The mathematical remainder is 0, but the processor may trap on this pair, so it is refused
      // as the division is.
      if (a == kMinInt && b == -1) return tl::make_unexpected(int_rem_overflow_error(a, b));
      return Value(a % b);
    }
    case Pair::FloatInt:
      if (r.as<std::int64_t>() == 0) return Value();
      // fmod, like the Integer %, takes the sign of the dividend: -7.5 % 2 is -1.5.
      return Value(std::fmod(l.as<double>(), to_f64(r)));
    case Pair::IntFloat:
    case Pair::FloatFloat:
      if (r.as<double>() == 0.0) return Value();
      return Value(std::fmod(to_f64(l), r.as<double>()));
    default:
      return mismatch(Op::Mod, l, r);
  }
}

Result<Value> power(const Value& l, const Value& r) {
  switch (pair_of(l, r)) {
    case Pair::HasNull:
      return Value();
    case Pair::Other:
      return mismatch(Op::Pow, l, r);
    default:
      // Computed in doubles even for two Integers: 2 ^ 3 is 8.0, and a result too large becomes an
      // infinity, not an overflow error.
      return Value(std::pow(to_f64(l), to_f64(r)));
  }
}

}  // namespace

// Only +, -, * and / receive the operands as movable; the other operators read them in place.
// Every case returns, so the throw at the end is reached only by an `op` that matches none of
// them.
Result<Value> eval_binary_op(Value&& left, BinaryOperator op, Value&& right) {
  switch (op) {
    case Op::Eq:
      return cypher_eq(left, right);
    case Op::Neq:
      return negate(cypher_eq(left, right));
    case Op::Lt:
    case Op::Gt:
    case Op::Lte:
    case Op::Gte:
      return compare(left, op, right);
    case Op::And:
    case Op::Or:
    case Op::Xor:
      return logic(left, op, right);
    case Op::StartsWith:
    case Op::EndsWith:
    case Op::Contains:
      return string_predicate(left, op, right);
    case Op::RegexMatch:
      return regex_match(left, right);
    case Op::In:
      return list_membership(left, right);
    case Op::Add:
      return add(std::move(left), std::move(right));
    case Op::Sub:
      return subtract(std::move(left), std::move(right));
    case Op::Mul:
      return multiply(std::move(left), std::move(right));
    case Op::Div:
      return divide(std::move(left), std::move(right));
    case Op::Mod:
      return modulo(left, right);
    case Op::Pow:
      return power(left, right);
  }
  throw_internal_error("binary operator out of range");
}

Result<Value> add_values(Value&& left, Value&& right) {
  switch (pair_of(left, right)) {
    case Pair::HasNull:
      return Value();
    case Pair::IntInt: {
      std::int64_t out;
      if (__builtin_add_overflow(left.as<std::int64_t>(), right.as<std::int64_t>(), &out)) {
        return overflow(left, Op::Add, right);
      }
      return Value(out);
    }
    case Pair::Other:
      // Text joins only with text; 'a' + 1 is a type mismatch. The left text is taken out only
      // after both types are known, so the mismatch message below still sees both operands whole.
      if (left.is<std::string>()) {
        if (const std::string* b = right.get_if<std::string>()) {
          // Made anew, so that a long result is shared as any other long text.
          std::string joined = left.take<std::string>();
          joined.append(*b);
          return Value(std::move(joined));
        }
      }
      return mismatch(Op::Add, left, right);
    default:
      return Value(to_f64(left) + to_f64(right));
  }
}

Error binary_type_mismatch_error(char symbol, const Value& left, const Value& right) {
  return runtime_error(QueryErrorKind::TypeError, QueryErrorCode::InvalidArgumentType,
                       fmt::format("Type mismatch: cannot apply `{}` to {} and {}", symbol,
                                   value_type_name(left), value_type_name(right)));
}

// Duration arithmetic reports through here too, by way of duration_or_overflow, so the operands
// printed need not be Integers.
Error arithmetic_overflow_error(const Value& left, char symbol, const Value& right) {
  return runtime_error(
      QueryErrorKind::ArithmeticError, QueryErrorCode::NumberOutOfRange,
      fmt::format("integer overflow: {} {} {}", operand_text(left), symbol, operand_text(right)));
}

Error int_div_overflow_error(std::int64_t left, std::int64_t right) {
  return arithmetic_overflow_error(Value(left), '/', Value(right));
}

Error int_rem_overflow_error(std::int64_t left, std::int64_t right) {
  return arithmetic_overflow_error(Value(left), '%', Value(right));
}

}  // namespace tessaryn::cypher
