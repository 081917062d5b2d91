// MERGE: find the node or relationship that a pattern describes, create it when there is none,
// and apply the ON MATCH or ON CREATE items, each to the element its variable names: the merged
// node or relationship, an end of the pattern, or anything else the row binds. Merge runs the
// clause once without input rows and returns one row; MatchMerge runs it for every input row, in
// order, and returns a row per match (a relationship pattern with an end that the row does not
// bind returns the one row that Merge would). Every search finds the nodes as the earlier input
// rows left them, so a later input row finds what an earlier one made or changed, and the rows
// read what the items wrote wherever they bind the written element (written_entities.h).
#include "cypher/executor/merge.h"

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cypher/eval/comparison.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/equal_value_table.h"
#include "cypher/executor/mod.h"
#include "cypher/executor/node_upkeep.h"
#include "cypher/executor/read.h"
#include "cypher/executor/row_spool.h"
#include "cypher/executor/write.h"
#include "cypher/executor/write_frame.h"
#include "cypher/executor/written_entities.h"
#include "storage/edge.h"
#include "storage/index.h"
#include "storage/kv.h"
#include "storage/node.h"
#include "storage/node_memo.h"

namespace tessaryn::cypher {

namespace {

using Rows = std::vector<Row>;

// The variable a node pattern without one is bound under.
constexpr std::string_view kAnonymous = "_merge";

[[noreturn]] void broken_shape() {
  throw_internal_error(
      "internal error: entered unreachable code: MERGE pattern validated at plan time");
}

// MERGE's errors are raised while the statement runs but report the checks they stand for.
Error null_property_error() {
  QueryError error;
  error.kind = QueryErrorKind::SemanticError;
  error.code = QueryErrorCode::MergeReadOwnWrites;
  error.phase = ErrorPhase::SemanticAnalysis;
  error.message = "MERGE with null property value";
  return Error(std::move(error));
}

Value id_value(NodeId id) { return Value(static_cast<std::int64_t>(id.value)); }

const std::string& item_variable(const SetItem& item) {
  return std::visit([](const auto& i) -> const std::string& { return i.variable; },
                    static_cast<const SetItem::variant&>(item));
}

// Whether an item names anything but `variable`, the element MERGE itself binds.
bool writes_beyond(const std::vector<SetItem>& items, const std::optional<std::string>& variable) {
  return std::any_of(items.begin(), items.end(),
                     [&](const SetItem& item) { return item_variable(item) != variable; });
}

// Whether evaluating the pattern's properties or an item's value may read the row.
bool merge_reads_row(const MatchMergeOp& op) {
  auto properties_read = [](const PropertyExprMap& properties) {
    return std::any_of(properties.entries.begin(), properties.entries.end(),
                       [](const auto& entry) { return reads_row(entry.second); });
  };
  auto item_reads = [](const SetItem& item) {
    if (const auto* assignment = std::get_if<Assignment>(&item))
      return reads_row(assignment->value);
    if (const auto* map = std::get_if<SetMapOverwrite>(&item)) return reads_row(map->value);
    if (const auto* map = std::get_if<SetMapMerge>(&item)) return reads_row(map->value);
    return false;
  };
  for (const PatternElement& element : op.pattern.elements) {
    const auto* node = std::get_if<NodePattern>(&element);
    const auto* rel = std::get_if<RelPattern>(&element);
    if (properties_read(node != nullptr ? node->properties : rel->properties)) return true;
  }
  return std::any_of(op.on_create.begin(), op.on_create.end(), item_reads) ||
         std::any_of(op.on_match.begin(), op.on_match.end(), item_reads);
}

// A row seen with the columns of one variable replaced: the variable and its "{v}.*" columns
// come from `own`, every other column from `base`. The items are evaluated through it, so that
// their expressions read the merged node or relationship under its variable.
class VariableOverlay final : public RowLookup {
 public:
  VariableOverlay(const RowLookup& base, std::string_view variable, const Row& own)
      : base_(base), variable_(variable), own_(own) {}

  const Value* get(std::string_view name) const override {
    return owns(name) ? own_.get(name) : base_.get(name);
  }
  void for_each(ColumnCallback callback) const override {
    base_.for_each([&](std::string_view name, const Value& value) {
      if (!owns(name)) callback(name, value);
    });
    own_.for_each(callback);
  }

 private:
  bool owns(std::string_view name) const { return names_column_of(name, variable_); }

  const RowLookup& base_;
  std::string_view variable_;
  const Row& own_;
};

// A relationship that MERGE matched or created, with its properties as stored when the run had
// written `read_at` relationships through other variables.
struct MergedEdge {
  NodeId src;
  NodeId dst;
  std::uint64_t seq = 0;
  PropertyMap properties;
  std::uint64_t read_at = 0;
};

// The three elements of a relationship pattern.
struct RelShape {
  const NodePattern& first;
  const RelPattern& rel;
  const NodePattern& last;

