// The text of EXPLAIN: one line per operator, indented by depth, with its row estimate, and
// hints for equality-tested properties of a filtered label scan that no index covers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/planner/plan.h"
#include "storage/sqlite.h"

namespace tessaryn::cypher {

// Appends the lines of `op` and its subtree, `op` at `depth`.
void format_plan_lines(sqlite::Connection& conn, const PlanOp& op, std::size_t depth,
                       std::vector<std::string>& lines);

// Appends the key of each `v.key = literal` or `v.key = $param` (either side) among the AND-ed
// parts of `e`.
void find_scan_equality_properties(const Expr& e, std::string_view variable,
                                   std::vector<std::string>& out);

}  // namespace tessaryn::cypher
