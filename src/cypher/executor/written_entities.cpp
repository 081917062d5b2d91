// The entities a write operator has written and the refresh of their stale copies (see
// written_entities.h).
#include "cypher/executor/written_entities.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <variant>

#include "storage/kv.h"
#include "storage/node.h"

namespace tessaryn::cypher {

namespace {

constexpr std::uint64_t kRelationshipKey = std::uint64_t{1} << 63;

// A node's key is its id; a relationship's a hash of its ends and type with the top bit set, so
// that parallel relationships share one key. Keys that collide only refresh a copy that needed
// none: a refresh reads the copy's own entity.
std::uint64_t key_of(const WriteTarget& target) {
  if (const auto* node = std::get_if<NodeTarget>(&target))
    return node->id.value & ~kRelationshipKey;
  const auto& edge = std::get<EdgeTarget>(target);
  std::uint64_t key = std::hash<std::string_view>{}(edge.type);
  for (const std::uint64_t end : {edge.src.value, edge.dst.value}) {
    key ^= end + 0x9e37'79b9'7f4a'7c15ULL + (key << 6) + (key >> 2);
  }
  return key | kRelationshipKey;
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

WrittenEntities::WrittenEntities(sqlite::Connection& conn, bool keep, bool repeats)
    : conn_(conn), active_(repeats), keep_(keep) {}

void WrittenEntities::gather(const Row& row, std::vector<Copy>& copies) {
  copies.clear();
  for (const auto& [name, value] : row.columns()) {
    // A variable's name holds no "."; its hidden columns follow it after one.
    std::string_view variable;
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos) {
      if (!value.is<Node>() && !value.is<Edge>()) continue;
      variable = name;
    } else {
      const std::string_view rest = std::string_view(name).substr(dot + 1);
      if (rest != "__id" && rest != "__src") continue;
      variable = std::string_view(name).substr(0, dot);
    }
    if (std::any_of(copies.begin(), copies.end(),
                    [&](const Copy& copy) { return copy.variable == variable; })) {
      continue;
    }
    Result<WriteTarget> target = resolve_write_target(row, variable);
    if (!target || std::holds_alternative<std::monostate>(*target)) continue;
    copies.push_back(Copy{std::string(variable), key_of(*target)});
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

Result<void> WrittenEntities::sync(Row& row) {
  if (!active_ || written_.empty()) return {};
  gather_once(row);
  for (Copy& copy : copies_) {
    const auto found = written_.find(copy.key);
    if (found == written_.end() || found->second <= copy.serial) continue;
    TRY(refresh(row, copy.variable));
    copy.serial = found->second;
  }
  return {};
}

void WrittenEntities::wrote(const Row& row, const WriteTarget& target, std::string_view variable) {
  if (!active_ || std::holds_alternative<std::monostate>(target)) return;
  written_[key_of(target)] = ++serial_;
  bound(row, variable);
}

void WrittenEntities::bound(const Row& row, std::string_view variable) {
  if (!active_) return;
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

Result<void> WrittenEntities::hand_on(Row& row) {
  // A row that goes once written is read no more.
  if (!active_ || !keep_) return {};
  TRY(sync(row));
  handed_.push_back(serial_);
  return {};
}

Result<void> WrittenEntities::finish(std::vector<Row>& rows) {
  if (!active_ || !keep_ || written_.empty()) return {};
  TESSARYN_CHECK(handed_.size() == rows.size(), "a row handed on by a write was not noted");
  std::vector<Copy> copies;
  for (std::size_t at = 0; at < rows.size(); ++at) {
    // A row made after the last write holds every write.
    if (handed_[at] == serial_) continue;
    gather(rows[at], copies);
    for (const Copy& copy : copies) {
      const auto found = written_.find(copy.key);
      if (found != written_.end() && found->second > handed_[at]) {
        TRY(refresh(rows[at], copy.variable));
      }
    }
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

}  // namespace tessaryn::cypher
