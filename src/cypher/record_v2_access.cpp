// The walk that finds, before a slot-pipeline run, which properties of which variables the plan
// reads or writes. Plans and expressions are walked with explicit stacks, so trees of any depth
// cost no native stack; the result is a union, so the order of the walk is not observable.
#include <vector>

#include "cypher/record_v2.h"

namespace tessaryn::cypher {

namespace {

// Collects (variable, key) pairs into the caller's map by working through two lists of pending
// pointers, one for plan operators and one for expressions. Visiting an operator queues its child
// operators and its expressions, and records the keys that the operator itself names. The
// expressions are then drained before the next operator is taken. Patterns and SET items record
// their own keys at once and only queue their values, so each public entry point ends by draining.
// The pointers lead into the walked tree, which must stay alive and unchanged meanwhile.
class AccessCollector {
 public:
  explicit AccessCollector(PropertyAccessMap& accesses) : accesses_(accesses) {}

  void plan(const PlanOp& root) {
    plans_.push_back(&root);
    while (!plans_.empty()) {
      const PlanOp* op = plans_.back();
      plans_.pop_back();
      std::visit([this](const auto& o) { visit_op(o); }, static_cast<const PlanOpVariant&>(*op));
      drain_exprs();
    }
  }

  void expr(const Expr& e) {
    exprs_.push_back(&e);
    drain_exprs();
  }

  void pattern(const Pattern& p) {
    add_pattern(p);
    drain_exprs();
  }

  void set_item(const SetItem& item) {
    add_set_item(item);
    drain_exprs();
  }

 private:
  void push(const Expr& e) { exprs_.push_back(&e); }
  void push(const std::optional<Expr>& e) {
    if (e) exprs_.push_back(&*e);
  }
  void push(const std::optional<Box<Expr>>& e) {
    // The first dereference opens the optional, the second the box; the address is that of the
    // expression in the tree, not of a copy.
    if (e) exprs_.push_back(&**e);
  }
  void push_values(const PropertyExprMap& properties) {
    for (const auto& [key, value] : properties.entries) exprs_.push_back(&value);
  }
  void child(const PlanBox& op) { plans_.push_back(&*op); }

  void add_pattern(const Pattern& p) {
    for (const PatternElement& element : p.elements) {
      // Nodes and relationships share the code below through a pair of references. The pair type
      // is spelled out because a copied property map would die at the end of the iteration,
      // leaving dangling pointers among the pending expressions.
      const auto& [variable, properties] = std::visit(
          [](const auto& e) {
            return std::pair<const std::optional<std::string>&, const PropertyExprMap&>(
                e.variable, e.properties);
          },
          static_cast<const PatternElement::variant&>(element));
      if (variable) {
        // An existing entry keeps its keys, and a variable without inline properties still gets an
        // empty entry.
        PropertyKeySet& keys = accesses_.try_emplace(*variable).first->second;
        for (const auto& [key, value] : properties.entries) keys.insert(key);
      }
      // Done for anonymous elements too: in ({age: m.age}) no variable owns the key, but m.age is
      // still read.
      push_values(properties);
    }
  }

  void add_set_item(const SetItem& item) {
    if (const auto* a = std::get_if<Assignment>(&item)) {
      record_property_access(accesses_, a->variable, a->property);
      push(a->value);
    } else if (const auto* m = std::get_if<SetMapOverwrite>(&item)) {
      // Which keys the map will write is not recorded, only the properties that its expression
      // reads. The same holds for the merging form.
      push(m->value);
    } else if (const auto* m = std::get_if<SetMapMerge>(&item)) {
      push(m->value);
    }
  }

  // ---- operators

