// Rows held compactly: per row, the column count plus one (0 for a row kept whole), then per
// column the number of its name, its value in the stored form and the seqs of the relationships
// it holds.
#include "cypher/executor/row_spool.h"

#include <cassert>
#include <utility>

#include "cypher/executor/handed_rows.h"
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
    assert(at < in.size());
    const std::uint8_t byte = in[at++];
    n |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return n;
  }
}

// About the memory a row takes as it is: the row, its columns and their hash slots (at most half
// full), their names and the heap memory of their values beyond the `Value`s themselves (their
// text, elements and entries, by the sizes asked of the allocator), however deep they nest. A
// list, map or text that rows share is counted once: where a row kept as it is already holds it,
// it costs this row nothing (its size goes to `shared`, what encoding the row would copy again).
class RowEstimate {
 public:
  // Smaller shared blocks are not recorded: each row may as well hold its own copy of them.
  static constexpr std::size_t kRecordedBytes = 1024;

  explicit RowEstimate(const SharedBlocks& held) : held_(held) {}

  std::size_t row(const Row& row) {
    total_ = sizeof(Row) + row.size() * (sizeof(Row::Column) + 2 * sizeof(std::uint64_t));
    for (const auto& [name, value] : row.columns()) {
      total_ += name.size();
      add(value);
    }
    drain();
    return total_;
  }

  std::size_t shared = 0;
  // The shared lists, maps and texts the row holds that no row kept as it is holds, by size.
  std::vector<std::pair<const void*, std::size_t>> sharing;

 private:
  // A list or map whose elements or entries are still to count, or (`value` null) the end of
  // the shared `block` whose count began at `mark`: what is counted between the two is its own.
  struct Pending {
    const Value* value;
    const void* block;
    std::size_t mark;
  };

  // Counts `value` itself and, for a text, node, relationship or path, what it holds; a list or
  // map is left to `drain`. Values nest as deep as lists and maps can (a thousand levels and
  // more), so nothing here recurses.
  void add(const Value& value) {
    const void* block = value.shared_block();
    if (block != nullptr && !held_.empty()) {
      if (auto found = held_.find(block); found != held_.end()) {
        shared += found->second;
        return;
      }
    }
    switch (value.kind()) {
      case ValueKind::String: {
        const std::size_t n = value.as<std::string>().size();
        total_ += n;
        if (block != nullptr && n >= kRecordedBytes) sharing.emplace_back(block, n);
        return;
      }
      case ValueKind::List:
      case ValueKind::Map:
        pending_.push_back(Pending{&value, block, 0});
        return;
      case ValueKind::Node:
        node(value.as<Node>());
        return;
      case ValueKind::Edge:
        edge(value.as<Edge>());
        return;
      case ValueKind::Path: {
        const PathValue& path = value.as<PathValue>();
        total_ += path.nodes.size() * sizeof(Node) + path.edges.size() * sizeof(Edge);
        for (const Node& each : path.nodes) node(each);
        for (const Edge& each : path.edges) edge(each);
        return;
      }
      default:
        return;
    }
  }

  // Counts the lists and maps `add` left, and what they hold, depth first; a shared one's size
  // is what the count grew by between its start and its end marker.
  void drain() {
    while (!pending_.empty()) {
      const Pending top = pending_.back();
      pending_.pop_back();
      if (top.value == nullptr) {
        const std::size_t n = total_ - top.mark;
        if (n >= kRecordedBytes) sharing.emplace_back(top.block, n);
        continue;
      }
      if (top.block != nullptr) pending_.push_back(Pending{nullptr, top.block, total_});
      if (top.value->kind() == ValueKind::List) {
        const ValueList& list = top.value->as<ValueList>();
        total_ += list.size() * sizeof(Value);
        for (const Value& item : list) add(item);
      } else {
        // A tree node per entry: its links, then the key and the value.
        constexpr std::size_t kEntry = 4 * sizeof(void*) + sizeof(ValueMap::value_type);
        const ValueMap& map = top.value->as<ValueMap>();
        total_ += map.size() * kEntry;
        for (const auto& [key, entry] : map) {
          total_ += key.size();
          add(entry);
        }
      }
    }
  }

  void properties(const PropertyMap& map) {
    total_ += map.size() * sizeof(PropertyMap::Entry);
    for (const auto& [key, entry] : map) {
      total_ += key.size();
      add(entry);
    }
  }
  void node(const Node& node) {
    total_ += node.labels.size() * sizeof(std::string);
    for (const std::string& label : node.labels) total_ += label.size();
    properties(node.properties);
  }
  void edge(const Edge& edge) {
    total_ += edge.label.size();
    properties(edge.properties);
  }

  const SharedBlocks& held_;
  std::size_t total_ = 0;
  std::vector<Pending> pending_;
};

