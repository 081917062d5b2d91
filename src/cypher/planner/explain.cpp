// EXPLAIN: the operator lines with their estimates, index hints under filtered label scans, and
// the one-row result holding the text.
#include "cypher/planner/explain.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "cypher/ast/expr_text.h"
#include "cypher/planner/bound_start.h"
#include "cypher/planner/estimate.h"
#include "cypher/planner/expr_walk.h"
#include "cypher/planner/held_sub_plans.h"
#include "cypher/planner/helpers.h"
#include "cypher/planner/mod.h"
#include "cypher/planner/pattern.h"
#include "cypher/planner/predicates.h"
#include "cypher/planner/probed_scans.h"
#include "cypher/planner/row_names.h"
#include "cypher/planner/subquery.h"
#include "storage/index.h"

namespace tessaryn::cypher {

namespace {

void append_joined(std::string& out, const std::vector<std::string>& parts,
                   std::string_view separator) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
}

// A hop as a pattern writes it: (src)-[:T1|T2<range>]->(dst), the arrow on the side the
// direction gives, no arrow for either direction.
void append_hop(std::string& out, const std::string& src, Direction direction,
                const std::vector<std::string>& types, std::string_view range,
                const std::string& dst) {
  out += "(" + src + ")";
  out += direction == Direction::Incoming ? "<-[" : "-[";
  if (!types.empty()) {
    out += ':';
    append_joined(out, types, "|");
  }
  out += range;
  out += direction == Direction::Outgoing ? "]->(" : "]-(";
  out += dst + ")";
}

void append_key_value(std::string& out, const IndexKeyValue& value) {
  if (const auto* p = std::get_if<IndexKeyParameter>(&value)) {
    out += '$';
    out += p->name;
  } else if (const auto* computed = std::get_if<IndexKeyValue::Computed>(&value)) {
    out += expr_to_query_text(*computed);
  } else {
    append_literal(out, std::get<LiteralValue>(value));
  }
}

void append_key_list(std::string& out, const IndexKeyList& list) {
  if (const auto* p = std::get_if<IndexKeyParameter>(&list)) {
    append_key_value(out, *p);
    return;
  }
  if (const auto* computed = std::get_if<IndexKeyList::Computed>(&list)) {
    out += expr_to_query_text(*computed);
    return;
  }
  out += '[';
  const auto& elements = std::get<IndexKeyList::Written>(list);
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out += ", ";
    append_key_value(out, elements[i]);
  }
  out += ']';
}

// The kinds of value the parameters must have for a choice of the planner to hold, as conditions
// on them. A statement runs only with each of its parameters given.
void add_parameter_conditions(std::vector<std::string>& conditions,
                              std::span<const ParameterNeed> needs) {
  for (const ParameterNeed& need : needs) {
    if (need.kind == ParameterNeed::Kind::Given) continue;
    std::string condition(1, '$');
    condition += need.name;
    condition += need.kind == ParameterNeed::Kind::BooleanOrNull ? " is a Boolean or Null"
                                                                 : " is a list or Null";
    conditions.push_back(std::move(condition));
  }
}

