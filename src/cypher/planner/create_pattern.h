// CREATE pattern planning: the nodes and relationships of CREATE patterns as CreateNode and
// CreateEdge operators in creation order, with the names one statement's CREATE patterns share.
#pragma once

#include <cstdint>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/planner/helpers.h"
#include "cypher/planner/plan.h"
#include "error.h"

namespace tessaryn::cypher {

// What the CREATE patterns of one statement share, across all its CREATE clauses: the named
// nodes they create, and the counter behind "__anon_1", "__anon_2", ... of anonymous nodes.
struct CreateBindings {
  ScopeSet bound;
  std::uint64_t anon_counter = 0;
};

// The operators of one pattern's elements, appended to `out`: a CreateNode per node before the
// CreateEdge of each relationship. A node named in `bound` is reused (no operator); every other
// named node is added to `bound`. `scope` holds the names earlier clauses bind: such a node
// still gets a CreateNode, which creates nothing when its row binds the name. A node that is
// bound either way and carries labels or properties is refused, since they could not be
// applied.
Result<void> plan_create_patterns(const std::vector<PatternElement>& elements, ScopeSet& bound,
                                  std::uint64_t& anon_counter, const ScopeSet& scope,
                                  std::vector<PlanOp>& out);

// The operators of every pattern of one CREATE, in pattern order.
Result<std::vector<PlanOp>> plan_create_operators(const std::vector<Pattern>& patterns,
                                                  CreateBindings& bindings, const ScopeSet& scope);

}  // namespace tessaryn::cypher
