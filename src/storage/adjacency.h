// Byte layouts of the edge tables: adjacency keys (node id + edge type), edge property keys
// (source, target, type, 0x00, seq) and the delta-coded LEB128 id sets held by adjacency rows.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "node_id.h"
#include "storage/kv.h"

namespace tessaryn {

// Node id (8 bytes big-endian) followed by the type's bytes, with no separator.
Bytes adjacency_key(NodeId node, std::string_view edge_type);
// Source and target ids (8 bytes each), the type, 0x00, then seq (8 bytes big-endian).
Bytes edge_props_key(NodeId src, NodeId dst, std::string_view edge_type, std::uint64_t seq);
// The first 17 + L bytes of edge_props_key: common to all parallel edges of one triple.
Bytes edge_props_prefix(NodeId src, NodeId dst, std::string_view edge_type);

// The parts of an edge_props key, the type's bytes pointing into the key.
struct EdgePropsKey {
  NodeId src;
  NodeId dst;
  ByteView type;
  std::uint64_t seq = 0;
};

// `key` read as edge_props_key lays it out; none for a key too short to be one or without the
// 0x00 that ends the type.
inline std::optional<EdgePropsKey> read_edge_props_key(ByteView key) {
  if (key.size() < 25 || key[key.size() - 9] != 0x00) return std::nullopt;
  return EdgePropsKey{NodeId(be_to_u64(key.first(8))), NodeId(be_to_u64(key.subspan(8, 8))),
                      key.subspan(16, key.size() - 25), be_to_u64(key.subspan(key.size() - 8))};
}

// Whether the stored type bytes are those of `edge_type`, byte for byte.
inline bool is_edge_type(ByteView bytes, std::string_view edge_type) {
  return bytes.size() == edge_type.size() &&
         std::equal(edge_type.begin(), edge_type.end(), bytes.begin(),
                    [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
}

// Ids (expected ascending) as LEB128 differences from the previous id.
Bytes encode_id_set(const std::vector<NodeId>& ids);
// Never fails: a truncated last number is dropped, over-long numbers fold into 64 bits.
std::vector<NodeId> decode_id_set(ByteView bytes);

// The ids of an encoded set one at a time, as `decode_id_set` gives them, for a reader that may
// want only the first few. Borrows the bytes.
class IdSetReader {
 public:
  explicit IdSetReader(ByteView bytes = {}) : bytes_(bytes) {}
  // The next id; none at the end (a truncated last number is dropped).
  // Whether every byte has been read: `next` then gives none (it may give none before, on a
  // truncated last number).
  bool ended() const { return at_ == bytes_.size(); }
  std::optional<NodeId> next() {
    if (at_ == bytes_.size()) return std::nullopt;
    std::uint64_t value = 0;
    unsigned shift = 0;
    for (;;) {
      const std::uint8_t byte = bytes_[at_++];
      value |= static_cast<std::uint64_t>(byte & 0x7F) << (shift % 64);
      if ((byte & 0x80) == 0) break;
      shift += 7;
      if (at_ == bytes_.size()) return std::nullopt;
    }
    total_ += value;
    return NodeId(total_);
  }

 private:
  ByteView bytes_;
  std::size_t at_ = 0;
  std::uint64_t total_ = 0;
};
// The number of ids `decode_id_set` gives: each ends in the one byte of its number without the
// continuation bit.
std::size_t id_set_size(ByteView bytes);

// Inserts `id` into the ascending list unless it is already there.
void insert_sorted_id(std::vector<NodeId>& ids, NodeId id);
// Removes `id` from the ascending list; false when it was not there.
bool remove_sorted_id(std::vector<NodeId>& ids, NodeId id);

}  // namespace tessaryn
