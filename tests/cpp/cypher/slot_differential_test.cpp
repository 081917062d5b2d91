// The slot pipeline against the row executor: a seeded generator writes a graph (several labels,
// every kind of value, parallel relationships, self-loops) and a corpus of read statements; every
// statement whose plan the slot pipeline accepts must give the same rows in the same order, or
// the same error, from both, with no row limit; one whose Filters test conjuncts below them (in
// either pipeline), the same again with each conjunct tested at its Filter alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "config.h"
#include "cypher/executor/pushed_conjuncts.h"
#include "cypher/iter_slot.h"
#include "executor/plan_builders.h"
#include "executor/query_text.h"
#include "planner/planner_test_util.h"
#include "seeded_choices.h"
#include "storage/edge.h"
#include "storage/fts.h"
#include "storage/index.h"
#include "storage/node.h"

namespace tessaryn::cypher {
namespace {

using namespace tessaryn::cypher::testing;

using tessaryn::testing::Choices;
using tessaryn::testing::describe;

// ---- the graph

Value graph_value(Choices& c) {
  switch (c.below(9)) {
    case 0:
      return Value(static_cast<std::int64_t>(c.below(7)) - 1);
    case 1:
      return Value(static_cast<double>(c.below(9)) / 2 - 1);
    case 2:
      return Value(c.pick(
          std::vector<double>{std::numeric_limits<double>::quiet_NaN(), -0.0, 0.0, 1e308, 2.0}));
    case 3:
      return Value(c.pick(std::vector<std::string>{"a", "ab", "B", "", "é", "b"}));
    case 4:
      return Value(c.chance(50));
    case 5: {
      ValueList list;
      for (std::size_t i = c.below(4); i > 0; --i) {
        list.push_back(c.chance(20) ? Value() : Value(static_cast<std::int64_t>(c.below(4))));
      }
      return Value(std::move(list));
    }
    case 6:
      return Value(ValueList{Value("x"), Value(1.5)});
    default:
      return Value(static_cast<std::int64_t>(c.below(3)));
  }
}

PropertyMap graph_properties(Choices& c, const std::vector<std::string>& keys) {
  PropertyMap properties;
  for (const std::string& key : keys) {
    if (c.chance(70)) properties.insert(key, graph_value(c));
  }
  return properties;
}

// ---- the statements

const std::vector<std::string> kLabels{"A", "B", "C", "Missing"};
const std::vector<std::string> kKeys{"x", "y", "s", "f", "l", "b"};
// The keys read: the graph's, and "labels", which a node without that property answers with its
// labels.
const std::vector<std::string> kReadKeys{"x", "y", "s", "f", "l", "b", "labels"};
const std::vector<std::string> kLiterals{"0",    "1",    "2",  "1.5",  "-1",  "'a'",
                                         "'ab'", "true", "[]", "null", "[1]", "2.0"};
const std::vector<std::string> kComparisons{"=", "<>", "<", "<=", ">", ">="};

std::string node_pattern(Choices& c, const std::string& variable) {
  std::string pattern = "(" + variable;
  if (c.chance(60)) pattern += ":" + c.pick(kLabels);
  if (c.chance(10)) pattern += " {y: " + c.pick(kLiterals) + "}";
  return pattern + ")";
}

std::string property(Choices& c, const std::string& variable) {
  return variable + "." + c.pick(kReadKeys);
}

// Expressions that may fail on some values (arithmetic, string and list functions) appear in
// one clause of a statement only: the slot pipeline meets records one at a time through all
// its operators, the row executor meets every row in one operator before the next, so with
// failures in two clauses they may report different first failures.
std::string predicate(Choices& c, const std::string& v, bool fallible) {
  switch (c.below(fallible ? 12 : 8)) {
    case 0:
      return property(c, v) + " IS NULL";
    case 1:
      return property(c, v) + " IS NOT NULL";
    case 2:
      return v + ":" + c.pick(kLabels);
    case 3:
      return "NOT " + v + ":" + c.pick(kLabels);
    case 4:
      return property(c, v) + " IN [1, 'a', 2.0, null]";
    case 5:
      return "exists(" + property(c, v) + ")";
    case 8:
      return v + ".s STARTS WITH 'a'";
    case 9:
      return "size(" + v + ".l) > 1";
    case 10:
      return property(c, v) + " + " + property(c, v) + " > 1";
    default:
      return property(c, v) + " " + c.pick(kComparisons) + " " + c.pick(kLiterals);
  }
}

std::string where(Choices& c, const std::string& v, bool fallible) {
  if (!c.chance(70)) return "";
  std::string text = " WHERE " + predicate(c, v, fallible);
  if (c.chance(40)) text += (c.chance(50) ? " AND " : " OR ") + predicate(c, v, fallible);
  return text;
}

std::string item_expression(Choices& c, const std::string& v, bool fallible) {
  switch (c.below(fallible ? 14 : 7)) {
    case 0:
      return "coalesce(" + property(c, v) + ", -1)";
    case 1:
      return "[" + property(c, v) + ", " + property(c, v) + "]";
    case 2:
      return "{k: " + property(c, v) + "}";
    case 3:
      return property(c, v) + " > " + property(c, v);
    case 4:
      return c.pick(kLiterals);
    case 7:
      return property(c, v) + " * 2";
    case 8:
      return "toString(" + property(c, v) + ")";
    case 9:
      return v + ".s + '!'";
    case 10:
      return "size(" + v + ".l)";
    case 11:
      return v + ".l[0]";
    case 12:
      return "CASE WHEN " + predicate(c, v, true) + " THEN 'yes' ELSE 'no' END";
    default:
      return property(c, v);
  }
}

// "RETURN [DISTINCT] items [ORDER BY ...] [SKIP n] [LIMIT n]" over the variables.
std::string return_tail(Choices& c, const std::vector<std::string>& variables, bool fallible) {
  std::string text = c.chance(20) ? " RETURN DISTINCT " : " RETURN ";
  const std::size_t count = 1 + c.below(3);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ", ";
    text += item_expression(c, c.pick(variables), fallible) + " AS c" + std::to_string(i);
  }
  if (c.chance(50)) {
    text += " ORDER BY c" + std::to_string(c.below(count));
    if (c.chance(40)) text += " DESC";
    if (c.chance(40)) text += ", c" + std::to_string(c.below(count));
  }
  if (c.chance(20)) text += " SKIP " + std::to_string(c.below(5));
  if (c.chance(25)) text += " LIMIT " + std::to_string(c.below(6));
  return text;
}

std::string aggregate_tail(Choices& c, const std::string& v, bool fallible) {
  static const std::vector<std::string> safe{"count", "min", "max", "collect"};
  static const std::vector<std::string> any{"count", "sum",     "min",  "max",
                                            "avg",   "collect", "stDev"};
  std::string text = " RETURN ";
  const bool keyed = c.chance(70);
  if (keyed) text += property(c, v) + " AS k, ";
  const std::size_t count = 1 + c.below(2);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ", ";
    const std::string& f = c.pick(fallible ? any : safe);
    text += f + "(" + (c.chance(20) && f == "count" ? "DISTINCT " : "") + property(c, v) +
            ") AS a" + std::to_string(i);
  }
  if (keyed && c.chance(60)) text += " ORDER BY k";
  if (c.chance(20)) text += " LIMIT " + std::to_string(c.below(4));
  return text;
}

// Grouping on a key computed from `v` (bare property keys are aggregate_tail's), sorted after the
// grouping on that key, alone or beside an aggregate, in RETURN or in WITH.
std::string computed_key_tail(Choices& c, const std::string& v, bool node, bool fallible) {
  const std::string p = property(c, v);
  std::vector<std::string> keys{"coalesce(" + p + ", -1)", "[" + p + "]", p + " IS NULL",
                                "toString(" + p + ")"};
  if (node) keys.push_back("labels(" + v + ")");
  if (fallible) {
    keys.insert(keys.end(), {p + " * 2", "toUpper(" + v + ".s)", "toInteger(" + p + ") + 1"});
  }
  const std::string key = c.pick(keys);
  static const std::vector<std::string> orders{"k", "k DESC", "a DESC, k", "-a, k DESC",
                                               "size(toString(k)), k"};
  const std::string order = " ORDER BY " + c.pick(orders);
  const std::string limit = c.chance(40) ? " LIMIT " + std::to_string(1 + c.below(3)) : "";
  if (c.chance(50)) return " RETURN " + key + " AS k, count(*) AS a" + order + limit;
  return " WITH " + key + " AS k, count(*) AS a" + order + limit + " RETURN k, a";
}

// A variable-length relationship beside a fixed one, in one pattern or in two patterns of one
// MATCH; the walk may end at a node the pattern binds already.
std::string mixed_lengths(Choices& c) {
  static const std::vector<std::string> ranges{"*1..2", "*0..1", "*1..1", ":T*1..2", "*2"};
  const std::string walk = "-[" + c.pick(ranges) + "]-";
  const std::string hop = c.chance(50) ? "-[r]->" : "<-[r:T]-";
  const std::string end = c.chance(40) ? "(a)" : node_pattern(c, "c");
  switch (c.below(3)) {
    case 0:
      return "MATCH " + node_pattern(c, "a") + hop + node_pattern(c, "b") + walk + end;
    case 1:
      return "MATCH " + node_pattern(c, "a") + walk + node_pattern(c, "b") + hop + end;
    default:
      return "MATCH " + node_pattern(c, "a") + hop + node_pattern(c, "b") + ", (b)" + walk + end;
  }
}

