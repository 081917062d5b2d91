// The FullTextLookup operator: candidates from the full-text index of a label and property, or
// from a scan of the label when the search text is too short for the index.
#include <string>
#include <string_view>
#include <utility>

#include "cypher/eval/mod.h"
#include "cypher/executor/correlated.h"
#include "cypher/executor/read.h"
#include "encoding/unicode.h"
#include "storage/fts.h"
#include "storage/node.h"

namespace tessaryn::cypher {

namespace {

enum Mode : std::uint8_t { kContains = 0, kStartsWith = 1, kEndsWith = 2 };

// Texts are compared folded: a case-insensitive index finds 'ABCdef' for 'abc', and the
// predicate that the lookup stands for stays in its residual, which decides. The fold maps each
// character alone, so that a text that passes the test, as written or lower-cased by toLower()
// (which lowers a capital sigma by what stands around it), still passes it folded.
std::string folded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  unicode::append_fold(text, out);
  return out;
}

bool text_matches(std::string_view value, std::string_view needle, std::uint8_t mode) {
  switch (mode) {
    case kStartsWith:
      return value.starts_with(needle);
    case kEndsWith:
      return value.ends_with(needle);
    default:
      return value.find(needle) != std::string_view::npos;
  }
}

// Binds the node with its score and keeps the row when there is no residual or it holds, read
// with the outer columns behind the row's.
Result<void> emit(sqlite::Connection& conn, const FullTextLookupOp& op, Node node, double score,
                  const RowLookup& outer, const Params* params, std::vector<Row>& rows) {
  Row row = new_row_with_node(std::move(node), op.variable);
  ColumnName column(op.variable);
  row.insert(column.with(".__fts_score"), Value(score));
  if (op.residual) {
    TRY_ASSIGN(const bool keep, eval_predicate(*op.residual, OverlayRow(row, outer), conn, params));
    if (!keep) return {};
  }
  rows.push_back(std::move(row));
  return {};
}

// Calls `visit` with each node of the label in id order, read a part at a time, so that only the
// nodes that `visit` keeps are held.
template <typename Visit>
Result<void> for_each_node(sqlite::Connection& conn, std::string_view label, Visit&& visit) {
  NodeScanPart part;
  do {
    TRY_ASSIGN(part, scan_nodes_from(conn, label, part.next, kNodeScanPart));
    for (Node& node : part.nodes) TRY(visit(std::move(node)));
  } while (!part.done);
  return {};
}

// The node's text under the property, when it holds one.
const std::string* text_property(const Node& node, std::string_view property) {
  const Value* value = node.properties.get(property);
  return value == nullptr ? nullptr : value->get_if<std::string>();
}

}  // namespace

Result<std::vector<Row>> execute_fulltext_lookup(sqlite::Connection& conn,
                                                 const FullTextLookupOp& op,
                                                 const RowLookup& outer) {
  const Params* params = current_params_slot();
  TRY_ASSIGN(const Value term, eval_expr(op.query, outer, conn, params));
  std::vector<Row> rows;
  if (term.is_null()) return rows;
  const std::string* text = term.get_if<std::string>();
  if (text == nullptr) {
    // The text test is Null for every node, as it is in the filter the lookup stands for: the
    // residual, which holds it, answers for each node of the label.
    if (!op.residual) return rows;
    TRY(for_each_node(conn, op.label, [&](Node&& node) {
      return emit(conn, op, std::move(node), 0.0, outer, params, rows);
    }));
    return rows;
  }
  Result<std::optional<std::vector<FtsHit>>> hits = fts_lookup(conn, op.label, op.property, *text);
  if (!hits) return tl::make_unexpected(std::move(hits).error());
  const std::string needle = folded(*text);

  if (hits->has_value()) {
    // The index matched the text anywhere in the value: STARTS WITH and ENDS WITH are checked
    // here; CONTAINS needs nothing more.
    for (const FtsHit& hit : **hits) {
      TRY_ASSIGN(Node node, get_node(conn, hit.node_id));
      const std::string* value = text_property(node, op.property);
      if (value == nullptr) continue;
      if (op.mode != kContains && !text_matches(folded(*value), needle, op.mode)) continue;
      TRY(emit(conn, op, std::move(node), -hit.rank, outer, params, rows));
    }
    return rows;
  }
  TRY(for_each_node(conn, op.label, [&](Node&& node) -> Result<void> {
    const std::string* value = text_property(node, op.property);
    if (value == nullptr || !text_matches(folded(*value), needle, op.mode)) return {};
    return emit(conn, op, std::move(node), 0.0, outer, params, rows);
  }));
  return rows;
}

}  // namespace tessaryn::cypher
