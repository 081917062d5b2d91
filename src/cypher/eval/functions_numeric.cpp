// The numeric functions: abs, sqrt, sign, ceil, floor, round, log, log10, exp, e, pi, rand.
// Lenient about kinds: apart from sqrt() and abs() of the smallest Integer, a value that is no
// number gives Null. Ceil, floor and round always give a Float.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <system_error>

#include "cypher/eval/function_families.h"
#include "hash_keys.h"

namespace tessaryn::cypher {

namespace {

double to_f64(const Value& v) {
  if (const std::int64_t* i = v.get_if<std::int64_t>()) return static_cast<double>(*i);
  return v.as<double>();
}

bool is_numeric(const Value& v) { return v.is<std::int64_t>() || v.is<double>(); }

// 53 random bits in [0, 1): SipHash-1-3 of a 64-bit zero under the thread's hash keys, which
// move on with every draw.
double random_unit() {
  const HashKeys keys = take_thread_hash_keys();
  Hasher h(keys.k0, keys.k1);
  h.write_u64(0);
  return static_cast<double>(h.finish() >> 11) * 0x1p-53;
}

// `x` rounded half away from zero to `digits` places after the decimal point (to tens,
// hundreds ... when negative), on the shortest decimal form of `x`, the digits that print:
// 2.675 is stored a little below 2.675 but prints as 2.675, and rounds to 2.68.
double round_to_digits(double x, std::int64_t digits) {
  if (!std::isfinite(x) || x == 0) return x;
  // Doubles have at most 17 significant digits within 10^-324 .. 10^308, so precisions
  // beyond this window change nothing further.
  digits = std::clamp<std::int64_t>(digits, -400, 400);

  // Shortest form as "d.ddde±x": the significant digits and the power of ten of the first.
  char text[32];
  const auto printed =
      std::to_chars(text, text + sizeof text, std::fabs(x), std::chars_format::scientific);
  const char* exponent_at = std::find(text, printed.ptr, 'e');
  int exponent = 0;
  std::from_chars(exponent_at + (exponent_at[1] == '+' ? 2 : 1), printed.ptr, exponent);
  char mantissa[24];
  std::size_t count = 0;
  for (const char* c = text; c != exponent_at; ++c) {
    if (*c != '.') mantissa[count++] = *c;
  }

  // Significant digits that stay: those down to the 10^-digits place.
  const std::int64_t keep = exponent + 1 + digits;
  if (keep >= static_cast<std::int64_t>(count)) return x;
  if (keep < 0) return std::copysign(0.0, x);
  const bool up = mantissa[keep] >= '5';
  std::size_t kept = static_cast<std::size_t>(keep);
  if (up) {
    // Carry through trailing nines; all nines become a one a place higher (9.96 -> 10.0).
    std::size_t i = kept;
    while (i > 0 && mantissa[i - 1] == '9') --i;
    if (i == 0) {
      mantissa[0] = '1';
      kept = 1;
      ++exponent;
    } else {
      ++mantissa[i - 1];
      kept = i;
    }
  }
  if (kept == 0) return std::copysign(0.0, x);

  // Read back "0.ddd" scaled: digits d1..dk with the first at 10^exponent.
  char out[48];
  char* p = out;
  for (std::size_t i = 0; i < kept; ++i) *p++ = mantissa[i];
  *p++ = 'e';
  p = std::to_chars(p, out + sizeof out,
                    static_cast<std::int64_t>(exponent) + 1 - static_cast<std::int64_t>(kept))
          .ptr;
  double magnitude = 0;
  const auto parsed = std::from_chars(out, p, magnitude);
  if (parsed.ec == std::errc::result_out_of_range) {
    // Rounding up past the largest double; nothing rounds below the smallest.
    magnitude = exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return std::copysign(magnitude, x);
}

Result<Value> round_function(Value x, const BuiltinCall& call) {
  if (!call.has_arg(1)) {
    if (const std::int64_t* i = x.get_if<std::int64_t>()) return Value(static_cast<double>(*i));
    if (const double* d = x.get_if<double>()) return Value(std::round(*d));
    return Value();
  }
  TRY_ASSIGN(const Value precision, call.arg(1));
  const std::int64_t* digits = precision.get_if<std::int64_t>();
  if (digits == nullptr || !is_numeric(x)) return Value();
  return Value(round_to_digits(to_f64(x), *digits));
}

}  // namespace

Result<Value> eval_numeric_function(FunctionId id, const BuiltinCall& call) {
  switch (id) {
    case FunctionId::E:
      return Value(std::numbers::e);
    case FunctionId::Pi:
      return Value(std::numbers::pi);
    case FunctionId::Rand:
      return Value(random_unit());
    default:
      break;
  }

  TRY_ASSIGN(Value x, call.first_arg());
  if (id == FunctionId::Round) return round_function(std::move(x), call);
  if (x.is_null()) return Value();
  const std::int64_t* i = x.get_if<std::int64_t>();
  const double* d = x.get_if<double>();
  if (i == nullptr && d == nullptr) {
    if (id == FunctionId::Sqrt) {
      return tl::make_unexpected(invalid_argument_type_error("sqrt()", x));
    }
    return Value();
  }
  const double f = to_f64(x);
  switch (id) {
    case FunctionId::Abs:
      if (d != nullptr) return Value(std::fabs(*d));
      if (*i == std::numeric_limits<std::int64_t>::min()) {
        return tl::make_unexpected(abs_overflow_error(*i));
      }
      return Value(*i < 0 ? -*i : *i);
    case FunctionId::Ceil:
      return Value(std::ceil(f));
    case FunctionId::Floor:
      return Value(std::floor(f));
    case FunctionId::Sqrt:
      return Value(std::sqrt(f));
    case FunctionId::Sign:
      // A Float's sign is its sign bit: -0.0 gives -1; NaN gives 0.
      if (i != nullptr) return Value(std::int64_t{(*i > 0) - (*i < 0)});
      if (std::isnan(*d)) return Value(std::int64_t{0});
      return Value(std::int64_t{std::signbit(*d) ? -1 : 1});
    case FunctionId::Log:
      return Value(std::log(f));
    case FunctionId::Log10:
      return Value(std::log10(f));
    case FunctionId::Exp:
      return Value(std::exp(f));
    default:
      throw_internal_error("not a numeric function");
  }
}

}  // namespace tessaryn::cypher
