// The plan tree (`PlanOp`) that the planner builds, the query entry caches and the executor runs.
#pragma once

#include <cstdint>

namespace tessaryn::cypher {

// A plan tree. Copies are deep and share nothing.
struct PlanOp {
  // The operators that the query entry tells apart at the root; the rest are planned later.
  enum class Kind : std::uint8_t { CreateIndex, DropIndex, Other };
  Kind kind = Kind::Other;
};

// True when the root operator is CreateIndex or DropIndex.
bool is_index_change_plan(const PlanOp& root);

}  // namespace tessaryn::cypher