  const std::string& type() const {
    static const std::string kNone;
    return rel.rel_types.empty() ? kNone : rel.rel_types.front();
  }
  // The stored direction: the first end is the source unless the arrow points at it.
  std::pair<NodeId, NodeId> source_target(NodeId first_end, NodeId last_end) const {
    if (rel.direction == Direction::Incoming) return {last_end, first_end};
    return {first_end, last_end};
  }
};

// A relationship form the planner let through: node, relationship, node. Elements after the third
// are not read.
RelShape planned_rel_shape(const Pattern& pattern) {
  if (pattern.elements.size() < 3) broken_shape();
  const auto* first = std::get_if<NodePattern>(&pattern.elements[0]);
  const auto* rel = std::get_if<RelPattern>(&pattern.elements[1]);
  const auto* last = std::get_if<NodePattern>(&pattern.elements[2]);
  if (first == nullptr || rel == nullptr || last == nullptr) broken_shape();
  return RelShape{*first, *rel, *last};
}

// After input rows both ends of the relationship form have variables (checked at plan time).
RelShape planned_named_rel_shape(const Pattern& pattern) {
  const RelShape shape = planned_rel_shape(pattern);
  if (!shape.first.variable || !shape.last.variable) broken_shape();
  return shape;
}

// The keys of a map an item writes to a node must be property names, as for any single property.
Result<void> check_keys(const PropertyMap& map) {
  for (const auto& [key, value] : map) TRY(check_property_name(key));
  return {};
}

// One run of a MERGE operator: the statement's parameters, the node upkeep, and the properties
// of each label's single-property indexes. No index is created or dropped inside a write
// statement, so the catalogue is read once per label and run.
class MergeRun {
 public:
  explicit MergeRun(sqlite::Connection& conn)
      : conn_(conn), upkeep_(conn), params_(current_params_slot()) {}

  // The pattern's property map evaluated against `row`; a property that evaluates to Null
  // cannot be matched and is refused.
  Result<PropertyMap> eval_pattern_properties(const PropertyExprMap& properties,
                                              const RowLookup& row) {
    PropertyMap out;
    out.reserve(properties.size());
    for (const auto& [key, expr] : properties.entries) {
      TRY_ASSIGN(Value value, eval_expr(expr, row, conn_, params_));
      if (value.is_null()) return tl::make_unexpected(null_property_error());
      out.insert(key, std::move(value));
    }
    return out;
  }

  // The stored nodes that contain `props`, searched under the pattern's first label (every node
  // without one), in ascending id: through the single-property index of the first key of `props`
  // that has one (looking up every stored form equal to the value), else through the tables
  // (see read_labels_once) or by scanning the label. The lookup and the tables give their nodes
  // in id order, so every path gives the same nodes in the same order.
  // The other labels of the pattern are left to the caller.
  Result<std::vector<Node>> find_candidates(const NodePattern& pattern, const PropertyMap& props) {
    static const std::string kNoLabel;
    const std::string& label = pattern.labels.empty() ? kNoLabel : pattern.labels.front();
    TRY_ASSIGN(const std::vector<std::string>* indexed, indexed_properties(label));
    for (const auto& [key, value] : props) {
      if (std::find(indexed->begin(), indexed->end(), key) == indexed->end()) continue;
      TRY_ASSIGN(const std::vector<NodeId> ids,
                 lookup_equal_index_values(conn_, label, std::span(&key, 1), std::span(&value, 1)));
      std::vector<Node> nodes;
      for (const NodeId id : ids) {
        TRY_ASSIGN(Node node, get_node(conn_, id));
        if (contains_properties(node.properties, props)) nodes.push_back(std::move(node));
      }
      return nodes;
    }
    if (read_labels_once_) {
      TRY_ASSIGN(std::optional<std::vector<Node>> nodes, find_in_tables(label, props));
      if (nodes) return std::move(*nodes);
    }
    // Read a part at a time, so that only the nodes kept are held whatever the label's size.
    std::vector<Node> nodes;
    NodeScanPart part;
    do {
      TRY_ASSIGN(part, scan_nodes_from(conn_, label, part.next, kNodeScanPart));
      for (Node& node : part.nodes) {
        if (contains_properties(node.properties, props)) nodes.push_back(std::move(node));
      }
    } while (!part.done);
    return nodes;
  }

  // A node with every label of the pattern (each once) and `props`, indexed.
  Result<Node> create_node(const NodePattern& pattern, PropertyMap props) {
    TRY_ASSIGN(Node node, upkeep_.create_node(pattern.labels, std::move(props)));
    hold_in_tables(node.id, node.labels, node.properties);
    return node;
  }

  // Many input rows: each label that a search scans is read once, into a table of its nodes by
  // the value of a property of the pattern. The nodes this run creates join the tables, and every
  // node an item writes joins them again as it is after the write, so that a search that reads
  // the nodes of its value's group alone finds every node that a scan of the label would: nothing
  // else changes a node between two searches, and an item takes no label away. A node a table
  // holds under a value it no longer has is read and passed over.
  void read_labels_once() { read_labels_once_ = true; }

