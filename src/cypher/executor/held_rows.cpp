// Two held values are one where `==` says so: it compares every part of a value but an edge's
// `seq` (which parallel edge it is), so a value that holds an edge is held for its row alone.
#include "cypher/executor/held_rows.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "error.h"

namespace tessaryn::cypher {

namespace {

// Lists and maps nested deeper than this are held for their row alone rather than searched.
constexpr int kMaxSharedDepth = 32;

// Whether every value equal to `value` under `==` is the same value.
bool equality_is_identity(const Value& value, int depth = 0) {
  if (depth > kMaxSharedDepth) return false;
  switch (value.kind()) {
    case ValueKind::Edge:
    case ValueKind::Path:
      return false;
    case ValueKind::List:
      return std::all_of(value.as<ValueList>().begin(), value.as<ValueList>().end(),
                         [depth](const Value& e) { return equality_is_identity(e, depth + 1); });
    case ValueKind::Map:
      return std::all_of(
          value.as<ValueMap>().begin(), value.as<ValueMap>().end(),
          [depth](const auto& e) { return equality_is_identity(e.second, depth + 1); });
    default:
      return true;
  }
}

// A column that carries an entity between operators (`.__id`, `.__src`, ...), not a property.
bool hidden_column(std::string_view name) { return name.find(".__") != std::string_view::npos; }

}  // namespace

void HeldRows::cell_kinds(const Row& row, std::vector<std::int32_t>& kinds) {
  const auto& columns = row.columns();
  kinds.assign(columns.size(), kValueNumber);
  for (std::size_t at = 0; at < columns.size(); ++at) {
    const auto* integer = columns[at].second.get_if<std::int64_t>();
    if (integer == nullptr) continue;
    kinds[at] = kInteger;
    // Only a hidden column repeats another, and only a variable's or a hidden one: a property
    // that equals an id by chance would give the rows of one side as many shapes.
    if (!hidden_column(columns[at].first)) continue;
    for (std::size_t earlier = 0; earlier < at; ++earlier) {
      const std::string_view name = columns[earlier].first;
      if (kinds[earlier] == kInteger &&
          (hidden_column(name) || name.find('.') == std::string_view::npos) &&
          columns[earlier].second.as<std::int64_t>() == *integer) {
        kinds[at] = static_cast<std::int32_t>(earlier);
        break;
      }
    }
  }
}

std::uint32_t HeldRows::shape_of(const Row& row) {
  const auto& columns = row.columns();
  cell_kinds(row, kinds_);
  // The rows of one side nearly always have the shape of the row before.
  if (!runs_.empty()) {
    const Shape& last = shapes_[runs_.back().shape];
    bool same = last.cells == kinds_;
    for (std::size_t at = 0; same && at < columns.size(); ++at) {
      same = last.names[at] == columns[at].first;
    }
    if (same) return runs_.back().shape;
  }
  // The names and cell kinds, each name ended by a byte no name holds.
  std::string signature;
  for (std::size_t at = 0; at < columns.size(); ++at) {
    signature.append(columns[at].first);
    signature.push_back('\0');
    signature.append(std::to_string(kinds_[at]));
  }
  auto [it, added] =
      shape_numbers_.try_emplace(std::move(signature), static_cast<std::uint32_t>(shapes_.size()));
  if (added) {
    Shape& shape = shapes_.emplace_back();
    for (const auto& [name, value] : columns) shape.names.push_back(name);
    shape.cells = kinds_;
    for (const std::int32_t kind : kinds_) {
      const bool repeat = kind >= 0;
      shape.offsets.push_back(repeat ? shape.offsets[static_cast<std::size_t>(kind)]
                                     : static_cast<std::uint32_t>(shape.width++));
      shape.integer.push_back(kind != kValueNumber);
    }
  }
  return it->second;
}

std::uint64_t HeldRows::value_number(const Value& value) {
  // A slot holds a value's number plus one in 32 bits.
  TESSARYN_CHECK(values_.size() < UINT32_MAX, "too many values held");
  const auto number = static_cast<std::uint32_t>(values_.size());
  if (!equality_is_identity(value)) {
    values_.push_back(value);
    hashes_.push_back(0);
    return number;
  }
  Hasher hasher = Hasher::keyed();
  value.hash(hasher);
  const std::uint64_t hash = hasher.finish();
  if (2 * (pooled_ + 1) > slots_.size()) {
    std::vector<std::uint32_t> grown(std::max<std::size_t>(16, 2 * slots_.size()), 0);
    const std::size_t mask = grown.size() - 1;
    for (const std::uint32_t held : slots_) {
      if (held == 0) continue;
      std::size_t at = hashes_[held - 1] & mask;
      while (grown[at] != 0) at = (at + 1) & mask;
      grown[at] = held;
    }
    slots_ = std::move(grown);
  }
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = hash & mask;
  for (; slots_[at] != 0; at = (at + 1) & mask) {
    const std::uint32_t held = slots_[at] - 1;
    if (hashes_[held] == hash && values_[held] == value) return held;
  }
  slots_[at] = number + 1;
  ++pooled_;
  values_.push_back(value);
  hashes_.push_back(hash);
  return number;
}

void HeldRows::push_back(const Row& row) {
  const std::uint32_t shape = shape_of(row);
  if (runs_.empty() || runs_.back().shape != shape) runs_.push_back({shape, size_, cells_.size()});
  ++size_;
  const auto& columns = row.columns();
  for (std::size_t at = 0; at < columns.size(); ++at) {
    const Value& value = columns[at].second;
    if (kinds_[at] == kInteger) {
      cells_.push_back(static_cast<std::uint64_t>(value.as<std::int64_t>()));
    } else if (kinds_[at] == kValueNumber) {
      cells_.push_back(value_number(value));
    }
  }
}

const HeldRows::View& HeldRows::View::show(std::size_t index) {
  const auto run =
      std::prev(std::upper_bound(rows_->runs_.begin(), rows_->runs_.end(), index,
                                 [](std::size_t row, const Run& r) { return row < r.first_row; }));
  shape_ = &rows_->shapes_[run->shape];
  first_cell_ = run->first_cell + (index - run->first_row) * shape_->width;
  if (integers_.size() < shape_->names.size()) integers_.resize(shape_->names.size());
  return *this;
}

const Value& HeldRows::View::value_at(std::size_t position) const {
  const std::uint64_t cell = rows_->cells_[first_cell_ + shape_->offsets[position]];
  if (!shape_->integer[position]) return rows_->values_[cell];
  // In place where the room held an integer already, as it does from the second row on.
  Value& room = integers_[position];
  if (auto* held = room.get_if<std::int64_t>()) {
    *held = static_cast<std::int64_t>(cell);
  } else {
    room = Value(static_cast<std::int64_t>(cell));
  }
  return room;
}

const Value* HeldRows::View::get(std::string_view name) const {
  const std::vector<std::string>& names = shape_->names;
  for (std::size_t at = 0; at < names.size(); ++at) {
    if (names[at] == name) return &value_at(at);
  }
  return nullptr;
}

void HeldRows::View::for_each(ColumnCallback callback) const {
  const std::vector<std::string>& names = shape_->names;
  for (std::size_t at = 0; at < names.size(); ++at) callback(names[at], value_at(at));
}

}  // namespace tessaryn::cypher