// A condition on the two variables together; only comparisons when it may not fail.
std::string two_sided(Choices& c, const std::string& a, const std::string& b, bool fallible) {
  switch (c.below(fallible ? 6 : 4)) {
    case 0:
      return "id(" + a + ") < id(" + b + ")";
    case 1:
      return property(c, a) + " IN [" + property(c, b) + ", 1]";
    case 4:
      return property(c, a) + " + " + property(c, b) + " > 1";
    case 5:
      return "size(" + a + ".l) = " + property(c, b);
    default:
      return property(c, a) + " " + c.pick(kComparisons) + " " + property(c, b);
  }
}

// A WHERE of conjuncts that each read one of `sides`, and some that read two of them, in any
// order: the form whose conjuncts the executors test below the Filter.
std::string where_of_sides(Choices& c, const std::vector<std::string>& sides, bool fallible) {
  std::vector<std::string> conjuncts;
  for (const std::string& side : sides) {
    if (c.chance(70)) conjuncts.push_back(predicate(c, side, fallible));
  }
  if (c.chance(50)) conjuncts.push_back(two_sided(c, c.pick(sides), c.pick(sides), fallible));
  if (conjuncts.empty()) return "";
  for (std::size_t i = conjuncts.size(); i > 1; --i) {
    std::swap(conjuncts[i - 1], conjuncts[c.below(i)]);
  }
  std::string text = " WHERE " + conjuncts.front();
  for (std::size_t i = 1; i < conjuncts.size(); ++i) text += " AND " + conjuncts[i];
  return text;
}

// The same, with a conjunct on the path p at times.
std::string where_with_path(Choices& c, const std::vector<std::string>& sides, bool fallible) {
  std::string text = where_of_sides(c, sides, fallible);
  if (!c.chance(50)) return text;
  const std::string on_path =
      c.pick(std::vector<std::string>{"length(p) > 1", "p IS NOT NULL", "size(nodes(p)) < 3"});
  return (text.empty() ? " WHERE " : text + " AND ") + on_path;
}

// Patterns of one MATCH joined by a cross product, or a hop, a walk, a named or a shortest path,
// or MATCH clauses joined over a join, under a WHERE of one-sided and two-sided conjuncts.
std::string filtered_join(Choices& c, bool fallible) {
  switch (c.below(7)) {
    case 0:
      return "MATCH " + node_pattern(c, "a") + ", " + node_pattern(c, "b") +
             where_of_sides(c, {"a", "b"}, fallible) + return_tail(c, {"a", "b"}, !fallible);
    case 1:
      return "MATCH " + node_pattern(c, "a") + "-[r]->" + node_pattern(c, "b") + ", " +
             node_pattern(c, "c") + where_of_sides(c, {"a", "b", "c"}, fallible) +
             return_tail(c, {"a", "b", "c"}, !fallible);
    case 2: {
      // A far node's property tested against the near node's, which may fail, in a Filter of
      // its own below the WHERE's.
      const std::string far = fallible && c.chance(30) ? "(b {y: a.x + 1})" : node_pattern(c, "b");
      return "MATCH " + node_pattern(c, "a") + "-[r" + (c.chance(50) ? ":T" : "") + "]-" + far +
             where_of_sides(c, {"a", "b", "r"}, fallible) + aggregate_tail(c, "b", !fallible);
    }
    case 3: {
      const bool named = c.chance(50);
      const std::string walk =
          c.pick(std::vector<std::string>{":T*1..2", "*0..2", "*2", ":T*1..2 {w: 1}"});
      return "MATCH " + std::string(named ? "p = " : "") + node_pattern(c, "a") + "-[" + walk +
             "]->" + node_pattern(c, "b") +
             (named ? where_with_path(c, {"a", "b"}, fallible)
                    : where_of_sides(c, {"a", "b"}, fallible)) +
             return_tail(c, {"a", "b"}, !fallible);
    }
    case 4:
      return "MATCH p = " + c.pick(std::vector<std::string>{"shortestPath", "allShortestPaths"}) +
             "(" + node_pattern(c, "a") + "-[*..3]-" + node_pattern(c, "b") + ")" +
             where_with_path(c, {"a", "b"}, fallible) + return_tail(c, {"a", "b"}, !fallible);
    case 6:
      // The WHERE's conjuncts on a land below both joins.
      return "MATCH " + node_pattern(c, "a") + (c.chance(50) ? " OPTIONAL" : "") +
             " MATCH (a)-[r]->" + node_pattern(c, "b") + " MATCH (a)<-[s]-" + node_pattern(c, "c") +
             where_of_sides(c, {"a", "b", "c"}, fallible) +
             return_tail(c, {"a", "b", "c"}, !fallible);
    default:
      return "MATCH " + node_pattern(c, "a") + "-[r]->" + node_pattern(c, "b") + "<-[s:U]-" +
             node_pattern(c, "c") + where_of_sides(c, {"a", "b", "c"}, fallible) +
             return_tail(c, {"a", "b", "c"}, !fallible);
  }
}

const char* const kMaps = "[{k: 1, v: 'a'}, {k: 2}, {k: null, v: 'c'}, {k: 1, v: 'a'}, {k: 1.0}]";
// Maps of the graph's keys, one nested, and a date, whose members the aliases' reads find.
const char* const kMembers =
    "[{x: 1, s: 'a', l: [1, 2]}, {x: 2, y: {x: 3}}, {y: null, b: true}, {x: 1, s: 'a'}, null, "
    "{f: 1.5, x: -1}, date('2020-01-02')]";

std::string statement(Choices& c) {
  // Which clause may fail: the WHERE (true) or what follows it (false).
  const bool w = c.chance(50);
  switch (c.below(30)) {
    case 0:
    case 1:
      // Expansions.
      return "MATCH " + node_pattern(c, "a") + "-[r" +
             (c.chance(50) ? std::string(":") + c.pick(std::vector<std::string>{"T", "U"}) : "") +
             "]->" + node_pattern(c, "b") + where(c, "r", w) + return_tail(c, {"a", "b", "r"}, !w);
    case 2:
      return "MATCH " + node_pattern(c, "a") + "-[*1..2]-" + node_pattern(c, "b") +
             where(c, "b", w) + return_tail(c, {"a", "b"}, !w);
    case 3:
      // WITH of values read later as bare names: the row executor's.
      return "MATCH " + node_pattern(c, "n") + " WITH " + property(c, "n") + " AS w" +
             " RETURN w ORDER BY w";
    case 4:
      return std::string("WITH ") + kMaps + " AS l UNWIND l AS m" + where(c, "m", w) +
             return_tail(c, {"m"}, !w);
    case 5:
    case 6:
      return std::string("UNWIND ") + kMaps + " AS m" + where(c, "m", w) +
             return_tail(c, {"m"}, !w);
    case 7:
      return "MATCH " + node_pattern(c, "n") + " UNWIND [{k: n.x}, {k: n.y}] AS m" +
             return_tail(c, {"m", "n"}, true);
    case 8:
    case 9:
    case 10:
      return "MATCH " + node_pattern(c, "n") + where(c, "n", w) + aggregate_tail(c, "n", !w);
    case 11:
      return std::string("UNWIND ") + kMaps + " AS m" + aggregate_tail(c, "m", true);
    case 12:
      return "MATCH " + node_pattern(c, "n") + ", " + node_pattern(c, "o") + where(c, "n", w) +
             return_tail(c, {"n", "o"}, !w);
    case 13:
    case 14:
      return mixed_lengths(c) + where(c, "b", w) + return_tail(c, {"a", "b", "r"}, !w);
    case 15:
      return "MATCH " + node_pattern(c, "n") + where(c, "n", w) +
             computed_key_tail(c, "n", true, !w);
    case 16:
      return std::string("UNWIND ") + kMaps + " AS m" + computed_key_tail(c, "m", false, true);
    case 17: {
      // Counts of whole variables, grouped by a property of the far node, the busiest first.
      static const std::vector<std::string> counts{"count(*)", "count(r)", "count(a)", "count(b)"};
      return "MATCH " + node_pattern(c, "a") + "-[r]->" + node_pattern(c, "b") + where(c, "a", w) +
             " RETURN " + property(c, "b") + " AS k, " + c.pick(counts) +
             " AS n ORDER BY n DESC, k" + (c.chance(50) ? " LIMIT 3" : "");
    }
    case 18:
    case 19: {
      // An alias of a map (or a date) read only by its members after a join that the row
      // executor runs.
      const std::string alias = c.chance(70) ? std::string("UNWIND ") + kMembers + " AS m"
                                             : "WITH {x: 1, s: 'ab', y: {x: 2}} AS m";
      const std::string match = c.chance(30) ? " OPTIONAL MATCH " : " MATCH ";
      const std::string head =
          alias + " WITH m" + match + node_pattern(c, "n") + where(c, c.chance(50) ? "m" : "n", w);
      if (c.chance(30)) return head + aggregate_tail(c, "m", !w);
      return head + return_tail(c, {"m", "n"}, !w);
    }
    case 20:
      return std::string("UNWIND ") + kMembers + " AS m" + where(c, "m", w) +
             return_tail(c, {"m"}, !w);
    case 27:
    case 28:
    case 29:
      return filtered_join(c, w);
    default:
      return "MATCH " + node_pattern(c, "n") + where(c, "n", w) + return_tail(c, {"n"}, !w);
  }
}

