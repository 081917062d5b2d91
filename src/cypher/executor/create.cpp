// CREATE: a lone node (CreateNode), the steps of CREATE patterns without input rows
// (CreateSequence) and with them (MatchCreate).
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cypher/eval/errors.h"
#include "cypher/eval/mod.h"
#include "cypher/executor/mod.h"
#include "cypher/executor/node_upkeep.h"
#include "cypher/executor/read.h"
#include "cypher/executor/row_spool.h"
#include "cypher/executor/write.h"
#include "cypher/executor/write_frame.h"
#include "encoding/value_codec.h"
#include "storage/adjacency.h"
#include "storage/adjacency_changes.h"
#include "storage/connection_state.h"
#include "storage/edge.h"
#include "storage/kv.h"
#include "storage/node.h"
#include "storage/node_memo.h"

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

// SET v = map or SET v += map folded into the CREATE that makes v (see `set_folds_into_create`):
// a node is stored once, with the map's properties, where the CREATE alone would store it empty
// and the SET then rewrite it; a relationship takes the properties right after its creation,
// without the SET finding it again. Per row, the map is evaluated (for a node, also encoded)
// before the steps run; the step of v then stores it. The first SET failure is kept, and from its
// row on the steps run as the CREATE alone runs them: the CREATE runs for every row before the SET
// runs for any, so a later CREATE failure is still the one reported.
class SetFold {
 public:
  // `node` null: v is a relationship.
  SetFold(sqlite::Connection& conn, const SetPropertiesOp& set, const CreateNodeOp* node)
      : conn_(conn),
        set_(set),
        node_(node != nullptr),
        labels_(node != nullptr ? NodeUpkeep::distinct_labels(node->labels)
                                : std::vector<std::string>{}),
        sorted_(labels_),
        params_(current_params_slot()) {
    std::sort(sorted_.begin(), sorted_.end());
  }

  // Before the steps of a row: the map, evaluated against `row` (which reads no created
  // element), applied to no properties and, for a node, encoded. A Null map writes nothing: v is
  // created empty.
  void next_row(const RowLookup& row) {
    ready_ = false;
    if (failure_) return;
    if (auto prepared = prepare(row); !prepared) failure_ = std::move(prepared).error();
  }

  // Whether `row` binds v already: the step of v makes no element in it, and the SET is not
  // folded for any row.
  bool bound_in(const Row& row) const { return row.get(set_.variable) != nullptr; }

  // Whether the node step of `variable` stores the prepared node in this row.
  bool stores(const std::optional<std::string>& variable) const {
    return ready_ && variable && *variable == set_.variable;
  }

  // Stores the prepared node and binds it in `out` as the CREATE and the SET bind it: the node's
  // columns without properties, then one column per property.
  Result<NodeId> create(NodeUpkeep& upkeep, Row& out) {
    ready_ = false;
    TRY_ASSIGN(Node node,
               upkeep.create_encoded_node(labels_, sorted_, std::move(properties_), record_));
    const PropertyMap properties = std::exchange(node.properties, PropertyMap{});
    const NodeId id = node.id;
    bind_node(out, std::move(node), set_.variable);
    // The keys passed `check_unreserved`: each has a column.
    ColumnName column(set_.variable);
    for (const auto& [key, value] : properties) {
      // The map is ours to empty; it only offers const iteration.
      out.insert(column.with(".", key), std::move(const_cast<Value&>(value)));
    }
    return id;
  }

  // Writes the prepared properties over the relationship just created without any, as the SET
  // writes them (an empty map writes nothing), and binds them in `out` (when given) as the SET
  // binds them: one column per property after the relationship's columns. With `pending`, the
  // relationship is the one added there last, and its properties wait there too.
  Result<void> set_edge(NodeId src, NodeId dst, std::string_view type, std::uint64_t seq, Row* out,
                        PendingEdges* pending = nullptr) {
    ready_ = false;
    if (properties_.empty()) return {};
    if (pending != nullptr) {
      TRY(pending->put_last_properties(properties_));
    } else {
      TRY(put_edge_properties(conn_, src, dst, type, seq, properties_));
    }
    if (out == nullptr) return {};
    ColumnName column(set_.variable);
    for (const auto& [key, value] : properties_) {
      // A reserved key has no column: its name is a hidden column's.
      if (is_reserved_property_name(key)) continue;
      out->insert(column.with(".", key), std::move(const_cast<Value&>(value)));
    }
    return {};
  }

