// CREATE: a lone node (CreateNode), the steps of CREATE patterns without input rows
// (CreateSequence) and with them (MatchCreate).
#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "cypher/eval/errors.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/mod.h"
#include "cypher/executor/node_upkeep.h"
#include "cypher/executor/write.h"
#include "cypher/executor/write_frame.h"
#include "storage/edge.h"
#include "storage/node.h"

namespace tessaryn::cypher {

namespace {

using Rows = std::vector<Row>;

Rows one_row(Row row) {
  Rows rows;
  rows.push_back(std::move(row));
  return rows;
}

// A node a relationship step may connect, and whether this run of the steps created it (then it
// certainly exists; a node the input row names may have been deleted, or never have been one).
struct Endpoint {
  NodeId id;
  bool created = false;
};

// One run of a list of creation steps: one CreateSequence, or one input row of MatchCreate.
// The binding map is the nodes created in this run, by name, in front of the nodes the input row
// binds; `out` is the row being built.
class StepRun {
 public:
  StepRun(sqlite::Connection& conn, NodeUpkeep& upkeep, Row& out, bool pass_over_bound)
      : conn_(conn), upkeep_(upkeep), out_(out), pass_over_bound_(pass_over_bound) {}

  // Runs the steps in order, evaluating property expressions against `eval_row`.
  Result<void> run(const std::vector<PlanOp>& steps, const RowLookup& eval_row) {
    const Params* params = current_params_slot();
    for (const PlanOp& step : steps) {
      if (const auto* node = step.as<CreateNodeOp>()) {
        TRY(create_node(*node, eval_row, params));
      } else if (const auto* edge = step.as<CreateEdgeOp>()) {
        TRY(create_edge(*edge, eval_row, params));
      }
    }
    return {};
  }

 private:
  // What `name` stands for in this run.
  struct Binding {
    enum class Kind { Unbound, Null, Node } kind = Kind::Unbound;
    Endpoint end{};
  };
  // A node this run created; else, after input rows, what the row holds under the name (see
  // `resolve_node_target`): a node, or Null for none. A name the row does not hold is unbound.
  Result<Binding> lookup(std::string_view name) const {
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
      if (it->first == name) return Binding{Binding::Kind::Node, Endpoint{it->second, true}};
    }
    if (!pass_over_bound_ || out_.get(name) == nullptr) return Binding{};
    TRY_ASSIGN(const std::optional<NodeId> id, resolve_node_target(out_, name));
    if (!id) return Binding{Binding::Kind::Null};
    return Binding{Binding::Kind::Node, Endpoint{*id}};
  }

  Result<void> create_node(const CreateNodeOp& op, const RowLookup& eval_row,
                           const Params* params) {
    if (pass_over_bound_ && op.variable) {
      TRY_ASSIGN(const Binding bound, lookup(*op.variable));
      if (bound.kind == Binding::Kind::Node) bind_held_node(out_, *op.variable);
      if (bound.kind != Binding::Kind::Unbound) return {};
    }
    TRY_ASSIGN(PropertyMap properties, eval_properties(op.properties, eval_row, conn_, params));
    TRY_ASSIGN(Node node, upkeep_.create_node(op.labels, std::move(properties)));
    if (op.variable) {
      created_.emplace_back(*op.variable, node.id);
      bind_node(out_, std::move(node), *op.variable);
    }
    return {};
  }

  // A relationship needs both its ends: a name bound to Null (an OPTIONAL MATCH that found
  // nothing) is refused, as no relationship may hang from nothing.
  Result<Endpoint> endpoint(const std::string& name) const {
    TRY_ASSIGN(const Binding bound, lookup(name));
    switch (bound.kind) {
      case Binding::Kind::Node:
        return bound.end;
      case Binding::Kind::Null:
        return tl::make_unexpected(runtime_error(
            QueryErrorKind::SemanticError, QueryErrorCode::Other,
            fmt::format("cannot create a relationship to or from `{}`, which is null", name)));
      case Binding::Kind::Unbound:
        break;
    }
    return tl::make_unexpected(
        QueryError::semantic_error(fmt::format("unbound variable: {}", name)));
  }