// Aliases whose lists mix maps and Null with values that have no members (a number, a text, a
// list, a Boolean), read by their members directly, after WITH and after a join: a read that a
// row reaches fails alike in both, one that no row reaches does not. Only property reads fail.
std::string alias_statement(Choices& c) {
  static const std::vector<std::string> lists{
      "[{x: 1, s: 'a'}, null, 1]", "[null, 'ab', {x: 2}]",     "[[1, 2], {s: 'a', x: 0}]",
      "[{x: 1}, true, {x: 2}]",    "[1.5, {x: -1}]",           "[{x: 2, l: [1]}, null]",
      "[date('2020-01-02'), 0]",   "[{y: {x: 3}}, {y: 4}, 2]", "[{x: 1}, {x: 2}]"};
  const std::string alias = c.chance(75)
                                ? "UNWIND " + c.pick(lists) + " AS m"
                                : "WITH " +
                                      c.pick(std::vector<std::string>{"1", "'a'", "[1]", "{x: 1}",
                                                                      "null", "2.5", "false"}) +
                                      " AS m";
  switch (c.below(5)) {
    case 0:
      return alias + where(c, "m", false) + return_tail(c, {"m"}, false);
    case 1:
      return alias + computed_key_tail(c, "m", false, false);
    case 2:
      return alias + " RETURN m.y.x AS c0, m.x AS c1";
    default: {
      const std::string match = c.chance(30) ? " OPTIONAL MATCH " : " MATCH ";
      const std::string head = alias + " WITH m" + match + node_pattern(c, "n") +
                               where(c, c.chance(50) ? "m" : "n", false);
      if (c.chance(30)) return head + aggregate_tail(c, "m", false);
      return head + return_tail(c, {"m", "n"}, false);
    }
  }
}

// A statement grouping by two keys of one kind, which print alike, over different properties of
// `v`, and its reference: the same grouping with the keys computed by a WITH first, so that it
// groups by variables. Both must give the same rows.
struct AlikeKeys {
  std::string statement;
  std::string reference;
};

AlikeKeys alike_keys_statement(Choices& c) {
  const bool node = c.chance(60);
  const std::string v = node ? "n" : "m";
  const std::string head = node ? "MATCH " + node_pattern(c, "n") + where(c, "n", false)
                                : std::string("UNWIND ") + kMembers + " AS m";
  const std::string p = property(c, v);
  std::string q = property(c, v);
  while (q == p) q = property(c, v);
  // Each kind as a pattern over one property; the CASE of the first kind is always a number.
  std::vector<std::string> kinds{"CASE WHEN {} > 0 THEN {} ELSE -1 END",
                                 "CASE {} WHEN 1 THEN 'one' ELSE 'other' END",
                                 "CASE WHEN {} IS NULL THEN 'none' WHEN {} = 1 THEN 1 END",
                                 "CASE WHEN {} > 0 THEN {} ELSE 0 END * 1", "[e IN [{}, 1] | e]",
                                 "[e IN [{}] WHERE e IS NOT NULL]", "any(e IN [{}] WHERE e > 0)",
                                 // The whole node or map: a record may hold only some of a
                                 // node's properties.
                                 "CASE WHEN {} IS NULL THEN " + v + " END"};
  if (node) kinds.push_back("[(n)-[:T]->(o) WHERE o.x = {} | o.s]");
  const std::size_t kind = c.below(kinds.size());
  auto of = [&](const std::string& property) {
    std::string key = kinds[kind];
    for (std::size_t at = key.find("{}"); at != std::string::npos; at = key.find("{}")) {
      key.replace(at, 2, property);
    }
    return key;
  };
  const std::string x = of(p);
  // Beside the integer key, a float key that prints alike, over the same property or another.
  const std::string y = kinds[kind].ends_with(" * 1") ? of(c.chance(50) ? p : q) + ".0" : of(q);
  const std::string aggregate = c.chance(50) ? "count(*)" : "collect(" + property(c, v) + ")";
  // A key read inside an item that aggregates: only a CASE may stand there.
  const bool mixed = kind == 0 && c.chance(50);
  std::string order;
  std::string reference_order;
  switch (c.below(6)) {
    case 0:
      order = " ORDER BY " + y + " DESC";
      reference_order = " ORDER BY y DESC";
      break;
    case 1:
      order = reference_order = " ORDER BY y, x";
      break;
    case 2:
      order = reference_order = " ORDER BY x DESC";
      break;
    default:
      break;
  }
  // Beside a key that is a property of `v`, the aggregate may be named `v`, which the key's
  // readers look up; the reference groups by a variable there, which reads no `v`.
  const bool named_like_key = c.chance(30);
  const std::string keyed = named_like_key ? ", " + p + " AS w" : "";
  const std::string alias = named_like_key ? v : "a";
  if (named_like_key && order.empty() && c.chance(50)) {
    order = reference_order = " ORDER BY w, " + v + " DESC";
  }
  const std::string items = x + " AS x, " + y + " AS y" + keyed + ", " + aggregate + " AS " +
                            alias + (mixed ? ", " + x + " * 10 + count(*) AS z" : "");
  const std::string returned =
      std::string("x, y") + (named_like_key ? ", w, " : ", ") + alias + (mixed ? ", z" : "");
  const std::string reference = head + " WITH " + v + ", " + x + " AS x, " + y + " AS y" + keyed +
                                " RETURN x, y" + (named_like_key ? ", w, " : ", ") + aggregate +
                                " AS " + alias + (mixed ? ", x * 10 + count(*) AS z" : "") +
                                reference_order;
  if (c.chance(50)) return {head + " RETURN " + items + order, reference};
  return {head + " WITH " + items + order + " RETURN " + returned, reference};
}

// OPTIONAL MATCH after a filtered MATCH, whose filter is planned above the optional join, and the
// same statement with WITH before OPTIONAL MATCH, which plans the filter below the join. Only one
// of the filter and what follows the join may fail.
struct FilterPlacement {
  std::string above;
  std::string below;
};

FilterPlacement optional_after_filter(Choices& c) {
  const bool w = c.chance(50);
  const bool two = c.chance(50);
  std::string first = "MATCH " + node_pattern(c, "a");
  if (two) first += (c.chance(80) ? "-[s]->" : ", ") + node_pattern(c, "c");
  std::string filter = " WHERE " + predicate(c, "a", w);
  if (two && c.chance(60)) filter += (c.chance(70) ? " AND " : " OR ") + predicate(c, "c", w);
  const std::string optional = " OPTIONAL MATCH (a)-[r" + std::string(c.chance(50) ? ":T" : "") +
                               "]->" + node_pattern(c, "b") + where(c, "b", false);
  const std::vector<std::string> variables =
      two ? std::vector<std::string>{"a", "b", "c"} : std::vector<std::string>{"a", "b"};
  const std::string tail =
      c.chance(30) ? aggregate_tail(c, c.pick(variables), !w) : return_tail(c, variables, !w);
  return {first + filter + optional + tail,
          first + filter + (two ? " WITH a, c" : " WITH a") + optional + tail};
}

// ---- names passed on, labels of values, cuts before a WHERE

// A statement that passes names on through WITH *, tests the labels of nodes and relationships
// held as values, or filters the rows that a WITH's SKIP and LIMIT keep; and its reference, the
// same spelled out: the names listed, the labels read by labels() and type(), the WHERE in a
// WITH of its own after the cut.
struct SpelledOut {
  std::string statement;
  std::string reference;
};

// A test of a name that holds a value read from the graph: comparisons, never failing.
std::string scalar_predicate(Choices& c, const std::string& v) {
  switch (c.below(4)) {
    case 0:
      return v + " IS NULL";
    case 1:
      return v + " IS NOT NULL";
    case 2:
      return v + " IN [1, 'a', 2.0, null, true]";
    default:
      return v + " " + c.pick(kComparisons) + " " + c.pick(kLiterals);
  }
}

// "RETURN names [ORDER BY ...] [SKIP n] [LIMIT n]".
std::string scalar_tail(Choices& c, const std::vector<std::string>& names) {
  std::string text = " RETURN ";
  for (const std::string& name : names) text += (name == names.front() ? "" : ", ") + name;
  if (c.chance(60)) {
    text += " ORDER BY " + c.pick(names) + (c.chance(50) ? " DESC" : "");
    for (const std::string& name : names) text += ", " + name;
  }
  if (c.chance(20)) text += " SKIP " + std::to_string(c.below(5));
  if (c.chance(25)) text += " LIMIT " + std::to_string(c.below(6));
  return text;
}

// WITH * after a WITH, a WITH that renames, or WITH * itself; the node passed on whole or only
// values read from it. Beside the star, an item may take one of its names: after the star the
// item's value is the name's, before it the star's binding is.
SpelledOut with_star_chain(Choices& c) {
  const bool whole = c.chance(50);
  const bool rename = c.chance(50);
  const std::string v = rename ? "m" : "n";
  const std::string head = "MATCH " + node_pattern(c, "n") + " WITH " +
                           (whole ? std::string("n") : property(c, "n") + " AS n") + ", " +
                           property(c, "n") + " AS k" + (rename ? " WITH n AS m, k" : "");
  const bool aliased = c.chance(30);
  const bool taken_after = !aliased && c.chance(20);
  const bool taken_before = !aliased && !taken_after && c.chance(20);
  std::string stars = c.chance(50) ? " WITH *" : " WITH * WITH *";
  if (aliased) stars = c.chance(50) ? " WITH *, k AS j" + stars : " WITH k AS j, *" + stars;
  if (taken_after) stars = " WITH *, k AS " + v + stars;
  if (taken_before) stars = " WITH k AS " + v + ", *" + stars;
  std::vector<std::string> names{v, "k"};
  if (aliased) names.emplace_back("j");
  std::string listed = " WITH " + v + ", k";
  if (aliased) listed = " WITH " + v + ", k, k AS j WITH " + v + ", k, j";
  if (taken_after) listed = " WITH k AS " + v + ", k";
  const bool node = whole && !taken_after;
  std::string filter;
  if (c.chance(60)) filter = " WHERE " + (node ? predicate(c, v, false) : scalar_predicate(c, v));
  const std::string tail = node ? return_tail(c, names, false) : scalar_tail(c, names);
  return {head + stars + filter + tail, head + listed + filter + tail};
}

