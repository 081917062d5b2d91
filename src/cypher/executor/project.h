// The projection of WITH and RETURN: one input row in, one output row out. RETURN turns entity
// variables back into Node and Edge values and leaves hidden columns behind; WITH carries an
// entity on under its new name with all its hidden and property columns. Every pipeline that
// projects rows uses this one routine.
#pragma once

#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "cypher/ast/ast.h"
#include "cypher/param_map.h"
#include "cypher/planner/plan.h"
#include "cypher/runtime/context.h"
#include "cypher/runtime/row.h"
#include "error.h"
#include "storage/sqlite.h"

namespace tessaryn::cypher {

// The items of one projection with their column names and lookup names worked out once, for
// any number of rows. Borrows the items, which must outlive it.
class Projection {
 public:
  Projection(std::span<const ReturnItem> items, bool is_return);
  // `input_columns`: the names of the columns, in order, that the plan gives every input row. A
  // row holding exactly these columns is projected without looking for the hidden and renamed
  // columns that it cannot hold; any other row as by the constructor above.
  Projection(std::span<const ReturnItem> items, bool is_return,
             std::vector<std::string> input_columns);
  // The projection of `op`, with the columns its input fixes (see fixed_columns).
  explicit Projection(const ProjectOp& op);

  // The output row for `in`; an item that fails to evaluate fails the row.
  Result<Row> project(sqlite::Connection& conn, const RowLookup& in, const Params* params) const;

 private:
  enum class Kind : std::uint8_t { Variable, Star, Expression };
  // How an item reads a row that holds exactly the input columns: Copy takes the value of the
  // column at `position`; Member reads property `key` of the node there; Evaluate evaluates the
  // expression at once; None projects as for any row.
  enum class Direct : std::uint8_t { None, Copy, Member, Evaluate };
  struct Item {
    Kind kind;
    const Expr* expr;
    std::string column;          // the alias, else the variable's name or the expression's text
    std::string text;            // Variable: the name; Expression: the expression's text
    std::string prefix;          // Variable: "{name}."
    std::string id_column;       // Expression: "{column}.__id"
    std::string deleted_column;  // Expression v.key: "{v}.__deleted"
    bool is_aggregate_call = false;
    // Expression: the input column named by the text may hold its value (`text_names_column`).
    bool text_names_column = false;
    Direct direct = Direct::None;
    std::size_t position = 0;  // Copy and Member: the input column read
  };

  // Whether `in` holds exactly the input columns; their values are then left in `at`.
  bool holds_input_columns(const RowLookup& in, const Value** at) const;
  void plan_direct(Item& item) const;
  Result<void> project_direct(const Item& item, sqlite::Connection& conn, const RowLookup& in,
                              const Value* const* at, const Params* params, Row& out) const;

  Result<void> project_variable(const Item& item, sqlite::Connection& conn, const RowLookup& in,
                                const Params* params, Row& out) const;
  void project_return_star(const RowLookup& in, Row& out) const;
  Result<void> project_expression(const Item& item, sqlite::Connection& conn, const RowLookup& in,
                                  const Params* params, Row& out) const;

  std::vector<Item> items_;
  bool is_return_;
  std::vector<std::string> input_columns_;  // empty: not fixed by the plan
};

// The columns, in order, that every row of `op` holds where the plan fixes them: a procedure's
// yielded columns over the single empty row. Empty where the plan does not fix them.
std::vector<std::string> fixed_columns(const PlanOp& op);

// The Projection of each Project of a plan, made once with a plan kept for many runs. Borrows the
// plan, which must stay where it is and outlive it.
class PlanProjections {
 public:
  explicit PlanProjections(const PlanOp& root);

  // The projection of `op`, or null for a Project not of the plan.
  const Projection* find(const ProjectOp& op) const;

 private:
  std::unordered_map<const ProjectOp*, Projection> projections_;
};

// The operator's projection of each row, in order; the first failing row fails the call. In a
// sub-plan the items read `outer`, the row it runs for, behind each row's own columns.
Result<std::vector<Row>> project_rows(sqlite::Connection& conn, const ProjectOp& op,
                                      std::vector<Row> rows, const RowLookup* outer = nullptr);

}  // namespace tessaryn::cypher
