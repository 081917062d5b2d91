// Null-aware equality and the partial order of values.
#include "cypher/eval/comparison.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "error.h"

namespace tessaryn::cypher {

namespace {

// NaN equals nothing, itself included, so a NaN operand gives Bool(false) here and not Null.
Value eq_numbers(double a, double b) { return Value(a == b); }

// Needs nothing of the type but `<`. Pairs compare first member first, which is why the temporal
// helpers below return (seconds, nanosecond) pairs. When neither side is less the answer is Equal,
// so values that `<` cannot rank must be filtered out before the call.
template <class T>
PartialOrdering order_of(const T& a, const T& b) {
  if (a < b) return PartialOrdering::Less;
  if (b < a) return PartialOrdering::Greater;
  return PartialOrdering::Equal;
}

PartialOrdering order_of_doubles(double a, double b) {
  // NaN must be caught first: both `<` tests in order_of are false for it, which would report
  // Equal.
  if (std::isnan(a) || std::isnan(b)) return PartialOrdering::Incomparable;
  return order_of(a, b);
}

PartialOrdering order_of_strings(const std::string& a, const std::string& b) {
  const int c = a.compare(b);  // bytes as unsigned char, then the shorter first
  if (c < 0) return PartialOrdering::Less;
  if (c > 0) return PartialOrdering::Greater;
  return PartialOrdering::Equal;
}

// The first pair that is not Equal decides, and an incomparable pair ends the walk as well. [1, 2]
// against [1, 3, 0] is Less at the second element, while [null, 1] against [null, 2] is
// Incomparable at the first.
PartialOrdering order_of_lists(const ValueList& a, const ValueList& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const PartialOrdering o = cypher_partial_cmp(a[i], b[i]);
    if (o != PartialOrdering::Equal) return o;
  }
  // With the common part equal, the shorter list comes first: [1] is Less than [1, 5], and two
  // empty lists are Equal.
  return order_of(a.size(), b.size());
}

// The instant of a date-time as (seconds since the epoch, nanosecond). Dates span about 2^28
// days, so the seconds fit 64 bits with room to spare and no offset can push them out.
std::pair<std::int64_t, std::uint32_t> instant_of(const CypherDateTime& t) {
  // The offset is subtracted to reach UTC: day 1 at 01:00 with offset +3600 gives 86400 + 3600 -
  // 3600 = 86400. The days are widened before the multiplication because the product needs more
  // than 32 bits.
  const std::int64_t seconds = static_cast<std::int64_t>(t.local.date.days) * 86400 +
                               t.local.time.seconds_of_day - t.offset_seconds;
  return {seconds, t.local.time.nanosecond};
}

// A time's UTC time of day, the day it crosses dropped.
std::pair<std::int64_t, std::uint32_t> utc_time_of_day(const CypherTime& t) {
  std::int64_t seconds =
      (static_cast<std::int64_t>(t.time.seconds_of_day) - t.offset_seconds) % 86400;
  // `%` keeps the sign of the dividend, so a time that falls on the previous UTC day comes out
  // negative. 00:30 at +01:00 is 1800 - 3600 = -1800, which becomes 84600, or 23:30.
  if (seconds < 0) seconds += 86400;
  return {seconds, t.time.nanosecond};
}

// Without an offset this is no UTC instant, only a sort key on the local calendar. It is
// comparable with other local date-times, not with the result of instant_of.
std::pair<std::int64_t, std::uint32_t> local_instant_of(const CypherLocalDateTime& t) {
  return {static_cast<std::int64_t>(t.date.days) * 86400 + t.time.seconds_of_day,
          t.time.nanosecond};
}

}  // namespace

