// Writing and reading stored values and records.
#include "encoding/value_codec.h"

#include <algorithm>
#include <array>
#include <limits>

#include "encoding/temporal_codec.h"
#include "encoding/utf8.h"
#include "stack_guard.h"

namespace tessaryn {

using namespace msgpack;

// ---- writing ----

Result<void> Encoder::enter() {
  // Writing recurses once per level: a thread whose stack runs low stops at a smaller depth.
  if (depth_ <= 1 || stack_low())
    return tl::make_unexpected(Error::serialization("", std::string(kDepthExceeded)));
  --depth_;
  return {};
}

namespace {

// A record's header and, in the struct-as-map form, each field's name before its value.
struct RecordWriter {
  Encoder& enc;
  std::span<const std::string_view> names;

  void begin(size_t count) {
    if (enc.struct_as_map()) {
      write_map_header(enc.out(), count);
    } else {
      write_array_header(enc.out(), count);
    }
  }
  void field(size_t i) {
    if (enc.struct_as_map()) write_str(enc.out(), names[i]);
  }
};

constexpr std::string_view kNodeNames[] = {"id", "labels", "properties"};
constexpr std::string_view kEdgeNames[] = {"src", "dst", "label", "properties"};
constexpr std::string_view kPathNames[] = {"nodes", "edges"};
constexpr std::string_view kRecordNames[] = {"labels", "properties"};

Result<void> encode_labels(const std::vector<std::string>& labels, Encoder& enc) {
  TRY(enc.enter());
  write_array_header(enc.out(), labels.size());
  for (const auto& l : labels) write_str(enc.out(), l);
  enc.leave();
  return {};
}

// A map with text keys (a property map or a Map value): one unit, keys in iteration order.
template <class M>
Result<void> encode_map(const M& map, Encoder& enc) {
  TRY(enc.enter());
  write_map_header(enc.out(), map.size());
  for (const auto& [k, v] : map) {
    write_str(enc.out(), k);
    TRY(encode_value_into(v, enc));
  }
  enc.leave();
  return {};
}

}  // namespace

Result<void> encode_properties(const PropertyMap& properties, Encoder& enc) {
  return encode_map(properties, enc);
}

Result<void> encode_node_record(const std::vector<std::string>& labels,
                                const PropertyMap& properties, Encoder& enc) {
  TRY(enc.enter());
  RecordWriter w{enc, kRecordNames};
  w.begin(2);
  w.field(0);
  TRY(encode_labels(labels, enc));
  w.field(1);
  TRY(encode_properties(properties, enc));
  enc.leave();
  return {};
}

Result<void> encode_node_into(const Node& node, Encoder& enc) {
  TRY(enc.enter());
  RecordWriter w{enc, kNodeNames};
  w.begin(3);
  w.field(0);
  write_uint(enc.out(), node.id.value);
  w.field(1);
  TRY(encode_labels(node.labels, enc));
  w.field(2);
  TRY(encode_properties(node.properties, enc));
  enc.leave();
  return {};
}

Result<void> encode_edge_into(const Edge& edge, Encoder& enc) {
  TRY(enc.enter());
  RecordWriter w{enc, kEdgeNames};
  w.begin(4);
  w.field(0);
  write_uint(enc.out(), edge.src.value);
  w.field(1);
  write_uint(enc.out(), edge.dst.value);
  w.field(2);
  write_str(enc.out(), edge.label);
  w.field(3);
  TRY(encode_properties(edge.properties, enc));
  enc.leave();
  return {};
}

Result<void> encode_path_into(const PathValue& path, Encoder& enc) {
  TRY(enc.enter());
  RecordWriter w{enc, kPathNames};
  w.begin(2);
  w.field(0);
  TRY(enc.enter());
  write_array_header(enc.out(), path.nodes.size());
  for (const auto& n : path.nodes) TRY(encode_node_into(n, enc));
  enc.leave();
  w.field(1);
  TRY(enc.enter());
  write_array_header(enc.out(), path.edges.size());
  for (const auto& e : path.edges) TRY(encode_edge_into(e, enc));
  enc.leave();
  enc.leave();
  return {};
}

namespace {

// A temporal payload is one array (or map) and takes one unit.
template <class T, class Write>
Result<void> encode_temporal(const T& v, Encoder& enc, Write write) {
  TRY(enc.enter());
  write(v, enc.out(), enc.struct_as_map());
  enc.leave();
  return {};
}

}  // namespace

Result<void> encode_value_into(const Value& value, Encoder& enc) {
  Bytes& out = enc.out();
  if (value.is_null()) {
    write_str(out, "Null");
    return {};
  }
  // The one-entry map that tags the variant takes no depth unit, as in the readers.
  out.push_back(0x81);
  write_str(out, name_of(value.kind()));
  switch (value.kind()) {
    case ValueKind::Null:
      break;
    case ValueKind::Bool:
      write_bool(out, value.as<bool>());
      break;
    case ValueKind::I64:
      write_int(out, value.as<int64_t>());
      break;
    case ValueKind::F64:
      write_f64(out, value.as<double>());
      break;
    case ValueKind::String:
      write_str(out, value.as<std::string>());
      break;
    case ValueKind::List: {
      const auto& list = value.as<ValueList>();
      TRY(enc.enter());
      write_array_header(out, list.size());
      for (const auto& e : list) TRY(encode_value_into(e, enc));
      enc.leave();
      break;
    }
    case ValueKind::Node:
      return encode_node_into(value.as<Node>(), enc);
    case ValueKind::Edge:
      return encode_edge_into(value.as<Edge>(), enc);
    case ValueKind::Path:
      return encode_path_into(value.as<PathValue>(), enc);
    case ValueKind::Map:
      return encode_map(value.as<ValueMap>(), enc);
    case ValueKind::Date:
      return encode_temporal(value.as<CypherDate>(), enc, encode_date_into);
    case ValueKind::LocalTime:
      return encode_temporal(value.as<CypherLocalTime>(), enc, encode_local_time_into);
    case ValueKind::Time:
      return encode_temporal(value.as<CypherTime>(), enc, encode_time_into);
    case ValueKind::LocalDateTime:
      return encode_temporal(value.as<CypherLocalDateTime>(), enc, encode_local_datetime_into);
    case ValueKind::DateTime:
      return encode_temporal(value.as<CypherDateTime>(), enc, encode_datetime_into);
    case ValueKind::Duration:
      return encode_temporal(value.as<CypherDuration>(), enc, encode_duration_into);
  }
  return {};
}

Result<Bytes> value_to_bytes(const Value& value) {
  Bytes out;
  out.reserve(64);
  Encoder enc(out);
  TRY(encode_value_into(value, enc));
  return out;
}

Result<Bytes> properties_to_bytes(const PropertyMap& properties) {
  Bytes out;
  out.reserve(256);
  Encoder enc(out);
  TRY(encode_properties(properties, enc));
  return out;
}

Result<Bytes> node_record_to_bytes(const std::vector<std::string>& labels,
                                   const PropertyMap& properties) {
  Bytes out;
  out.reserve(256);
  Encoder enc(out);
  TRY(encode_node_record(labels, properties, enc));
  return out;
}

// ---- reading ----

namespace msgpack {

namespace {

// A field of a graph record as read: its names, and whether it has a default when absent.
struct FieldDef {
  std::string_view name;
  std::string_view alias;  // empty when none
  bool has_default;
};

struct RecordShape {
  std::string_view expected;           // "struct Node"
  std::string_view with_count;         // "struct Node with 3 elements"
  std::string_view bin_byte_expected;  // what the first field's reader says of an integer
  std::span<const FieldDef> fields;
};

constexpr FieldDef kNodeFields[] = {
    {"id", "", false}, {"labels", "label", true}, {"properties", "", false}};
constexpr FieldDef kEdgeFields[] = {
    {"src", "", false}, {"dst", "", false}, {"label", "", false}, {"properties", "", false}};
constexpr FieldDef kPathFields[] = {{"nodes", "", false}, {"edges", "", false}};
constexpr FieldDef kRecordFields[] = {{"labels", "label", true}, {"properties", "", false}};

constexpr RecordShape kNodeShape{"struct Node", "struct Node with 3 elements",
                                 "tuple struct NodeId", kNodeFields};
constexpr RecordShape kEdgeShape{"struct Edge", "struct Edge with 4 elements",
                                 "tuple struct NodeId", kEdgeFields};
constexpr RecordShape kPathShape{"struct PathValue", "struct PathValue with 2 elements",
                                 "a sequence", kPathFields};
constexpr RecordShape kRecordShape{"struct NodeRecord", "struct NodeRecord with 2 elements",
                                   "a string or list of strings", kRecordFields};

std::optional<size_t> match_field(const RecordShape& s, std::string_view name) {
  for (size_t i = 0; i < s.fields.size(); ++i) {
    const FieldDef& f = s.fields[i];
    if (f.name == name || (!f.alias.empty() && f.alias == name)) return i;
  }
  return std::nullopt;
}

// A map key of a graph record: the field's index, or nothing for a key that names no field
// (its value is then skipped).
Decoded<std::optional<size_t>> read_record_field_id(Reader& r, const RecordShape& s) {
  const uint8_t m = TRY(r.take_marker());
  switch (marker_class(m)) {
    case MarkerClass::Str:
    case MarkerClass::Bin: {
      const ByteView b = TRY(read_blob_after(r, m));
      return match_field(s, as_text(b));  // a text that is not UTF-8 matches no name
    }
    case MarkerClass::UInt: {
      const Integer i = TRY(read_integer_after(r, m));
      if (i.u < s.fields.size()) return std::optional<size_t>(i.u);
      return std::optional<size_t>();
    }
    default:
      return refuse(r, m, "field identifier");
  }
}

tl::unexpected<DecodeError> integer_refused(uint8_t byte, std::string_view expected) {
  return fail(fmt::format("invalid type: integer `{}`, expected {}", byte, expected));
}

// Reads a record in array or map form; `read_field(i)` reads field i's value in place. Absent
// fields with a default keep the record's initial value.
template <class ReadField>
Decoded<void> read_record(Reader& r, const RecordShape& s, ReadField&& read_field) {
  const uint8_t m = TRY(r.take_marker());
  const size_t nfields = s.fields.size();
  auto missing_element = [&](uint64_t available) -> Decoded<void> {
    for (size_t i = available; i < nfields; ++i) {
      if (!s.fields[i].has_default) {
        return fail(fmt::format("invalid length {}, expected {}", i, s.with_count));
      }
    }
    return {};
  };
  switch (marker_class(m)) {
    case MarkerClass::Array: {
      const uint64_t n = TRY(read_length_after(r, m));
      TRY(r.enter());
      for (size_t i = 0; i < nfields && i < n; ++i) TRY(read_field(i));
      TRY(missing_element(n));
      if (n > nfields) return fail(fmt::format("array had incorrect length, expected {}", nfields));
      r.leave();
      return {};
    }
    case MarkerClass::Map: {
      const uint64_t n = TRY(read_length_after(r, m));
      TRY(r.enter());
      std::array<bool, 4> seen{};
      for (uint64_t e = 0; e < n; ++e) {
        const std::optional<size_t> field = TRY(read_record_field_id(r, s));
        if (!field) {
          TRY(skip_msgpack_value(r));
          continue;
        }
        if (seen[*field]) return fail(fmt::format("duplicate field `{}`", s.fields[*field].name));
        TRY(read_field(*field));
        seen[*field] = true;
      }
      for (size_t i = 0; i < nfields; ++i) {
        if (!seen[i] && !s.fields[i].has_default) {
          return fail(fmt::format("missing field `{}`", s.fields[i].name));
        }
      }
      r.leave();
      return {};
    }
    case MarkerClass::Bin: {
      // Offered as a sequence of its bytes: an empty one is an empty array, a non-empty one
      // fails at its first byte, which the first field's reader refuses.
      const ByteView b = TRY(read_blob_after(r, m));
      if (b.empty()) return missing_element(0);
      return integer_refused(b[0], s.bin_byte_expected);
    }
    default:
      return refuse(r, m, s.expected);
  }
}

// Reads a list: an array (one depth unit, room reserved for at most 1 MiB of elements), or a
// bin offered as a sequence of its bytes.
template <class Elem, class ReadElem>
Decoded<std::vector<Elem>> read_list(Reader& r, std::string_view elem_expected,
                                     ReadElem&& read_elem) {
  const uint8_t m = TRY(r.take_marker());
  switch (marker_class(m)) {
    case MarkerClass::Array: {
      const uint64_t n = TRY(read_length_after(r, m));
      TRY(r.enter());
      std::vector<Elem> out;
      // Room for at most 1 MiB of elements, and never more than the input could still hold.
      out.reserve(
          static_cast<size_t>(std::min<uint64_t>({n, (1u << 20) / sizeof(Elem), r.remaining()})));
      for (uint64_t i = 0; i < n; ++i) out.push_back(TRY(read_elem(r)));
      r.leave();
      return out;
    }
    case MarkerClass::Bin: {
      const ByteView b = TRY(read_blob_after(r, m));
      if (b.empty()) return std::vector<Elem>();
      return integer_refused(b[0], elem_expected);
    }
    default:
      return refuse(r, m, "a sequence");
  }
}

}  // namespace

Decoded<NodeId> decode_node_id(Reader& r) { return NodeId(TRY(decode_msgpack_u64(r))); }

// Hands each label of a record to `put`, borrowed from the reader's bytes.
template <class Put>
Decoded<void> read_labels(Reader& r, Put&& put) {
  const uint8_t m = TRY(r.take_marker());
  switch (marker_class(m)) {
    case MarkerClass::Str: {
      const ByteView b = TRY(read_blob_after(r, m));
      if (auto e = utf8_error(b)) return bad_utf8(*e);
      if (!b.empty()) put(as_text(b));  // one label, never split
      return {};
    }
    case MarkerClass::Array: {
      const uint64_t n = TRY(read_length_after(r, m));
      TRY(r.enter());
      for (uint64_t i = 0; i < n; ++i) put(TRY(read_msgpack_text(r)));
      r.leave();
      return {};
    }
    default:
      return refuse(r, m, "a string or list of strings");
  }
}

Decoded<std::vector<std::string>> decode_labels(Reader& r) {
  std::vector<std::string> out;  // grows as labels arrive; a list's count is not trusted
  TRY(read_labels(r, [&](std::string_view label) { out.emplace_back(label); }));
  return out;
}

Decoded<PropertyMap> decode_properties(Reader& r) {
  const uint8_t m = TRY(r.take_marker());
  if (marker_class(m) != MarkerClass::Map) return refuse(r, m, "a map");
  const uint64_t n = TRY(read_length_after(r, m));
  TRY(r.enter());
  PropertyMap out;
  // At most 9362 entries, and no more than the input could still hold (two bytes each).
  out.reserve(static_cast<size_t>(std::min<uint64_t>({n, 9362, r.remaining() / 2})));
  for (uint64_t i = 0; i < n; ++i) {
    std::string key = TRY(decode_msgpack_string(r));
    Value value = TRY(decode_value(r));
    out.insert(std::move(key), std::move(value));  // a repeated key: the last one wins
  }
  r.leave();
  return out;
}

Decoded<ValueMap> decode_value_map(Reader& r) {
  const uint8_t m = TRY(r.take_marker());
  if (marker_class(m) != MarkerClass::Map) return refuse(r, m, "a map");
  const uint64_t n = TRY(read_length_after(r, m));
  TRY(r.enter());
  ValueMap out;
  for (uint64_t i = 0; i < n; ++i) {
    std::string key = TRY(decode_msgpack_string(r));
    Value value = TRY(decode_value(r));
    out.insert_or_assign(std::move(key), std::move(value));
  }
  r.leave();
  return out;
}

Decoded<Node> decode_node(Reader& r) {
  Node node;
  TRY(read_record(r, kNodeShape, [&](size_t i) -> Decoded<void> {
    switch (i) {
      case 0:
        node.id = TRY(decode_node_id(r));
        break;
      case 1:
        node.labels = TRY(decode_labels(r));
        break;
      default:
        node.properties = TRY(decode_properties(r));
    }
    return {};
  }));
  return node;
}

Decoded<Edge> decode_edge(Reader& r) {
  Edge edge;
  TRY(read_record(r, kEdgeShape, [&](size_t i) -> Decoded<void> {
    switch (i) {
      case 0:
        edge.src = TRY(decode_node_id(r));
        break;
      case 1:
        edge.dst = TRY(decode_node_id(r));
        break;
      case 2:
        edge.label = TRY(decode_msgpack_string(r));
        break;
      default:
        edge.properties = TRY(decode_properties(r));
    }
    return {};
  }));
  return edge;
}

Decoded<std::vector<Node>> decode_node_list(Reader& r) {
  return read_list<Node>(r, "struct Node", [](Reader& rr) { return decode_node(rr); });
}

Decoded<std::vector<Edge>> decode_edge_list(Reader& r) {
  return read_list<Edge>(r, "struct Edge", [](Reader& rr) { return decode_edge(rr); });
}

Decoded<ValueList> decode_value_list(Reader& r) {
  return read_list<Value>(r, "enum Value", [](Reader& rr) { return decode_value(rr); });
}

Decoded<PathValue> decode_path(Reader& r) {
  PathValue path;
  TRY(read_record(r, kPathShape, [&](size_t i) -> Decoded<void> {
    if (i == 0) {
      path.nodes = TRY(decode_node_list(r));
    } else {
      path.edges = TRY(decode_edge_list(r));
    }
    return {};
  }));
  return path;
}

Decoded<NodeRecord> decode_node_record(Reader& r) {
  NodeRecord rec;
  TRY(read_record(r, kRecordShape, [&](size_t i) -> Decoded<void> {
    if (i == 0) {
      rec.labels = TRY(decode_labels(r));
    } else {
      rec.properties = TRY(decode_properties(r));
    }
    return {};
  }));
  return rec;
}

namespace {

Decoded<void> skip_value(Reader& r);

// Steps over an array, each element by `skip_element(r, index)`, taking the depth unit that the
// readers take for the array; any other item by its structure.
template <class SkipElement>
Decoded<void> skip_array(Reader& r, SkipElement&& skip_element) {
  const uint8_t m = TRY(r.take_marker());
  if (marker_class(m) != MarkerClass::Array) {
    r.set_pending(m);
    return skip_msgpack_value(r);
  }
  const uint64_t n = TRY(read_length_after(r, m));
  TRY(r.enter());
  for (uint64_t i = 0; i < n; ++i) TRY(skip_element(r, i));
  r.leave();
  return {};
}

// Steps over a map whose values are Values (a property map, a Map payload); any other item by its
// structure.
Decoded<void> skip_value_entries(Reader& r) {
  const uint8_t m = TRY(r.take_marker());
  if (marker_class(m) != MarkerClass::Map) {
    r.set_pending(m);
    return skip_msgpack_value(r);
  }
  const uint64_t n = TRY(read_length_after(r, m));
  TRY(r.enter());
  for (uint64_t i = 0; i < n; ++i) {
    TRY(skip_msgpack_value(r));
    TRY(skip_value(r));
  }
  r.leave();
  return {};
}

// A Node or Edge payload in the writer's array form, whose element `properties` is a property map.
// (The map form, which the writer never makes, is stepped over by its structure.)
Decoded<void> skip_record(Reader& r, uint64_t properties) {
  return skip_array(r, [properties](Reader& r, uint64_t i) {
    return i == properties ? skip_value_entries(r) : skip_msgpack_value(r);
  });
}

constexpr uint64_t kNodeProperties = 2;
constexpr uint64_t kEdgeProperties = 3;

// Steps over one stored Value without building it, taking the depth units that `decode_value`
// takes: the one-entry map that tags the variant takes none, so whatever the writer stores and
// `decode_value` reads is stepped over too. A value that `decode_value` would refuse is stepped
// over by its structure as far as it goes. Scans step over every property they do not read, so
// a value that holds no array or map (a scalar, an element of most lists) is stepped over by
// its bytes alone, its tag unread.
Decoded<void> skip_value(Reader& r) {
  if (r.step_flat()) return {};  // a bare Null
  const uint8_t m = TRY(r.take_marker());
  if (marker_class(m) != MarkerClass::Map) {
    r.set_pending(m);
    return skip_msgpack_value(r);
  }
  const uint64_t n = TRY(read_length_after(r, m));
  if (n != 1) {
    TRY(r.enter());
    for (uint64_t i = 0; i < 2 * n; ++i) TRY(skip_msgpack_value(r));
    r.leave();
    return {};
  }
  // A tag and payload that hold no other item take no unit, whatever the tag names.
  const Reader::Checkpoint tag = r.save();
  if (r.step_flat() && r.step_flat()) return {};
  r.restore(tag);
  const Decoded<ValueKind> kind = decode_value_variant_name(r);
  if (!kind) {
    r.restore(tag);
    TRY(skip_msgpack_value(r));
    return skip_msgpack_value(r);
  }
  switch (*kind) {
    case ValueKind::List:
      return skip_array(r, [](Reader& r, uint64_t) { return skip_value(r); });
    case ValueKind::Map:
      return skip_value_entries(r);
    case ValueKind::Node:
      return skip_record(r, kNodeProperties);
    case ValueKind::Edge:
      return skip_record(r, kEdgeProperties);
    case ValueKind::Path:
      return skip_array(r, [](Reader& r, uint64_t i) -> Decoded<void> {
        if (i > 1) return skip_msgpack_value(r);
        const uint64_t properties = i == 0 ? kNodeProperties : kEdgeProperties;
        return skip_array(r,
                          [properties](Reader& r, uint64_t) { return skip_record(r, properties); });
      });
    default:
      return skip_msgpack_value(r);
  }
}

// Hands `put` the index in `keys` (ascending, distinct) and the value of each property whose key
// `keys` holds, in stored order; the others are stepped over. A key is compared as stored; only a
// text or bin can be one, as `decode_msgpack_string` requires.
template <class Put>
Decoded<void> read_properties_keys(Reader& r, std::span<const std::string> keys, Put&& put) {
  const uint8_t m = TRY(r.take_marker());
  if (marker_class(m) != MarkerClass::Map) return refuse(r, m, "a map");
  const uint64_t n = TRY(read_length_after(r, m));
  TRY(r.enter());
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t k = TRY(r.take_marker());
    if (marker_class(k) != MarkerClass::Str && marker_class(k) != MarkerClass::Bin) {
      return refuse(r, k, "a string");
    }
    const std::string_view key = as_text(TRY(read_blob_after(r, k)));
    const auto wanted = std::lower_bound(
        keys.begin(), keys.end(), key,
        [](const std::string& a, std::string_view b) { return std::string_view(a) < b; });
    if (wanted == keys.end() || *wanted != key) {
      TRY(skip_value(r));
      continue;
    }
    put(static_cast<size_t>(wanted - keys.begin()), TRY(decode_value(r)));
  }
  r.leave();
  return {};
}

Decoded<PropertyMap> decode_properties_keys(Reader& r, std::span<const std::string> keys) {
  PropertyMap out;
  TRY(read_properties_keys(r, keys, [&](size_t k, Value&& value) {
    out.insert(keys[k], std::move(value));  // a repeated key: the last one wins
  }));
  return out;
}

}  // namespace

Decoded<NodeRecord> decode_node_record_keys(Reader& r, std::span<const std::string> keys) {
  NodeRecord rec;
  TRY(read_record(r, kRecordShape, [&](size_t i) -> Decoded<void> {
    if (i == 0) {
      rec.labels = TRY(decode_labels(r));
    } else {
      rec.properties = TRY(decode_properties_keys(r, keys));
    }
    return {};
  }));
  return rec;
}

Decoded<void> decode_node_record_values(Reader& r, std::span<const std::string> keys,
                                        std::span<Value> values) {
  std::fill(values.begin(), values.end(), Value());
  return read_record(r, kRecordShape, [&](size_t i) -> Decoded<void> {
    if (i == 0) {
      // Read as a whole record's are, so that a fault fails alike, but not kept.
      TRY(read_labels(r, [](std::string_view) {}));
      return {};
    }
    return read_properties_keys(r, keys, [&](size_t k, Value&& value) {
      values[k] = std::move(value);  // a repeated key: the last one wins
    });
  });
}

namespace {

// The names the writer tags variants with (name_of), indexed by ValueKind; built once.
const std::array<std::string_view, kValueKindCount>& variant_names() {
  static const auto names = [] {
    std::array<std::string_view, kValueKindCount> out;
    for (size_t i = 0; i < kValueKindCount; ++i) out[i] = name_of(static_cast<ValueKind>(i));
    return out;
  }();
  return names;
}

Decoded<ValueKind> match_variant(ByteView name) {
  const auto& names = variant_names();
  for (size_t i = 0; i < kValueKindCount; ++i) {
    if (names[i] == as_text(name)) return static_cast<ValueKind>(i);
  }
  return fail(
      fmt::format("unknown variant `{}`, expected {}", utf8_lossy(name), expected_names(names)));
}

}  // namespace

Decoded<ValueKind> decode_value_variant_name(Reader& r) {
  const uint8_t m = TRY(r.take_marker());
  switch (marker_class(m)) {
    case MarkerClass::Str: {
      const ByteView b = TRY(read_blob_after(r, m));
      if (auto e = utf8_error(b)) return bad_utf8(*e);  // no variant name is invalid UTF-8
      return match_variant(b);
    }
    case MarkerClass::Bin: {
      const ByteView b = TRY(read_blob_after(r, m));
      return match_variant(b);
    }
    case MarkerClass::UInt: {
      const Integer i = TRY(read_integer_after(r, m));
      if (i.u >= kValueKindCount) {
        return fail(fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < {}",
                                i.u, kValueKindCount));
      }
      return static_cast<ValueKind>(i.u);
    }
    default:
      return refuse(r, m, "variant identifier");
  }
}