SpelledOut labels_of_values(Choices& c) {
  const std::string label = c.pick(kLabels);
  const std::string other = c.pick(kLabels);
  const std::string match = "MATCH " + node_pattern(c, "a") + "-[r]->" + node_pattern(c, "b");
  switch (c.below(4)) {
    case 0: {
      const std::string list = c.pick(std::vector<std::string>{"[a, b]", "[b, null, a]", "[a]"});
      const std::string head = match + " RETURN id(a) AS i, id(b) AS j, [x IN " + list;
      const std::string tail = " | x.x] AS l ORDER BY i, j, l";
      return {head + " WHERE x:" + label + ":" + other + tail,
              head + " WHERE '" + label + "' IN labels(x) AND '" + other + "' IN labels(x)" + tail};
    }
    case 1: {
      const std::string by = " RETURN " + property(c, "a") + " AS k, ";
      const std::string tail = " AS q ORDER BY q, k";
      return {match + by + "any(x IN collect(b) WHERE x:" + label + ")" + tail,
              match + by + "any(x IN collect(b) WHERE '" + label + "' IN labels(x))" + tail};
    }
    case 2: {
      const std::string value = c.pick(std::vector<std::string>{
          "head([b, a])", "CASE WHEN a.x > 0 THEN a ELSE b END", "coalesce(null, b)"});
      const std::string with = match + " WITH " + value + " AS h";
      // The WHERE may also read a name that the WITH drops.
      std::string dropped;
      if (c.chance(60)) {
        dropped = (c.chance(50) ? " AND " : " OR ") +
                  predicate(c, c.pick(std::vector<std::string>{"a", "b", "r"}), false);
      }
      const std::string tail = return_tail(c, {"h"}, false);
      return {with + " WHERE h:" + label + dropped + tail,
              with + " WHERE '" + label + "' IN labels(h)" + dropped + tail};
    }
    default: {
      const std::string type = c.pick(std::vector<std::string>{"T", "U"});
      const std::string head = match + " RETURN id(a) AS i, id(b) AS j, [x IN [r]";
      const std::string tail = " | x.w] AS l ORDER BY i, j, l";
      return {head + " WHERE x:" + type + tail, head + " WHERE type(x) = '" + type + "'" + tail};
    }
  }
}

// A WITH's WHERE after its SKIP and LIMIT, after a sort, DISTINCT or an aggregation; the node
// passed on whole or only values read from it.
SpelledOut cut_before_where(Choices& c) {
  const std::string cut = (c.chance(60) ? " SKIP " + std::to_string(c.below(8)) : "") +
                          (c.chance(70) ? " LIMIT " + std::to_string(c.below(12)) : "");
  const std::string match = "MATCH " + node_pattern(c, "n");
  if (c.chance(25)) {
    const std::string head =
        match + " WITH " + property(c, "n") + " AS k, count(*) AS q ORDER BY q DESC, k" + cut;
    const std::string filter = " WHERE " + scalar_predicate(c, c.chance(50) ? "k" : "q");
    const std::string tail = scalar_tail(c, {"k", "q"});
    return {head + filter + tail, head + " WITH k, q" + filter + tail};
  }
  const bool whole = c.chance(50);
  const std::string v = whole ? "m" : "v";
  const std::string distinct = c.chance(20) ? "DISTINCT " : "";
  const std::string items = (whole ? std::string("n AS m") : property(c, "n") + " AS v") + ", " +
                            property(c, "n") + " AS k";
  std::string order;
  if (c.chance(70)) {
    order =
        " ORDER BY k" + std::string(c.chance(50) ? " DESC" : "") + ", " + (whole ? "id(m)" : "v");
  }
  const std::string head = match + " WITH " + distinct + items + order + cut;
  const std::string filter =
      " WHERE " + (whole && c.chance(70) ? predicate(c, v, false)
                                         : scalar_predicate(c, c.chance(50) ? v : "k"));
  const std::string tail = whole ? return_tail(c, {v}, false) : scalar_tail(c, {v, "k"});
  return {head + filter + tail, head + " WITH " + v + ", k" + filter + tail};
}

SpelledOut scope_statement(Choices& c) {
  switch (c.below(3)) {
    case 0:
      return with_star_chain(c);
    case 1:
      return labels_of_values(c);
    default:
      return cut_before_where(c);
  }
}

// ---- lookups: statements that an index may answer

// The indexes the lookups are compared against: single and composite property indexes, whose
// later properties some nodes lack, and full-text indexes of both kinds on the texts.
struct LookupIndexes {
  std::vector<std::pair<std::string, std::vector<std::string>>> properties{
      {"A", {"x"}}, {"A", {"y", "s"}}, {"B", {"x", "y"}}, {"C", {"s", "x"}}, {"C", {"y"}}};
  std::vector<std::pair<std::string, FulltextKind>> texts{
      {"A", FulltextKind::Trigram}, {"B", FulltextKind::TrigramCi}, {"C", FulltextKind::Trigram}};
};

// Texts whose lower case depends on what stands around a letter (a capital sigma lowers to a
// final sigma at the end of a word), or has more letters than the text, or holds letters that
// SQLite's fold maps otherwise than toLower (U+0130, Cherokee, Georgian Mtavruli, Osage, Adlam),
// beside plain ones.
const std::vector<std::string> kTexts{"xΣ",
                                      "xΣb",
                                      "xΣ.b",
                                      "a..Σ",
                                      "ΣΣΣb",
                                      "abcς",
                                      "ABCΣ",
                                      "Straße",
                                      "İx",
                                      "ab",
                                      "aB",
                                      "abab",
                                      "abİcd",
                                      "ᏣᎳᎩ",
                                      "ᲡᲐᲥᲐᲠᲗᲕᲔᲚᲝ",
                                      "\U000104B0\U000104B1\U000104B2",
                                      "\U0001E900\U0001E901\U0001E902"};
// Search texts: literals, the parameters $t (a text) and $u (a number), and the outer names m.s
// and x, where the statement binds them.
const std::vector<std::string> kSearchTexts{"'Σ'",
                                            "'xΣ.'",
                                            "'..Σ'",
                                            "'ΣΣΣ'",
                                            "'abc'",
                                            "'AB'",
                                            "'ab'",
                                            "'a'",
                                            "''",
                                            "'ß'",
                                            "'abi'",
                                            "'\u0307cd'",
                                            "'ꮳꮃꭹ'",
                                            "'ქართ'",
                                            "'\U000104D8\U000104D9\U000104DA'",
                                            "'\U0001E922\U0001E923\U0001E924'",
                                            "1",
                                            "$t",
                                            "$u"};
const std::vector<std::string> kTextOperators{"CONTAINS", "STARTS WITH", "ENDS WITH"};

// A value an index key may take: a literal or a parameter, or a name the statement binds before
// the lookup (`outer`, empty when none).
std::string key_value(Choices& c, const std::vector<std::string>& outer) {
  if (!outer.empty() && c.chance(50)) return c.pick(outer);
  if (c.chance(15)) return c.pick(std::vector<std::string>{"$p", "$q"});
  if (c.chance(30)) return "'" + c.pick(kTexts) + "'";
  return c.pick(kLiterals);
}

// Equalities on the properties of `v` that the indexes cover, as a property map (inline) or as
// WHERE conjuncts; some values read `outer`.
std::string key_map(Choices& c, const std::vector<std::string>& outer) {
  static const std::vector<std::string> keys{"x", "y", "s"};
  std::string text;
  for (const std::string& key : keys) {
    if (!c.chance(55)) continue;
    text += (text.empty() ? "" : ", ") + key + ": " + key_value(c, outer);
  }
  return text.empty() ? "x: " + key_value(c, outer) : text;
}

std::string key_conjuncts(Choices& c, const std::string& v, const std::vector<std::string>& outer) {
  static const std::vector<std::string> keys{"x", "y", "s"};
  std::string text;
  for (const std::string& key : keys) {
    if (!c.chance(55)) continue;
    const std::string value = key_value(c, outer);
    text += (text.empty() ? "" : " AND ") +
            (c.chance(50) ? v + "." + key + " = " + value : value + " = " + v + "." + key);
  }
  return text.empty() ? v + ".y = " + key_value(c, outer) : text;
}

// A text test on n.s as the full-text rewrite recognises it: plain or lowered on both sides, or
// a disjunction of such; with a conjunct on another property at times.
std::string text_test(Choices& c, const std::vector<std::string>& outer) {
  auto term = [&] { return !outer.empty() && c.chance(35) ? c.pick(outer) : c.pick(kSearchTexts); };
  auto one = [&] {
    const std::string& op = c.pick(kTextOperators);
    if (c.chance(30)) return "toLower(n.s) " + op + " toLower(" + term() + ")";
    return "n.s " + op + " " + term();
  };
  std::string text = one();
  if (c.chance(20)) return text + " OR " + one();
  if (c.chance(35)) text += " AND n.x " + c.pick(kComparisons) + " " + key_value(c, outer);
  return text;
}

