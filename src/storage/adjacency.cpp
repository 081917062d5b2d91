// Edge keys and adjacency id sets (see adjacency.h).
#include "storage/adjacency.h"

#include <algorithm>

namespace tessaryn {

namespace {

// Builds the byte keys of the edge tables and turns id lists into their stored form and back. Ids
// and seqs go into keys big-endian, so that comparing bytes compares numbers and one id's eight
// bytes serve as a scan prefix. A set is edited as a decoded list: decode, sorted insert or
// removal, encode again. Both edits search by halving and so need an ascending list.
void append_u64(Bytes& out, std::uint64_t v) {
  auto be = u64_to_be(v);
  out.insert(out.end(), be.begin(), be.end());
}

void append_text(Bytes& out, std::string_view s) {
  out.insert(out.end(), reinterpret_cast<const std::uint8_t*>(s.data()),
             reinterpret_cast<const std::uint8_t*>(s.data()) + s.size());
}

}  // namespace

Bytes adjacency_key(NodeId node, std::string_view edge_type) {
  Bytes key;
  key.reserve(8 + edge_type.size());
  append_u64(key, node.value);
  append_text(key, edge_type);
  return key;
}

Bytes edge_props_prefix(NodeId src, NodeId dst, std::string_view edge_type) {
  Bytes key;
  // 25 is two ids of 8 bytes, the zero byte and the 8 bytes of seq that `edge_props_key` appends.
  key.reserve(25 + edge_type.size());
  append_u64(key, src.value);
  append_u64(key, dst.value);
  append_text(key, edge_type);
  key.push_back(0x00);
  return key;
}

Bytes edge_props_key(NodeId src, NodeId dst, std::string_view edge_type, std::uint64_t seq) {
  Bytes key = edge_props_prefix(src, dst, edge_type);
  append_u64(key, seq);
  return key;
}

Bytes encode_id_set(const std::vector<NodeId>& ids) {
  Bytes out;
  out.reserve(ids.size() * 2);
  std::uint64_t previous = 0;
  for (NodeId id : ids) {
    std::uint64_t delta = id.value - previous;  // wraps for an out-of-order list
    previous = id.value;
    // Low seven bits go first: ids 5 and 305 give the differences 5 and 300, stored as 05 AC 02. A
    // difference of 0 still writes one byte, which `id_set_size` counts.
    for (;;) {
      auto byte = static_cast<std::uint8_t>(delta & 0x7F);
      delta >>= 7;
      if (delta != 0) byte |= 0x80;
      out.push_back(byte);
      if (delta == 0) break;
    }
  }
  return out;
}

std::vector<NodeId> decode_id_set(ByteView bytes) {
  std::vector<NodeId> ids;
  ids.reserve(bytes.size());
  IdSetReader reader(bytes);
  while (const std::optional<NodeId> id = reader.next()) ids.push_back(*id);
  return ids;
}

std::size_t id_set_size(ByteView bytes) {
  return static_cast<std::size_t>(
      std::count_if(bytes.begin(), bytes.end(), [](std::uint8_t b) { return (b & 0x80) == 0; }));
}

void insert_sorted_id(std::vector<NodeId>& ids, NodeId id) {
  auto it = std::lower_bound(ids.begin(), ids.end(), id);
  if (it != ids.end() && *it == id) return;
  ids.insert(it, id);
}

bool remove_sorted_id(std::vector<NodeId>& ids, NodeId id) {
  auto it = std::lower_bound(ids.begin(), ids.end(), id);
  if (it == ids.end() || *it != id) return false;
  ids.erase(it);
  return true;
}

}  // namespace tessaryn