  // A node the input named must still be stored: an edge is never written to nothing.
  Result<void> check_exists(const Endpoint& end) {
    if (end.created) return {};
    TRY_ASSIGN(const bool exists, node_exists(conn_, end.id));
    if (!exists) return tl::make_unexpected(Error::node_not_found(end.id));
    return {};
  }

  Result<void> create_edge(const CreateEdgeOp& op, const RowLookup& eval_row,
                           const Params* params) {
    TRY_ASSIGN(const Endpoint src, endpoint(op.src));
    TRY_ASSIGN(const Endpoint dst, endpoint(op.dst));
    TRY_ASSIGN(const PropertyMap properties,
               eval_properties(op.properties, eval_row, conn_, params));
    TRY(check_exists(src));
    if (dst.id != src.id) TRY(check_exists(dst));
    TRY_ASSIGN(const std::uint64_t seq,
               tessaryn::create_edge(conn_, src.id, dst.id, op.rel_type, properties));
    if (op.variable) bind_edge(out_, *op.variable, src.id, dst.id, op.rel_type, seq, properties);
    return {};
  }

  sqlite::Connection& conn_;
  NodeUpkeep& upkeep_;
  Row& out_;
  // MatchCreate: a node step whose variable is bound already creates nothing.
  bool pass_over_bound_;
  // The names point into the plan, which outlives the run.
  std::vector<std::pair<std::string_view, NodeId>> created_;
};

bool reads_properties(const std::vector<PlanOp>& steps) {
  for (const PlanOp& step : steps) {
    if (const auto* node = step.as<CreateNodeOp>(); node && !node->properties.empty()) return true;
    if (const auto* edge = step.as<CreateEdgeOp>(); edge && !edge->properties.empty()) return true;
  }
  return false;
}

}  // namespace

Result<std::vector<Row>> execute_create_node(sqlite::Connection& conn, const CreateNodeOp& op,
                                             ExecutionContext&) {
  const Row no_columns;
  TRY_ASSIGN(PropertyMap properties,
             eval_properties(op.properties, no_columns, conn, current_params_slot()));
  NodeUpkeep upkeep(conn);
  TRY_ASSIGN(Node node, upkeep.create_node(op.labels, std::move(properties)));
  Row row;
  if (op.variable) bind_node(row, std::move(node), *op.variable);
  return one_row(std::move(row));
}

Result<std::vector<Row>> execute_create_sequence(sqlite::Connection& conn,
                                                 const CreateSequenceOp& op, ExecutionContext&) {
  NodeUpkeep upkeep(conn);
  Row out;
  StepRun run(conn, upkeep, out, /*pass_over_bound=*/false);
  // Later steps read what earlier steps wrote: the row being built is the evaluation row.
  TRY(run.run(op.ops, out));
  return one_row(std::move(out));
}

Result<std::vector<Row>> execute_match_create(sqlite::Connection& conn, const MatchCreateOp& op,
                                              ExecutionContext& ctx) {
  TRY_ASSIGN(Rows rows, execute_operator(conn, *op.input, ctx));
  NodeUpkeep upkeep(conn);
  // Property expressions see the input row alone, not what earlier steps added for it; only then
  // does the output row need to start as a copy.
  const bool reads = reads_properties(op.creates);
  for (Row& row : rows) {
    if (reads) {
      Row out = clone_row(row);
      StepRun run(conn, upkeep, out, /*pass_over_bound=*/true);
      TRY(run.run(op.creates, row));
      row = std::move(out);
    } else {
      StepRun run(conn, upkeep, row, /*pass_over_bound=*/true);
      TRY(run.run(op.creates, row));
    }
  }
  return rows;
}

}  // namespace tessaryn::cypher
