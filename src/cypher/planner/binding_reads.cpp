// What the operators above a single-hop expansion read of the node and relationship it binds, and
// above fts.search of the node it yields, so that these read and bind no more, and whether the
// readers of a shortest path take only its length. The test errs towards the whole entity: a
// reader it does not know, or a use of the variable as a value, keeps the binding whole.
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cypher/planner/expr_walk.h"
#include "cypher/planner/helpers.h"
#include "cypher/planner/mod.h"
#include "storage/kv.h"

namespace tessaryn::cypher {

namespace {

struct Reads {
  bool relationship = false;
  bool path = false;
  bool whole = false;
  bool labels = false;
  bool identity = false;
  std::set<std::string, std::less<>> properties;
};

bool is_variable(const Expr& e, std::string_view variable) {
  const auto* v = e.as<VariableExpr>();
  return v != nullptr && v->name == variable;
}

// Whether `e` is `function(variable)`; `function` is in lower case.
bool is_call_on(const Expr& e, std::string_view function, std::string_view variable) {
  const auto* call = e.as<FunctionCallExpr>();
  return call != nullptr && call->args.size() == 1 && ascii_lower(call->name) == function &&
         is_variable(call->args[0], variable);
}

// id(v) reads the hidden id column alone.
bool is_id_of(const Expr& e, std::string_view variable) { return is_call_on(e, "id", variable); }

// Adds what `root` reads of `variable`. Names are plain text: a comprehension's own variable of
// the same name counts as a read, which only reads more.
void read_expr(const Expr& root, std::string_view variable, Reads& reads) {
  walk_expr(root, [&](const Expr& e, ExprChildren& children) {
    if (const auto* p = e.as<PropertyExpr>()) {
      if (p->variable != variable) return true;
      // The planner's own tests read hidden columns by name: the labels, or the id.
      if (p->key == "__labels" || p->key == "__label") {
        reads.labels = true;
        reads.identity = true;
      } else if (is_reserved_property_name(p->key)) {
        reads.whole = p->key != "__id";
        reads.identity = true;
      } else {
        reads.properties.emplace(p->key);
      }
      return !reads.whole;
    }
    // A relationship's type and id are read from the columns that tell it apart.
    if (const auto* h = e.as<HasLabelExpr>()) {
      if (h->variable == variable) reads.labels = reads.identity = true;
      return true;
    }
    if (is_id_of(e, variable)) {
      reads.identity = true;
      return true;
    }
    // length(p) of a path reads the number of its hops alone.
    if (reads.path && is_call_on(e, "length", variable)) return true;
    if (const auto* v = e.as<VariableExpr>()) {
      if (v->name == variable) reads.whole = true;
      return !reads.whole;
    }
    // Sub-plans see the whole row; `*` is every variable.
    if (e.is<StarExpr>() || e.is<PatternComprehensionExpr>() || e.is<ExistsExpr>() ||
        e.is<ExistsSubqueryExpr>() || e.is<PatternPredicateExpr>()) {
      reads.whole = true;
      return false;
    }
    if (const auto* lc = e.as<ListComprehensionExpr>()) {
      children.push_back(&*lc->list_expr);
      if (lc->filter) children.push_back(&**lc->filter);
      if (lc->map_expr) children.push_back(&**lc->map_expr);
      return true;
    }
    if (const auto* q = e.as<QuantifierExpr>()) {
      children.push_back(&*q->list_expr);
      children.push_back(&*q->predicate);
      return true;
    }
    push_operands(e, children);
    return true;
  });
}

// Adds what one operator above the expansion reads of `variable`; false for an operator whose
// readers are not known (the binding then stays whole). `ends` is set by an operator whose
// output rows are made from expressions alone, so that nothing below it leaves the plan, and
// `last` by one whose rows hold only its keys and aggregates, so that nothing above it reads
// the binding.
bool read_op(const PlanOp& op, std::string_view variable, Reads& reads, bool& ends, bool& last) {
  if (const auto* f = op.as<FilterOp>()) {
    read_expr(f->predicate, variable, reads);
  } else if (const auto* p = op.as<ProjectOp>()) {
    for (const ReturnItem& item : p->items) read_expr(item.expr, variable, reads);
    ends = true;
  } else if (const auto* a = op.as<AggregateOp>()) {
    for (const Expr& key : a->group_keys) read_expr(key, variable, reads);
    for (const AggregateItem& item : a->aggregates) {
      // count(v) needs only the row to bind v; count(DISTINCT v) tells nodes apart by their ids,
      // relationships by their properties too.
      const bool counts_variable = item.kind == AggregateFunction::Count &&
                                   is_variable(item.arg, variable) &&
                                   !(item.distinct && reads.relationship);
      if (!item.arg.is<StarExpr>() && !counts_variable) read_expr(item.arg, variable, reads);
      // A relationship counts where its columns are.
      if (counts_variable) reads.identity = true;
      if (item.second_arg) read_expr(*item.second_arg, variable, reads);
    }
    ends = true;
    last = true;
  } else if (const auto* s = op.as<SortOp>()) {
    for (const SortItem& item : s->items) read_expr(item.expr, variable, reads);
  } else if (const auto* u = op.as<UnwindOp>()) {
    read_expr(u->expr, variable, reads);
  } else if (const auto* e = op.as<ExpandOp>()) {
    // A later hop reads its source's and bound target's ids, and relationships' identities.
    for (const auto& entry : e->rel_properties.entries) read_expr(entry.second, variable, reads);
    reads.identity = true;
  } else if (op.is<DistinctOp>()) {
    // Whole rows compared, the relationship's columns among them, until a projection.
    reads.identity = reads.identity || !ends;
  } else if (!(op.is<SkipOp>() || op.is<LimitOp>())) {
    return false;
  }
  return true;
}

using Parents = std::unordered_map<const PlanOp*, const PlanOp*>;

// What the operators above `op`, which binds `variable`, read of it; false when the binding must
// stay whole.
bool gather_reads(std::string_view variable, const PlanOp* op, const Parents& parent,
                  Reads& reads) {
  bool ends = false;
  bool last = false;
  for (const PlanOp* above = parent.at(op); above != nullptr && !reads.whole && !last;
       op = above, above = parent.at(above)) {
    // A path bound on a correlated join's right side only passes through the join: its
    // relationship check reads relationship variables, not paths.
    if (const auto* join = above->as<CorrelatedJoinOp>();
        reads.path && join != nullptr && &*join->right == op) {
      continue;
    }
    if (!read_op(*above, variable, reads, ends, last)) return false;
  }
  return !reads.whole && ends;
}

BindingReads binding_reads(std::string_view variable, bool relationship, const PlanOp* op,
                           const Parents& parent) {
  Reads reads;
  reads.relationship = relationship;
  if (!gather_reads(variable, op, parent, reads)) return BindingReads{};
  return BindingReads{false, reads.labels,
                      std::vector<std::string>(reads.properties.begin(), reads.properties.end()),
                      reads.identity};
}

// Whether the operators above `op` read nothing of the path `variable` it binds but its length.
bool reads_only_length(std::string_view variable, const PlanOp* op, const Parents& parent) {
  Reads reads;
  reads.path = true;
  return gather_reads(variable, op, parent, reads) && !reads.labels && !reads.identity &&
         reads.properties.empty();
}

}  // namespace

void mark_binding_reads(PlanOp& root) {
  Parents parent{{&root, nullptr}};
  std::vector<PlanOp*> expansions;
  std::vector<PlanOp*> shortest_paths;
  std::vector<PlanOp*> searches;
  std::vector<PlanOp*> stack{&root};
  while (!stack.empty()) {
    PlanOp* op = stack.back();
    stack.pop_back();
    if (const auto* e = op->as<ExpandOp>(); e != nullptr && !e->var_length) {
      expansions.push_back(op);
    }
    if (op->is<ShortestPathOp>()) shortest_paths.push_back(op);
    if (const auto* c = op->as<CallOp>(); c != nullptr && c->procedure == "fts.search") {
      searches.push_back(op);
    }
    op->for_each_child([&](PlanOp& child) {
      parent.emplace(&child, op);
      stack.push_back(&child);
    });
  }
  for (PlanOp* op : expansions) {
    auto& expand = *op->as<ExpandOp>();
    expand.dst_reads = binding_reads(expand.dst, false, op, parent);
    expand.rel_reads = expand.rel_variable ? binding_reads(*expand.rel_variable, true, op, parent)
                                           : BindingReads{};
  }
  for (PlanOp* op : shortest_paths) {
    auto& shortest = *op->as<ShortestPathOp>();
    shortest.length_only = reads_only_length(shortest.path_variable, op, parent);
  }
  // The search yields its node under the "node" column's output name.
  for (PlanOp* op : searches) {
    auto& call = *op->as<CallOp>();
    for (const YieldItem& item : call.yield_items) {
      if (item.name != "node") continue;
      call.node_reads = binding_reads(item.alias.value_or(item.name), false, op, parent);
    }
  }
}

}  // namespace tessaryn::cypher
