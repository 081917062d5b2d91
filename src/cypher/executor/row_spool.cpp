// Rows held compactly: per row, the column count (0 for a row kept whole), then per column the
// number of its name, its value in the stored form and the seqs of the relationships it holds.
#include "cypher/executor/row_spool.h"

#include <utility>

#include "cypher/executor/mod.h"
#include "cypher/executor/row_iter.h"
#include "encoding/value_codec.h"
#include "stack_guard.h"

namespace tessaryn::cypher {

namespace {

void put_number(std::vector<std::uint8_t>& out, std::uint64_t n) {
  while (n >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(n | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(n));
}

std::uint64_t get_number(const std::vector<std::uint8_t>& in, std::size_t& at) {
  std::uint64_t n = 0;
  for (int shift = 0;; shift += 7) {
    const std::uint8_t byte = in[at++];
    n |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return n;
  }
}

// The estimate of heap memory stops at this depth of nesting: deeper values are rare, and the
// estimate only decides where rows start to be held compactly.
constexpr int kEstimateDepth = 8;

// About the heap memory that `value` holds beyond its own `Value`: its text, its elements and
// their entries, by the sizes asked of the allocator.
std::size_t heap_bytes(const Value& value, int depth = 0) {
  if (depth > kEstimateDepth) return 0;
  auto properties = [&](const PropertyMap& map) {
    std::size_t n = map.size() * sizeof(PropertyMap::Entry);
    for (const auto& [key, entry] : map) n += key.size() + heap_bytes(entry, depth + 1);
    return n;
  };
  auto node = [&](const Node& node) {
    std::size_t n = node.labels.size() * sizeof(std::string) + properties(node.properties);
    for (const std::string& label : node.labels) n += label.size();
    return n;
  };
  auto edge = [&](const Edge& edge) { return edge.label.size() + properties(edge.properties); };
  switch (value.kind()) {
    case ValueKind::String:
      return value.as<std::string>().size();
    case ValueKind::List: {
      const ValueList& list = value.as<ValueList>();
      std::size_t n = list.size() * sizeof(Value);
      for (const Value& item : list) n += heap_bytes(item, depth + 1);
      return n;
    }
    case ValueKind::Map: {
      // A tree node per entry: its links, then the key and the value.
      constexpr std::size_t kEntry = 4 * sizeof(void*) + sizeof(ValueMap::value_type);
      const ValueMap& map = value.as<ValueMap>();
      std::size_t n = map.size() * kEntry;
      for (const auto& [key, entry] : map) n += key.size() + heap_bytes(entry, depth + 1);
      return n;
    }
    case ValueKind::Node:
      return node(value.as<Node>());
    case ValueKind::Edge:
      return edge(value.as<Edge>());
    case ValueKind::Path: {
      const PathValue& path = value.as<PathValue>();
      std::size_t n = path.nodes.size() * sizeof(Node) + path.edges.size() * sizeof(Edge);
      for (const Node& each : path.nodes) n += node(each);
      for (const Edge& each : path.edges) n += edge(each);
      return n;
    }
    default:
      return 0;
  }
}

// About the memory a row takes as it is: the row, its columns and their hash slots (at most half
// full), their names and the heap memory of their values.
std::size_t row_bytes(const Row& row) {
  std::size_t n = sizeof(Row) + row.size() * (sizeof(Row::Column) + 2 * sizeof(std::uint64_t));
  for (const auto& [name, value] : row.columns()) n += name.size() + heap_bytes(value);
  return n;
}

// Calls `visit` on each relationship inside `value`: itself, the relationships of a path, those
// inside the elements of a list or the entries of a map; in one order for a value and its copy.
template <class V, class Visit>
void for_each_relationship(V& value, Visit&& visit) {
  auto holds = [](const Value& v) {
    const ValueKind kind = v.kind();
    return kind == ValueKind::Edge || kind == ValueKind::Path || kind == ValueKind::List ||
           kind == ValueKind::Map;
  };
  if (!holds(value)) return;
  // Lists and maps nest as deep as the stored form allows: walked with a stack of their own.
  std::vector<V*> pending{&value};
  while (!pending.empty()) {
    V& v = *pending.back();
    pending.pop_back();
    if (auto* edge = v.template get_if<Edge>()) {
      visit(*edge);
    } else if (auto* path = v.template get_if<PathValue>()) {
      for (auto& each : path->edges) visit(each);
    } else if (auto* list = v.template get_if<ValueList>()) {
      for (auto& item : *list) {
        if (holds(item)) pending.push_back(&item);
      }
    } else if (auto* map = v.template get_if<ValueMap>()) {
      for (auto& entry : *map) {
        if (holds(entry.second)) pending.push_back(&entry.second);
      }
    }
  }
}

// The stored form of a relationship holds no seq, though only its seq tells it from a parallel
// relationship (a write through a held relationship, or a DELETE marking the copies of one,
// needs it): the seq of each relationship a value holds follows the value, plus one (0: none).
void put_seqs(std::vector<std::uint8_t>& out, const Value& value) {
  for_each_relationship(
      value, [&](const Edge& edge) { put_number(out, edge.has_seq() ? edge.seq + 1 : 0); });
}

void take_seqs(const std::vector<std::uint8_t>& in, std::size_t& at, Value& value) {
  for_each_relationship(value, [&](Edge& edge) {
    const std::uint64_t n = get_number(in, at);
    edge.seq = n == 0 ? Edge::kNoSeq : n - 1;
  });
}

}  // namespace

std::uint32_t RowSpool::name_number(const std::string& name) {
  auto [it, added] = numbers_.try_emplace(name, static_cast<std::uint32_t>(names_.size()));
  if (added) names_.push_back(name);
  return it->second;
}

void RowSpool::push(Row row) {
  ++count_;
  const std::size_t start = bytes_.size();
  auto keep_whole = [&] {
    bytes_.resize(start);
    put_number(bytes_, 0);
    whole_.push_back(std::move(row));
  };
  // An empty row would encode as the marker of a whole row: it is kept whole too.
  if (whole_held_ < whole_bytes_ || row.empty()) {
    whole_held_ += row_bytes(row);
    return keep_whole();
  }
  put_number(bytes_, row.size());
  Encoder encoder(bytes_);
  for (const auto& [name, value] : row.columns()) {
    put_number(bytes_, name_number(name));
    if (!encode_value_into(value, encoder)) return keep_whole();
    put_seqs(bytes_, value);
  }
}

void RowSpool::push_whole(std::vector<Row> rows) {
  count_ += rows.size();
  bytes_.resize(bytes_.size() + rows.size(), 0);  // the marker of a whole row, per row
  if (whole_.empty()) {
    whole_ = std::move(rows);
  } else {
    for (Row& row : rows) whole_.push_back(std::move(row));
  }
}

Result<std::optional<Row>> RowSpool::take() {
  if (read_ == bytes_.size()) return std::optional<Row>();
  const std::uint64_t columns = get_number(bytes_, read_);
  if (columns == 0) return std::optional<Row>(std::move(whole_[whole_read_++]));
  Row row;
  row.reserve(columns);
  for (std::uint64_t c = 0; c < columns; ++c) {
    const std::string& name = names_[get_number(bytes_, read_)];
    const msgpack::ByteView rest(bytes_.data() + read_, bytes_.size() - read_);
    msgpack::Reader reader(rest);
    msgpack::Decoded<Value> value = msgpack::decode_value(reader);
    if (!value)
      return tl::make_unexpected(msgpack::decode_error_to_error(std::move(value).error()));
    read_ += rest.size() - reader.remaining();
    take_seqs(bytes_, read_, *value);
    row.insert(name, std::move(*value));
  }
  return std::optional<Row>(std::move(row));
}

Result<RowSpool> spool_input(sqlite::Connection& conn, const PlanOp& input, ExecutionContext& ctx) {
  return spool_input(conn, input, ctx, [](const Row&) {});
}

Result<RowSpool> spool_input(sqlite::Connection& conn, const PlanOp& input, ExecutionContext& ctx,
                             FunctionRef<void(const Row&)> note) {
  RowSpool rows(ctx.spool_compactly ? 0 : RowSpool::kWholeBytes);
  // A write's rows are all in memory once it has run.
  if (is_write_operator(input)) {
    if (stack_low()) return tl::make_unexpected(plan_too_deep_error());
    log_operator_run(input);
    TRY_ASSIGN(std::vector<Row> written, execute_whole_operator(conn, input, ctx));
    for (const Row& row : written) note(row);
    rows.push_whole(std::move(written));
    return rows;
  }
  TRY_ASSIGN(RowIterPtr chain, build_row_iter(conn, input, ctx));
  while (true) {
    TRY_ASSIGN(std::optional<Row> row, chain->next());
    if (!row) return rows;
    note(*row);
    rows.push(std::move(*row));
  }
}

}  // namespace tessaryn::cypher