Decoded<Value> decode_bare_variant(Reader& r) {
  const ValueKind kind = TRY(decode_value_variant_name(r));
  if (kind != ValueKind::Null) return fail("invalid type: unit variant, expected newtype variant");
  return Value();
}

Decoded<Value> decode_value_variant(Reader& r) {
  const ValueKind kind = TRY(decode_value_variant_name(r));
  switch (kind) {
    case ValueKind::Null: {
      const uint8_t m = TRY(r.take_marker());
      if (m != 0xC0) return wrong_marker(m);
      return Value();
    }
    case ValueKind::Bool:
      return Value(TRY(decode_msgpack_bool(r)));
    case ValueKind::I64:
      return Value(TRY(decode_msgpack_i64(r)));
    case ValueKind::F64:
      return Value(TRY(decode_msgpack_f64(r)));
    case ValueKind::String:
      return Value(TRY(decode_msgpack_string(r)));
    case ValueKind::List:
      return Value(TRY(decode_value_list(r)));
    case ValueKind::Node:
      return Value(TRY(decode_node(r)));
    case ValueKind::Edge:
      return Value(TRY(decode_edge(r)));
    case ValueKind::Path:
      return Value(TRY(decode_path(r)));
    case ValueKind::Map:
      return Value(TRY(decode_value_map(r)));
    case ValueKind::Date:
      return Value(TRY(decode_date_record(r)));
    case ValueKind::LocalTime:
      return Value(TRY(decode_local_time_record(r)));
    case ValueKind::Time:
      return Value(TRY(decode_time_record(r)));
    case ValueKind::LocalDateTime:
      return Value(TRY(decode_local_datetime_record(r)));
    case ValueKind::DateTime:
      return Value(TRY(decode_datetime_record(r)));
    case ValueKind::Duration:
      return Value(TRY(decode_duration_record(r)));
  }
  return Value();
}