Value cypher_eq_lists(const ValueList& left, const ValueList& right) {
  if (left.size() != right.size()) return Value(false);
  bool unknown = false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    const Value eq = cypher_eq(left[i], right[i]);
    // An unknown pair must not end the loop, since a later false pair outweighs it: [null, 1] =
    // [null, 2] is false, while [null, 1] = [null, 1] is Null. Two empty lists are equal.
    if (eq.is_null()) {
      unknown = true;
    } else if (!eq.as<bool>()) {
      return Value(false);
    }
  }
  return unknown ? Value() : Value(true);
}

Value cypher_eq_maps(const ValueMap& left, const ValueMap& right) {
  // The loops below test only `l` against its end, so `r` stays in range only because the sizes
  // match.
  if (left.size() != right.size()) return Value(false);
  // Both maps iterate in key order, so equal key sets pair up position by position.
  for (auto l = left.begin(), r = right.begin(); l != left.end(); ++l, ++r) {
    // All keys are settled before any value is compared, so maps with different keys are false
    // whatever Nulls they hold.
    if (l->first != r->first) return Value(false);
  }
  bool unknown = false;
  for (auto l = left.begin(), r = right.begin(); l != left.end(); ++l, ++r) {
    const Value eq = cypher_eq(l->second, r->second);
    if (eq.is_null()) {
      unknown = true;
    } else if (!eq.as<bool>()) {
      return Value(false);
    }
  }
  return unknown ? Value() : Value(true);
}

bool cypher_eq_paths(const PathValue& left, const PathValue& right) {
  // Both counts are checked first because the loops index the right path by the left path's sizes.
  if (left.nodes.size() != right.nodes.size() || left.edges.size() != right.edges.size()) {
    return false;
  }
  for (std::size_t i = 0; i < left.nodes.size(); ++i) {
    if (left.nodes[i].id != right.nodes[i].id) return false;
  }
  for (std::size_t i = 0; i < left.edges.size(); ++i) {
    const Edge& a = left.edges[i];
    const Edge& b = right.edges[i];
    if (a.src != b.src || a.dst != b.dst || a.label != b.label) return false;
  }
  return true;
}

bool eq_offset_temporal(const CypherDateTime& left, const CypherDateTime& right) {
  return left.local == right.local && left.offset_seconds == right.offset_seconds &&
         left.tz_name == right.tz_name;
}

Value cypher_eq(const Value& left, const Value& right) {
  // Null is tested before the kinds, so Null = Null is Null, and so is Null against a value of any
  // other kind.
  if (left.is_null() || right.is_null()) return Value();
  // Numbers come first because they alone may be equal across kinds: Integer 1 against Float 1.0
  // is true. The kind check after this switch would turn such a pair into false.
  switch (left.kind()) {
    case ValueKind::I64:
      if (right.is<std::int64_t>())
        return Value(left.as<std::int64_t>() == right.as<std::int64_t>());
      if (right.is<double>()) {
        return eq_numbers(static_cast<double>(left.as<std::int64_t>()), right.as<double>());
      }
      return Value(false);
    case ValueKind::F64:
      if (right.is<double>()) return eq_numbers(left.as<double>(), right.as<double>());
      if (right.is<std::int64_t>()) {
        return eq_numbers(left.as<double>(), static_cast<double>(right.as<std::int64_t>()));
      }
      return Value(false);
    default:
      break;
  }
  // Values of different kinds are plainly unequal and not unknown: 1 = '1' is false. Past this
  // line both sides have the same kind, which the `as` calls on `right` below rely on.
  if (left.kind() != right.kind()) return Value(false);
  switch (left.kind()) {
    case ValueKind::Bool:
      return Value(left.as<bool>() == right.as<bool>());
    case ValueKind::String:
      return Value(left.as<std::string>() == right.as<std::string>());
    case ValueKind::List:
      return cypher_eq_lists(left.as<ValueList>(), right.as<ValueList>());
    case ValueKind::Node:
      return Value(left.as<Node>().id == right.as<Node>().id);
    case ValueKind::Edge:
      return Value(left.as<Edge>() == right.as<Edge>());
    case ValueKind::Path:
      return Value(cypher_eq_paths(left.as<PathValue>(), right.as<PathValue>()));
    case ValueKind::Map:
      return cypher_eq_maps(left.as<ValueMap>(), right.as<ValueMap>());
    case ValueKind::Date:
      return Value(left.as<CypherDate>() == right.as<CypherDate>());
    case ValueKind::LocalTime:
      return Value(left.as<CypherLocalTime>() == right.as<CypherLocalTime>());
    case ValueKind::Time:
      return Value(left.as<CypherTime>() == right.as<CypherTime>());
    case ValueKind::LocalDateTime:
      return Value(left.as<CypherLocalDateTime>() == right.as<CypherLocalDateTime>());
    case ValueKind::DateTime:
      return Value(eq_offset_temporal(left.as<CypherDateTime>(), right.as<CypherDateTime>()));
    case ValueKind::Duration:
      return Value(left.as<CypherDuration>() == right.as<CypherDuration>());
    // These kinds have been answered above. They are listed, with no default label, so that a
    // compiler can warn when a new kind is not handled here.
    case ValueKind::Null:
    case ValueKind::I64:
    case ValueKind::F64:
      break;
  }
  throw_internal_error("cypher_eq: value kind out of range");
}