  void visit_op(const SingleRowOp&) {}
  void visit_op(const ScanOp&) {}
  void visit_op(const IdLookupOp&) {}  // the id expression is not walked
  void visit_op(const EmptyRowOp&) {}
  void visit_op(const CreateIndexOp&) {}
  void visit_op(const DropIndexOp&) {}
  void visit_op(const IndexLookupOp& op) { push(op.residual); }
  void visit_op(const FullTextLookupOp& op) {
    push(op.query);
    push(op.residual);
  }
  void visit_op(const ExpandOp& op) {
    child(op.input);
    // Only the values are walked; the keys of these relationship properties are not recorded here.
    push_values(op.rel_properties);
    for (const WalkTest& test : op.walk_tests) push(test.test);
    if (op.row_tests) {
      for (const Expr& test : *op.row_tests) push(test);
    }
  }
  void visit_op(const CrossProductOp& op) {
    child(op.left);
    child(op.right);
  }
  void visit_op(const CorrelatedJoinOp& op) {
    child(op.left);
    child(op.right);
  }
  void visit_op(const LeftOuterJoinOp& op) {
    child(op.left);
    child(op.right);
    push(op.predicate);
  }
  void visit_op(const FilterOp& op) {
    child(op.input);
    push(op.predicate);
  }
  void visit_op(const ProjectOp& op) {
    child(op.input);
    for (const ReturnItem& item : op.items) push(item.expr);
  }
  void visit_op(const AggregateOp& op) {
    child(op.input);
    for (const Expr& key : op.group_keys) push(key);
    for (const AggregateItem& a : op.aggregates) {
      push(a.arg);
      push(a.second_arg);
    }
  }
  void visit_op(const SortOp& op) {
    child(op.input);
    for (const SortItem& item : op.items) push(item.expr);
  }
  // REMOVE items record nothing.
  template <class Op>
    requires std::is_same_v<Op, DistinctOp> || std::is_same_v<Op, SkipOp> ||
             std::is_same_v<Op, LimitOp> || std::is_same_v<Op, SetLabelOp> ||
             std::is_same_v<Op, RemoveOp> || std::is_same_v<Op, MaterializePathOp> ||
             std::is_same_v<Op, ShortestPathOp>
  void visit_op(const Op& op) {
    // The operators are listed by type so that one without a matching overload stops the build
    // instead of being skipped.
    child(op.input);
  }
  // The inline keys of CREATE are not recorded: the create layouts add them themselves.
  void visit_op(const CreateNodeOp& op) { push_values(op.properties); }
  void visit_op(const CreateEdgeOp& op) { push_values(op.properties); }
  void visit_op(const CreateSequenceOp& op) {
    for (const PlanOp& step : op.ops) plans_.push_back(&step);
  }
  void visit_op(const MatchCreateOp& op) {
    child(op.input);
    // The create steps are queued as operators of their own, so the values of their properties are
    // walked when their turn comes.
    for (const PlanOp& step : op.creates) plans_.push_back(&step);
  }
  void visit_op(const DeleteOp& op) {
    child(op.input);
    for (const Expr& e : op.exprs) push(e);
  }
  void visit_op(const SetPropertyOp& op) {
    child(op.input);
    for (const Assignment& a : op.assignments) {
      // Records the written property, while the pushed value covers the read ones: SET n.age =
      // m.age + 1 gives (n, age) here and (m, age) in the drain.
      record_property_access(accesses_, a.variable, a.property);
      push(a.value);
    }
  }
  void visit_op(const SetPropertiesOp& op) {
    child(op.input);
    push(op.value);
  }
  void visit_op(const UnwindOp& op) {
    child(op.input);
    push(op.expr);
  }
  void visit_op(const MergeOp& op) { add_merge(op); }
  void visit_op(const MatchMergeOp& op) {
    child(op.input);
    add_merge(op);
  }
  void visit_op(const CallOp& op) {
    child(op.input);
    for (const Expr& arg : op.args) push(arg);
  }
  void visit_op(const UnionOp& op) {
    for (const PlanOp& branch : op.branches) plans_.push_back(&branch);
  }

  template <class Op>
  void add_merge(const Op& op) {
    add_pattern(op.pattern);
    // Both branches are recorded, since the plan alone does not tell whether the merge will create
    // or match.
    for (const SetItem& item : op.on_create) add_set_item(item);
    for (const SetItem& item : op.on_match) add_set_item(item);
  }

  // ---- expressions

  void drain_exprs() {
    while (!exprs_.empty()) {
      const Expr* e = exprs_.back();
      exprs_.pop_back();
      // Unlike operators, an expression kind without its own overload falls to the empty template
      // at the end. A new kind with nested expressions therefore compiles but goes unwalked until
      // it gets an overload.
      std::visit([this](const auto& k) { visit_expr(k); },
                 static_cast<const ExprKind::variant&>(e->kind));
    }
  }