Decoded<Value> decode_value(Reader& r) {
  const uint8_t m = TRY(r.take_marker());
  if (marker_class(m) == MarkerClass::Map) {
    // The one-entry map that tags a variant takes no depth unit.
    const uint64_t n = TRY(read_length_after(r, m));
    if (n != 1) return fail(fmt::format("array had incorrect length, expected {}", n));
    return decode_value_variant(r);
  }
  r.set_pending(m);
  return decode_bare_variant(r);
}

}  // namespace msgpack

namespace {

// A walk over one record in the writer's own shape that reads what `decode_node_record` would
// read and decides whether that decode surely succeeds, without building anything. It knows
// only the shapes the writer makes of labels and scalar properties (Null, Bool, I64, F64,
// String); anything else, well formed or not, is "unsure", for the full decode to judge.
class PlainRecord {
 public:
  explicit PlainRecord(ByteView in) : in_(in) {}

  bool check() {
    // The record, its labels and its property map each take a depth unit: far from the
    // budget, but a thread short of stack fails any decode.
    if (stack_low()) return false;
    if (!take(0x92)) return false;
    uint64_t labels = 0;
    if (!length(0x90, 0xDC, 0xDD, labels)) return false;
    for (uint64_t i = 0; i < labels; ++i) {
      if (!text()) return false;
    }
    uint64_t properties = 0;
    if (!length(0x80, 0xDE, 0xDF, properties)) return false;
    for (uint64_t i = 0; i < properties; ++i) {
      if (!text() || !scalar()) return false;
    }
    return true;
  }