// The operator's own text, without indent or estimate.
std::string operator_text(const PlanOp& op) {
  std::string out;
  std::visit(
      [&out, &op](const auto& o) {
        using O = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<O, ScanOp>) {
          out += "Scan :" + o.label + " AS " + o.variable + probe_text(o);
        } else if constexpr (std::is_same_v<O, IdLookupOp>) {
          out += "IdLookup id(" + o.variable + (o.in_list ? ") IN " : ") = ");
          out += expr_to_query_text(o.id_expr);
          if (!o.label.empty()) out += " AND " + o.variable + ":" + o.label;
        } else if constexpr (std::is_same_v<O, IndexLookupOp>) {
          out += "IndexLookup :" + o.label + ".(";
          for (std::size_t i = 0; i < o.keys.size(); ++i) {
            if (i > 0) out += ", ";
            out += o.keys[i].first;
            out += " = ";
            append_key_value(out, o.keys[i].second);
          }
          if (o.in_list) {
            if (!o.keys.empty()) out += ", ";
            out += o.index_properties[o.keys.size()];
            out += " IN ";
            append_key_list(out, *o.in_list);
          }
          out += ") AS " + o.variable;
        } else if constexpr (std::is_same_v<O, FullTextLookupOp>) {
          out += "FullTextLookup :" + o.label + "." + o.property + " AS " + o.variable;
        } else if constexpr (std::is_same_v<O, ExpandOp>) {
          // A walk read for its distinct ends visits each node once, without a filled-in bound.
          out += "Expand ";
          const bool unbounded = o.distinct_ends && o.max_filled_in;
          std::string range = '*' + std::to_string(o.min_hops) + ".." +
                              (unbounded ? std::string() : std::to_string(o.max_hops));
          // The property map each relationship of the walk must match, as the pattern wrote it.
          if (!o.rel_properties.empty()) {
            range += ' ';
            range += expr_to_query_text(Expr(MapLiteralExpr{o.rel_properties.entries}));
          }
          append_hop(out, o.src, o.direction, o.rel_types, range, o.dst);
          for (const WalkTest& test : o.walk_tests) {
            out += test.nodes ? " testing each node " : " testing each relationship ";
            out += test.negated ? "none(" : "all(";
            out += test.variable + " WHERE ";
            out += expr_to_query_text(test.test);
            out += ')';
          }
          if (o.distinct_ends) {
            out += " each node once";
            std::vector<std::string> conditions;
            add_parameter_conditions(conditions, o.distinct_ends_parameters);
            if (!conditions.empty()) {
              out += " where ";
              append_joined(out, conditions, " and ");
            }
          }
        } else if constexpr (std::is_same_v<O, AggregateOp>) {
          out += "Aggregate (keys=" + std::to_string(o.group_keys.size()) +
                 ", aggs=" + std::to_string(o.aggregates.size()) + ")";
        } else if constexpr (std::is_same_v<O, SkipOp>) {
          out += "Skip " + std::to_string(o.count);
        } else if constexpr (std::is_same_v<O, LimitOp>) {
          out += "Limit " + std::to_string(o.count);
        } else if constexpr (std::is_same_v<O, CreateNodeOp>) {
          out += "CreateNode :";
          append_joined(out, o.labels, ":");
          out += " AS " + o.variable.value_or("_");
        } else if constexpr (std::is_same_v<O, CreateEdgeOp>) {
          out += "CreateEdge (" + o.src + ")-[:" + o.rel_type + "]->(" + o.dst + ")";
        } else if constexpr (std::is_same_v<O, CreateSequenceOp>) {
          out += "CreateSequence (" + std::to_string(o.ops.size()) + " ops)";
        } else if constexpr (std::is_same_v<O, DeleteOp>) {
          out += o.detach ? "DETACH Delete [" : "Delete [";
          for (std::size_t i = 0; i < o.exprs.size(); ++i) {
            if (i > 0) out += ", ";
            out += expr_to_query_text(o.exprs[i]);
          }
          out += ']';
        } else if constexpr (std::is_same_v<O, SetLabelOp>) {
          out += "SetLabel " + o.variable + ":";
          append_joined(out, o.labels, ":");
        } else if constexpr (std::is_same_v<O, SetPropertiesOp>) {
          out += "SetProperties " + o.variable + (o.merge ? " +=" : " =");
        } else if constexpr (std::is_same_v<O, UnwindOp>) {
          out += "Unwind AS " + o.alias;
        } else if constexpr (std::is_same_v<O, CallOp>) {
          out += "Call " + o.procedure;
        } else if constexpr (std::is_same_v<O, ShortestPathOp>) {
          // The bound as written: none when it was filled in, which the search does not cut at.
          out += o.all ? "allShortestPaths " : "shortestPath ";
          std::vector<std::string> types;
          if (o.rel_type) types.push_back(*o.rel_type);
          append_hop(out, o.src, o.direction, types,
                     o.max_filled_in ? "*" : "*.." + std::to_string(o.max_hops), o.dst);
          out += " AS " + o.path_variable;
        } else if constexpr (std::is_same_v<O, UnionOp>) {
          out += std::string(o.all ? "UNION ALL" : "UNION") + " (" +
                 std::to_string(o.branches.size()) + " branches)";
        } else if constexpr (std::is_same_v<O, CreateIndexOp> || std::is_same_v<O, DropIndexOp>) {
          out += std::string(op.name()) + " :" + o.label + "(";
          append_joined(out, o.properties, ", ");
          out += ')';
        } else {
          out += op.name();
        }
      },
      static_cast<const PlanOpVariant&>(op));
  return out;
}

