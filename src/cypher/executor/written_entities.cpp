// The entities a write operator has written and the refresh of their stale copies (see
// written_entities.h).
#include "cypher/executor/written_entities.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <variant>

#include "cypher/executor/pushed_conjuncts.h"
#include "cypher/executor/write.h"
#include "cypher/planner/helpers.h"
#include "storage/kv.h"
#include "storage/node.h"

namespace tessaryn::cypher {

namespace {

constexpr std::uint64_t kRelationshipKey = std::uint64_t{1} << 63;

// A node's key is its id; a relationship's a hash of its ends and type with the top bit set, so
// that parallel relationships share one key. Keys that collide only refresh a copy that needed
// none: a refresh reads the copy's own entity.
std::uint64_t node_key(std::uint64_t id) { return id & ~kRelationshipKey; }
std::uint64_t mix(std::uint64_t z) {  // splitmix64's finaliser
  z = (z ^ (z >> 30)) * 0xbf58'476d'1ce4'e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d0'49bb'1331'11ebULL;
  return z ^ (z >> 31);
}
std::uint64_t relationship_key(std::uint64_t src, std::uint64_t dst, std::string_view type) {
  return (mix(mix(src) ^ dst) ^ std::hash<std::string_view>{}(type)) | kRelationshipKey;
}
std::uint64_t key_of(const WriteTarget& target) {
  if (const auto* node = std::get_if<NodeTarget>(&target)) return node_key(node->id.value);
  const auto& edge = std::get<EdgeTarget>(target);
  return relationship_key(edge.src.value, edge.dst.value, edge.type);
}

// The key of the entity a column names, as `resolve_write_target` finds it: `value` held under a
// variable's own name (`rest` empty), its ".__id" (a node) or its ".__src" (a relationship, with
// the ".__dst" and ".__type" beside it). None for any other column.
std::optional<std::uint64_t> column_key(const Row& row, std::string_view variable,
                                        std::string_view rest, const Value& value) {
  if (rest.empty()) {
    if (const Node* node = value.get_if<Node>()) return node_key(node->id.value);
    if (const Edge* edge = value.get_if<Edge>())
      return relationship_key(edge->src.value, edge->dst.value, edge->label);
    return std::nullopt;
  }
  const auto* own = value.get_if<std::int64_t>();
  if (own == nullptr) return std::nullopt;
  if (rest == "__id") return node_key(static_cast<std::uint64_t>(*own));
  if (rest != "__src") return std::nullopt;
  ColumnName column(variable);
  const Value* dst = row.get(column.with(".__dst"));
  const Value* type = row.get(column.with(".__type"));
  if (dst == nullptr || !dst->is<std::int64_t>() || type == nullptr || !type->is<std::string>())
    return std::nullopt;
  return relationship_key(static_cast<std::uint64_t>(*own),
                          static_cast<std::uint64_t>(dst->as<std::int64_t>()),
                          type->as<std::string>());
}

// The property columns of `variable` take `properties`: the columns of keys it lacks go, and a
// pattern binding (not `held`) gets a column for each key; a held value keeps only the columns
// a write gave it. Reserved keys, which an older file may hold, have no column: their names are
// hidden columns'.
void refresh_columns(Row& row, std::string_view variable, const PropertyMap& properties,
                     bool held) {
  std::vector<std::string> gone;
  for (const auto& [name, value] : row.columns()) {
    if (name.size() <= variable.size() || !name.starts_with(variable) ||
        name[variable.size()] != '.') {
      continue;
    }
    const std::string_view key = std::string_view(name).substr(variable.size() + 1);
    if (!is_reserved_property_name(key) && !properties.contains(key)) gone.push_back(name);
  }
  for (const std::string& name : gone) row.remove(name);
  ColumnName column(variable);
  for (const auto& [key, value] : properties) {
    if (is_reserved_property_name(key)) continue;
    const std::string_view name = column.with(".", key);
    if (!held) {
      row.insert(name, value);
    } else if (Value* at = row.get_mut(name)) {
      *at = value;
    }
  }
}

bool holds_entity(const Row& row, std::string_view variable) {
  const Value* own = row.get(variable);
  return own != nullptr && (own->is<Node>() || own->is<Edge>());
}

bool renames_only(const ProjectOp& project) {
  std::vector<std::string_view> names;
  for (const ReturnItem& item : project.items) {
    const auto* variable = item.expr.as<VariableExpr>();
    if (variable == nullptr) return false;
    if (std::find(names.begin(), names.end(), variable->name) != names.end()) return false;
    names.push_back(variable->name);
  }
  return true;
}

}  // namespace

std::size_t WrittenEntities::Serials::home(std::uint64_t key) const {
  // Node ids come in order: the product spreads them over the table.
  std::uint64_t h = key * 0x9e37'79b9'7f4a'7c15ULL;
  h ^= h >> 32;
  return static_cast<std::size_t>(h) & (slots_.size() - 1);
}

std::uint64_t WrittenEntities::Serials::of(std::uint64_t key) const {
  if (count_ == 0) return 0;
  for (std::size_t at = home(key);; at = (at + 1) & (slots_.size() - 1)) {
    const Slot& slot = slots_[at];
    if (slot.serial == 0 || slot.key == key) return slot.serial;
  }
}

void WrittenEntities::Serials::set(std::uint64_t key, std::uint64_t serial) {
  TESSARYN_CHECK(serial != 0, "serial 0 marks a free slot of the written entities");
  if ((count_ + 1) * 2 > slots_.size()) {
    std::vector<Slot> old =
        std::exchange(slots_, std::vector<Slot>(std::max<std::size_t>(16, slots_.size() * 2)));
    count_ = 0;
    for (const Slot& slot : old) {
      if (slot.serial != 0) set(slot.key, slot.serial);
    }
  }
  for (std::size_t at = home(key);; at = (at + 1) & (slots_.size() - 1)) {
    Slot& slot = slots_[at];
    if (slot.serial == 0) ++count_;
    if (slot.serial == 0 || slot.key == key) {
      slot = Slot{key, serial};
      return;
    }
  }
}

WrittenEntities::WrittenEntities(sqlite::Connection& conn, bool keep, bool repeats, bool items_read)
    : conn_(conn), active_(repeats && (keep || items_read)), keep_(keep) {}

WrittenEntities::~WrittenEntities() = default;

void WrittenEntities::gather(const Row& row, std::vector<Copy>& copies) {
  copies.clear();
  for (const auto& [name, value] : row.columns()) {
    // A variable's name holds no "."; its hidden columns follow it after one.
    const std::string_view column = name;
    const std::size_t dot = column.find('.');
    const std::string_view variable = column.substr(0, dot);
    const std::string_view rest =
        dot == std::string_view::npos ? std::string_view() : column.substr(dot + 1);
    const std::optional<std::uint64_t> key = column_key(row, variable, rest, value);
    if (!key || std::any_of(copies.begin(), copies.end(),
                            [&](const Copy& copy) { return copy.variable == variable; })) {
      continue;
    }
    copies.push_back(Copy{std::string(variable), *key});
  }
}

Result<void> WrittenEntities::refresh(Row& row, std::string_view variable) {
  TRY_ASSIGN(const WriteTarget target, resolve_write_target(row, variable));
  const bool held = holds_entity(row, variable);
  if (const auto* node = std::get_if<NodeTarget>(&target)) {
    Result<Node> stored = get_node(conn_, node->id);
    if (!stored) {
      if (stored.error().is<err::NodeNotFound>()) return {};
      return tl::make_unexpected(std::move(stored).error());
    }
    hold_labels(row, variable, stored->labels);
    hold_properties(row, variable, stored->properties);
    refresh_columns(row, variable, stored->properties, held);
    ColumnName column(variable);
    if (const Value* labels = row.get(column.with(".__labels"));
        labels != nullptr && labels->is<ValueList>()) {
      ValueList list;
      list.reserve(stored->labels.size());
      for (std::string& label : stored->labels) list.emplace_back(std::move(label));
      set_label_columns(row, variable, std::move(list));
    }
    return {};
  }
  if (const auto* edge = std::get_if<EdgeTarget>(&target)) {
    TRY_ASSIGN(const std::optional<EdgeEntry> stored, stored_edge(conn_, *edge));
    if (!stored) return {};
    hold_properties(row, variable, stored->properties);
    refresh_columns(row, variable, stored->properties, held);
  }
  return {};
}

void WrittenEntities::gather_once(const Row& row) {
  if (gathered_) return;
  gather(row, copies_);
  gathered_ = true;
}

Result<void> WrittenEntities::refresh_copies(Row& row, std::uint64_t key, std::uint64_t serial) {
  for (Copy& copy : copies_) {
    if (copy.key != key || copy.serial >= serial) continue;
    TRY(refresh(row, copy.variable));
    copy.serial = serial;
  }
  return {};
}

Result<void> WrittenEntities::sync(Row& row) {
  if (!active_) return {};
  if (checked_) {
    // Since the row was checked, only its own items wrote.
    for (const auto& [key, serial] : row_writes_) TRY(refresh_copies(row, key, serial));
    return {};
  }
  checked_ = true;
  if (written_.empty()) return {};
  gather_once(row);
  for (Copy& copy : copies_) {
    const std::uint64_t serial = written_.of(copy.key);
    if (serial <= copy.serial) continue;
    TRY(refresh(row, copy.variable));
    copy.serial = serial;
  }
  return {};
}

void WrittenEntities::wrote(const Row& row, const WriteTarget& target, std::string_view variable) {
  if (!active_ || std::holds_alternative<std::monostate>(target)) return;
  const std::uint64_t key = key_of(target);
  written_.set(key, ++serial_);
  row_writes_.emplace_back(key, serial_);
  bound(row, variable);
}

void WrittenEntities::next_row() {
  gathered_ = false;
  checked_ = false;
  row_writes_.clear();
}

void WrittenEntities::bound(const Row& row, std::string_view variable) {
  // Before the run's first write the copy holds every write (none): the row's copies are gathered,
  // this one with serial 0, when one is first needed.
  if (!active_ || (serial_ == 0 && !gathered_)) return;
  gather_once(row);
  for (Copy& copy : copies_) {
    if (copy.variable == variable) {
      copy.serial = serial_;
      return;
    }
  }
  Result<WriteTarget> target = resolve_write_target(row, variable);
  if (!target || std::holds_alternative<std::monostate>(*target)) return;
  copies_.push_back(Copy{std::string(variable), key_of(*target), serial_});
}

Result<void> WrittenEntities::hand_on(Row& row, const WriteTarget& merged) {
  // A row that goes once written is read no more.
  if (!active_ || !keep_) return {};
  if (serial_ == 0) {
    // Made before the run's first write: the last pass gathers its copies if it must.
    handed_.push_back(Handed{0, handed_keys_.size()});
    return {};
  }
  gather_once(row);
  TRY(sync(row));
  for (const Copy& copy : copies_) handed_keys_.push_back(copy.key);
  if (!std::holds_alternative<std::monostate>(merged)) handed_keys_.push_back(key_of(merged));
  handed_.push_back(Handed{serial_, handed_keys_.size()});
  return {};
}

Result<void> WrittenEntities::finish(Row& row) {
  if (!active_ || !keep_) return {};
  // The rows handed on are finished from storage as they are taken, after every write of the
  // run: nothing writes until the last is taken (the contract of handed_rows.h), so the count of
  // changes stays as the first row taken found it.
  const std::int64_t changes = conn_.total_changes();
  if (!finishing_started_) {
    finishing_started_ = true;
    changes_ = changes;
  }
  TESSARYN_CHECK(changes == changes_, "a write ran while an earlier write handed on its rows");
  if (!written_.empty()) TRY(refresh_handed(row));
  if (deleted_ != nullptr) TRY(mark_deleted(row));
  return {};
}

Result<void> WrittenEntities::refresh_handed(Row& row) {
  TESSARYN_CHECK(finished_ < handed_.size(), "a row handed on by a write was not noted");
  const Handed handed = handed_[finished_++];
  const std::span<const std::uint64_t> keys(handed_keys_.data() + finished_keys_,
                                            handed.keys_end - finished_keys_);
  finished_keys_ = handed.keys_end;
  auto written_after = [&](std::uint64_t key) { return written_.of(key) > handed.serial; };
  // A row made after the last write holds every write; one made before the first has no keys
  // noted.
  if (handed.serial == serial_ ||
      (handed.serial != 0 && std::none_of(keys.begin(), keys.end(), written_after))) {
    return {};
  }
  gather(row, finishing_);
  for (const Copy& copy : finishing_) {
    if (written_after(copy.key)) TRY(refresh(row, copy.variable));
  }
  return {};
}

void WrittenEntities::deleted(DeleteTargets targets) {
  if (!active_ || !keep_ || (targets.nodes.empty() && targets.relationships.empty())) return;
  deleted_ = std::make_unique<DeleteTargets>(std::move(targets));
  deleted_nodes_.reserve(deleted_->nodes.size());
  for (const NodeId id : deleted_->nodes) deleted_nodes_.push_back(node_key(id.value));
  std::sort(deleted_nodes_.begin(), deleted_nodes_.end());
  deleted_relationships_.reserve(deleted_->relationships.size());
  for (std::size_t at = 0; at < deleted_->relationships.size(); ++at) {
    deleted_relationships_.emplace_back(key_of(deleted_->relationships[at].edge), at);
  }
  std::sort(deleted_relationships_.begin(), deleted_relationships_.end());
}

// A relationship copy is deleted when an end node is (DETACH took it along; without DETACH the
// node had none left), when a target names it by its seq, or, when the copy or a target of its
// triple has no seq (a target without one deletes the relationship whose properties it holds),
// when it is stored no more.
Result<bool> WrittenEntities::relationship_deleted(const EdgeTarget& edge) {
  auto node_deleted = [&](NodeId id) {
    return std::binary_search(deleted_nodes_.begin(), deleted_nodes_.end(), node_key(id.value));
  };
  if (node_deleted(edge.src) || node_deleted(edge.dst)) return true;
  const std::uint64_t key = key_of(edge);
  bool read = false;
  for (auto at = std::lower_bound(deleted_relationships_.begin(), deleted_relationships_.end(),
                                  std::pair<std::uint64_t, std::size_t>(key, 0));
       at != deleted_relationships_.end() && at->first == key; ++at) {
    const EdgeTarget& target = deleted_->relationships[at->second].edge;
    if (target.src != edge.src || target.dst != edge.dst || target.type != edge.type) continue;
    if (target.seq == Edge::kNoSeq || edge.seq == Edge::kNoSeq) {
      read = true;
    } else if (target.seq == edge.seq) {
      return true;
    }
  }
  if (!read) return false;
  TRY_ASSIGN(const std::optional<EdgeEntry> stored, stored_edge(conn_, edge));
  return !stored.has_value();
}

Result<void> WrittenEntities::mark_deleted(Row& row) {
  gather(row, finishing_);
  for (const Copy& copy : finishing_) {
    ColumnName column(copy.variable);
    const Value* marked = row.get(column.with(".__deleted"));
    if (marked != nullptr && *marked == Value(true)) continue;  // a target
    bool deleted = false;
    if ((copy.key & kRelationshipKey) == 0) {
      deleted = std::binary_search(deleted_nodes_.begin(), deleted_nodes_.end(), copy.key);
    } else {
      TRY_ASSIGN(const WriteTarget target, resolve_write_target(row, copy.variable));
      if (const auto* edge = std::get_if<EdgeTarget>(&target)) {
        TRY_ASSIGN(deleted, relationship_deleted(*edge));
      }
    }
    if (deleted) row.insert(column.with(".__deleted"), Value(true));
  }
  return {};
}

bool binds_each_entity_once(const PlanOp& input) {
  const PlanOp* op = &input;
  while (true) {
    if (op->is<ScanOp>() || op->is<IndexLookupOp>() || op->is<IdLookupOp>()) return true;
    if (const auto* project = op->as<ProjectOp>()) {
      if (!renames_only(*project)) return false;
    } else if (!(op->is<FilterOp>() || op->is<SortOp>() || op->is<SkipOp>() || op->is<LimitOp>() ||
                 op->is<DistinctOp>() || op->is<SetPropertyOp>() || op->is<SetLabelOp>() ||
                 op->is<SetPropertiesOp>() || op->is<RemoveOp>())) {
      return false;
    }
    const PlanOp* input_op = nullptr;
    op->for_each_child([&input_op](const PlanOp& child) { input_op = &child; });
    op = input_op;
  }
}

bool reads_row(const Expr& e) { return !reads_no_row(e); }

}  // namespace tessaryn::cypher
