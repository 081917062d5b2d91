// The null-aware equality and the partial order of the expression operators (=, <>, <, <=, >,
// >=, IN, simple CASE). Unlike `Value::operator==` (structural, two-valued: grouping, DISTINCT)
// and the total order of ORDER BY, these answer Null or incomparable for unknowns: Null
// operands, NaN, values of different kinds, kinds without an order.
#pragma once

#include <cstdint>

#include "types.h"

namespace tessaryn::cypher {

enum class PartialOrdering : std::int8_t { Less = -1, Equal = 0, Greater = 1, Incomparable = 2 };

// Bool(true), Bool(false) or Null (either operand Null, or an unknown inside a list or map).
// Integers equal Floats of the same value; nodes are equal by id alone.
Value cypher_eq(const Value& left, const Value& right);
// Pairwise: a false pair decides false; otherwise any Null pair makes Null.
Value cypher_eq_lists(const ValueList& left, const ValueList& right);
// Same keys, then the values as lists are compared.
Value cypher_eq_maps(const ValueMap& left, const ValueMap& right);
// Same node ids, and relationships equal in source, target and type; never Null.
bool cypher_eq_paths(const PathValue& left, const PathValue& right);
// Same local date and time, offset and zone name: the same instant at two offsets differs.
bool eq_offset_temporal(const CypherDateTime& left, const CypherDateTime& right);

// The order of two values of the same kind (Integer and Float count as one kind). Null, NaN,
// nodes, relationships, paths, maps and durations are incomparable; Time and DateTime order by
// their UTC instant (Time within one day).
PartialOrdering cypher_partial_cmp(const Value& left, const Value& right);

}  // namespace tessaryn::cypher