// What a join whose test moves into its right side says of it: that the right side printed under
// it holds the moved test, and the left rows for which it does, when not all (the others run the
// right side without it). A statement runs only with each of its parameters given.
std::string tested_right_text(const TestedRight& tested) {
  std::vector<std::string> conditions;
  for (const TestedRight::LeftPart& part : tested.left_parts) {
    conditions.push_back(expr_to_query_text(part.part) +
                         (part.conjunct ? " is a Boolean or Null" : " gives a value"));
  }
  add_parameter_conditions(conditions, tested.parameters);
  std::string out = " (test moved into the right side";
  if (!conditions.empty()) {
    out += " where ";
    append_joined(out, conditions, " and ");
    out += ", else the right side runs without it";
  }
  if (tested.left_rules_out) {
    std::vector<std::string> alone;
    for (const TestedRight::LeftPart& part : tested.left_parts) {
      if (part.conjunct) alone.push_back(expr_to_query_text(part.part));
    }
    out += "; it does not run where ";
    append_joined(out, alone, " or ");
    out += " is False or Null";
  }
  return out + ")";
}

// The tested right side of a join, if it has one.
const TestedRight* tested_right_of(const PlanOp& op) {
  const std::optional<TestedRight>* tested = nullptr;
  if (const auto* join = op.as<CorrelatedJoinOp>()) tested = &join->tested_right;
  if (const auto* outer = op.as<LeftOuterJoinOp>()) tested = &outer->tested_right;
  return tested != nullptr && *tested ? &**tested : nullptr;
}

// The estimate written with no fractional digits, rounded to nearest with ties to even.
std::string estimate_text(double rows) {
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.0f", rows);
  return buf;
}

// Hint lines for the equality-tested properties of `filter` over a scan of label L that no
// index of L covers, where an index would change the plan: a scan of every node of L becomes an
// index lookup for keys the statement gives (literals, parameters), a scan probed per left row
// from the label read once is probed by the index. A scan an index already probes, and a node the
// outer row binds, get none.
void append_index_hints(sqlite::Connection& conn, const FilterOp& filter, const ScanOp& scan,
                        bool bound, const std::string& indent, std::vector<std::string>& lines) {
  if (bound || (scan.probe && !scan.probe->index_properties.empty())) return;
  std::vector<std::string> props;
  if (scan.probe) {
    if (auto keys = probe_keys(filter.predicate, scan.variable)) {
      for (const ProbeKey& key : *keys) props.emplace_back(key.property);
    }
  } else {
    find_scan_equality_properties(filter.predicate, scan.variable, props);
  }
  if (props.empty()) return;
  std::vector<std::string> indexed;
  if (auto indexes = property_indexes_for_label(conn, scan.label)) {
    for (const IndexInfo& index : *indexes) {
      indexed.insert(indexed.end(), index.properties.begin(), index.properties.end());
    }
  }
  std::erase_if(props, [&indexed](const std::string& p) {
    return std::find(indexed.begin(), indexed.end(), p) != indexed.end();
  });
  sort_strings(props);
  props.erase(std::unique(props.begin(), props.end()), props.end());
  for (const std::string& p : props) {
    lines.push_back(indent + "(hint: no index on :" + scan.label + "(" + p +
                    "); consider `CREATE INDEX ON :" + scan.label + "(" + p +
                    ")` to turn this Scan+Filter into an IndexLookup)");
  }
}

void format_lines(sqlite::Connection& conn, const PlanOp& root, std::size_t depth,
                  const ScopeSet* outer, std::vector<std::string>& lines);

// The sub-plans the pattern expressions of `op` hold, each under a line naming its kind at
// `depth`: the plans its runs evaluate.
void append_pattern_expr_plans(sqlite::Connection& conn, const PlanOp& op, std::size_t depth,
                               std::vector<std::string>& lines) {
  std::vector<PatternExprAt> found;
  for (const Expr* e : evaluated_exprs(op)) find_pattern_exprs(*e, found);
  const std::string indent(2 * depth, ' ');
  for (const PatternExprAt& at : found) {
    const HeldSubPlan* held = held_sub_plan(*at.expr);
    if (held == nullptr) continue;
    lines.push_back(indent + std::string(held->kind) + ", run per row:");
    // One that cannot be planned fails when it is evaluated; EXPLAIN shows no plan for it.
    if (held->plan) format_lines(conn, *held->plan, depth + 1, &held->outer, lines);
  }
}