  // An end node of a relationship MERGE that the row does not bind: the first stored node that
  // carries every label of the pattern and contains its properties, evaluated against `row`, else
  // a new one.
  Result<Node> merge_endpoint_node(const NodePattern& pattern, const RowLookup& row) {
    TRY_ASSIGN(PropertyMap props, eval_pattern_properties(pattern.properties, row));
    TRY_ASSIGN(std::vector<Node> candidates, find_candidates(pattern, props));
    if (Node* found = find_node_with_labels(candidates, pattern.labels)) return std::move(*found);
    return create_node(pattern, std::move(props));
  }

  // Applies the items, in order: an item naming `variable` to node `id`, which is not yet in
  // `row`, any other to what the row binds (see apply_bound_item). Every item's value is
  // evaluated with the node standing under `variable`.
  Result<void> apply_merge_set_items(const std::vector<SetItem>& items, NodeId id,
                                     std::string_view variable, Row& row) {
    if (items.empty()) return {};
    Row own;
    ColumnName column(variable);
    own.insert(variable, id_value(id));
    own.insert(column.with(".__id"), id_value(id));
    const VariableOverlay eval_row(row, variable, own);
    for (const SetItem& item : items) {
      if (written_ != nullptr) TRY(written_->sync(row));
      if (item_variable(item) == variable) {
        TRY(apply_node_item(item, id, eval_row, nullptr));
        if (written_ != nullptr) written_->wrote(row, NodeTarget{id}, variable);
      } else {
        TRY(apply_bound_item(item, row, eval_row));
      }
    }
    return {};
  }

  // Applies the items, in order: an item naming the relationship's `variable` to the
  // relationship (a label item doing nothing), any other to what the row binds, the ends among
  // it (see apply_bound_item). With a variable, the relationship's columns stand under it while
  // an item's value is evaluated.
  Result<void> apply_merge_edge_set_items(const std::vector<SetItem>& items,
                                          const std::string& type,
                                          const std::optional<std::string>& variable,
                                          MergedEdge& edge, Row& row) {
    for (const SetItem& item : items) {
      const bool on_edge = item_variable(item) == variable;
      if (on_edge && std::holds_alternative<SetLabels>(item)) continue;
      if (written_ != nullptr) TRY(written_->sync(row));
      if (on_edge) TRY(refresh(edge, type));
      auto apply = [&](const RowLookup& eval_row) -> Result<void> {
        if (on_edge) return apply_merge_edge_set_item(item, type, edge, eval_row);
        return apply_bound_item(item, row, eval_row);
      };
      if (variable) {
        Row own;
        bind_edge(own, *variable, edge.src, edge.dst, type, edge.seq, edge.properties);
        TRY(apply(VariableOverlay(row, *variable, own)));
      } else {
        TRY(apply(row));
      }
      if (on_edge && written_ != nullptr)
        written_->wrote(row, EdgeTarget{edge.src, edge.dst, type, edge.seq}, *variable);
    }
    return {};
  }

  // The merged relationship's map as stored: read again when an item has written a relationship
  // through another variable since it was read, as that may have been this one.
  Result<void> refresh(MergedEdge& edge, const std::string& type) {
    if (edge.read_at == edge_writes_) return {};
    TRY_ASSIGN(const std::optional<PropertyMap> stored,
               find_edge(conn_, edge.src, edge.dst, type, edge.seq));
    if (stored) edge.properties = *stored;
    edge.read_at = edge_writes_;
    return {};
  }

  // The relationships of the pattern's type between the two ends that contain `props`: from
  // `src` to `dst`, then, for an undirected pattern, from `dst` to `src`. A relationship of a
  // node to itself is searched once.
  Result<std::vector<MergedEdge>> matching_edges(const RelShape& shape, const PropertyMap& props,
                                                 NodeId src, NodeId dst) {
    std::vector<MergedEdge> matches;
    auto add = [&](NodeId s, NodeId d) -> Result<void> {
      TRY_ASSIGN(std::vector<EdgeEntry> found,
                 find_matching_edges(conn_, shape.type(), props, s, d));
      for (EdgeEntry& entry : found)
        matches.push_back(MergedEdge{s, d, entry.seq, std::move(entry.properties), edge_writes_});
      return {};
    };
    TRY(add(src, dst));
    if (shape.rel.direction == Direction::Undirected && src != dst) TRY(add(dst, src));
    return matches;
  }

  // A new relationship from `src` to `dst`. An end that the input row names must still be
  // stored: a relationship is never written to nothing.
  Result<MergedEdge> create_edge(const RelShape& shape, NodeId src, NodeId dst, PropertyMap props,
                                 bool check_ends) {
    if (check_ends) {
      TRY(require_node(src));
      if (dst != src) TRY(require_node(dst));
    }
    TRY_ASSIGN(const std::uint64_t seq,
               tessaryn::create_edge(conn_, src, dst, shape.type(), props));
    return MergedEdge{src, dst, seq, std::move(props), edge_writes_};
  }