  void visit_expr(const PropertyExpr& e) { record_property_access(accesses_, e.variable, e.key); }
  void visit_expr(const DotAccessExpr& e) {
    // Only a key directly on a variable is recorded. If the inner expression is itself the
    // property n.address, then .city on it adds nothing, and pushing the inner expression records
    // (n, address).
    if (const auto* v = e.expr->as<VariableExpr>()) {
      record_property_access(accesses_, v->name, e.key);
    }
    push(*e.expr);
  }
  void visit_expr(const BinaryOpExpr& e) {
    push(*e.left);
    push(*e.right);
  }
  void visit_expr(const IndexExpr& e) {
    push(*e.expr);
    push(*e.index);
  }
  void visit_expr(const NotExpr& e) { push(*e.expr); }
  void visit_expr(const IsNullExpr& e) { push(*e.expr); }
  void visit_expr(const IsNotNullExpr& e) { push(*e.expr); }
  void visit_expr(const FunctionCallExpr& e) {
    for (const Expr& arg : e.args) push(arg);
  }
  void visit_expr(const CaseExpr& e) {
    push(e.operand);
    for (const auto& [when, then] : e.alternatives) {
      push(when);
      push(then);
    }
    push(e.default_);
  }
  void visit_expr(const ListExpr& e) {
    for (const Expr& item : e.items) push(item);
  }
  void visit_expr(const ListComprehensionExpr& e) {
    // The comprehension's own variable is treated like any other, so x.k in the filter or the
    // mapping records (x, k), merged with an outer x if there is one.
    push(*e.list_expr);
    push(e.filter);
    push(e.map_expr);
  }
  void visit_expr(const PatternComprehensionExpr& e) {
    add_pattern(e.pattern);
    push(e.where_clause);
    push(*e.map_expr);
  }
  void visit_expr(const ExistsExpr& e) {
    for (const Pattern& p : e.patterns) add_pattern(p);
    push(e.where_clause);
  }
  void visit_expr(const PatternPredicateExpr& e) { add_pattern(e.pattern); }
  void visit_expr(const MapLiteralExpr& e) {
    // Keys of a map literal belong to no variable, so only the values matter.
    for (const auto& [key, value] : e.entries) push(value);
  }
  void visit_expr(const SliceExpr& e) {
    push(*e.expr);
    push(e.start);
    push(e.end);
  }
  void visit_expr(const QuantifierExpr& e) {
    push(*e.list_expr);
    push(*e.predicate);
  }
  // Literals, variables, parameters, label tests, `*`, and EXISTS { MATCH ... }, whose statement
  // is not walked.
  template <class K>
  void visit_expr(const K&) {}

  // Borrowed from the caller and only added to, so several walks can fill one map.
  PropertyAccessMap& accesses_;
  // Both lists are empty again when a public method returns.
  std::vector<const PlanOp*> plans_;
  std::vector<const Expr*> exprs_;
};

}  // namespace

void record_property_access(PropertyAccessMap& accesses, std::string_view variable,
                            std::string_view key) {
  // Looks up by view first, so that a string for the variable is built only when its entry is new.
  auto it = accesses.find(variable);
  if (it == accesses.end()) it = accesses.emplace(std::string(variable), PropertyKeySet()).first;
  // The test avoids building a string for a key that is already recorded, which happens whenever a
  // plan repeats a property.
  if (!it->second.contains(key)) it->second.emplace(key);
}

void collect_property_accesses(const PlanOp& op, PropertyAccessMap& accesses) {
  AccessCollector(accesses).plan(op);
}

void collect_expr_property_accesses(const Expr& expr, PropertyAccessMap& accesses) {
  AccessCollector(accesses).expr(expr);
}

void collect_pattern_property_accesses(const Pattern& pattern, PropertyAccessMap& accesses) {
  AccessCollector(accesses).pattern(pattern);
}

void collect_set_item_property_accesses(const SetItem& item, PropertyAccessMap& accesses) {
  AccessCollector(accesses).set_item(item);
}

}  // namespace tessaryn::cypher