 private:
  bool take(uint8_t byte) {
    if (pos_ >= in_.size() || in_[pos_] != byte) return false;
    ++pos_;
    return true;
  }
  // `n` big-endian bytes, when the input holds them.
  bool be(size_t n, uint64_t& out) {
    if (in_.size() - pos_ < n) return false;
    out = 0;
    for (size_t i = 0; i < n; ++i) out = (out << 8) | in_[pos_ + i];
    pos_ += n;
    return true;
  }
  // An array's or map's count: the fix form (`fix` with up to 15), or the 16- or 32-bit form.
  bool length(uint8_t fix, uint8_t m16, uint8_t m32, uint64_t& n) {
    if (pos_ >= in_.size()) return false;
    const uint8_t m = in_[pos_++];
    if ((m & 0xF0) == fix) {
      n = m & 0x0F;
      return true;
    }
    if (m == m16) return be(2, n);
    if (m == m32) return be(4, n);
    return false;
  }
  // A text (never a bin) whose bytes are there and valid UTF-8; `out` borrows them.
  bool text(std::string_view* out = nullptr) {
    if (pos_ >= in_.size()) return false;
    const uint8_t m = in_[pos_++];
    uint64_t n = 0;
    if (m >= 0xA0 && m <= 0xBF) {
      n = m & 0x1F;
    } else if (m >= 0xD9 && m <= 0xDB) {
      if (!be(size_t{1} << (m - 0xD9), n)) return false;
    } else {
      return false;
    }
    if (in_.size() - pos_ < n) return false;
    const std::string_view bytes = as_text(in_.subspan(pos_, static_cast<size_t>(n)));
    pos_ += static_cast<size_t>(n);
    if (find_utf8_fault(bytes)) return false;
    if (out != nullptr) *out = bytes;
    return true;
  }
  // A property value: the text "Null", or a one-entry map tagging a Bool, I64, F64 or String.
  bool scalar() {
    if (pos_ >= in_.size()) return false;
    if (in_[pos_] != 0x81) {
      std::string_view name;
      return text(&name) && name == "Null";
    }
    ++pos_;
    std::string_view name;
    if (!text(&name) || pos_ >= in_.size()) return false;
    const uint8_t m = in_[pos_++];
    uint64_t raw = 0;
    if (name == "Bool") return m == 0xC2 || m == 0xC3;
    if (name == "I64") {
      if (m <= 0x7F || m >= 0xE0) return true;
      if (m >= 0xCC && m <= 0xCE) return be(size_t{1} << (m - 0xCC), raw);
      // A u64 beyond the i64 range fails the decode.
      if (m == 0xCF)
        return be(8, raw) && raw <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
      if (m >= 0xD0 && m <= 0xD3) return be(size_t{1} << (m - 0xD0), raw);
      return false;
    }
    if (name == "F64") return m == 0xCB && be(8, raw);
    if (name == "String") {
      --pos_;
      return text();
    }
    return false;
  }