  // The row columns of a merged node under `variable` (of them what `reads` asks for), and the
  // one-node path.
  void bind_merged_node(Row& row, Node node, std::string_view variable,
                        const std::optional<std::string>& path_variable,
                        const BindingReads& reads) {
    if (path_variable) {
      PathValue path;
      path.nodes.push_back(node);
      row.insert(*path_variable, Value(std::move(path)));
    }
    bind_node_reads(row, std::move(node), variable, reads);
  }

  // The node as the row shows it: as found or created when no item ran, else read back.
  Result<Node> node_after_items(Node node, bool items_ran) {
    if (!items_ran) return node;
    return get_node(conn_, node.id);
  }

  // The relationship's columns under its variable, and the path through it.
  Result<void> bind_merged_edge(Row& row, const RelShape& shape, const MergedEdge& edge,
                                const std::optional<std::string>& path_variable,
                                const Node* src_node, const Node* dst_node,
                                const BindingReads& reads) {
    if (shape.rel.variable && reads.whole) {
      bind_edge(row, *shape.rel.variable, edge.src, edge.dst, shape.type(), edge.seq,
                edge.properties);
    } else if (shape.rel.variable) {
      // The read properties alone, Null where the relationship has none.
      PropertyMap shown;
      for (const std::string& key : reads.properties) {
        const Value* value = edge.properties.get(key);
        shown.insert(key, value != nullptr ? *value : Value());
      }
      bind_edge(row, *shape.rel.variable, edge.src, edge.dst, shape.type(), edge.seq, shown);
    }
    if (!path_variable) return {};
    PathValue path;
    if (src_node != nullptr && dst_node != nullptr) {
      path.nodes.push_back(*src_node);
      path.nodes.push_back(*dst_node);
    } else {
      TRY_ASSIGN(Node src, get_node(conn_, edge.src));
      TRY_ASSIGN(Node dst, get_node(conn_, edge.dst));
      path.nodes.push_back(std::move(src));
      path.nodes.push_back(std::move(dst));
    }
    Edge value{edge.src, edge.dst, shape.type(), edge.properties};
    value.seq = edge.seq;
    path.edges.push_back(std::move(value));
    row.insert(*path_variable, Value(std::move(path)));
    return {};
  }

  sqlite::Connection& conn() { return conn_; }
  const Params* params() const { return params_; }

  // The copies of what the items write are kept as stored (see written_entities.h) through
  // `written`, which outlives the run.
  void keep_written(WrittenEntities& written) { written_ = &written; }
  WrittenEntities* written() { return written_; }

 private:
  Result<const std::vector<std::string>*> indexed_properties(const std::string& label) {
    for (const auto& [name, properties] : indexed_) {
      if (name == label) return &properties;
    }
    std::vector<std::string> properties;
    if (!label.empty()) {
      TRY_ASSIGN(const std::vector<IndexInfo> indexes, property_indexes_for_label(conn_, label));
      for (const IndexInfo& index : indexes) {
        if (index.properties.size() == 1) properties.push_back(index.properties.front());
      }
    }
    indexed_.emplace_back(label, std::move(properties));
    return &indexed_.back().second;
  }

  // The nodes of `label` that contain `props`, in ascending id, through the table of the first
  // key whose value the tables group (a key of another kind, a temporal value, leaves the search
  // to the next key); none when no key's table serves.
  Result<std::optional<std::vector<Node>>> find_in_tables(const std::string& label,
                                                          const PropertyMap& props) {
    for (const auto& [key, value] : props) {
      if (!EqualValueTable::groups(value)) continue;
      auto [table, first] = tables_.try_emplace(std::pair(label, key));
      if (first) {
        TRY_ASSIGN(table->second, EqualValueTable::read(conn_, label, key));
      }
      if (!table->second) return std::optional<std::vector<Node>>();
      table->second->candidates(value, ids_);
      std::vector<Node> nodes;
      for (const NodeId id : ids_) {
        TRY_ASSIGN(Node node, get_node(conn_, id));
        if (contains_properties(node.properties, props)) nodes.push_back(std::move(node));
      }
      return std::optional(std::move(nodes));
    }
    return std::optional<std::vector<Node>>();
  }

  // Into every table of a label that the node carries, under its value of the table's key.
  void hold_in_tables(NodeId id, const std::vector<std::string>& labels,
                      const PropertyMap& properties) {
    for (auto& [label_key, table] : tables_) {
      const auto& [label, key] = label_key;
      if (!table ||
          !(label.empty() || std::find(labels.begin(), labels.end(), label) != labels.end())) {
        continue;
      }
      table->place(id, true, properties.get(key));
    }
  }