void format_lines(sqlite::Connection& conn, const PlanOp& root, std::size_t depth,
                  const ScopeSet* outer, std::vector<std::string>& lines) {
  RowEstimator estimator(conn);
  estimator.estimate(root);
  // Each operator, its depth, the names of the outer row it runs for (null: none), and whether it
  // is of a join's tested right side, whose Filters print their predicates: the moved test is
  // among them.
  struct At {
    const PlanOp* op;
    std::size_t level;
    std::shared_ptr<const ScopeSet> outer;
    bool tested = false;
  };
  std::vector<At> stack{
      {&root, depth, outer != nullptr ? std::make_shared<const ScopeSet>(*outer) : nullptr}};
  std::vector<const PlanOp*> children;
  while (!stack.empty()) {
    auto [op, level, names, in_tested] = std::move(stack.back());
    stack.pop_back();
    const std::string indent(2 * level, ' ');
    std::string text = operator_text(*op);
    // A scan of a node the outer row binds reads that node alone, tested for the label.
    if (const auto* scan = op->as<ScanOp>();
        scan != nullptr && names != nullptr && !scan->probe && names->contains(scan->variable)) {
      text = "Bound node " + scan->variable;
      if (!scan->label.empty()) text += ", tested for :" + scan->label;
    }
    const TestedRight* tested = tested_right_of(*op);
    if (tested != nullptr) text += tested_right_text(*tested);
    if (const auto* join = op->as<CorrelatedJoinOp>(); join != nullptr && join->test_errors_held) {
      text += " (a row its test fails on goes on, to fail where the whole row is tested)";
    }
    if (const auto* filter = op->as<FilterOp>(); filter != nullptr && in_tested) {
      text += ' ';
      text += expr_to_query_text(filter->predicate);
    }
    lines.push_back(indent + text + " (est. " + estimate_text(estimator.of(*op)) + " rows)");
    if (const auto* filter = op->as<FilterOp>()) {
      const auto* scan = filter->input->as<ScanOp>();
      if (scan != nullptr && !scan->label.empty()) {
        const bool bound = names != nullptr && names->contains(scan->variable);
        append_index_hints(conn, *filter, *scan, bound, indent + "  ", lines);
      }
    }
    append_pattern_expr_plans(conn, *op, level + 1, lines);
    if (op->is<CallOp>()) continue;
    children.clear();
    op->for_each_child([&children](const PlanOp& child) { children.push_back(&child); });
    // A join with a tested right side shows that side in place of the one written.
    if (tested != nullptr) children.erase(children.begin() + 1);
    // The right side of a join runs per left row, which it sees; inside a sub-plan, so does a
    // cross product's.
    std::shared_ptr<const ScopeSet> right_outer = names;
    const bool joins = op->is<CorrelatedJoinOp>() || op->is<LeftOuterJoinOp>() ||
                       (op->is<CrossProductOp>() && names != nullptr);
    if (joins) {
      auto joined = std::make_shared<ScopeSet>();
      if (names != nullptr) *joined = *names;
      add_row_names(*children.front(), *joined);
      right_outer = std::move(joined);
    }
    for (std::size_t i = children.size(); i-- > 0;) {
      stack.push_back({children[i], level + 1, joins && i == 1 ? right_outer : names,
                       in_tested || (tested != nullptr && i == 1)});
    }
  }
}

}  // namespace

void find_scan_equality_properties(const Expr& e, std::string_view variable,
                                   std::vector<std::string>& out) {
  std::vector<const Expr*> stack{&e};
  while (!stack.empty()) {
    const Expr* x = stack.back();
    stack.pop_back();
    const auto* b = x->as<BinaryOpExpr>();
    if (b == nullptr) continue;
    if (b->op == BinaryOperator::And) {
      stack.push_back(&*b->right);
      stack.push_back(&*b->left);
      continue;
    }
    if (b->op != BinaryOperator::Eq) continue;
    // A literal or a parameter on the other side: what an index lookup takes as its key.
    auto is_key = [](const Expr& side) {
      return side.is<LiteralExpr>() || side.is<ParameterExpr>();
    };
    const auto* left = b->left->as<PropertyExpr>();
    if (left != nullptr && left->variable == variable && is_key(*b->right)) {
      out.push_back(left->key);
    }
    const auto* right = b->right->as<PropertyExpr>();
    if (right != nullptr && right->variable == variable && is_key(*b->left)) {
      out.push_back(right->key);
    }
  }
}

void format_plan_lines(sqlite::Connection& conn, const PlanOp& root, std::size_t depth,
                       std::vector<std::string>& lines) {
  format_lines(conn, root, depth, nullptr, lines);
}

std::vector<Row> explain_plan(sqlite::Connection& conn, const PlanOp& root) {
  std::vector<std::string> lines;
  format_plan_lines(conn, root, 0, lines);
  std::string text;
  append_joined(text, lines, "\n");
  Row row;
  row.insert("plan", Value(std::move(text)));
  std::vector<Row> rows;
  rows.push_back(std::move(row));
  return rows;
}

}  // namespace tessaryn::cypher
