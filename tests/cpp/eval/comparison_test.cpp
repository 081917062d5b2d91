// Null-aware equality and the partial order: numbers across kinds, NaN, nested lists and maps,
// entities, and temporal values compared by fields or by instant.
#include "cypher/eval/comparison.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tessaryn::cypher {
namespace {

using P = PartialOrdering;

Value list(std::vector<Value> items) { return Value(ValueList(std::move(items))); }
Value map(std::initializer_list<std::pair<const std::string, Value>> entries) {
  return Value(ValueMap(entries));
}
// The result of from_hmsn is dereferenced unchecked, so callers must pass a time that exists.
Value local_time(int h, int m) { return Value(*CypherLocalTime::from_hmsn(h, m, 0, 0)); }
// The hour and minute are local to the offset, which is stored in seconds: 2 hours become 7200.
// The instant is therefore the local time minus the offset.
Value time_at(int h, int m, int offset_hours) {
  return Value(CypherTime{*CypherLocalTime::from_hmsn(h, m, 0, 0), offset_hours * 3600});
}
CypherLocalDateTime local(int y, int mo, int d, int h) {
  return CypherLocalDateTime{*CypherDate::from_ymd(y, mo, d),
                             *CypherLocalTime::from_hmsn(h, 0, 0, 0)};
}
// The day is fixed at 2024-03-10, so cases differ in hour, offset and zone name alone. The zone
// name is stored next to the offset and does not replace it.
Value datetime(int h, int offset_hours, std::optional<std::string> zone = std::nullopt) {
  return Value(CypherDateTime{local(2024, 3, 10, h), offset_hours * 3600, std::move(zone)});
}

// One pair of operands with the expected result of both comparisons. The two are listed separately
// because they can disagree: equal maps have no order, and two times at one instant can order as
// Equal without being equal.
struct Case {
  const char* name;
  Value left;
  Value right;
  Value eq;  // cypher_eq
  P order;   // cypher_partial_cmp
};

// Equality has three outcomes, true, false and Null, and Null means the answer depends on an
// unknown. The order reports such pairs as Incomparable, along with NaN and pairs of kinds that
// have no order between them.
TEST(Comparison, EqualityAndOrderTable) {
  const double nan = std::nan("");
  const Node a{NodeId(1), {"A"}, PropertyMap{{"k", Value(1)}}};
  // Same id as a, but other labels and properties, so equality between the two shows that a node
  // is identified by its id.
  const Node a_changed{NodeId(1), {"B"}, PropertyMap{{"k", Value(2)}}};
  const Edge e1{NodeId(1), NodeId(2), "R", PropertyMap{{"w", Value(1)}}};
  // Edge values carry no id of their own here. Two parallel edges with the same ends, type and
  // properties therefore cannot be told apart and compare equal.
  const Edge e1_twin{NodeId(1), NodeId(2), "R", PropertyMap{{"w", Value(1)}}};
  const Edge e1_other{NodeId(1), NodeId(2), "R", PropertyMap{{"w", Value(2)}}};
  const PathValue path{{a, Node{NodeId(2), {}, {}}}, {e1}};
  // Labels and properties differ from path throughout, while node ids and edge ends match, which
  // is enough for two paths to be equal even though e1 and e1_other are unequal as single edges.
  const PathValue path_props{{a_changed, Node{NodeId(2), {"X"}, {}}}, {e1_other}};
  // Holds the same nodes and edge as path, but with the nodes swapped, so the sequence matters.
  const PathValue path_reversed{{Node{NodeId(2), {}, {}}, a}, {e1}};
  const Value T(true);
  const Value F(false);
  const Value N;
  // In lists a definite mismatch outweighs a Null: [1, null] = [2, 2] is false, whereas [1, null]
  // = [1, 2] is Null. The order stops at the first pair that is not equal, so 1 < 2 decides before
  // the Null is reached, but a leading Null leaves the lists incomparable. Times wrap within one
  // day: 01:00 at +2 is 23:00 at offset 0, and 22:00 at -2 becomes 00:00, which sorts before
  // 01:00. Date-times keep their day, and 12:00 at +3 is 09:00, earlier than 10:00.
  const Case cases[] = {
      {"1 = 1.0", Value(1), Value(1.0), T, P::Equal},
      {"1.0 = 1", Value(1.0), Value(1), T, P::Equal},
      {"1 < 2.5", Value(1), Value(2.5), F, P::Less},
      {"1 = '1'", Value(1), Value("1"), F, P::Incomparable},
      {"null = 1", N, Value(1), N, P::Incomparable},
      {"1 = null", Value(1), N, N, P::Incomparable},
      {"null = null", N, N, N, P::Incomparable},
      {"NaN = NaN", Value(nan), Value(nan), F, P::Incomparable},
      {"NaN vs 1", Value(nan), Value(1), F, P::Incomparable},
      {"0.0 = -0.0", Value(0.0), Value(-0.0), T, P::Equal},
      {"false < true", F, T, F, P::Less},
      {"'a' < 'b'", Value("a"), Value("b"), F, P::Less},
      {"'B' < 'a'", Value("B"), Value("a"), F, P::Less},
      {"'ab' > 'a'", Value("ab"), Value("a"), F, P::Greater},
      {"'é' > 'z' (bytes)", Value("é"), Value("z"), F, P::Greater},
      {"[1, 2] = [1, 2.0]", list({Value(1), Value(2)}), list({Value(1), Value(2.0)}), T, P::Equal},
      {"[1, null] = [1, 2]", list({Value(1), N}), list({Value(1), Value(2)}), N, P::Incomparable},
      {"[1, null] = [2, 2]", list({Value(1), N}), list({Value(2), Value(2)}), F, P::Less},
      {"[null, 1] = [2, 2]", list({N, Value(1)}), list({Value(2), Value(2)}), F, P::Incomparable},
      {"[] = []", list({}), list({}), T, P::Equal},
      {"[1] = [1, 1]", list({Value(1)}), list({Value(1), Value(1)}), F, P::Less},
      {"[1, 2] < [1, 3]", list({Value(1), Value(2)}), list({Value(1), Value(3)}), F, P::Less},
      {"[1, 'a'] vs [1, 2]", list({Value(1), Value("a")}), list({Value(1), Value(2)}), F,
       P::Incomparable},
      {"{a: 1} = {a: 1.0}", map({{"a", Value(1)}}), map({{"a", Value(1.0)}}), T, P::Incomparable},
      {"{a: null} = {a: 1}", map({{"a", N}}), map({{"a", Value(1)}}), N, P::Incomparable},
      {"{a: 1} = {b: 1}", map({{"a", Value(1)}}), map({{"b", Value(1)}}), F, P::Incomparable},
      {"{a: null} = {b: 1}", map({{"a", N}}), map({{"b", Value(1)}}), F, P::Incomparable},
      {"{a: 1} = {a: 1, b: 2}", map({{"a", Value(1)}}), map({{"a", Value(1)}, {"b", Value(2)}}), F,
       P::Incomparable},
      {"nodes by id", Value(a), Value(a_changed), T, P::Incomparable},
      {"parallel twins", Value(e1), Value(e1_twin), T, P::Incomparable},
      {"edges by properties", Value(e1), Value(e1_other), F, P::Incomparable},
      {"paths by ids and ends", Value(path), Value(path_props), T, P::Incomparable},
      {"paths in another order", Value(path), Value(path_reversed), F, P::Incomparable},
      {"dates", Value(*CypherDate::from_ymd(2024, 1, 2)),
       Value(*CypherDate::from_ymd(2023, 12, 31)), F, P::Greater},
      {"local times", local_time(10, 0), local_time(10, 1), F, P::Less},
      {"times: one instant, two offsets", time_at(23, 0, 0), time_at(1, 0, 2), F, P::Equal},
      {"times: same fields", time_at(1, 0, 2), time_at(1, 0, 2), T, P::Equal},
      {"times: the day is dropped", time_at(1, 0, 0), time_at(22, 0, -2), F, P::Greater},
      {"local date-times", Value(local(2024, 1, 1, 5)), Value(local(2024, 1, 1, 4)), F, P::Greater},
      {"date-times: one instant", datetime(12, 2), datetime(10, 0), F, P::Equal},
      {"date-times: zone named or not", datetime(12, 2, "Europe/Berlin"), datetime(12, 2), F,
       P::Equal},
      {"date-times: same zone", datetime(12, 2, "Europe/Berlin"), datetime(12, 2, "Europe/Berlin"),
       T, P::Equal},
      {"date-times: earlier instant", datetime(12, 3), datetime(10, 0), F, P::Less},
      {"P1D = PT24H", Value(CypherDuration{0, 1, 0, 0}), Value(CypherDuration{0, 0, 86400, 0}), F,
       P::Incomparable},
      {"equal durations", Value(CypherDuration{1, 2, 3, 4}), Value(CypherDuration{1, 2, 3, 4}), T,
       P::Incomparable},
      {"date vs local date-time", Value(*CypherDate::from_ymd(2024, 1, 1)),
       Value(local(2024, 1, 1, 0)), F, P::Incomparable},
  };
  for (const Case& c : cases) {
    // This compares two Values structurally, so an expected Null matches a Null result; cypher_eq
    // itself would answer Null for that pair.
    EXPECT_EQ(cypher_eq(c.left, c.right), c.eq) << c.name;
    EXPECT_EQ(cypher_partial_cmp(c.left, c.right), c.order) << c.name;
  }
}

// At the edges of the calendar an offset pushes the instant past the supported dates; the
// order still holds because instants are counted in 64-bit seconds.
TEST(Comparison, DateTimesAtTheCalendarEdgesStillOrder) {
  const auto max_day = *CypherDate::from_days(CypherDate::max_days());
  const auto min_day = *CypherDate::from_days(CypherDate::min_days());
  const auto midnight = *CypherLocalTime::from_hmsn(0, 0, 0, 0);
  const auto late = *CypherLocalTime::from_hmsn(23, 0, 0, 0);
  // 23:00 at offset -18 is 41 hours after that day's midnight, so the instant falls at 17:00 on
  // the day after the last supported date.
  const Value last(CypherDateTime{{max_day, late}, -18 * 3600, std::nullopt});
  const Value earlier(CypherDateTime{{max_day, late}, 0, std::nullopt});
  // Midnight at offset +18 is 06:00 on the day before the first supported date.
  const Value first(CypherDateTime{{min_day, midnight}, 18 * 3600, std::nullopt});
  // Both have the same local date and time, so the 18 hours between their offsets are all that
  // orders them.
  EXPECT_EQ(cypher_partial_cmp(earlier, last), P::Less);
  EXPECT_EQ(cypher_partial_cmp(first, earlier), P::Less);
  EXPECT_EQ(cypher_partial_cmp(last, first), P::Greater);
}

}  // namespace
}  // namespace tessaryn::cypher