  Result<void> require_node(NodeId id) {
    TRY_ASSIGN(const bool exists, node_exists(conn_, id));
    if (!exists) return tl::make_unexpected(Error::node_not_found(id));
    return {};
  }

  // One item that names what `row` binds: the node or relationship its variable stands for (see
  // resolve_write_target), written as an item on the merged element is, its value evaluated
  // against `eval_row`; the row's columns of the variable follow the write. Nothing is written
  // through a Null, to a relationship no longer stored, or by a label item on a relationship.
  Result<void> apply_bound_item(const SetItem& item, Row& row, const RowLookup& eval_row) {
    const std::string& variable = item_variable(item);
    TRY_ASSIGN(const WriteTarget target, resolve_write_target(row, variable));
    if (const auto* node = std::get_if<NodeTarget>(&target)) {
      TRY(apply_node_item(item, node->id, eval_row, &row));
      if (written_ != nullptr) written_->wrote(row, target, variable);
      return {};
    }
    const auto* edge = std::get_if<EdgeTarget>(&target);
    if (edge == nullptr || std::holds_alternative<SetLabels>(item)) return {};
    TRY_ASSIGN(const std::optional<EdgeEntry> stored, stored_edge(conn_, *edge));
    if (!stored) return {};
    MergedEdge changed{edge->src, edge->dst, stored->seq, stored->properties};
    TRY(apply_merge_edge_set_item(item, edge->type, changed, eval_row));
    columns_follow_properties(row, variable, stored->properties, changed.properties);
    ++edge_writes_;
    if (written_ != nullptr) written_->wrote(row, target, variable);
    return {};
  }

  // One item on node `id`, its value evaluated against `row`. A map item rewrites the node's row
  // once, with what writing its keys one by one would leave. The node joins the tables again as
  // it is after the write (see read_labels_once), and so do the columns of the item's variable in
  // `shown` when it is given.
  Result<void> apply_node_item(const SetItem& item, NodeId id, const RowLookup& row, Row* shown) {
    const std::string& variable = item_variable(item);
    if (const auto* labels = std::get_if<SetLabels>(&item)) {
      TRY_ASSIGN(Node node, get_node(conn_, id));
      std::vector<std::string> gained;
      TRY(upkeep_.add_labels(node, labels->labels, gained));
      hold_in_tables(id, node.labels, node.properties);
      if (shown != nullptr)
        columns_follow_added_labels(*shown, variable, node.labels, labels->labels);
      return {};
    }
    if (const auto* assignment = std::get_if<Assignment>(&item)) {
      TRY_ASSIGN(const Node before, get_node(conn_, id));
      TRY_ASSIGN(Value value, eval_expr(assignment->value, row, conn_, params_));
      TRY(check_property_name(assignment->property));
      // A Null value removes the key: it must not reach the indexes as a value.
      PropertyMap after = before.properties;
      if (value.is_null()) {
        after.remove(assignment->property);
      } else {
        after.insert(assignment->property, value);
      }
      TRY(upkeep_.store_properties(id, before.labels, before.properties, after));
      hold_in_tables(id, before.labels, after);
      if (shown != nullptr) {
        columns_follow_property(*shown, variable, after, assignment->property, std::move(value));
      }
      return {};
    }
    const bool overwrite = std::holds_alternative<SetMapOverwrite>(item);
    const Expr& expr =
        overwrite ? std::get<SetMapOverwrite>(item).value : std::get<SetMapMerge>(item).value;
    TRY_ASSIGN(const PropertyMap map, eval_property_map(expr, row, conn_, params_));
    TRY_ASSIGN(const Node before, get_node(conn_, id));
    TRY(check_keys(map));
    PropertyMap after;
    if (!overwrite) after = before.properties;
    for (const auto& [key, value] : map) {
      if (value.is_null()) {
        after.remove(key);
      } else {
        after.insert(key, value);
      }
    }
    TRY(upkeep_.store_properties(id, before.labels, before.properties, after));
    hold_in_tables(id, before.labels, after);
    if (shown != nullptr) columns_follow_properties(*shown, variable, before.properties, after);
    return {};
  }

  // One property or map item on a relationship: its record is written once, with what writing
  // the keys one by one would leave.
  Result<void> apply_merge_edge_set_item(const SetItem& item, const std::string& type,
                                         MergedEdge& edge, const RowLookup& row) {
    auto assign = [&](const std::string& key, Value value) {
      if (value.is_null()) {
        edge.properties.remove(key);
      } else {
        edge.properties.insert(key, std::move(value));
      }
    };
    if (const auto* assignment = std::get_if<Assignment>(&item)) {
      TRY(check_unreserved(assignment->property));
      TRY_ASSIGN(Value value, eval_expr(assignment->value, row, conn_, params_));
      assign(assignment->property, std::move(value));
    } else {
      const bool overwrite = std::holds_alternative<SetMapOverwrite>(item);
      const Expr& expr =
          overwrite ? std::get<SetMapOverwrite>(item).value : std::get<SetMapMerge>(item).value;
      TRY_ASSIGN(PropertyMap map, eval_property_map(expr, row, conn_, params_));
      for (const auto& [key, value] : map) TRY(check_unreserved(key));
      if (overwrite) edge.properties.clear();
      for (const auto& [key, value] : map) assign(key, value);
    }
    return put_edge_properties(conn_, edge.src, edge.dst, type, edge.seq, edge.properties);
  }

