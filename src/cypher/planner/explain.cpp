// EXPLAIN: the operator lines with their estimates, index hints under filtered label scans, and
// the one-row result holding the text.
#include "cypher/planner/explain.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "cypher/ast/expr_text.h"
#include "cypher/planner/estimate.h"
#include "cypher/planner/helpers.h"
#include "cypher/planner/mod.h"
#include "cypher/planner/probed_scans.h"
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
    out += expr_to_text(*computed);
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

// The operator's own text, without indent or estimate.
std::string operator_text(const PlanOp& op) {
  std::string out;
  std::visit(
      [&out, &op](const auto& o) {
        using O = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<O, ScanOp>) {
          out += "Scan :" + o.label + " AS " + o.variable + probe_text(o);
        } else if constexpr (std::is_same_v<O, IdLookupOp>) {
          out += "IdLookup id(" + o.variable + ") = ";
          out += expr_to_written_text(o.id_expr);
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
          append_hop(out, o.src, o.direction, o.rel_types,
                     '*' + std::to_string(o.min_hops) + ".." +
                         (unbounded ? std::string() : std::to_string(o.max_hops)),
                     o.dst);
          for (const WalkTest& test : o.walk_tests) {
            out += test.nodes ? " testing each node " : " testing each relationship ";
            out += test.negated ? "none(" : "all(";
            out += test.variable + " WHERE ";
            test.test.debug(out);
            out += ')';
          }
          if (o.distinct_ends) out += " each node once";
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
            out += expr_to_written_text(o.exprs[i]);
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

// The estimate written with no fractional digits, rounded to nearest with ties to even.
std::string estimate_text(double rows) {
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.0f", rows);
  return buf;
}

// Hint lines for the equality-tested properties of `filter` over a scan of label L that no
// index of L covers.
void append_index_hints(sqlite::Connection& conn, const FilterOp& filter, const ScanOp& scan,
                        const std::string& indent, std::vector<std::string>& lines) {
  std::vector<std::string> props;
  find_scan_equality_properties(filter.predicate, scan.variable, props);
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
  RowEstimator estimator(conn);
  estimator.estimate(root);
  std::vector<std::pair<const PlanOp*, std::size_t>> stack{{&root, depth}};
  std::vector<const PlanOp*> children;
  while (!stack.empty()) {
    auto [op, level] = stack.back();
    stack.pop_back();
    const std::string indent(2 * level, ' ');
    lines.push_back(indent + operator_text(*op) + " (est. " + estimate_text(estimator.of(*op)) +
                    " rows)");
    if (const auto* filter = op->as<FilterOp>()) {
      const auto* scan = filter->input->as<ScanOp>();
      if (scan != nullptr && !scan->label.empty()) {
        append_index_hints(conn, *filter, *scan, indent + "  ", lines);
      }
    }
    if (op->is<CallOp>()) continue;
    children.clear();
    op->for_each_child([&children](const PlanOp& child) { children.push_back(&child); });
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      stack.emplace_back(*it, level + 1);
    }
  }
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
