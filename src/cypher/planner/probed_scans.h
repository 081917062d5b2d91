// The label scans that a join runs once per left row under an equality or `IN` test of the
// scanned node's properties: the keys of such a test, and the planner's choice of how each run is
// answered (`ScanProbe`: by an index, or from the label read once into a table).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/planner/plan.h"
#include "function_ref.h"
#include "storage/sqlite.h"

namespace tessaryn::cypher {

// `property = value` (either way round), or `property IN value` with `in_list`.
struct ProbeKey {
  std::string_view property;  // into the test
  const Expr* value;
  bool in_list = false;
};

// The keys of `test` over the scan of `variable`, left operand first as AND evaluates them, when
// the test is made only of equalities of the node's properties and `IN` tests of them, joined by
// AND, each value reading nothing of the node (nor any column named after it) and only named
// columns, so that it is the same for every node of one run and fails alike for each; none for a
// test of another form.
std::optional<std::vector<ProbeKey>> probe_keys(const Expr& test, std::string_view variable);

// Sets the `probe` of each label scan that a join of `root` runs once per left row, as its right
// side or inside it, under a test of the form `probe_keys` takes (the Filter right over the scan,
// or the join's own test of a scan that is its whole right side) and whose variable no row it
// runs for binds; the index that serves the keys is chosen as for a statement's lookup. Every
// other scan's `probe` is cleared. `outer_binds` says which names the rows the whole plan runs for
// bind; with `correlated`, the plan runs for such a row (a sub-plan of an expression), where a
// cross product, too, runs its right side once per left row; with `per_left_row`, `root` is itself
// a join's right side.
void mark_probed_scans(sqlite::Connection& conn, PlanOp& root,
                       FunctionRef<bool(std::string_view)> outer_binds, bool correlated,
                       bool per_left_row);

// How EXPLAIN says a probed scan runs, after the scan's own text: " probed per left row by index
// (p), the label read once into a table once lookups pass a fifth of its nodes".
std::string probe_text(const ScanOp& scan);

}  // namespace tessaryn::cypher