  sqlite::Connection& conn_;
  NodeUpkeep upkeep_;
  bool read_labels_once_ = false;
  std::map<std::pair<std::string, std::string>, std::optional<EqualValueTable>> tables_;
  std::vector<NodeId> ids_;
  const Params* params_;
  std::vector<std::pair<std::string, std::vector<std::string>>> indexed_;
  WrittenEntities* written_ = nullptr;
  // The relationships the items wrote through a variable other than the merged one.
  std::uint64_t edge_writes_ = 0;
};

// What is bound of the element of pattern position `i` (see MatchMergeOp): whole when unmarked.
const BindingReads& merged_reads(std::span<const BindingReads> reads, std::size_t i) {
  static const BindingReads kWhole;
  return i < reads.size() ? reads[i] : kWhole;
}

const std::string& variable_or_anonymous(const NodePattern& pattern) {
  static const std::string kName(kAnonymous);
  return pattern.variable ? *pattern.variable : kName;
}

// MERGE (n:L {...}) without input rows: one row binding the first match, or the new node.
Result<Rows> merge_node(MergeRun& run, const MergeOp& op, const NodePattern& pattern) {
  const std::string& variable = variable_or_anonymous(pattern);
  Rows rows(1);
  TRY_ASSIGN(PropertyMap props, run.eval_pattern_properties(pattern.properties, rows[0]));
  TRY_ASSIGN(std::vector<Node> candidates, run.find_candidates(pattern, props));
  Node node;
  bool items_ran = false;
  if (Node* found = find_node_with_labels(candidates, pattern.labels)) {
    node = std::move(*found);
    TRY(run.apply_merge_set_items(op.on_match, node.id, variable, rows[0]));
    items_ran = !op.on_match.empty();
  } else {
    TRY_ASSIGN(node, run.create_node(pattern, std::move(props)));
    TRY(run.apply_merge_set_items(op.on_create, node.id, variable, rows[0]));
    items_ran = !op.on_create.empty();
  }
  TRY_ASSIGN(node, run.node_after_items(std::move(node), items_ran));
  run.bind_merged_node(rows[0], std::move(node), variable, op.pattern.path_variable,
                       BindingReads{});
  return rows;
}

// MATCH ... MERGE (n:L {...}): per input row, a row for every stored node that matches, after
// its ON MATCH items, or one for the node created.
Result<void> match_merge_node(MergeRun& run, const MatchMergeOp& op, Row& input, Rows& out) {
  const auto* pattern = std::get_if<NodePattern>(&op.pattern.elements[0]);
  if (pattern == nullptr) broken_shape();
  const std::string& variable = variable_or_anonymous(*pattern);
  TRY_ASSIGN(PropertyMap props, run.eval_pattern_properties(pattern->properties, input));
  TRY_ASSIGN(std::vector<Node> candidates, run.find_candidates(*pattern, props));
  std::erase_if(candidates,
                [&](const Node& node) { return !carries_labels(node, pattern->labels); });
  WrittenEntities* written = run.written();
  if (candidates.empty()) {
    TRY_ASSIGN(Node node, run.create_node(*pattern, std::move(props)));
    TRY(run.apply_merge_set_items(op.on_create, node.id, variable, input));
    TRY_ASSIGN(node, run.node_after_items(std::move(node), !op.on_create.empty()));
    if (written != nullptr) TRY(written->hand_on(input, NodeTarget{node.id}));
    run.bind_merged_node(input, std::move(node), variable, op.pattern.path_variable,
                         merged_reads(op.reads, 0));
    out.push_back(std::move(input));
    return {};
  }
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    Node& node = candidates[i];
    TRY(run.apply_merge_set_items(op.on_match, node.id, variable, input));
    TRY_ASSIGN(node, run.node_after_items(std::move(node), !op.on_match.empty()));
    if (written != nullptr) TRY(written->hand_on(input, NodeTarget{node.id}));
    // The last row takes the input row itself; the others copy it.
    Row row = i + 1 == candidates.size() ? std::move(input) : clone_row(input);
    run.bind_merged_node(row, std::move(node), variable, op.pattern.path_variable,
                         merged_reads(op.reads, 0));
    out.push_back(std::move(row));
  }
  return {};
}

// Whether the row binds `variable`: a column under its name (Null from OPTIONAL MATCH included)
// or the id column of a node bound by a pattern.
bool row_binds(const Row& row, const std::optional<std::string>& variable) {
  if (!variable) return false;
  ColumnName column(*variable);
  return row.get(*variable) != nullptr || row.get(column.with(".__id")) != nullptr;
}

// MERGE (a ...)-[r:T ...]->(b ...) for one row, with or without input rows alike. An end whose
// variable the row binds is that node, and a row that binds Null to an end gives nothing and
// writes nothing; any other end is found or created as its pattern describes, evaluated against
// the row, and bound in it. Between the two ends:
// - when the row bound both, every matching relationship gives a row, after the ON MATCH items
//   have run on all of them, as MERGE between two matched nodes does;
// - else the first matching relationship gives the one row, as a MERGE without input does;
// and with no match, the relationship created gives the one row.
// Whether an end is bound is read from the row as it comes in, so both ends of the same
// unbound variable are found or created each on its own, as they are without input rows.
Result<void> merge_relationship_row(MergeRun& run, const RelShape& shape, const Pattern& pattern,
                                    const std::vector<SetItem>& on_create,
                                    const std::vector<SetItem>& on_match,
                                    std::span<const BindingReads> reads, Row& row, Rows& out) {
  const bool first_bound = row_binds(row, shape.first.variable);
  const bool last_bound = row_binds(row, shape.last.variable);
  std::optional<NodeId> first;
  std::optional<NodeId> last;
  if (first_bound) {
    TRY_ASSIGN(first, resolve_node_target(row, *shape.first.variable));
    if (!first) return {};
  }
  if (last_bound) {
    TRY_ASSIGN(last, resolve_node_target(row, *shape.last.variable));
    if (!last) return {};
  }
  // The ends found or created here, kept for the path. The patterns' properties read the row as
  // it came in: an end's variable is not yet in scope in its own pattern.
  std::optional<Node> first_node;
  std::optional<Node> last_node;
  if (!first_bound) {
    TRY_ASSIGN(first_node, run.merge_endpoint_node(shape.first, row));
    first = first_node->id;
  }
  if (!last_bound) {
    TRY_ASSIGN(last_node, run.merge_endpoint_node(shape.last, row));
    last = last_node->id;
  }
  TRY_ASSIGN(PropertyMap props, run.eval_pattern_properties(shape.rel.properties, row));
  const auto [src, dst] = shape.source_target(*first, *last);

  // The ends stand under their variables while the items are evaluated, and in the row.
  WrittenEntities* written = run.written();
  if (first_bound) {
    bind_held_node(row, *shape.first.variable);
  } else if (shape.first.variable) {
    bind_node_reads(row, Node(*first_node), *shape.first.variable, merged_reads(reads, 0));
    if (written != nullptr) written->bound(row, *shape.first.variable);
  }
  if (last_bound) {
    bind_held_node(row, *shape.last.variable);
  } else if (shape.last.variable) {
    bind_node_reads(row, Node(*last_node), *shape.last.variable, merged_reads(reads, 2));
    if (written != nullptr) written->bound(row, *shape.last.variable);
  }
  TRY_ASSIGN(std::vector<MergedEdge> matches, run.matching_edges(shape, props, src, dst));
  if (!(first_bound && last_bound) && matches.size() > 1) matches.resize(1);
  const std::vector<SetItem>& applied = matches.empty() ? on_create : on_match;
  if (matches.empty()) {
    TRY_ASSIGN(MergedEdge edge, run.create_edge(shape, src, dst, std::move(props),
                                                /*check_ends=*/first_bound || last_bound));
    TRY(run.apply_merge_edge_set_items(on_create, shape.type(), shape.rel.variable, edge, row));
    matches.push_back(std::move(edge));
  } else {
    for (MergedEdge& edge : matches)
      TRY(run.apply_merge_edge_set_items(on_match, shape.type(), shape.rel.variable, edge, row));
  }

  // The path takes the ends as found or created when neither came from the row and no item
  // wrote beyond the relationship; else it reads them back.
  const Node* edge_src = nullptr;
  const Node* edge_dst = nullptr;
  if (first_node && last_node && !writes_beyond(applied, shape.rel.variable)) {
    const bool forward = shape.rel.direction != Direction::Incoming;
    edge_src = forward ? &*first_node : &*last_node;
    edge_dst = forward ? &*last_node : &*first_node;
  }
  for (std::size_t i = 0; i < matches.size(); ++i) {
    MergedEdge& edge = matches[i];
    TRY(run.refresh(edge, shape.type()));
    if (written != nullptr) {
      TRY(written->hand_on(row, EdgeTarget{edge.src, edge.dst, shape.type(), edge.seq}));
    }
    // The last row takes the row itself; the others copy it.
    Row out_row = i + 1 == matches.size() ? std::move(row) : clone_row(row);
    // An undirected match may run the other way.
    const bool reversed = edge_src != nullptr && edge.src != edge_src->id;
    TRY(run.bind_merged_edge(out_row, shape, edge, pattern.path_variable,
                             reversed ? edge_dst : edge_src, reversed ? edge_src : edge_dst,
                             merged_reads(reads, 1)));
    out.push_back(std::move(out_row));
  }
  return {};
}

}  // namespace