// The elements of a list or the entries of a map, to read or, in a value of its own, to change.
template <class T>
const T& items_of(const Value& value) {
  return value.as<T>();
}
template <class T>
T& items_of(Value& value) {
  return value.mut<T>();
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
    } else if (v.kind() == ValueKind::List) {
      for (auto& item : items_of<ValueList>(v)) {
        if (holds(item)) pending.push_back(&item);
      }
    } else if (v.kind() == ValueKind::Map) {
      for (auto& entry : items_of<ValueMap>(v)) {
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

std::size_t row_memory(const Row& row) {
  const SharedBlocks none;
  return RowEstimate(none).row(row);
}

std::uint32_t RowSpool::name_number(std::size_t position, const std::string& name) {
  // The rows of a spool mostly hold the same names in the same order: the number of the name
  // the last row held at this position is tried first.
  if (position < recent_.size() && names_[recent_[position]] == name) return recent_[position];
  auto [it, added] = numbers_.try_emplace(name, static_cast<std::uint32_t>(names_.size()));
  if (added) names_.push_back(name);
  if (position >= recent_.size()) recent_.resize(position + 1);
  recent_[position] = it->second;
  return it->second;
}

std::vector<std::uint8_t>& RowSpool::open_block() {
  // A block grows as rows come, so that a spool of a few rows holds a few bytes; a new one is
  // opened when the last has less than an eighth of the block size left: few rows take that
  // much, and one that does grows its block instead.
  if (blocks_.empty() || blocks_.back().size() + kBlockBytes / 8 > kBlockBytes) {
    blocks_.emplace_back().reserve(kFirstBlockBytes);
  }
  return blocks_.back();
}

void RowSpool::keep_whole(Row row) {
  ++count_;
  put_number(open_block(), 0);
  whole_.push_back(std::move(row));
}

void RowSpool::keep_compactly(Row row) {
  std::vector<std::uint8_t>& bytes = open_block();
  const std::size_t start = bytes.size();
  put_number(bytes, row.size() + 1);
  Encoder encoder(bytes);
  for (std::size_t at = 0; at < row.size(); ++at) {
    const auto& [name, value] = row.columns()[at];
    put_number(bytes, name_number(at, name));
    if (!encode_value_into(value, encoder)) {
      bytes.resize(start);
      return keep_whole(std::move(row));
    }
    put_seqs(bytes, value);
  }
  ++count_;
}

void RowSpool::push(Row row) {
  // Past the budget a row is still kept as it is where most of what it holds is held already by
  // rows kept so: encoded, it would hold its own copy of what they share.
  RowEstimate estimate(held_blocks_);
  const std::size_t own = estimate.row(row);
  if (whole_held_ < whole_bytes_ || own < estimate.shared) {
    whole_held_ += own;
    held_blocks_.insert(estimate.sharing.begin(), estimate.sharing.end());
    return keep_whole(std::move(row));
  }
  keep_compactly(std::move(row));
}

void RowSpool::push_as_taken(Row row, const RowSpool& from) {
  if (from.took_whole_ && from.taken_ != kept_at_take_) {
    kept_at_take_ = from.taken_;
    return keep_whole(std::move(row));
  }
  keep_compactly(std::move(row));
}

void RowSpool::push_whole(std::vector<Row> rows) {
  count_ += rows.size();
  for (std::size_t i = 0; i < rows.size(); ++i) open_block().push_back(0);  // the markers
  if (whole_.empty()) {
    whole_ = std::move(rows);
  } else {
    for (Row& row : rows) whole_.push_back(std::move(row));
  }
}

Result<std::optional<Row>> RowSpool::take() {
  while (read_block_ < blocks_.size() && read_ == blocks_[read_block_].size()) {
    std::vector<std::uint8_t>().swap(blocks_[read_block_]);  // every row of it taken
    ++read_block_;
    read_ = 0;
  }
  if (read_block_ == blocks_.size()) return std::optional<Row>();
  const std::vector<std::uint8_t>& bytes = blocks_[read_block_];
  const std::uint64_t marker = get_number(bytes, read_);
  ++taken_;
  took_whole_ = marker == 0;
  assert(taken_ <= count_);
  if (took_whole_) {
    assert(whole_read_ < whole_.size());
    return std::optional<Row>(std::move(whole_[whole_read_++]));
  }
  const std::uint64_t columns = marker - 1;
  Row row;
  row.reserve(columns);
  for (std::uint64_t c = 0; c < columns; ++c) {
    const std::string& name = names_[get_number(bytes, read_)];
    const msgpack::ByteView rest(bytes.data() + read_, bytes.size() - read_);
    msgpack::Reader reader(rest);
    msgpack::Decoded<Value> value = msgpack::decode_value(reader);
    if (!value)
      return tl::make_unexpected(msgpack::decode_error_to_error(std::move(value).error()));
    read_ += rest.size() - reader.remaining();
    take_seqs(bytes, read_, *value);
    row.insert(name, std::move(*value));
  }
  // A row is never split between two blocks.
  assert(read_ <= bytes.size());
  return std::optional<Row>(std::move(row));
}

Result<RowSpool> spool_input(sqlite::Connection& conn, const PlanOp& input, ExecutionContext& ctx) {
  return spool_input(conn, input, ctx, [](const Row&) {});
}

Result<RowSpool> spool_input(sqlite::Connection& conn, const PlanOp& input, ExecutionContext& ctx,
                             FunctionRef<void(const Row&)> note) {
  RowSpool rows(ctx.spool_compactly ? 0 : RowSpool::kWholeBytes);
  // A write's rows are made as they are taken, from what it has written: all of them now, before
  // this write writes. Each is held as the write held it.
  if (is_write_operator(input)) {
    if (stack_low()) return tl::make_unexpected(plan_too_deep_error());
    log_operator_run(input);
    TRY_ASSIGN(HandedRows written, execute_write(conn, input, ctx));
    while (true) {
      TRY_ASSIGN(std::optional<Row> row, written.take());
      if (!row) return rows;
      note(*row);
      rows.push_as_taken(std::move(*row), written.spool());
    }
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
