// The stored form of `Value`, the graph records, `NodeRecord` and `PropertyMap`: the writer
// (one canonical shape) and the readers (that shape and the alternative forms we accept).
//
// Values are externally tagged: Null is the text "Null", every other variant a one-entry map
// from the variant name to its payload. Records are arrays of their fields. The writer refuses a
// value nested deeper than the readers accept ("depth limit exceeded"), so that nothing is
// stored that cannot be read back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "encoding/msgpack.h"
#include "error.h"
#include "types.h"

namespace tessaryn {

struct EncodeOptions {
  // Records (graph records, NodeRecord, temporal payloads) as maps keyed by field name. Nothing
  // stored uses it; the readers accept both forms.
  bool struct_as_map = false;
};

// Appends to a caller-owned buffer, counting nesting as the readers do.
class Encoder {
 public:
  explicit Encoder(std::vector<uint8_t>& out, EncodeOptions options = {})
      : out_(out), options_(options) {}

  std::vector<uint8_t>& out() { return out_; }
  bool struct_as_map() const { return options_.struct_as_map; }
  Result<void> enter();
  void leave() { ++depth_; }

 private:
  std::vector<uint8_t>& out_;
  EncodeOptions options_;
  uint16_t depth_ = msgpack::kDepthBudget;
};

// ---- writing ----

Result<void> encode_value_into(const Value& value, Encoder& enc);
Result<void> encode_node_record(const std::vector<std::string>& labels,
                                const PropertyMap& properties, Encoder& enc);
Result<void> encode_properties(const PropertyMap& properties, Encoder& enc);
Result<void> encode_node_into(const Node& node, Encoder& enc);
Result<void> encode_edge_into(const Edge& edge, Encoder& enc);
Result<void> encode_path_into(const PathValue& path, Encoder& enc);

// Fresh buffers holding one item each.
Result<std::vector<uint8_t>> value_to_bytes(const Value& value);
Result<std::vector<uint8_t>> properties_to_bytes(const PropertyMap& properties);
Result<std::vector<uint8_t>> node_record_to_bytes(const std::vector<std::string>& labels,
                                                  const PropertyMap& properties);

// ---- reading stored bytes ----
// Each reads one item from the start of `bytes` (bytes after it are not examined); a decode
// failure becomes `Error::Serialization` with an empty context.

Result<NodeRecord> decode_node_record(std::span<const uint8_t> bytes);
// True only when `decode_node_record` surely decodes `bytes`, told without building anything:
// the record is in the writer's own shape, with labels and scalar properties (Null, Bool, I64,
// F64, String) only, all well formed. False says nothing: the full decode must judge.
bool node_record_is_plain(std::span<const uint8_t> bytes);
// Fails exactly as `decode_node_record` fails on `bytes`, building the record only when it is not
// plain (see `node_record_is_plain`).
Result<void> check_node_record(std::span<const uint8_t> bytes);
// The record with only the properties whose keys are in `keys` (ascending by bytes, distinct):
// every other value is stepped over by its structure, not decoded, so a fault inside a value
// that is not read goes unseen. Labels are decoded in full.
Result<NodeRecord> decode_node_record_keys(std::span<const uint8_t> bytes,
                                           std::span<const std::string> keys);
// The values of the properties whose keys are in `keys` (ascending by bytes, distinct), each in
// its key's place and Null where the record has none; read as `decode_node_record_keys` reads
// them, so the same records fail, without keeping the labels or making a property map.
Result<void> decode_node_record_values(std::span<const uint8_t> bytes,
                                       std::span<const std::string> keys, std::span<Value> values);
Result<PropertyMap> decode_properties(std::span<const uint8_t> bytes);
Result<Value> decode_value(std::span<const uint8_t> bytes);

namespace msgpack {

// The readers over one reader state, for composing with other readers.
Decoded<Value> decode_value(Reader& r);
Decoded<Value> decode_value_variant(Reader& r);  // after a one-entry map header
Decoded<Value> decode_bare_variant(Reader& r);
Decoded<ValueKind> decode_value_variant_name(Reader& r);
Decoded<NodeRecord> decode_node_record(Reader& r);
Decoded<NodeRecord> decode_node_record_keys(Reader& r, std::span<const std::string> keys);
Decoded<void> decode_node_record_values(Reader& r, std::span<const std::string> keys,
                                        std::span<Value> values);
Decoded<PropertyMap> decode_properties(Reader& r);
Decoded<std::vector<std::string>> decode_labels(Reader& r);
Decoded<Node> decode_node(Reader& r);
Decoded<Edge> decode_edge(Reader& r);
Decoded<PathValue> decode_path(Reader& r);
Decoded<NodeId> decode_node_id(Reader& r);
Decoded<ValueList> decode_value_list(Reader& r);
Decoded<std::vector<Node>> decode_node_list(Reader& r);
Decoded<std::vector<Edge>> decode_edge_list(Reader& r);
Decoded<ValueMap> decode_value_map(Reader& r);

}  // namespace msgpack

}  // namespace tessaryn