// Orders numbers across Integer and Float first, then requires equal kinds, as cypher_eq does. A
// Null on either side needs no test of its own: against another kind it fails a kind check, and
// against Null it reaches the final default.
PartialOrdering cypher_partial_cmp(const Value& left, const Value& right) {
  switch (left.kind()) {
    case ValueKind::I64:
      if (right.is<std::int64_t>())
        return order_of(left.as<std::int64_t>(), right.as<std::int64_t>());
      if (right.is<double>()) {
        return order_of_doubles(static_cast<double>(left.as<std::int64_t>()), right.as<double>());
      }
      return PartialOrdering::Incomparable;
    case ValueKind::F64:
      if (right.is<double>()) return order_of_doubles(left.as<double>(), right.as<double>());
      if (right.is<std::int64_t>()) {
        return order_of_doubles(left.as<double>(), static_cast<double>(right.as<std::int64_t>()));
      }
      return PartialOrdering::Incomparable;
    default:
      break;
  }
  if (left.kind() != right.kind()) return PartialOrdering::Incomparable;
  switch (left.kind()) {
    case ValueKind::Bool:
      // false sorts before true.
      return order_of(left.as<bool>(), right.as<bool>());
    case ValueKind::String:
      return order_of_strings(left.as<std::string>(), right.as<std::string>());
    case ValueKind::List:
      return order_of_lists(left.as<ValueList>(), right.as<ValueList>());
    case ValueKind::Date:
      return order_of(left.as<CypherDate>().days, right.as<CypherDate>().days);
    case ValueKind::LocalTime: {
      const auto& a = left.as<CypherLocalTime>();
      const auto& b = right.as<CypherLocalTime>();
      return order_of(std::pair(a.seconds_of_day, a.nanosecond),
                      std::pair(b.seconds_of_day, b.nanosecond));
    }
    case ValueKind::Time:
      // The offset counts only through the UTC time, so 10:00 at +01:00 and 09:00 at +00:00 are
      // Equal.
      return order_of(utc_time_of_day(left.as<CypherTime>()),
                      utc_time_of_day(right.as<CypherTime>()));
    case ValueKind::LocalDateTime:
      return order_of(local_instant_of(left.as<CypherLocalDateTime>()),
                      local_instant_of(right.as<CypherLocalDateTime>()));
    case ValueKind::DateTime:
      // Equal here means the same instant, which is weaker than cypher_eq: that also wants the
      // same local fields, offset and zone name. Code that needs equality must not derive it from
      // this order.
      return order_of(instant_of(left.as<CypherDateTime>()),
                      instant_of(right.as<CypherDateTime>()));
    default:
      return PartialOrdering::Incomparable;
  }
}

}  // namespace tessaryn::cypher