// A statement whose node n an index may find: at the top, or on the right side of a join (a later
// MATCH, OPTIONAL MATCH, a pattern of the same MATCH, a pattern comprehension), where its keys
// and other tests read the left row's m or x.
std::string lookup_statement(Choices& c) {
  const std::string label = ":" + c.pick(std::vector<std::string>{"A", "B", "C"});
  const std::string back = " RETURN n.x AS nx, n.y AS ny, n.s AS ns";
  const bool text = c.chance(40);
  // The node n found by its keys or by a text test, given names read before it; a property map
  // may be followed by a WHERE of another kind, which tests what the keys find.
  auto found = [&](const std::vector<std::string>& outer) {
    if (text) return "(n" + label + ") WHERE " + text_test(c, outer);
    if (c.chance(50)) {
      std::string pattern = "(n" + label + " {" + key_map(c, outer) + "})";
      if (c.chance(40)) {
        pattern += " WHERE n." + c.pick(std::vector<std::string>{"x", "y", "s"}) + " " +
                   c.pick(kComparisons) + " " + key_value(c, outer);
      }
      return pattern;
    }
    return "(n" + label + ") WHERE " + key_conjuncts(c, "n", outer);
  };
  const std::string first =
      "MATCH (m:" + c.pick(std::vector<std::string>{"A", "B", "C"}) + ")" +
      (c.chance(50) ? " WHERE m.x " + c.pick(kComparisons) + " " + c.pick(kLiterals) : "");
  const std::vector<std::string> m_reads{"m.x", "m.y", "m.s"};
  switch (c.below(7)) {
    case 0:
      return "MATCH " + found({}) + back;
    case 1:
      return first + " MATCH " + found(m_reads) + back + ", m.x AS mx";
    case 2: {
      const std::string list = "[" + key_value(c, {}) + ", " + key_value(c, {}) + ", 'Σ', 1]";
      return "UNWIND " + list + " AS x WITH x MATCH " + found({"x"}) + back + ", x";
    }
    case 3:
      return first + " OPTIONAL MATCH " + found(m_reads) + back + ", m.x AS mx";
    case 4: {
      // The pattern of the same MATCH that reads m: inline properties only.
      const std::string inline_keys = "(n" + label + " {" + key_map(c, m_reads) + "})";
      return c.chance(50) ? first.substr(0, first.find(')') + 1) + ", " + inline_keys + back
                          : "MATCH " + inline_keys + ", (m:A)" + back + ", m.x AS mx";
    }
    case 5:
      return first + " RETURN m.x AS mx, [(n" + label + " {" + key_map(c, m_reads) +
             "}) | n.x] AS xs";
    default:
      return first + " WITH m MATCH " + found(m_reads) + back + ", m.s AS ms";
  }
}

// ---- `IN` over indexed properties

// The value of an `IN` list: graph values with Nulls, a duplicate at times, numbers of both
// kinds, a list of seven numbers (more stored forms than a lookup takes); now and then Null or a
// value that is not a list.
Value in_list_value(Choices& c) {
  if (c.chance(8)) return c.chance(50) ? Value() : Value(c.pick(kLiterals));
  ValueList list;
  for (std::size_t i = c.below(6); i > 0; --i) {
    if (c.chance(6)) {
      list.push_back(Value(
          ValueList{Value(0), Value(1), Value(2.0), Value(-1), Value(0), Value(1), Value(0.5)}));
      continue;
    }
    list.push_back(c.chance(10) ? Value() : graph_value(c));
  }
  if (!list.empty() && c.chance(30)) list.push_back(list.front());
  return Value(std::move(list));
}

// A written list of the corpus's literals, lists among them, and a parameter; at times joined
// to $l, a list computed once for the statement.
std::string written_in_list(Choices& c) {
  static const std::vector<std::string> lists{"[1.0, 2]", "[0, null]", "['x', 1.5]",
                                              "[0, 1, 2.0, -1, 0, 1, 0.5]"};
  std::string text = "[";
  for (std::size_t i = c.below(5); i > 0; --i) {
    text += (c.chance(15) ? c.pick(lists) : c.pick(kLiterals)) + (i > 1 ? ", " : "");
  }
  if (c.chance(30)) text += std::string(text.size() > 1 ? ", " : "") + "$x";
  text += "]";
  return c.chance(15) ? text + " + $l" : text;
}

// `IN` on a property of n that the indexes serve at times: over $l or a written list, beside an
// equality that a composite index may take first, over a hop (or a failing key there), after
// UNWIND of lists ($ls), or on a join's right side with the list read from the left row. A lookup
// leaves out the nodes it does not find, and with them the failures of the Filter's other
// conjuncts on them: where $l is not a list (`listed` false), its test, which fails on every row,
// stands alone.
std::string in_list_statement(Choices& c, bool listed) {
  // Mostly the properties `LookupIndexes` covers.
  auto key = [&c] {
    return c.chance(80) ? c.pick(std::vector<std::string>{"x", "y", "s"}) : c.pick(kKeys);
  };
  const std::string n = "(n:" + c.pick(kLabels) + ")";
  std::string test = "n." + key() + " IN " + (c.chance(70) ? "$l" : written_in_list(c));
  if (listed && c.chance(30)) {
    const std::string equality = "n." + key() + " = " + c.pick(kLiterals);
    test = c.chance(50) ? equality + " AND " + test : test + " AND " + equality;
  }
  if (listed && c.chance(20)) test += " AND " + predicate(c, "n", false);
  const std::string items = " RETURN id(n) AS i, n.x AS x, n.l AS l";
  switch (c.below(6)) {
    case 0:
      // Over a hop, where a lookup whose value fails (a list, or $l not a list) reads the scan
      // it stands for, and the Filter above fails on the first row that reaches it: at times an
      // equality with a key computed from $l, or a test of n's id.
      if (c.chance(30)) test = c.chance(50) ? "n." + key() + " = toInteger($l)" : "id(n) IN $l";
      return "MATCH " + n + "-[r]->(m) WHERE " + test + items + ", id(m) AS m";
    case 1:
      return "UNWIND $ls AS ls WITH ls MATCH " + n + " WHERE n." + key() + " IN ls" + items +
             ", ls";
    case 2:
      return "MATCH " + node_pattern(c, "o") + " MATCH " + n + " WHERE n." + key() + " IN o." +
             c.pick(kKeys) + items + ", id(o) AS o";
    case 3:
      // The join's test, parameter and all, moved into its right side.
      return "UNWIND $ls AS ls WITH ls MATCH " + n + " WHERE " + test + " AND n." + key() +
             " IN ls" + items + ", ls";
    default:
      return "MATCH " + n + " WHERE " + test + items;
  }
}

// Whether the plan looks up the elements of an `IN` list in an index.
bool looks_up_in_list(const PlanOp& plan) {
  std::vector<const PlanOp*> pending{&plan};
  while (!pending.empty()) {
    const PlanOp* op = pending.back();
    pending.pop_back();
    const auto* lookup = op->as<IndexLookupOp>();
    if (lookup != nullptr && lookup->in_list) return true;
    op->for_each_child([&pending](const PlanOp& child) { pending.push_back(&child); });
  }
  return false;
}

// A comma MATCH or OPTIONAL MATCH after UNWIND, once per map: its WHERE of conditions on each
// side, on a side and the map, on two sides, or on the map alone, in any order. The lists hold at
// times a value that is no map, whose members fail to read, and then nothing after the WHERE reads
// the map.
std::string comma_after_with(Choices& c) {
  static const std::vector<std::string> maps{"[{x: 1, y: 0}, {x: 2, y: 1}, {x: 0, s: 'a'}]",
                                             "[{x: 1}, {y: 2.0, s: 'ab'}, null, {}]"};
  static const std::vector<std::string> mixed{"[{x: 1, y: 1}, 3]", "[{x: 'a', y: [1]}, 'b']"};
  const bool w = c.chance(50);
  const bool maps_only = c.chance(70);
  std::string text = "UNWIND " + c.pick(maps_only ? maps : mixed) + " AS m WITH m" +
                     (c.chance(30) ? " OPTIONAL" : "") + " MATCH " + node_pattern(c, "a") + ", " +
                     node_pattern(c, "b");
  std::vector<std::string> sides{"a", "b"};
  if (c.chance(10)) {
    text += ", (d:C)";
    sides.push_back("d");
  }
  std::vector<std::string> conjuncts;
  for (const std::string& side : sides) {
    if (c.chance(70)) {
      const std::string key = c.pick(std::vector<std::string>{"x", "y", "s"});
      conjuncts.push_back(c.chance(50) ? side + "." + key + " = m." + key
                                       : "m." + key + " = " + side + "." + key);
    }
    if (c.chance(40)) conjuncts.push_back(predicate(c, side, w));
  }
  if (c.chance(40)) conjuncts.push_back(two_sided(c, c.pick(sides), c.pick(sides), w));
  if (c.chance(30)) {
    conjuncts.push_back(c.pick(std::vector<std::string>{"m.x > 0", "m.y IS NULL", "1 = 1", "m.s"}));
  }
  for (std::size_t i = conjuncts.size(); i > 1; --i) {
    std::swap(conjuncts[i - 1], conjuncts[c.below(i)]);
  }
  for (std::size_t i = 0; i < conjuncts.size(); ++i) {
    text += (i == 0 ? " WHERE " : " AND ") + conjuncts[i];
  }
  std::vector<std::string> read = sides;
  if (maps_only) read.push_back("m");
  return text + return_tail(c, read, !w);
}

// A pattern of one to three relationships from an unbound node `a` to the node `b` that the
// statement binds first, in a pattern predicate, EXISTS, a pattern comprehension, OPTIONAL MATCH
// or a later MATCH; and its reference, the same pattern written the other way round, from `b`.
struct Anchored {
  std::string statement;
  std::string reference;
};