bool contains_properties(const PropertyMap& properties, const PropertyMap& wanted) {
  for (const auto& [key, value] : wanted) {
    const Value* stored = properties.get(key);
    if (stored == nullptr || !(cypher_eq(*stored, value) == Value(true))) return false;
  }
  return true;
}

Node* find_node_with_labels(std::span<Node> nodes, std::span<const std::string> labels) {
  for (Node& node : nodes) {
    if (carries_labels(node, labels)) return &node;
  }
  return nullptr;
}

Result<std::vector<EdgeEntry>> find_matching_edges(sqlite::Connection& conn, std::string_view type,
                                                   const PropertyMap& props, NodeId src,
                                                   NodeId dst) {
  // Every stored relationship of the triple is linked in its source's set (a file where one is
  // not fails the consistency check): a pair not linked has no records to look for.
  TRY_ASSIGN(const bool linked, has_edge_before_link(conn, src, dst, type));
  if (!linked) return std::vector<EdgeEntry>();
  TRY_ASSIGN(std::vector<EdgeEntry> entries, get_edges_between(conn, src, dst, type));
  if (entries.empty()) entries.push_back(EdgeEntry{0, PropertyMap()});
  std::erase_if(entries, [&](const EdgeEntry& entry) {
    return !contains_properties(entry.properties, props);
  });
  return entries;
}