  // The SET failure kept, after every row's steps ran.
  Result<void> finish() {
    if (failure_) return tl::make_unexpected(std::move(*failure_));
    return {};
  }

 private:
  Result<void> prepare(const RowLookup& row) {
    // A relationship's values are checked as the SET checks them.
    const bool check_values = !node_;
    if (const ValueMap* held = held_map(row)) {
      TRY_ASSIGN(properties_, apply_property_map(PropertyMap{}, *held, set_.merge, check_values));
    } else {
      TRY_ASSIGN(Value value, eval_expr(set_.value, row, conn_, params_));
      TRY_ASSIGN(const ValueMap* map, property_map_value(value));
      if (map == nullptr) return {};
      TRY_ASSIGN(properties_, apply_property_map(PropertyMap{}, *map, set_.merge, check_values));
    }
    if (node_) {
      TRY_ASSIGN(record_, node_record_to_bytes(sorted_, properties_));
    }
    ready_ = true;
    return {};
  }

  // The map that a variable or parameter given to SET holds, read where it is rather than
  // copied by evaluation; none for any other expression or value. A variable whose columns
  // name a node or relationship evaluates to that entity instead of what it holds.
  const ValueMap* held_map(const RowLookup& row) const {
    const Value* value = nullptr;
    if (const auto* variable = set_.value.as<VariableExpr>()) {
      value = row.get(variable->name);
      if (value != nullptr && value->is<ValueMap>() && entity_from_row(row, variable->name)) {
        return nullptr;
      }
    } else if (const auto* parameter = set_.value.as<ParameterExpr>(); parameter && params_) {
      if (auto it = params_->find(parameter->name); it != params_->end()) value = &it->second;
    }
    return value != nullptr ? value->get_if<ValueMap>() : nullptr;
  }

  sqlite::Connection& conn_;
  const SetPropertiesOp& set_;
  const bool node_;
  const std::vector<std::string> labels_;  // distinct, as written
  std::vector<std::string> sorted_;        // as stored
  const Params* params_;
  PropertyMap properties_;
  Bytes record_;
  bool ready_ = false;
  std::optional<Error> failure_;
};

// One run of a list of creation steps: one CreateSequence, or one input row of MatchCreate.
// The binding map is the nodes created in this run, by name, in front of the nodes the input row
// binds; `out` is the row being built.
class StepRun {
 public:
  // `stored`, when given: nodes known to be stored (ascending), which need no probe.
  // `fold`, when given: the SET whose node step stores the node it prepared.
  // `dropped`: `out` goes once the steps ran, read by no later clause, so the relationships they
  // create are bound in it only where a later step reads them (see `reads` of `run`).
  // `ends`, when not empty: the nodes the row names as the ends of each relationship step (source
  // and target, step by step), as `lookup` would find them, or none where it would find no node;
  // given only where no step changes the row's columns. `node_ends`: for each node step, the
  // place in `ends` of the end it names; a node step whose end is found passes over a node the
  // row holds by its columns, which changes nothing.
  // `pending`, when given: where the relationships go, to be written once every row's steps ran
  // (only for dropped rows, see `defers_edge_writes`).
  StepRun(sqlite::Connection& conn, NodeUpkeep& upkeep, Row& out, bool pass_over_bound,
          const std::vector<NodeId>* stored = nullptr, SetFold* fold = nullptr,
          bool dropped = false, std::span<const std::optional<NodeId>> ends = {},
          std::span<const std::size_t> node_ends = {}, PendingEdges* pending = nullptr)
      : conn_(conn),
        upkeep_(upkeep),
        out_(out),
        pass_over_bound_(pass_over_bound),
        dropped_(dropped),
        ends_(ends),
        node_ends_(node_ends),
        stored_(stored),
        fold_(fold),
        pending_(pending) {}