Anchored right_anchored(Choices& c) {
  static const std::vector<std::string> hops{"-[:T]->", "<-[:U]-", "-[]-", "-[{w: 1}]->"};
  static const std::vector<std::string> walks{"-[*1..2]->", "<-[:T*0..1]-", "-[:T|U*2]-"};
  const std::size_t form = c.below(6);
  // A pattern predicate binds no names of its own.
  const bool names = form > 1;
  std::vector<std::string> nodes{node_pattern(c, names ? "a" : "")};
  std::vector<std::string> rels;
  const std::size_t length = 1 + c.below(3);
  // One variable-length relationship at most, so that the walks stay small.
  const std::size_t walk = c.chance(50) ? c.below(length) : length;
  for (std::size_t i = 0; i < length; ++i) {
    std::string hop = c.pick(i == walk ? walks : hops);
    // A relationship variable at times, on a single hop.
    if (names && hop.find('*') == std::string::npos && c.chance(40)) {
      hop.insert(hop.find('[') + 1, "r" + std::to_string(i));
    }
    rels.push_back(hop);
    nodes.push_back(i + 1 == length ? "(b)" : c.chance(40) ? "(:" + c.pick(kLabels) + ")" : "()");
  }
  auto turned = [](std::string hop) {
    if (hop.front() == '<') return hop.substr(1) + ">";
    if (hop.back() == '>') return "<" + hop.substr(0, hop.size() - 1);
    return hop;
  };
  std::string forward = nodes.front();
  std::string backward = nodes.back();
  for (std::size_t i = 0; i < length; ++i) {
    forward += rels[i] + nodes[i + 1];
    backward += turned(rels[length - 1 - i]) + nodes[length - 1 - i];
  }
  // The bound name holds a node, or at times what is no node: Null (an OPTIONAL MATCH that may
  // find nothing), a relationship or a number. Either pattern then matches nothing.
  std::string head = "MATCH " + node_pattern(c, "b");
  if (c.chance(20)) {
    static const std::vector<std::string> no_node{"MATCH ()-[e]->() WITH head(collect(e)) AS b",
                                                  "MATCH (n) WITH count(n) AS b"};
    head = c.chance(50) ? "OPTIONAL MATCH " + node_pattern(c, "b") + " WITH b" : c.pick(no_node);
  }
  auto with = [&](const std::string& pattern) {
    switch (form) {
      case 0:
        return head + " WHERE " + pattern + " RETURN id(b) AS b";
      case 1:
        return head + " WHERE NOT " + pattern + " RETURN id(b) AS b";
      case 2:
        return head + " WHERE EXISTS { MATCH " + pattern +
               " WHERE a.x IS NOT NULL } RETURN id(b) AS b";
      case 3:
        return head + " RETURN id(b) AS b, size([" + pattern + " | a.x]) AS n";
      case 4:
        return head + " OPTIONAL MATCH " + pattern + " RETURN id(b) AS b, id(a) AS a";
      default:
        return head + " MATCH " + pattern + " RETURN id(b) AS b, id(a) AS a, a.x AS x";
    }
  };
  return {with(forward), with(backward)};
}

// Counts of one corpus run through both pipelines.
struct Tally {
  int supported = 0;
  int planned = 0;
  int mismatches = 0;
  int stopped_early = 0;
  int failed = 0;  // statements that fail alike in both
  int pushed = 0;  // statements with conjuncts tested below their Filter
};

// Whether a Filter of the plan has conjuncts that the executors test below it, or a join's test
// conjuncts that they test inside its right side.
bool pushes_conjuncts(const PlanOp& plan) {
  std::vector<const PlanOp*> pending{&plan};
  while (!pending.empty()) {
    const PlanOp* op = pending.back();
    pending.pop_back();
    const auto* filter = op->as<FilterOp>();
    if (filter != nullptr && PushedConjuncts::of(*filter, nullptr) != nullptr) return true;
    const auto* join = op->as<CorrelatedJoinOp>();
    if (join != nullptr && join->tested_right) return true;
    const auto* optional = op->as<LeftOuterJoinOp>();
    if (optional != nullptr && optional->tested_right) return true;
    op->for_each_child([&pending](const PlanOp& child) { pending.push_back(&child); });
  }
  return false;
}

PlanOp without_limits(PlanOp plan);

class SlotDifferentialTest : public PlannerTest {
 protected:
  void write_graph(Choices& c) {
    std::vector<NodeId> nodes;
    for (int i = 0; i < 60; ++i) {
      std::vector<std::string> labels;
      for (const char* label : {"A", "B", "C"}) {
        if (c.chance(40)) labels.emplace_back(label);
      }
      PropertyMap properties = graph_properties(c, kKeys);
      // A few nodes have a property named like their labels' read.
      if (c.chance(15)) properties.insert("labels", graph_value(c));
      auto id = create_node(conn(), labels, std::move(properties));
      ASSERT_TRUE(id) << id.error().to_string();
      nodes.push_back(*id);
    }
    for (int i = 0; i < 120; ++i) {
      const NodeId src = c.pick(nodes);
      // Some self-loops, and some pairs linked again (parallel relationships).
      const NodeId dst = c.chance(10) ? src : c.pick(nodes);
      const std::string type = c.chance(60) ? "T" : "U";
      const int copies = c.chance(15) ? 2 : 1;
      for (int k = 0; k < copies; ++k) {
        auto seq = create_edge(conn(), src, dst, type, graph_properties(c, {"w", "s"}));
        ASSERT_TRUE(seq) << seq.error().to_string();
      }
    }
  }

  // Under the limits of a database opened with the default settings, as from Python.
  Result<std::vector<Row>> run(const PlanOp& plan, bool row_executor, bool push_down = true,
                               const Params* params = nullptr) {
    const Config defaults;
    ExecutionContext ctx;
    ctx.max_rows = defaults.max_rows;
    ctx.max_traversal_work = defaults.max_traversal_work;
    ctx.max_traversal_depth = defaults.max_traversal_depth;
    ctx.force_row_executor = row_executor;
    ctx.push_down_conjuncts = push_down;
    return run_plan(conn(), plan, ctx, params);
  }

  // The row executor's rows (or failure) of a plan whose Filters test conjuncts below them
  // against the plan's with each conjunct tested only by its Filter: the same rows, or the same
  // failure.
  void expect_as_at_filter(const std::string& text, const PlanOp& plan,
                           const Result<std::vector<Row>>& rows, Tally& tally) {
    ++tally.pushed;
    const auto at_filter = run(plan, true, false);
    const bool same =
        rows && at_filter
            ? columns_of(*rows) == columns_of(*at_filter)
            : !rows && !at_filter && rows.error().to_string() == at_filter.error().to_string();
    if (!same && ++tally.mismatches <= 10) {
      ADD_FAILURE() << text << "\nconjuncts pushed down: " << describe(rows)
                    << "\nconjuncts at their filter: " << describe(at_filter);
    }
  }

  // Runs each statement of the generator in both pipelines; a mismatch is a test failure (the
  // first ten are reported).
  template <class Generate>
  Tally run_corpus(Choices& c, int statements, Generate generate) {
    Tally tally;
    for (int i = 0; i < statements; ++i) {
      const std::string text = generate(c);
      auto plan = plan_text(text);
      if (!plan) continue;
      ++tally.planned;
      if (!is_slot_supported(*plan)) {
        if (pushes_conjuncts(*plan)) expect_as_at_filter(text, *plan, run(*plan, true), tally);
        continue;
      }
      ++tally.supported;
      const auto slot = run(*plan, false);
      const auto rows = run(*plan, true);
      bool same = slot && rows
                      ? columns_of(*slot) == columns_of(*rows)
                      : !slot && !rows && slot.error().to_string() == rows.error().to_string();
      if (same && pushes_conjuncts(*plan)) {
        expect_as_at_filter(text, *plan, rows, tally);
        continue;
      }
      tally.failed += same && !rows;
      if (!same && slot && !rows) {
        // A LIMIT stops pulling once its rows are out, so the slot pipeline never evaluates the
        // record that fails on the row executor, which computes every row first. Without the
        // limits it must meet the same failure.
        const auto unlimited = run(without_limits(*plan), false);
        same = !unlimited && unlimited.error().to_string() == rows.error().to_string();
        tally.stopped_early += same;
      }
      if (!same && ++tally.mismatches <= 10) {
        ADD_FAILURE() << text << "\nslot pipeline: " << describe(slot)
                      << "\nrow executor: " << describe(rows);
      }
    }
    return tally;
  }
};

// The plan without its Limit operators.
PlanOp without_limits(PlanOp plan) {
  std::vector<PlanOp*> pending{&plan};
  while (!pending.empty()) {
    PlanOp* op = pending.back();
    pending.pop_back();
    while (auto* limit = op->as<LimitOp>()) {
      PlanOp input = std::move(*limit->input);
      *op = std::move(input);
    }
    op->for_each_child([&pending](PlanOp& child) { pending.push_back(&child); });
  }
  return plan;
}