  ByteView in_;
  size_t pos_ = 0;
};

}  // namespace

// ---- entry points over stored bytes ----

namespace {

template <class T>
Result<T> to_result(Decoded<T>&& d) {
  if (!d) return tl::make_unexpected(decode_error_to_error(std::move(d).error()));
  return std::move(*d);
}

Result<void> to_result(Decoded<void>&& d) {
  if (!d) return tl::make_unexpected(decode_error_to_error(std::move(d).error()));
  return {};
}

}  // namespace

Result<NodeRecord> decode_node_record(ByteView bytes) {
  Reader r(bytes);
  return to_result(msgpack::decode_node_record(r));
}

bool node_record_is_plain(ByteView bytes) { return PlainRecord(bytes).check(); }

Result<void> check_node_record(ByteView bytes) {
  if (node_record_is_plain(bytes)) return {};
  TRY(decode_node_record(bytes));
  return {};
}

Result<NodeRecord> decode_node_record_keys(ByteView bytes, std::span<const std::string> keys) {
  Reader r(bytes);
  return to_result(msgpack::decode_node_record_keys(r, keys));
}

Result<void> decode_node_record_values(ByteView bytes, std::span<const std::string> keys,
                                       std::span<Value> values) {
  Reader r(bytes);
  return to_result(msgpack::decode_node_record_values(r, keys, values));
}

Result<PropertyMap> decode_properties(ByteView bytes) {
  Reader r(bytes);
  return to_result(msgpack::decode_properties(r));
}

Result<Value> decode_value(ByteView bytes) {
  Reader r(bytes);
  return to_result(msgpack::decode_value(r));
}

}  // namespace tessaryn