  // Runs the steps in order, evaluating property expressions against `eval_row`. Of the
  // element a step creates, `reads` (by step; empty: every element whole) says what is bound.
  Result<void> run(std::span<const PlanOp> steps, const RowLookup& eval_row,
                   std::span<const BindingReads> reads = {}) {
    static const BindingReads kWhole;
    const Params* params = current_params_slot();
    std::size_t edges = 0;
    std::size_t nodes = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const BindingReads& bound = i < reads.size() ? reads[i] : kWhole;
      if (const auto* node = steps[i].as<CreateNodeOp>()) {
        const std::size_t at = nodes++;
        if (at < node_ends_.size() && node_ends_[at] < ends_.size() && ends_[node_ends_[at]]) {
          continue;
        }
        TRY(create_node(*node, eval_row, params, bound));
      } else if (const auto* edge = steps[i].as<CreateEdgeOp>()) {
        TRY(create_edge(*edge, eval_row, params, bound, edges++));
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

  Result<void> create_node(const CreateNodeOp& op, const RowLookup& eval_row, const Params* params,
                           const BindingReads& reads) {
    if (pass_over_bound_ && op.variable) {
      TRY_ASSIGN(const Binding bound, lookup(*op.variable));
      if (bound.kind == Binding::Kind::Node) bind_held_node(out_, *op.variable);
      if (bound.kind != Binding::Kind::Unbound) return {};
    }
    if (fold_ != nullptr && fold_->stores(op.variable)) {
      TRY_ASSIGN(const NodeId id, fold_->create(upkeep_, out_));
      created_.emplace_back(*op.variable, id);
      return {};
    }
    TRY_ASSIGN(PropertyMap properties, eval_properties(op.properties, eval_row, conn_, params));
    TRY_ASSIGN(Node node, upkeep_.create_node(op.labels, std::move(properties)));
    if (op.variable) {
      created_.emplace_back(*op.variable, node.id);
      bind_node_reads(out_, std::move(node), *op.variable, reads);
    }
    return {};
  }

  // A relationship needs both its ends: a name bound to Null (an OPTIONAL MATCH that found
  // nothing) is refused, as no relationship may hang from nothing. `at`: the end's place in
  // `ends_`.
  Result<Endpoint> endpoint(const std::string& name, std::size_t at) const {
    if (at < ends_.size() && ends_[at]) return Endpoint{*ends_[at]};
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
    if (stored_ != nullptr && std::binary_search(stored_->begin(), stored_->end(), end.id)) {
      return {};
    }
    TRY_ASSIGN(const bool exists, node_exists(conn_, end.id));
    if (!exists) return tl::make_unexpected(Error::node_not_found(end.id));
    return {};
  }

  // `step`: the relationship step's place among the relationship steps.
  Result<void> create_edge(const CreateEdgeOp& op, const RowLookup& eval_row, const Params* params,
                           const BindingReads& reads, std::size_t step) {
    TRY_ASSIGN(const Endpoint src, endpoint(op.src, 2 * step));
    TRY_ASSIGN(const Endpoint dst, endpoint(op.dst, 2 * step + 1));
    TRY_ASSIGN(const PropertyMap properties,
               eval_properties(op.properties, eval_row, conn_, params));
    TRY(check_exists(src));
    if (dst.id != src.id) TRY(check_exists(dst));
    TRY_ASSIGN(const std::uint64_t seq,
               pending_ != nullptr
                   ? pending_->add(conn_, src.id, dst.id, op.rel_type, properties)
                   : tessaryn::create_edge(conn_, src.id, dst.id, op.rel_type, properties));
    if (!op.variable) return {};
    // A row that goes binds the relationship only for a later step that reads it.
    Row* bound = dropped_ && reads_nothing(reads) ? nullptr : &out_;
    if (bound != nullptr && reads.whole) {
      bind_edge(out_, *op.variable, src.id, dst.id, op.rel_type, seq, properties);
    } else if (bound != nullptr) {
      // The read properties alone, Null where the relationship has none, so that no reader
      // falls back to storage; the columns that tell it apart are always there.
      PropertyMap shown;
      for (const std::string& key : reads.properties) {
        const Value* value = properties.get(key);
        shown.insert(key, value != nullptr ? *value : Value());
      }
      bind_edge(out_, *op.variable, src.id, dst.id, op.rel_type, seq, shown);
    }
    if (fold_ != nullptr && fold_->stores(op.variable)) {
      TRY(fold_->set_edge(src.id, dst.id, op.rel_type, seq, bound, pending_));
    }
    return {};
  }

  static bool reads_nothing(const BindingReads& reads) {
    return !reads.whole && !reads.labels && !reads.identity && reads.properties.empty();
  }

  sqlite::Connection& conn_;
  NodeUpkeep& upkeep_;
  Row& out_;
  // MatchCreate: a node step whose variable is bound already creates nothing.
  bool pass_over_bound_;
  bool dropped_;
  std::span<const std::optional<NodeId>> ends_;
  std::span<const std::size_t> node_ends_;
  const std::vector<NodeId>* stored_;
  SetFold* fold_;
  PendingEdges* pending_;
  // The names point into the plan, which outlives the run.
  std::vector<std::pair<std::string_view, NodeId>> created_;
};

// What the relationship steps of MatchCreate will read for the input rows, noted as the input is
// read and then read before the first step in key order rather than row by row: which of the
// nodes the rows name are stored (no step creates a node under a taken id or deletes one, so a
// stored node stays stored for the whole run) and, while the statement gathers adjacency
// changes, the sets the relationships join. A name the row does not hold names a node the run
// creates, which needs neither.
//
// With `keep_ends`, the nodes each row names as the relationships' ends are kept, two per
// relationship step, row by row, for the run to take instead of looking them up again (see
// `StepRun`): only for a row whose every node step passes over an end the row holds as other
// than a whole node, so that no step changes the row before an end is read. Other rows get none.
class ReadAhead {
 public:
  ReadAhead(sqlite::Connection& conn, const std::vector<PlanOp>& steps, bool keep_ends)
      : conn_(conn), steps_(steps) {
    // For each node step, the place of the end it names among the ends of a row; a node step
    // that names no end leaves every row without ends.
    any_ends_ = keep_ends;
    for (const PlanOp& step : steps) {
      if (step.is<CreateEdgeOp>()) {
        per_row_ += 2;
        continue;
      }
      const auto* node = step.as<CreateNodeOp>();
      std::optional<std::size_t> at;
      std::size_t place = 0;
      for (const PlanOp& other : steps) {
        const auto* edge = other.as<CreateEdgeOp>();
        if (edge == nullptr) continue;
        if (node != nullptr && node->variable && !at) {
          if (edge->src == *node->variable) at = place;
          if (!at && edge->dst == *node->variable) at = place + 1;
        }
        place += 2;
      }
      if (!at) any_ends_ = false;
      node_ends_.push_back(at.value_or(0));
    }
    held_.resize(per_row_);
  }

  // Notes what the next input row names.
  void note(const Row& row) {
    std::size_t place = 0;
    const bool sets = conn_.state().adjacency != nullptr;
    for (const PlanOp& step : steps_) {
      const auto* edge = step.as<CreateEdgeOp>();
      if (edge == nullptr) continue;
      std::optional<NodeId> ends[2];
      for (std::size_t i = 0; i < 2; ++i) {
        const std::string& name = i == 0 ? edge->src : edge->dst;
        held_[place + i] = row.get(name);
        if (held_[place + i] == nullptr) continue;
        // A name that does not resolve fails in the run itself, in its place.
        if (auto id = resolve_node_target(row, name); id && *id) ends[i] = **id;
      }
      place += 2;
      if (any_ends_) {
        ends_.push_back(ends[0]);
        ends_.push_back(ends[1]);
      }
      if (ends[0]) ids_.push_back(*ends[0]);
      if (ends[1]) ids_.push_back(*ends[1]);
      if (!sets) continue;
      if (ends[0]) out_sets_.emplace_back(*ends[0], edge->rel_type);
      if (ends[1]) in_sets_.emplace_back(*ends[1], edge->rel_type);
    }
    squeeze(ids_, ids_squeezed_);
    squeeze(out_sets_, out_squeezed_);
    squeeze(in_sets_, in_squeezed_);
    if (!any_ends_) return;
    const bool unchanged = std::all_of(node_ends_.begin(), node_ends_.end(), [&](std::size_t at) {
      return held_[at] != nullptr && !held_[at]->is<Node>();
    });
    if (!unchanged) {
      std::fill(ends_.end() - static_cast<std::ptrdiff_t>(per_row_), ends_.end(), std::nullopt);
    }
  }

  // The rows' ends go unused: they are no longer kept.
  void drop_ends() {
    any_ends_ = false;
    ends_ = {};
  }

  // After the last row: the nodes named that are stored, ascending; the sets prefetched.
  Result<std::vector<NodeId>> read() {
    squeeze(ids_, ids_squeezed_, /*now=*/true);
    // A node the input's reads found stored is stored still: a node's row goes only through
    // delete_node, which forgets it. Only the others are probed.
    std::vector<NodeId> known;
    if (const NodeMemo* memo = conn_.state().node_memo) {
      std::erase_if(ids_, [&](NodeId id) {
        if (!memo->known_stored(id)) return false;
        known.push_back(id);
        return true;
      });
    }
    TRY_ASSIGN(std::vector<NodeId> stored, stored_nodes(conn_, ids_));
    ids_ = {};
    if (!known.empty()) {
      const std::size_t probed = stored.size();
      stored.insert(stored.end(), known.begin(), known.end());
      std::inplace_merge(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(probed),
                         stored.end());
    }
    if (AdjacencyChanges* adjacency = conn_.state().adjacency) {
      auto keys_of = [](std::vector<std::pair<NodeId, std::string_view>>& sets,
                        std::size_t& squeezed) {
        squeeze(sets, squeezed, /*now=*/true);
        std::vector<Bytes> keys;
        keys.reserve(sets.size());
        for (const auto& [node, type] : sets) keys.push_back(adjacency_key(node, type));
        sets = {};
        return keys;
      };
      TRY(adjacency->prefetch(conn_, "adj_out", keys_of(out_sets_, out_squeezed_)));
      TRY(adjacency->prefetch(conn_, "adj_in", keys_of(in_sets_, in_squeezed_)));
    }
    return stored;
  }

  // The ends kept of row `row` (counted from 0 in input order); none when not kept.
  std::span<const std::optional<NodeId>> ends(std::size_t row) const {
    if (ends_.empty()) return {};
    return std::span(ends_).subspan(row * per_row_, per_row_);
  }
  // For each node step, the place in a row's ends of the end it names.
  std::span<const std::size_t> node_ends() const { return node_ends_; }

 private:
  // Sorts `items` and drops repeats: `now`, or once they have doubled since the last time, so
  // that an input naming a few nodes in many rows holds each once.
  template <class T>
  static void squeeze(std::vector<T>& items, std::size_t& squeezed, bool now = false) {
    if (!now && items.size() < 2 * squeezed + 1024) return;
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
    squeezed = items.size();
  }

  sqlite::Connection& conn_;
  const std::vector<PlanOp>& steps_;
  std::vector<std::size_t> node_ends_;
  std::size_t per_row_ = 0;
  bool any_ends_ = false;
  std::vector<const Value*> held_;  // of the row being noted
  std::vector<std::optional<NodeId>> ends_;
  std::vector<NodeId> ids_;
  std::size_t ids_squeezed_ = 0;
  // The sets the relationships join, by node and type: each key is made once, for one set.
  std::vector<std::pair<NodeId, std::string_view>> out_sets_;
  std::vector<std::pair<NodeId, std::string_view>> in_sets_;
  std::size_t out_squeezed_ = 0;
  std::size_t in_squeezed_ = 0;
};

bool has_relationship_step(const std::vector<PlanOp>& steps) {
  return std::any_of(steps.begin(), steps.end(),
                     [](const PlanOp& step) { return step.is<CreateEdgeOp>(); });
}

// The steps of a CREATE operator: its node alone, a sequence, or the steps per input row.
std::span<const PlanOp> create_steps(const PlanOp& op) {
  if (const auto* match = op.as<MatchCreateOp>()) return match->creates;
  if (const auto* sequence = op.as<CreateSequenceOp>()) return sequence->ops;
  if (op.is<CreateNodeOp>()) return {&op, 1};
  return {};
}

// Whether `e` reads nothing but the input row and the parameters: variables and their
// properties that no step creates, parameters, literals, and maps and lists of them. Nothing
// else: no function, no pattern, nothing that could read the graph the steps are writing.
bool reads_input_only(const Expr& e, std::span<const std::string_view> created) {
  auto is_created = [&](std::string_view name) {
    return std::find(created.begin(), created.end(), name) != created.end();
  };
  std::vector<const Expr*> pending{&e};
  while (!pending.empty()) {
    const Expr* x = pending.back();
    pending.pop_back();
    if (x->is<LiteralExpr>() || x->is<ParameterExpr>()) continue;
    if (const auto* v = x->as<VariableExpr>()) {
      if (is_created(v->name)) return false;
    } else if (const auto* p = x->as<PropertyExpr>()) {
      if (is_created(p->variable)) return false;
    } else if (const auto* map = x->as<MapLiteralExpr>()) {
      for (const auto& [key, value] : map->entries) pending.push_back(&value);
    } else if (const auto* list = x->as<ListExpr>()) {
      for (const Expr& item : list->items) pending.push_back(&item);
    } else if (const auto* dot = x->as<DotAccessExpr>()) {
      pending.push_back(&*dot->expr);
    } else if (const auto* index = x->as<IndexExpr>()) {
      pending.push_back(&*index->expr);
      pending.push_back(&*index->index);
    } else {
      return false;
    }
  }
  return true;
}

// The step that makes the variable of `set`, when the SET may be folded into it (see
// `set_folds_into_create`); none otherwise.
const PlanOp* folded_step(const SetPropertiesOp& set) {
  const std::span<const PlanOp> steps = create_steps(*set.input);
  const PlanOp* target = nullptr;
  std::vector<std::string_view> created;
  for (const PlanOp& step : steps) {
    if (const auto* node = step.as<CreateNodeOp>()) {
      // A node step with properties of its own may write index entries and full-text rows,
      // whose order among the SET's the fold would change.
      if (!node->properties.empty()) return nullptr;
      if (!node->variable) continue;
      created.push_back(*node->variable);
      if (*node->variable == set.variable) target = &step;
    } else if (const auto* edge = step.as<CreateEdgeOp>()) {
      if (!edge->variable) continue;
      created.push_back(*edge->variable);
      // A relationship with properties of its own would need them merged under the map.
      if (*edge->variable == set.variable && edge->properties.empty()) target = &step;
    }
  }
  if (target == nullptr || !reads_input_only(set.value, created)) return nullptr;
  for (const PlanOp& step : steps) {
    const auto* edge = step.as<CreateEdgeOp>();
    if (edge == nullptr) continue;
    for (const auto& [key, value] : edge->properties.entries) {
      if (!reads_input_only(value, created)) return nullptr;
    }
  }
  return target;
}

// Whether the relationships that `steps` create for rows that go once their steps ran may be
// written once every row's steps ran (`PendingEdges`): no step may read the graph besides the
// nodes it checks, so that no later row could tell. Each property expression must read the
// input row and the parameters alone; a SET folded in does (see `folded_step`).
bool defers_edge_writes(const std::vector<PlanOp>& steps) {
  if (!has_relationship_step(steps)) return false;
  std::vector<std::string_view> created;
  for (const PlanOp& step : steps) {
    if (const auto* node = step.as<CreateNodeOp>(); node && node->variable) {
      created.push_back(*node->variable);
    } else if (const auto* edge = step.as<CreateEdgeOp>(); edge && edge->variable) {
      created.push_back(*edge->variable);
    }
  }
  auto input_only = [&](const PropertyExprMap& properties) {
    return std::all_of(properties.entries.begin(), properties.entries.end(),
                       [&](const auto& entry) { return reads_input_only(entry.second, created); });
  };
  return std::all_of(steps.begin(), steps.end(), [&](const PlanOp& step) {
    if (const auto* node = step.as<CreateNodeOp>()) return input_only(node->properties);
    if (const auto* edge = step.as<CreateEdgeOp>()) return input_only(edge->properties);
    return true;
  });
}

// CREATE with input rows: the steps per input row, in order, with `fold` (when given) folded in
// unless some row binds its variable already (that row's node step makes nothing); `folded`
// says which. The rows are the output when `hand_on` or when a SET that did not fold reads
// them; else each goes once its steps ran, so that a statement ending in the CREATE holds no
// created element beyond its row.
Result<RowSpool> match_create(sqlite::Connection& conn, const MatchCreateOp& op,
                              ExecutionContext& ctx, SetFold* fold, bool& folded, bool hand_on) {
  KeptNodeReads kept(conn);
  const bool set_after = fold != nullptr;
  const bool relationships = has_relationship_step(op.creates);
  // The ends found ahead stand for the run's own lookups where no step changes the row's nodes:
  // a relationship a step binds is no node's name (see `ReadAhead` for the nodes).
  ReadAhead ahead(conn, op.creates, /*keep_ends=*/!hand_on);
  bool bound = false;  // whether a row binds the variable of `fold` already
  TRY_ASSIGN(RowSpool rows, spool_input(conn, *op.input, ctx, [&](const Row& row) {
               if (fold != nullptr && !bound) bound = fold->bound_in(row);
               if (relationships) ahead.note(row);
             }));
  if (bound) fold = nullptr;
  folded = fold != nullptr;
  const bool keep = hand_on || (set_after && !folded);
  if (keep) ahead.drop_ends();
  NodeUpkeep upkeep(conn);
  std::optional<std::vector<NodeId>> stored;
  if (relationships) {
    TRY_ASSIGN(stored, ahead.read());
  }
  const std::vector<NodeId>* known = stored ? &*stored : nullptr;
  std::size_t at = 0;
  std::optional<PendingEdges> pending;
  if (!keep && defers_edge_writes(op.creates)) pending.emplace();
  PendingEdges* deferred = pending ? &*pending : nullptr;
  // The input row is the output row being built and the evaluation row both, as for
  // CreateSequence: a step reads what the input bound and what earlier steps made for the row.
  TRY_ASSIGN(RowSpool out, write_rows(rows, keep, op.unread, [&](Row& row) -> Result<void> {
               if (fold != nullptr) fold->next_row(row);
               StepRun run(conn, upkeep, row, /*pass_over_bound=*/true, known, fold, !keep,
                           ahead.ends(at++), ahead.node_ends(), deferred);
               return run.run(op.creates, row, op.reads);
             }));
  if (pending) TRY(pending->write(conn));
  if (fold != nullptr) TRY(fold->finish());
  return out;
}

}  // namespace

Result<HandedRows> execute_create_node(sqlite::Connection& conn, const CreateNodeOp& op,
                                       ExecutionContext&) {
  const Row no_columns;
  TRY_ASSIGN(PropertyMap properties,
             eval_properties(op.properties, no_columns, conn, current_params_slot()));
  NodeUpkeep upkeep(conn);
  TRY_ASSIGN(Node node, upkeep.create_node(op.labels, std::move(properties)));
  Row row;
  if (op.variable) bind_node(row, std::move(node), *op.variable);
  return HandedRows(one_row(std::move(row)));
}

Result<HandedRows> execute_create_sequence(sqlite::Connection& conn, const CreateSequenceOp& op,
                                           ExecutionContext&) {
  NodeUpkeep upkeep(conn);
  Row out;
  StepRun run(conn, upkeep, out, /*pass_over_bound=*/false);
  // Later steps read what earlier steps wrote: the row being built is the evaluation row.
  TRY(run.run(op.ops, out));
  return HandedRows(one_row(std::move(out)));
}

Result<HandedRows> execute_match_create(sqlite::Connection& conn, const MatchCreateOp& op,
                                        ExecutionContext& ctx) {
  bool folded = false;
  TRY_ASSIGN(RowSpool rows, match_create(conn, op, ctx, nullptr, folded, hands_rows_on(ctx, op)));
  return HandedRows(std::move(rows));
}

bool set_folds_into_create(const SetPropertiesOp& set) { return folded_step(set) != nullptr; }

Result<CreatedWithSet> execute_create_with_set(sqlite::Connection& conn, const SetPropertiesOp& set,
                                               ExecutionContext& ctx) {
  const PlanOp* step = folded_step(set);
  TESSARYN_CHECK(step != nullptr, "a SET folded into a CREATE that does not make its element");
  SetFold fold(conn, set, step->as<CreateNodeOp>());
  CreatedWithSet out;
  if (const auto* match = set.input->as<MatchCreateOp>()) {
    TRY_ASSIGN(out.rows,
               match_create(conn, *match, ctx, &fold, out.set_done, hands_rows_on(ctx, set)));
    return out;
  }
  // One row, without input: as CreateNode and CreateSequence run.
  NodeUpkeep upkeep(conn);
  Row row;
  StepRun run(conn, upkeep, row, /*pass_over_bound=*/false, nullptr, &fold);
  fold.next_row(row);
  TRY(run.run(create_steps(*set.input), row));
  TRY(fold.finish());
  out.rows.push_whole(one_row(std::move(row)));
  out.set_done = true;
  return out;
}

}  // namespace tessaryn::cypher