TEST_F(SlotDifferentialTest, SupportedPlansGiveTheRowExecutorsRows) {
  Choices c(0x5107'd1ff);
  write_graph(c);
  constexpr int kStatements = 3000;
  const Tally tally = run_corpus(c, kStatements, statement);
  EXPECT_EQ(tally.mismatches, 0);
  // Most of the corpus plans, and most of what plans takes the slot pipeline.
  EXPECT_GT(tally.planned, kStatements * 9 / 10);
  EXPECT_GT(tally.supported, tally.planned / 2)
      << tally.supported << " of " << tally.planned << " supported";
  EXPECT_LT(tally.stopped_early, tally.supported / 10);
  EXPECT_GT(tally.pushed, kStatements / 20) << tally.pushed << " pushed";
}

// Variable-length relationships read only through DISTINCT, whose walks find each end once (the
// filled-in bound among them): both pipelines give the same rows in the same order.
std::string distinct_ends_statement(Choices& c) {
  static const std::vector<std::string> walks{"-[*]-",       "-[:T*]->",  "<-[*0..]-",
                                              "-[r:U*1..]-", "-[*..3]->", "-[:T*0..2 {w: 1}]-",
                                              "<-[:T|U*]-"};
  const bool w = c.chance(50);
  const std::string match = "MATCH " + node_pattern(c, "a") + c.pick(walks) + node_pattern(c, "b");
  switch (c.below(4)) {
    case 0:
      return match + where(c, "b", w) + " RETURN DISTINCT " + property(c, "b") + " AS c0" +
             (c.chance(50) ? " ORDER BY c0" : "");
    case 1:
      return match + where(c, "a", w) + " RETURN " + property(c, "a") +
             " AS k, count(DISTINCT b) AS n";
    case 2:
      return match + " RETURN collect(DISTINCT " + property(c, "b") + ") AS l";
    default:
      return match + " WITH DISTINCT b" + where(c, "b", w) + " RETURN " + property(c, "b") +
             " AS c0";
  }
}

TEST_F(SlotDifferentialTest, DistinctEndsOfWalksAgree) {
  Choices c(0xd157'e4d);
  // In one transaction, as a statement from Python runs: no run takes the file's locks anew.
  exec("BEGIN");
  write_graph(c);
  constexpr int kStatements = 400;
  const Tally tally = run_corpus(c, kStatements, distinct_ends_statement);
  exec("COMMIT");
  EXPECT_EQ(tally.mismatches, 0);
  EXPECT_GT(tally.supported, kStatements / 3)
      << tally.supported << " of " << tally.planned << " supported";
}

// Grouping keys that print alike keep their own values on both pipelines: each statement's rows
// are its reference's, which groups by the same keys computed first.
TEST_F(SlotDifferentialTest, GroupingKeysThatPrintAlikeKeepTheirOwnValues) {
  Choices c(0xa11c'e5);
  write_graph(c);
  constexpr int kStatements = 400;
  int supported = 0;
  int mismatches = 0;
  for (int i = 0; i < kStatements; ++i) {
    const AlikeKeys pair = alike_keys_statement(c);
    auto plan = plan_text(pair.statement);
    auto reference_plan = plan_text(pair.reference);
    ASSERT_TRUE(plan && reference_plan) << pair.statement << "\n" << pair.reference;
    const auto expected = run(*reference_plan, true);
    std::vector<Result<std::vector<Row>>> answers;
    answers.push_back(run(*plan, true));
    if (is_slot_supported(*plan)) {
      ++supported;
      answers.push_back(run(*plan, false));
    }
    for (const auto& rows : answers) {
      const bool same = rows && expected ? columns_of(*rows) == columns_of(*expected)
                                         : describe(rows) == describe(expected);
      if (!same && ++mismatches <= 10) {
        ADD_FAILURE() << pair.statement << "\n"
                      << describe(rows) << "\nreference " << pair.reference << "\n"
                      << describe(expected);
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  // A RETURN without ORDER BY grouping by keys that read no variable whole (the CASEs over
  // properties) runs on the slot pipeline; comprehension variables, whole entities, pattern
  // expressions, sorts over the keys and the variables a RETURN after WITH reads keep the others
  // on the row executor.
  EXPECT_GT(supported, kStatements / 20);
}

TEST_F(SlotDifferentialTest, MemberReadsOfAliasesWithoutMembersFailAlike) {
  Choices c(0xa11a'5e5);
  write_graph(c);
  constexpr int kStatements = 600;
  const Tally tally = run_corpus(c, kStatements, alias_statement);
  EXPECT_EQ(tally.mismatches, 0);
  EXPECT_GT(tally.supported, tally.planned / 2)
      << tally.supported << " of " << tally.planned << " supported";
  // Both outcomes are common: reads that fail, and reads that no failing row reaches.
  EXPECT_GT(tally.failed, tally.supported / 5);
  EXPECT_LT(tally.failed, tally.supported * 4 / 5);
}

// What a statement answers, the order of its rows aside: its rows sorted, or that it fails.
struct Answer {
  bool failed = false;
  std::vector<std::string> rows;
  std::string error;
  bool operator==(const Answer& other) const {
    return failed == other.failed && rows == other.rows;
  }
};

Answer answer_of(const Result<std::vector<Row>>& rows) {
  Answer a;
  if (!rows) {
    a.failed = true;
    a.error = rows.error().to_string();
    return a;
  }
  for (const Row& row : *rows) {
    std::string text;
    for (const auto& [name, value] : row.columns()) text += name + "=" + value.debug_string() + " ";
    a.rows.push_back(std::move(text));
  }
  std::sort(a.rows.begin(), a.rows.end());
  return a;
}

std::string describe(const Answer& a) {
  if (a.failed) return "error: " + a.error;
  std::string text = std::to_string(a.rows.size()) + " rows:";
  for (const std::string& row : a.rows) text += "\n  " + row;
  return text;
}

// Whether a lookup of the plan sits on the right side of a join (or is one), and whether the
// plan has one at all.
struct LookupPlaces {
  bool any = false;
  bool joined = false;
};

void find_lookups(const PlanOp& op, bool right_side, LookupPlaces& places) {
  if (op.is<IndexLookupOp>() || op.is<FullTextLookupOp>()) {
    places.any = true;
    places.joined = places.joined || right_side;
  }
  const PlanOp* right = nullptr;
  if (const auto* join = op.as<CorrelatedJoinOp>()) right = &*join->right;
  if (const auto* outer = op.as<LeftOuterJoinOp>()) right = &*outer->right;
  if (const auto* cross = op.as<CrossProductOp>()) right = &*cross->right;
  op.for_each_child(
      [&](const PlanOp& child) { find_lookups(child, right_side || &child == right, places); });
}

// A statement that an index may answer gives, with the indexes, the rows it gives without them
// (in any order), or fails where it fails without them, on both pipelines: a composite index
// looked up by a prefix, a lookup on a join's right side whose other tests read the left row, a
// full-text lookup over texts whose lower case depends on their context.
TEST_F(SlotDifferentialTest, LookupsAnswerAsTheFiltersTheyStandFor) {
  Choices c(0x100c'0a55);
  write_graph(c);
  const std::vector<std::string> labels{"A", "B", "C"};
  for (std::size_t i = 0; i < 3 * kTexts.size(); ++i) {
    PropertyMap properties{{"s", Value(kTexts[i % kTexts.size()])}};
    if (c.chance(60)) properties.insert("x", graph_value(c));
    if (c.chance(60)) properties.insert("y", graph_value(c));
    ASSERT_TRUE(create_node(conn(), {c.pick(labels)}, std::move(properties)));
  }
  constexpr int kStatements = 1000;
  std::vector<std::string> statements;
  for (int i = 0; i < kStatements; ++i) statements.push_back(lookup_statement(c));

  const Params params{{"p", Value(1)}, {"q", Value(1.0)}, {"t", Value("Σ")}, {"u", Value(5)}};
  std::vector<Answer> unindexed;
  for (const std::string& text : statements) {
    auto plan = plan_text(text, &params);
    ASSERT_TRUE(plan) << text << ": " << plan.error().to_string();
    unindexed.push_back(answer_of(run(*plan, true, true, &params)));
  }
  const LookupIndexes indexes;
  for (const auto& [label, properties] : indexes.properties) {
    ASSERT_TRUE(create_property_index(conn(), label, properties));
  }
  for (const auto& [label, kind] : indexes.texts) {
    ASSERT_TRUE(create_fts_index(conn(), label, "s", kind));
  }
  int mismatches = 0;
  int looked_up = 0;
  int joined = 0;
  int answered = 0;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    auto plan = plan_text(statements[i], &params);
    ASSERT_TRUE(plan) << statements[i];
    LookupPlaces places;
    find_lookups(*plan, false, places);
    looked_up += places.any;
    joined += places.joined;
    answered += !unindexed[i].failed && !unindexed[i].rows.empty();
    for (const bool row_executor : {true, false}) {
      if (!row_executor && !is_slot_supported(*plan)) continue;
      const Answer got = answer_of(run(*plan, row_executor, true, &params));
      if (!(got == unindexed[i]) && ++mismatches <= 10) {
        ADD_FAILURE() << statements[i] << (row_executor ? " (row executor)" : " (slot pipeline)")
                      << "\nwith the indexes: " << describe(got)
                      << "\nwithout: " << describe(unindexed[i]);
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  // A third of the statements or so find n by a lookup, one in five on a join's right side.
  EXPECT_GT(looked_up, kStatements / 4) << looked_up << " looked up";
  EXPECT_GT(joined, kStatements / 6) << joined << " on a join's right side";
  EXPECT_GT(answered, kStatements / 3) << answered << " answered";
}

// A filter over the left rows of OPTIONAL MATCH keeps the rows it keeps when made before the
// join, in both pipelines, though above the join it drops a left row before the optional side
// runs for it.
TEST_F(SlotDifferentialTest, FiltersAboveOptionalMatchesKeepWhatTheyKeepBelow) {
  Choices c(0x0f7e'a60e);
  write_graph(c);
  int mismatches = 0;
  int answered = 0;
  for (int i = 0; i < 300; ++i) {
    const FilterPlacement pair = optional_after_filter(c);
    auto above = plan_text(pair.above);
    auto below = plan_text(pair.below);
    ASSERT_TRUE(above && below) << pair.above;
    const auto expected = run(*below, true);
    answered += expected.has_value();
    for (const bool row_executor : {false, true}) {
      const auto got = run(*above, row_executor);
      const bool same =
          got && expected
              ? columns_of(*got) == columns_of(*expected)
              : !got && !expected && got.error().to_string() == expected.error().to_string();
      if (!same && ++mismatches <= 10) {
        ADD_FAILURE() << pair.above << (row_executor ? " (row executor)" : " (slot pipeline)")
                      << "\nfilter above: " << describe(got)
                      << "\nfilter below: " << describe(expected);
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  // Most statements answer; some fail alike.
  EXPECT_GT(answered, 150);
}

// A comma MATCH after UNWIND, run once per map, tests the conditions of its WHERE inside its
// cross product, each where the variables it reads are bound, and streams the product: in both
// pipelines, the rows in order, or the failure, of the WHERE tested on the whole product.
TEST_F(SlotDifferentialTest, CommaMatchesAfterUnwindTestTheirSidesAsTheWholeProduct) {
  Choices c(0xc0aa'a5e5);
  write_graph(c);
  constexpr int kStatements = 200;
  exec("BEGIN");
  const Tally tally = run_corpus(c, kStatements, comma_after_with);
  exec("COMMIT");
  EXPECT_EQ(tally.mismatches, 0);
  EXPECT_GT(tally.planned, kStatements * 9 / 10);
  // Most WHEREs move into the product; some statements fail alike.
  EXPECT_GT(tally.pushed, kStatements / 2) << tally.pushed << " pushed";
  EXPECT_GT(tally.failed, 0);
}

// The rows printed and sorted (a multiset), or the failure.
std::vector<std::string> multiset_of(const Result<std::vector<Row>>& rows) {
  if (!rows) return {rows.error().to_string()};
  std::vector<std::string> out;
  for (const Row& row : *rows) out.push_back(tessaryn::testing::row_text(row));
  std::sort(out.begin(), out.end());
  return out;
}

// A pattern from an unbound node to the node a statement binds first, in a pattern predicate,
// EXISTS, a pattern comprehension, OPTIONAL MATCH or a later MATCH, runs from the bound node: in
// both pipelines it gives the rows (as a multiset) of the same pattern written from the bound node,
// whatever the bound name holds.
TEST_F(SlotDifferentialTest, RightAnchoredPatternsGiveTheirBoundFirstRows) {
  Choices c(0xb0a7'd5);
  write_graph(c);
  int mismatches = 0;
  int answered = 0;
  exec("BEGIN");
  for (int i = 0; i < 400; ++i) {
    const Anchored pair = right_anchored(c);
    auto plan = plan_text(pair.statement);
    auto reference = plan_text(pair.reference);
    ASSERT_TRUE(plan && reference) << pair.statement;
    const std::vector<std::string> expected = multiset_of(run(*reference, true));
    answered += !expected.empty();
    for (const bool row_executor : {false, true}) {
      const std::vector<std::string> got = multiset_of(run(*plan, row_executor));
      if (got != expected && ++mismatches <= 10) {
        ADD_FAILURE() << pair.statement << (row_executor ? " (row executor)" : " (slot pipeline)")
                      << "\ngot " << got.size() << " rows, the bound-first form " << expected.size()
                      << "\n"
                      << pair.reference;
      }
    }
  }
  exec("COMMIT");
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(answered, 250);
}

// Names passed on by WITH *, label tests of nodes and relationships held as values, and a WITH's
// WHERE after its SKIP and LIMIT give, on the pipeline the engine chooses and on the row
// executor, the rows of the same statement spelled out, which the row executor runs.
TEST_F(SlotDifferentialTest, ScopesLabelsAndCutsGiveTheirSpelledOutRows) {
  Choices c(0x5c0b'e5);
  write_graph(c);
  int mismatches = 0;
  int answered = 0;
  for (int i = 0; i < 600; ++i) {
    const SpelledOut pair = scope_statement(c);
    auto plan = plan_text(pair.statement);
    auto reference = plan_text(pair.reference);
    ASSERT_TRUE(reference) << pair.reference << ": " << reference.error().to_string();
    if (!plan && ++mismatches <= 10) {
      ADD_FAILURE() << pair.statement << ": " << plan.error().to_string();
    }
    if (!plan) continue;
    const auto expected = run(*reference, true);
    answered += expected && !expected->empty();
    for (const bool row_executor : {false, true}) {
      const auto got = run(*plan, row_executor);
      const bool same =
          got && expected
              ? columns_of(*got) == columns_of(*expected)
              : !got && !expected && got.error().to_string() == expected.error().to_string();
      if (!same && ++mismatches <= 10) {
        ADD_FAILURE() << pair.statement << (row_executor ? " (row executor)" : " (slot pipeline)")
                      << "\nstatement: " << describe(got)
                      << "\nspelled out: " << describe(expected);
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(answered, 250);
}

// ORDER BY with SKIP and LIMIT, the limit written or given as a parameter, over keys with ties,
// nulls and values of every kind: both pipelines give the first rows of the whole sort, which
// the row executor makes once the limits are taken out of the plan.
TEST_F(SlotDifferentialTest, OrderedPrefixesAreTheWholeSortsFirstRows) {
  Choices c(0x0dde'5e1f);
  write_graph(c);
  static const std::vector<std::string> keys{"x",      "y DESC", "s",         "l DESC",
                                             "b, x",   "f",      "x DESC, y", "coalesce(x, s) DESC",
                                             "n.y, s", "o.x"};
  static const std::vector<std::string> sources{"MATCH (n)", "MATCH (n:A)", "MATCH (n)-[]-(o)",
                                                "MATCH (n)-[:T]->(o)<-[:U]-(m)"};
  Params params;
  const Params*& slot = current_params_slot();
  const Params* const outer = slot;
  slot = &params;
  int mismatches = 0;
  int supported = 0;
  for (int i = 0; i < 300; ++i) {
    const std::uint64_t limit = c.pick(std::vector<std::uint64_t>{0, 1, 2, 3, 7, 20, 100});
    const std::uint64_t skip = c.pick(std::vector<std::uint64_t>{0, 0, 1, 5, 40, 100000});
    params["k"] = Value(static_cast<std::int64_t>(limit));
    const std::string text =
        c.pick(sources) + " RETURN n.x AS x, n.y AS y, n.s AS s, n.l AS l, n.b AS b, n.f AS f" +
        " ORDER BY " + c.pick(keys) + (skip > 0 ? " SKIP " + std::to_string(skip) : "") +
        " LIMIT " + (c.chance(30) ? "$k" : std::to_string(limit));
    auto plan = plan_text(text);
    if (!plan || !is_slot_supported(*plan)) continue;
    ++supported;
    const auto slot_rows = run(*plan, false);
    const auto rows = run(*plan, true);
    auto whole = run(without_limits(*plan), true);
    if (whole && whole->size() > limit) whole->resize(limit);
    const bool same = slot_rows && rows && whole && columns_of(*slot_rows) == columns_of(*whole) &&
                      columns_of(*rows) == columns_of(*whole);
    if (!same && ++mismatches <= 10) {
      ADD_FAILURE() << text << "\nslot pipeline: " << describe(slot_rows)
                    << "\nrow executor: " << describe(rows) << "\nwhole sort: " << describe(whole);
    }
  }
  slot = outer;
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(supported, 250);
}

// `IN` over an indexed property finds what its Filter finds over a scan: each statement is
// answered by the row executor before the indexes exist, its WHERE led by `true` so that no
// join's right side answers it by probes either, then planned again and run in both pipelines
// with them, and with each test made at its Filter (a join's not moved into its right side,
// whatever the parameters are); the same rows in the same order, or the same failure.
TEST_F(SlotDifferentialTest, InListsOverIndexesFindWhatTheirFiltersFind) {
  Choices c(0x1157'5e7);
  write_graph(c);
  struct Statement {
    std::string text;
    Params params;
    Result<std::vector<Row>> expected;
  };
  std::vector<Statement> corpus;
  for (int i = 0; i < 700; ++i) {
    Value l = in_list_value(c);
    Statement s{in_list_statement(c, l.is<ValueList>()), {}, std::vector<Row>()};
    s.params["l"] = std::move(l);
    s.params["x"] = graph_value(c);
    ValueList lists;
    for (std::size_t k = c.below(4); k > 0; --k) lists.push_back(in_list_value(c));
    s.params["ls"] = Value(std::move(lists));
    std::string scanned = s.text;
    scanned.replace(scanned.find(" WHERE "), 7, " WHERE true AND ");
    auto plan = plan_text(scanned);
    if (!plan) continue;
    s.expected = run(*plan, true, true, &s.params);
    corpus.push_back(std::move(s));
  }
  for (const auto& [label, properties] : LookupIndexes().properties) {
    ASSERT_TRUE(create_property_index(conn(), label, properties));
  }
  int mismatches = 0;
  int looked_up = 0;
  int answered = 0;
  int failed_past_hops = 0;  // statements of a key computed past the hop that fail
  for (const Statement& s : corpus) {
    auto plan = plan_text(s.text);
    ASSERT_TRUE(plan) << s.text;
    looked_up += looks_up_in_list(*plan);
    failed_past_hops += !s.expected && (s.text.find("toInteger($l)") != std::string::npos ||
                                        s.text.find("id(n) IN") != std::string::npos);
    answered += s.expected && !s.expected->empty();
    std::vector<std::pair<const char*, Result<std::vector<Row>>>> answers;
    answers.emplace_back("row executor", run(*plan, true, true, &s.params));
    answers.emplace_back("row executor, each test at its Filter",
                         run(*plan, true, false, &s.params));
    if (is_slot_supported(*plan))
      answers.emplace_back("slot pipeline", run(*plan, false, true, &s.params));
    for (const auto& [pipeline, rows] : answers) {
      const bool same = rows && s.expected ? columns_of(*rows) == columns_of(*s.expected)
                                           : describe(rows) == describe(s.expected);
      if (!same && ++mismatches <= 10) {
        ADD_FAILURE() << s.text << " with $l = " << s.params.at("l").debug_string()
                      << ", $ls = " << s.params.at("ls").debug_string() << "\n"
                      << pipeline << " over the indexes: " << describe(rows)
                      << "\nwithout them: " << describe(s.expected);
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  // Most statements plan, a good share of them as lookups, and many find rows; a failing key
  // past a hop fails now and then.
  EXPECT_GT(corpus.size(), 600u);
  EXPECT_GT(looked_up, 100);
  EXPECT_GT(answered, 100);
  EXPECT_GT(failed_past_hops, 10);
}

}  // namespace
}  // namespace tessaryn::cypher