Result<PropertyMap> eval_property_map(const Expr& expr, const RowLookup& row,
                                      sqlite::Connection& conn, const Params* params) {
  TRY_ASSIGN(Value value, eval_expr(expr, row, conn, params));
  if (auto* map = value.get_if<ValueMap>()) {
    PropertyMap out;
    out.reserve(map->size());
    for (auto& [key, entry] : *map) out.insert(key, std::move(entry));
    return out;
  }
  if (auto* node = value.get_if<Node>()) return std::move(node->properties);
  if (auto* edge = value.get_if<Edge>()) return std::move(edge->properties);
  if (const auto* id = value.get_if<std::int64_t>()) {
    Result<Node> node = get_node(conn, NodeId(static_cast<std::uint64_t>(*id)));
    if (node) return std::move(node->properties);
    if (node.error().is<err::NodeNotFound>()) return PropertyMap();
    return tl::make_unexpected(std::move(node).error());
  }
  return PropertyMap();
}

Result<HandedRows> execute_merge(sqlite::Connection& conn, const MergeOp& op,
                                 ExecutionContext& ctx) {
  MergeRun run(conn);
  if (op.pattern.elements.size() == 1) {
    const auto* pattern = std::get_if<NodePattern>(&op.pattern.elements[0]);
    if (pattern == nullptr) broken_shape();
    TRY_ASSIGN(Rows rows, merge_node(run, op, *pattern));
    return HandedRows(std::move(rows));
  }
  // Each end is found or created on its own, so both may be one node.
  auto written = std::make_unique<WrittenEntities>(conn, hands_rows_on(ctx, op));
  run.keep_written(*written);
  Rows rows;
  Row row;
  TRY(merge_relationship_row(run, planned_rel_shape(op.pattern), op.pattern, op.on_create,
                             op.on_match, {}, row, rows));
  return HandedRows(std::move(rows), std::move(written));
}

Result<HandedRows> execute_match_merge(sqlite::Connection& conn, const MatchMergeOp& op,
                                       ExecutionContext& ctx) {
  KeptNodeReads kept(conn);
  TRY_ASSIGN(RowSpool input, spool_input(conn, *op.input, ctx));
  const std::size_t size = op.pattern.elements.size();
  if (size != 1 && size != 3) broken_shape();
  std::optional<RelShape> shape;
  if (size == 3) shape.emplace(planned_named_rel_shape(op.pattern));
  MergeRun run(conn);
  if (input.size() > 1) run.read_labels_once();
  // At the statement's root nothing reads the rows: each goes once merged.
  const bool keep = hands_rows_on(ctx, op);
  // One element merged for several rows is bound in each: no input is exempt.
  auto written =
      std::make_unique<WrittenEntities>(conn, keep, /*repeats=*/true, merge_reads_row(op));
  run.keep_written(*written);
  RowSpool handed;
  Rows made;  // of one input row
  while (true) {
    TRY_ASSIGN(std::optional<Row> row, input.take());
    if (!row) break;
    TRY(written->sync(*row));
    if (shape) {
      TRY(merge_relationship_row(run, *shape, op.pattern, op.on_create, op.on_match, op.reads, *row,
                                 made));
    } else {
      TRY(match_merge_node(run, op, *row, made));
    }
    written->next_row();
    if (keep) {
      for (Row& out : made) {
        drop_unread(out, op.unread);
        handed.push_as_taken(std::move(out), input);
      }
    }
    made.clear();
  }
  return HandedRows(std::move(handed), std::move(written));
}

}  // namespace tessaryn::cypher
