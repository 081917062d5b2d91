/*
 * Tests the encoding of property values, node records and property maps from four sides. Tables
 * pin exact bytes and exact error texts; depth tests find the nesting limit that reader and writer
 * share; ValueGenerator makes seeded random values for round trips and for a table of checked
 * bytes; and the last tests tie the partial reads and the record check to the full read,
 * decode_node_record, which serves as the measure. The decoders are fed by the writer, by bytes
 * built with Mp, or by damaged copies of records.
 */
#include "encoding/value_codec.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>

#include "encoding/msgpack_builder.h"

namespace tessaryn {
namespace {

using testing::hex;
using testing::Mp;
using testing::to_hex;
using Bytes = std::vector<uint8_t>;

Node node(uint64_t id, std::vector<std::string> labels, PropertyMap props = {}) {
  return Node{NodeId(id), std::move(labels), std::move(props)};
}

// "ok: " and the value's Debug text, or "err: " and the decode error.
std::string read_value(const Bytes& bytes) {
  // A Reader of its own leaves the error without the prefix that the record reads add, and nothing
  // here asks whether the reader has reached the end, so trailing bytes pass.
  msgpack::Reader r(bytes);
  auto v = msgpack::decode_value(r);
  return v ? "ok: " + v->debug_string() : "err: " + v.error().message();
}

// A failed write becomes text too, so a table row shows the reason as a mismatch.
std::string hex_of_value(const Value& v) {
  auto bytes = value_to_bytes(v);
  return bytes ? to_hex(*bytes) : "error: " + bytes.error().to_string();
}

// Null is the bare text of its name; the other values are a one-entry map from the variant name to
// the payload. Nodes, edges and paths are arrays of their fields, so node 300 is 93 CD 01 2C 90
// 80: id, no labels, no properties. A map is written in key order, whatever order it was made in:
// b and a come out as a, b.
TEST(ValueEncodingTest, WritesTheStoredShapes) {
  PropertyMap x1{{"x", 1}};
  struct Case {
    Value value;
    std::string bytes;
  };
  const Case cases[] = {
      {Value(), "A4 4E 75 6C 6C"},
      {Value(true), "81 A4 42 6F 6F 6C C3"},
      {Value(0), "81 A3 49 36 34 00"},
      {Value(-1), "81 A3 49 36 34 FF"},
      {Value(-32), "81 A3 49 36 34 E0"},
      {Value(-33), "81 A3 49 36 34 D0 DF"},
      {Value(127), "81 A3 49 36 34 7F"},
      {Value(128), "81 A3 49 36 34 CC 80"},
      {Value(-129), "81 A3 49 36 34 D1 FF 7F"},
      {Value(65535), "81 A3 49 36 34 CD FF FF"},
      {Value(65536), "81 A3 49 36 34 CE 00 01 00 00"},
      {Value(-32769), "81 A3 49 36 34 D2 FF FF 7F FF"},
      {Value(int64_t{4294967296}), "81 A3 49 36 34 CF 00 00 00 01 00 00 00 00"},
      {Value(std::numeric_limits<int64_t>::min()), "81 A3 49 36 34 D3 80 00 00 00 00 00 00 00"},
      {Value(1.0), "81 A3 46 36 34 CB 3F F0 00 00 00 00 00 00"},
      {Value(""), "81 A6 53 74 72 69 6E 67 A0"},
      {Value(ValueList{}), "81 A4 4C 69 73 74 90"},
      {Value(ValueMap{}), "81 A3 4D 61 70 80"},
      {Value(ValueMap{{"b", 1}, {"a", 2}}),
       "81 A3 4D 61 70 82 A1 61 81 A3 49 36 34 02 A1 62 81 A3 "
       "49 36 34 01"},
      {Value(node(300, {})), "81 A4 4E 6F 64 65 93 CD 01 2C 90 80"},
      {Value(PathValue{{node(1, {})}, {}}), "81 A4 50 61 74 68 92 91 93 01 90 80 90"},
      {Value(Edge{NodeId(1), NodeId(2), "T", x1}),
       "81 A4 45 64 67 65 94 01 02 A1 54 81 A1 78 81 A3 49 36 34 01"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex_of_value(c.value), c.bytes) << c.value.debug_string();

  // A text of exactly 32 bytes takes the str 8 form.
  auto s32 = value_to_bytes(Value(std::string(32, 'x')));
  ASSERT_TRUE(s32);
  // Index 8 holds the text's marker: one byte of map header, one for the name's length and six for
  // String come before it. Index 9 is the length, hex 20 for 32 bytes; 31 is the longest text
  // whose length fits in the marker.
  EXPECT_EQ((*s32)[8], 0xD9);
  EXPECT_EQ((*s32)[9], 0x20);

  // A record is stored with neither id nor type name, just labels and properties; properties
  // stored alone are the same map bytes that end the record.
  EXPECT_EQ(to_hex(*node_record_to_bytes({}, {})), "92 90 80");
  EXPECT_EQ(to_hex(*node_record_to_bytes({"A"}, x1)), "92 91 A1 41 81 A1 78 81 A3 49 36 34 01");
  EXPECT_EQ(to_hex(*properties_to_bytes(x1)), "81 A1 78 81 A3 49 36 34 01");
}

TEST(ValueEncodingTest, StructAsMapOption) {
  Bytes out;
  Encoder enc(out, EncodeOptions{.struct_as_map = true});
  ASSERT_TRUE(encode_value_into(Value(node(7, {"A"})), enc));
  // {Node: {id: 7, labels: [A], properties: {}}}
  EXPECT_EQ(to_hex(out), to_hex(Mp().tag("Node")
                                    .map(3)
                                    .str("id")
                                    .fix(7)
                                    .str("labels")
                                    .arr(1)
                                    .str("A")
                                    .str("properties")
                                    .map(0)
                                    .b));
  // The reader is not told which form was written; the bytes alone decide.
  EXPECT_EQ(read_value(out), "ok: " + Value(node(7, {"A"})).debug_string());
}

TEST(ValueDecodingTest, AcceptedFormsAndErrors) {
  // Expected texts that several rows share: different stored forms have to give this same node.
  const std::string node7 = "ok: Node(Node { id: NodeId(7), labels: [\"A\"], properties: {} })";
  const std::string node7_bare = "ok: Node(Node { id: NodeId(7), labels: [], properties: {} })";
  // The names stand in index order, which the row {2: 5} uses: index 2 is I64. There are 16 of
  // them, so 16 is the first index refused.
  const std::string unknown_nul =
      "err: unknown variant `Nul`, expected one of `Null`, `Bool`, `I64`, `F64`, `String`, "
      "`List`, `Node`, `Edge`, `Path`, `Map`, `Date`, `LocalTime`, `Time`, `LocalDateTime`, "
      "`DateTime`, `Duration`";
  struct Case {
    const char* name;
    Bytes input;
    std::string expect;
  };
  // A short array fails at the place of the field it lacks: no id reports length 0, while [7] and
  // [7, [A]] both report 2, the place of properties, because missing labels do not fail by
  // themselves. A bin is read as a sequence of integers where a list or a node is due, but not
  // where a map or a date is. Extra keys in a node map are stepped over, whereas a second labels,
  // under either of its two names, is a duplicate. For an edge, labels is no other name for label.
  const Case cases[] = {
      // bare forms
      {"bare text Null", Mp().str("Null").b, "ok: Null"},
      {"bare bin Null", Mp().bin("Null").b, "ok: Null"},
      {"bare index 0", Mp().fix(0).b, "ok: Null"},
      {"bare nil", Mp().nil().b, "err: invalid type: unit value, expected variant identifier"},
      {"bare Bool", Mp().str("Bool").b,
       "err: invalid type: unit variant, expected newtype variant"},
      {"bare Nul", Mp().str("Nul").b, unknown_nul},
      {"bare bin Nul", Mp().bin("Nul").b, unknown_nul},
      {"trailing bytes", Mp().str("Null").raw({0xC1, 0xC1}).b, "ok: Null"},
      // the tagging map
      {"{Null: nil}", Mp().tag("Null").nil().b, "ok: Null"},
      {"{Null: 0}", Mp().tag("Null").fix(0).b, "err: wrong msgpack marker FixPos(0)"},
      {"{Null:", Mp().tag("Null").b,
       "err: IO error while reading marker: failed to fill whole buffer"},
      {"{}", Mp().map(0).b, "err: array had incorrect length, expected 0"},
      {"two entries", Mp().map(2).str("I64").fix(1).str("Bool").raw({0xC3}).b,
       "err: array had incorrect length, expected 2"},
      {"{2: 5}", Mp().map(1).fix(2).fix(5).b, "ok: I64(5)"},
      {"{16: 5}", Mp().map(1).fix(16).fix(5).b,
       "err: invalid value: integer `16`, expected variant index 0 <= i < 16"},
      {"int 8 key", Mp().map(1).raw({0xD0, 2}).fix(5).b,
       "err: invalid type: integer `2`, expected variant identifier"},
      {"empty input", Bytes{}, "err: IO error while reading marker: failed to fill whole buffer"},
      {"reserved", Mp().raw({0xC1}).b, "err: wrong msgpack marker Reserved"},
      // scalars
      {"I64 uint 8", Mp().tag("I64").raw({0xCC, 5}).b, "ok: I64(5)"},
      {"I64 int 64", Mp().tag("I64").raw({0xD3, 0, 0, 0, 0, 0, 0, 0, 5}).b, "ok: I64(5)"},
      {"I64 too big", Mp().tag("I64").raw({0xCF, 0x80, 0, 0, 0, 0, 0, 0, 0}).b,
       "err: invalid value: integer `9223372036854775808`, expected i64"},
      {"I64 float", Mp().tag("I64").raw({0xCB, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}).b,
       "err: invalid type: floating point `1.0`, expected i64"},
      {"I64 text", Mp().tag("I64").str("a").b, "err: wrong msgpack marker FixStr(1)"},
      {"F64 from int", Mp().tag("F64").fix(3).b, "ok: F64(3.0)"},
      {"F64 from f32", Mp().tag("F64").raw({0xCA, 0xBF, 0xC0, 0, 0}).b, "ok: F64(-1.5)"},
      {"Bool 1", Mp().tag("Bool").fix(1).b, "err: invalid type: integer `1`, expected a boolean"},
      {"String bin", Mp().tag("String").bin("abc").b, "ok: String(\"abc\")"},
      {"String text cut", Mp().tag("String").raw({0xD9, 5, 0x61}).b,
       "err: IO error while reading data: unexpected end of file"},
      {"uint 32 cut", Mp().tag("I64").raw({0xCE, 0, 1}).b,
       "err: IO error while reading data: failed to fill whole buffer"},
      {"Str 16 length cut", Mp().tag("String").raw({0xDA, 0}).b,
       "err: IO error while reading data: failed to fill whole buffer"},
      // lists
      {"{List: []}", Mp().tag("List").arr(0).b, "ok: List([])"},
      {"{List: bin}", Mp().tag("List").bin("").b, "ok: List([])"},
      {"{List: bin 1}", Mp().tag("List").bin("\x01").b,
       "err: invalid type: integer `1`, expected enum Value"},
      {"{List: [nil]}", Mp().tag("List").arr(1).nil().b,
       "err: invalid type: unit value, expected variant identifier"},
      {"{List: [1, Null]}", Mp().tag("List").arr(2).i64(1).str("Null").b,
       "ok: List([I64(1), Null])"},
      {"{List: {}}", Mp().tag("List").map(0).b, "err: invalid type: map, expected a sequence"},
      {"list count lies", Mp().tag("List").raw({0xDD, 0xFF, 0xFF, 0xFF, 0xFF}).b,
       "err: IO error while reading marker: failed to fill whole buffer"},
      // nodes
      {"node array", Mp().tag("Node").arr(3).fix(7).arr(1).str("A").map(0).b, node7},
      {"node map",
       Mp().tag("Node")
           .map(3)
           .str("id")
           .fix(7)
           .str("labels")
           .arr(1)
           .str("A")
           .str("properties")
           .map(0)
           .b,
       node7},
      {"node map label",
       Mp().tag("Node").map(3).str("properties").map(0).str("label").str("A").str("id").fix(7).b,
       node7},
      {"node map indices",
       Mp().tag("Node").map(3).fix(0).fix(7).fix(1).arr(1).str("A").fix(2).map(0).b, node7},
      {"node bin keys",
       Mp().tag("Node")
           .map(3)
           .bin("id")
           .fix(7)
           .bin("labels")
           .arr(1)
           .str("A")
           .bin("properties")
           .map(0)
           .b,
       node7},
      {"node []", Mp().tag("Node").arr(0).b,
       "err: invalid length 0, expected struct Node with 3 elements"},
      {"node [7]", Mp().tag("Node").arr(1).fix(7).b,
       "err: invalid length 2, expected struct Node with 3 elements"},
      {"node [7, [A]]", Mp().tag("Node").arr(2).fix(7).arr(1).str("A").b,
       "err: invalid length 2, expected struct Node with 3 elements"},
      {"node 4 elements", Mp().tag("Node").arr(4).fix(7).arr(1).str("A").map(0).fix(0).b,
       "err: array had incorrect length, expected 3"},
      {"node without labels", Mp().tag("Node").map(2).str("id").fix(7).str("properties").map(0).b,
       node7_bare},
      {"node without id", Mp().tag("Node").map(1).str("labels").arr(0).b,
       "err: missing field `id`"},
      {"node without properties", Mp().tag("Node").map(2).str("id").fix(7).str("labels").arr(0).b,
       "err: missing field `properties`"},
      {"node label and labels",
       Mp().tag("Node")
           .map(4)
           .str("id")
           .fix(7)
           .str("label")
           .str("A")
           .str("labels")
           .arr(1)
           .str("B")
           .str("properties")
           .map(0)
           .b,
       "err: duplicate field `labels`"},
      {"node extra keys",
       Mp().tag("Node")
           .map(4)
           .str("id")
           .fix(7)
           .str("properties")
           .map(0)
           .str("colour")
           .str("red")
           .fix(9)
           .str("x")
           .b,
       node7_bare},
      {"node id -1", Mp().tag("Node").map(2).str("id").fix(-1).str("properties").map(0).b,
       "err: invalid value: integer `-1`, expected u64"},
      {"node id nil", Mp().tag("Node").arr(3).nil().arr(0).map(0).b,
       "err: invalid type: unit value, expected u64"},
      {"node id text", Mp().tag("Node").arr(3).str("x").arr(0).map(0).b,
       "err: wrong msgpack marker FixStr(1)"},
      {"node abc", Mp().tag("Node").str("abc").b,
       "err: invalid type: string \"abc\", expected struct Node"},
      {"node empty bin", Mp().tag("Node").bin("").b,
       "err: invalid length 0, expected struct Node with 3 elements"},
      {"node bin 7", Mp().tag("Node").bin("\x07").b,
       "err: invalid type: integer `7`, expected tuple struct NodeId"},
      {"node ext", Mp().tag("Node").raw({0xD4, 1, 0}).b,
       "err: invalid type: newtype struct, expected struct Node"},
      // edges
      {"edge", Mp().tag("Edge").arr(4).fix(1).fix(2).str("KNOWS").map(0).b,
       "ok: Edge(Edge { src: NodeId(1), dst: NodeId(2), label: \"KNOWS\", properties: {} })"},
      {"edge 3", Mp().tag("Edge").arr(3).fix(1).fix(2).str("KNOWS").b,
       "err: invalid length 3, expected struct Edge with 4 elements"},
      {"edge 5", Mp().tag("Edge").arr(5).fix(1).fix(2).str("KNOWS").map(0).fix(5).b,
       "err: array had incorrect length, expected 4"},
      {"edge labels key",
       Mp().tag("Edge")
           .map(4)
           .str("src")
           .fix(1)
           .str("dst")
           .fix(2)
           .str("labels")
           .str("KNOWS")
           .str("properties")
           .map(0)
           .b,
       "err: missing field `label`"},
      // paths
      {"path", Mp().tag("Path").arr(2).arr(0).arr(0).b,
       "ok: Path(PathValue { nodes: [], edges: [] })"},
      {"path bin nodes", Mp().tag("Path").arr(2).bin("").arr(0).b,
       "ok: Path(PathValue { nodes: [], edges: [] })"},
      {"path [[]]", Mp().tag("Path").arr(1).arr(0).b,
       "err: invalid length 1, expected struct PathValue with 2 elements"},
      {"path map", Mp().tag("Path").map(1).str("edges").arr(0).b, "err: missing field `nodes`"},
      {"path 3", Mp().tag("Path").arr(3).arr(0).arr(0).arr(0).b,
       "err: array had incorrect length, expected 2"},
      {"path bin 1", Mp().tag("Path").bin("\x01").b,
       "err: invalid type: integer `1`, expected a sequence"},
      {"path node bin", Mp().tag("Path").arr(2).bin("\x01").arr(0).b,
       "err: invalid type: integer `1`, expected struct Node"},
      // maps
      {"map order", Mp().tag("Map").map(2).str("b").i64(1).str("a").i64(2).b,
       "ok: Map({\"a\": I64(2), \"b\": I64(1)})"},
      {"map repeated key", Mp().tag("Map").map(2).str("a").i64(1).str("a").i64(2).b,
       "ok: Map({\"a\": I64(2)})"},
      {"map int key", Mp().tag("Map").map(1).fix(1).i64(2).b,
       "err: invalid type: integer `1`, expected a string"},
      {"map array", Mp().tag("Map").arr(0).b, "err: invalid type: sequence, expected a map"},
      {"map bin", Mp().tag("Map").bin("").b, "err: invalid type: byte array, expected a map"},
      // temporal payloads
      {"time bin", Mp().tag("Time").bin("12345").b,
       "err: invalid type: byte array, expected CypherTime"},
      {"time 6 elements", Mp().tag("Time").arr(6).fix(1).fix(2).fix(3).fix(0).fix(0).fix(9).b,
       "err: array had incorrect length, expected 5"},
      {"duration text", Mp().tag("Duration").str("PT1S").b,
       "err: invalid type: string \"PT1S\", expected CypherDuration"},
      {"date bin", Mp().tag("Date").bin("abc").b,
       "err: invalid type: byte array, expected a CypherDate struct with year, month, day"},
      // texts that are not UTF-8
      {"bad utf8 variant", Mp().map(1).raw({0xA2, 0xC3, 0x28}).b,
       "err: string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"bad utf8 found", Mp().tag("Node").raw({0xA3, 0x61, 0xE2, 0x82}).b,
       "err: string found to be invalid utf8: incomplete utf-8 byte sequence from index 1"},
      {"bad utf8 bin variant", Mp().map(1).raw({0xC4, 2, 0x41, 0xFF}).fix(0).b,
       "err: unknown variant `A\xEF\xBF\xBD`, expected one of `Null`, `Bool`, `I64`, `F64`, "
       "`String`, `List`, `Node`, `Edge`, `Path`, `Map`, `Date`, `LocalTime`, `Time`, "
       "`LocalDateTime`, `DateTime`, `Duration`"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_value(c.input), c.expect) << c.name;
}

// Dresses the record as a node to reuse the Debug text; the id 0 is made up here, as a record
// holds none.
std::string read_record(const Bytes& bytes) {
  auto rec = decode_node_record(bytes);
  if (!rec) return "err: " + rec.error().to_string();
  Node n{NodeId(0), rec->labels, rec->properties};
  return "ok: " + Value(std::move(n)).debug_string();
}

// A record is read from an array or a map, with the keys as text, bin or index. Labels may be a
// list or one text: A:B stays a single label, and the empty text means no label. A bare bin is
// refused as labels, though a list may hold bin items. A field given twice is an error, but a
// property key given twice keeps its last value. Missing labels mean none; missing properties
// fail.
TEST(NodeRecordDecodingTest, AcceptedFormsAndErrors) {
  const std::string ab_k1 =
      "ok: Node(Node { id: NodeId(0), labels: [\"A\", \"B\"], properties: {\"k\": I64(1)} })";
  const std::string a = "ok: Node(Node { id: NodeId(0), labels: [\"A\"], properties: {} })";
  const std::string none = "ok: Node(Node { id: NodeId(0), labels: [], properties: {} })";
  // decode_node_record wraps the decode message in an error whose text starts like this, unlike
  // the bare messages that read_value shows.
  const std::string prefix = "err: serialization error (): ";
  struct Case {
    const char* name;
    Bytes input;
    std::string expect;
  };
  const Case cases[] = {
      {"array", Mp().arr(2).arr(2).str("A").str("B").map(1).str("k").i64(1).b, ab_k1},
      {"map",
       Mp().map(2)
           .str("labels")
           .arr(2)
           .str("A")
           .str("B")
           .str("properties")
           .map(1)
           .str("k")
           .i64(1)
           .b,
       ab_k1},
      {"map reversed",
       Mp().map(2)
           .str("properties")
           .map(1)
           .str("k")
           .i64(1)
           .str("labels")
           .arr(2)
           .str("A")
           .str("B")
           .b,
       ab_k1},
      {"map indices", Mp().map(2).fix(0).arr(2).str("A").str("B").fix(1).map(1).str("k").i64(1).b,
       ab_k1},
      {"map bin keys",
       Mp().map(2)
           .bin("labels")
           .arr(2)
           .str("A")
           .str("B")
           .bin("properties")
           .map(1)
           .bin("k")
           .i64(1)
           .b,
       ab_k1},
      {"label key", Mp().map(2).str("label").str("A").str("properties").map(0).b, a},
      {"labels text", Mp().map(2).str("labels").str("A").str("properties").map(0).b, a},
      {"labels empty text", Mp().map(2).str("labels").str("").str("properties").map(0).b, none},
      {"labels A:B", Mp().map(2).str("labels").str("A:B").str("properties").map(0).b,
       "ok: Node(Node { id: NodeId(0), labels: [\"A:B\"], properties: {} })"},
      {"labels bin", Mp().map(2).str("labels").bin("A").str("properties").map(0).b,
       prefix + "invalid type: byte array, expected a string or list of strings"},
      {"labels [bin]", Mp().map(2).str("labels").arr(1).bin("A").str("properties").map(0).b, a},
      {"labels nil", Mp().map(2).str("labels").nil().str("properties").map(0).b,
       prefix + "invalid type: unit value, expected a string or list of strings"},
      {"label and labels",
       Mp().map(3)
           .str("label")
           .arr(1)
           .str("A")
           .str("labels")
           .arr(1)
           .str("B")
           .str("properties")
           .map(0)
           .b,
       prefix + "duplicate field `labels`"},
      {"properties twice", Mp().map(2).str("properties").map(0).str("properties").map(0).b,
       prefix + "duplicate field `properties`"},
      {"only properties", Mp().map(1).str("properties").map(0).b, none},
      {"no properties", Mp().map(1).str("labels").arr(0).b, prefix + "missing field `properties`"},
      {"extra entry",
       Mp().map(3)
           .str("labels")
           .arr(0)
           .str("properties")
           .map(0)
           .str("extra")
           .arr(2)
           .fix(1)
           .map(1)
           .str("x")
           .arr(1)
           .fix(2)
           .b,
       none},
      {"index 7", Mp().map(3).str("labels").arr(0).str("properties").map(0).fix(7).nil().b, none},
      {"key -1", Mp().map(2).fix(-1).arr(0).str("properties").map(0).b,
       prefix + "invalid type: integer `-1`, expected field identifier"},
      {"[]", Mp().arr(0).b,
       prefix + "invalid length 1, expected struct NodeRecord with 2 elements"},
      {"[[A]]", Mp().arr(1).arr(1).str("A").b,
       prefix + "invalid length 1, expected struct NodeRecord with 2 elements"},
      {"3 elements", Mp().arr(3).arr(1).str("A").map(0).fix(0).b,
       prefix + "array had incorrect length, expected 2"},
      {"int label", Mp().arr(2).arr(1).fix(1).map(0).b,
       prefix + "invalid type: integer `1`, expected a string"},
      {"trailing bytes", Mp().arr(2).arr(0).map(0).raw({0xC1}).b, none},
      {"empty bin", Mp().bin("").b,
       prefix + "invalid length 1, expected struct NodeRecord with 2 elements"},
      {"bin", Mp().bin("A").b,
       prefix + "invalid type: integer `65`, expected a string or list of strings"},
      {"text", Mp().str("x").b, prefix + "invalid type: string \"x\", expected struct NodeRecord"},
      {"empty", Bytes{}, prefix + "IO error while reading marker: failed to fill whole buffer"},
      {"repeated property", Mp().arr(2).arr(0).map(2).str("a").i64(1).str("a").i64(2).b,
       "ok: Node(Node { id: NodeId(0), labels: [], properties: {\"a\": I64(2)} })"},
      {"null property", Mp().arr(2).arr(0).map(1).str("a").str("Null").b,
       "ok: Node(Node { id: NodeId(0), labels: [], properties: {\"a\": Null} })"},
      {"bin property key", Mp().arr(2).arr(0).map(1).bin("a").i64(1).b,
       "ok: Node(Node { id: NodeId(0), labels: [], properties: {\"a\": I64(1)} })"},
      {"int property key", Mp().arr(2).arr(0).map(1).fix(1).i64(1).b,
       prefix + "invalid type: integer `1`, expected a string"},
      {"ignored value too deep",
       [] {
         // The 1100 arrays are opened and the input ends there. The expected error is the depth
         // limit and not the missing marker, so the limit applies also while stepping over an
         // unknown entry.
         Mp m;
         m.map(3).str("labels").arr(0).str("properties").map(0).str("x");
         for (int i = 0; i < 1100; ++i) m.arr(1);
         return m.b;
       }(),
       prefix + "depth limit exceeded"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_record(c.input), c.expect) << c.name;
}

// Reads a property map that stands alone, without a record around it. A Null property stays in the
// map as an entry, and an array is refused even when empty.
TEST(PropertyMapDecodingTest, EdgePropertyRows) {
  auto props = decode_properties(Mp().map(2).str("w").i64(2).str("a").str("Null").b);
  ASSERT_TRUE(props);
  EXPECT_EQ(*props, (PropertyMap{{"a", Value()}, {"w", 2}}));
  EXPECT_EQ(decode_properties(Mp().arr(0).b).error().to_string(),
            "serialization error (): invalid type: sequence, expected a map");
  // A header that claims 2^32-1 entries fails at the first missing key without allocating.
  EXPECT_EQ(decode_properties(hex("DF FF FF FF FF")).error().to_string(),
            "serialization error (): IO error while reading marker: failed to fill whole buffer");
}

// A value of `depth` nested lists, the innermost empty.
Value nested_lists(int depth) {
  // The innermost list is level one, so the loop adds depth - 1 more: depth 3 wraps twice.
  Value v = ValueList{};
  for (int i = 1; i < depth; ++i) {
    ValueList outer;
    // Moved at each wrap; a copy would cost the whole depth so far each time.
    outer.push_back(std::move(v));
    v = Value(std::move(outer));
  }
  return v;
}

// The limit counts containers that are open at once, 1023 at most. Bytes from the writer and bytes
// made by hand are both tried, since the writer refuses to produce input beyond the limit for the
// reader.
TEST(ValueDepthTest, ReaderAndWriterAgreeOnTheLimit) {
  // 1023 open containers read back; one more fails, and the writer refuses to write it.
  auto ok = value_to_bytes(nested_lists(1023));
  ASSERT_TRUE(ok) << ok.error();
  auto back = decode_value(*ok);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, nested_lists(1023));

  auto too_deep = value_to_bytes(nested_lists(1024));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().to_string(), "serialization error (): depth limit exceeded");

  Mp hand;  // the same 1024 levels written by hand reach the reader's limit
  // One pass adds the tag List and an array header for one element. The last array lacks its
  // element, yet the depth is reported first.
  for (int i = 0; i < 1024; ++i) hand.tag("List").arr(1);
  EXPECT_EQ(read_value(hand.b), "err: depth limit exceeded");

  // In a node record the record's array and the property map count too.
  PropertyMap props{{"p", nested_lists(1021)}};
  // The record, its property map and 1021 lists make 1023, the most there can be.
  auto rec = node_record_to_bytes({"A"}, props);
  ASSERT_TRUE(rec);
  auto rec_back = decode_node_record(*rec);
  ASSERT_TRUE(rec_back) << rec_back.error();
  EXPECT_EQ(rec_back->properties, props);
  // Stepped over unread, a value takes the levels it takes when read: the variant tags none.
  const std::vector<std::string> no_keys;
  // With no keys wanted, p is stepped over, so this exercises the skip at the same 1023 levels.
  auto stepped = decode_node_record_keys(*rec, no_keys);
  ASSERT_TRUE(stepped) << stepped.error();
  EXPECT_TRUE(stepped->properties.empty());
  Mp deep_record;  // the record, its property map and 1022 lists
  deep_record.arr(2).arr(0).map(1).str("p");
  for (int i = 0; i < 1022; ++i) deep_record.tag("List").arr(1);
  // The innermost list gets a value, so the bytes are complete and the depth, 2 + 1022 = 1024, is
  // the one thing left to fail.
  deep_record.i64(1);
  EXPECT_EQ(decode_node_record_keys(deep_record.b, no_keys).error().to_string(),
            "serialization error (): depth limit exceeded");
  // The writer counts the same way as the reader: the record, the map and 1022 lists make 1024 and
  // are refused.
  PropertyMap deeper{{"p", nested_lists(1022)}};
  EXPECT_EQ(node_record_to_bytes({"A"}, deeper).error().to_string(),
            "serialization error (): depth limit exceeded");
  EXPECT_EQ(properties_to_bytes(deeper).value().size() > 0, true);  // one level fewer alone
}

// Every depth the writer accepts reads back through every read. A property nested through each
// kind of container that holds values, and through all of them in turn, down to each kind of
// leaf: the record with the most wraps the writer accepts is read whole, stepped over by a read
// of another key and by a read of none; one wrap more is refused at the write.
TEST(ValueDepthTest, WhatTheWriterAcceptsIsReadAndSteppedOver) {
  // Built by moves: a copy of a deep node or path costs its depth at every wrap.
  auto in_properties = [](Value v) {
    PropertyMap p;
    p.insert("p", std::move(v));
    return p;
  };
  auto edge = [&](Value v) { return Edge{NodeId(1), NodeId(2), "R", in_properties(std::move(v))}; };
  // Takes a node or an edge and leaves the other list empty, so that a path carries the nested
  // value through one side alone.
  auto path = [](std::optional<Node> n, std::optional<Edge> e) {
    PathValue p;
    if (n) p.nodes.push_back(std::move(*n));
    if (e) p.edges.push_back(std::move(*e));
    return Value(std::move(p));
  };
  // Each function puts a value one container kind deeper. The levels this costs differ: a list
  // adds one, a node adds its own array and its property map.
  const std::vector<std::pair<std::string, std::function<Value(Value)>>> wraps = {
      {"List",
       [](Value v) {
         ValueList l;
         l.push_back(std::move(v));
         return Value(std::move(l));
       }},
      {"Map",
       [](Value v) {
         ValueMap m;
         m.insert_or_assign("k", std::move(v));
         return Value(std::move(m));
       }},
      {"Node", [&](Value v) { return Value(node(1, {"A"}, in_properties(std::move(v)))); }},
      {"Edge", [&](Value v) { return Value(edge(std::move(v))); }},
      {"Path node",
       [&](Value v) { return path(node(1, {}, in_properties(std::move(v))), std::nullopt); }},
      {"Path edge", [&](Value v) { return path(std::nullopt, edge(std::move(v))); }},
  };
  // Leaves that are written differently: a bare text, scalars, a text with a 16-bit length, a
  // struct and an empty container. The empty list takes a level itself: in lists alone, the I64
  // leaf can have 1021 wraps and the empty list 1020.
  const std::pair<std::string, Value> leaves[] = {
      {"Null", Value()},
      {"I64", Value(std::int64_t{1} << 40)},
      {"F64", Value(2.5)},
      {"String", Value(std::string(300, 'x'))},
      {"Date", Value(*CypherDate::from_ymd(2024, 2, 29))},
      {"empty List", Value(ValueList{})},
  };
  const std::vector<std::string> other_key = {"q"};
  const std::vector<std::string> no_keys;
  // Each wrap alone, then all in turn (-1).
  for (int chosen = -1; chosen < static_cast<int>(wraps.size()); ++chosen) {
    for (const auto& [leaf_name, leaf] : leaves) {
      const std::string name =
          (chosen < 0 ? std::string("all") : wraps[static_cast<size_t>(chosen)].first) + " of " +
          leaf_name;
      // Builds from the leaf again for each count and returns the write's result along with the
      // properties, which the reads are compared with. The property q lies beside the deep p, for
      // the read that wants only q.
      auto record = [&](int count) {
        Value v = leaf;
        // With -1 chosen, the kinds take turns in order. The 6 is the number of entries in wraps
        // and has to follow it; otherwise a kind added there would not appear in the mix.
        for (int i = 0; i < count; ++i)
          v = wraps[static_cast<size_t>(chosen < 0 ? i % 6 : chosen)].second(std::move(v));
        PropertyMap props = in_properties(std::move(v));
        props.insert("q", Value(std::int64_t{7}));
        // The write is finished before props is moved: std::move is only a cast, and the move
        // happens in the pair's constructor, after both arguments are evaluated.
        return std::pair{node_record_to_bytes({"A"}, props), std::move(props)};
      };
      // The most wraps the writer accepts: at least one, fewer than 1024.
      int accepted = 0;
      // Neither end has been tried at the start: 0 is assumed to pass and 1024 to fail. The checks
      // after the loop confirm both.
      int refused = 1024;
      // Halves the gap while keeping accepted below refused; it is 1024 wide, so ten writes find
      // the border, where refused is accepted + 1. This relies on the writer accepting every count
      // below one it accepts.
      while (refused - accepted > 1) {
        const int mid = (accepted + refused) / 2;
        (record(mid).first ? accepted : refused) = mid;
      }
      ASSERT_GT(accepted, 0) << name;
      EXPECT_EQ(record(refused).first.error().to_string(),
                "serialization error (): depth limit exceeded")
          << name;
      const auto [bytes, props] = record(accepted);
      ASSERT_TRUE(bytes) << name;
      // Three reads of the same bytes: whole, for q alone and for nothing. The last two step over
      // p at its full depth, which must not need more levels than reading it.
      auto whole = decode_node_record(*bytes);
      ASSERT_TRUE(whole) << name << ": " << whole.error();
      EXPECT_EQ(whole->properties, props) << name;
      auto other = decode_node_record_keys(*bytes, other_key);
      ASSERT_TRUE(other) << name << ": " << other.error();
      EXPECT_EQ(other->properties, (PropertyMap{{"q", Value(std::int64_t{7})}})) << name;
      auto none = decode_node_record_keys(*bytes, no_keys);
      ASSERT_TRUE(none) << name << ": " << none.error();
      EXPECT_TRUE(none->properties.empty()) << name;
    }
  }
}

// ---- seeded round trip ----

class ValueGenerator {
 public:
  // Its own generator (splitmix64), so that a seed gives the same values everywhere.
  explicit ValueGenerator(uint64_t seed) : state_(seed) {}

  // Above depth 0 it picks among 16 kinds, at depth 0 among the scalar kinds 0 to 4, which ends
  // the recursion. Lists and maps pass depth - 1 on; nodes and edges get depth as it is, because
  // props takes the one off.
  Value value(int depth) {
    const int kind = pick(0, depth > 0 ? 15 : 4);
    switch (kind) {
      case 0:
        return Value();
      case 1:
        return Value(pick(0, 1) == 1);
      case 2:
        return Value(integer());
      case 3:
        return Value(real());
      case 4:
        return Value(text());
      case 5: {
        ValueList l;
        for (int n = pick(0, 4); n > 0; --n) l.push_back(value(depth - 1));
        return Value(std::move(l));
      }
      case 6:
        return Value(node(depth));
      case 7:
        return Value(edge(depth));
      case 8: {
        PathValue p;
        // The two counts are drawn apart, so edges need not number one less than nodes: the codec
        // stores whatever lists it is given.
        for (int n = pick(0, 3); n > 0; --n) p.nodes.push_back(node(depth));
        for (int n = pick(0, 3); n > 0; --n) p.edges.push_back(edge(depth));
        return Value(std::move(p));
      }
      case 9: {
        ValueMap m;
        // A text drawn twice replaces the earlier entry, so the map can end up smaller than the
        // drawn count.
        for (int n = pick(0, 4); n > 0; --n) m.insert_or_assign(text(), value(depth - 1));
        return Value(std::move(m));
      }
      case 10:
        return Value(date());
      case 11:
        return Value(time());
      case 12:
        return Value(CypherTime{time(), pick(-86399, 86399)});
      case 13:
        return Value(CypherLocalDateTime{date(), time()});
      case 14: {
        std::optional<std::string> tz;
        // Any text will do as a zone name, the empty one included: the codec stores it as it is.
        if (pick(0, 1)) tz = text();
        return Value(CypherDateTime{CypherLocalDateTime{date(), time()}, pick(-86399, 86399), tz});
      }
      default:
        // All four fields may be any 64-bit number, as nothing is carried from one into another.
        return Value(CypherDuration{integer(), integer(), integer(), integer()});
    }
  }

  // The state moves on by a fixed step, and the shifts and multiplications only scramble a copy of
  // it, so the sequence depends on nothing but the seed. Unsigned arithmetic wraps by rule, which
  // the products rely on.
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Both ends are included: pick64(0, 3) is next() % 4. The width hi - lo + 1 is computed in
  // signed numbers and must fit, so the full 64-bit range cannot be asked for; integer() takes
  // next() directly for that.
  int64_t pick64(int64_t lo, int64_t hi) {
    return lo + static_cast<int64_t>(next() % static_cast<uint64_t>(hi - lo + 1));
  }
  int pick(int lo, int hi) { return static_cast<int>(pick64(lo, hi)); }

  int64_t integer() {
    // Mostly near the boundaries of the integer forms.
    static const int64_t edges[] = {0,
                                    1,
                                    -1,
                                    31,
                                    32,
                                    -32,
                                    -33,
                                    127,
                                    128,
                                    255,
                                    256,
                                    -128,
                                    -129,
                                    65535,
                                    65536,
                                    -32768,
                                    -32769,
                                    4294967295,
                                    4294967296,
                                    std::numeric_limits<int64_t>::min(),
                                    std::numeric_limits<int64_t>::max()};
    // One draw in three is any 64-bit pattern, which mostly lands in the 9-byte forms; the others
    // come from the table above and reach the short ones.
    if (pick(0, 2) == 0) {
      return static_cast<int64_t>(next());
    }
    return edges[pick(0, std::size(edges) - 1)];
  }

  // A quarter of the draws is any bit pattern, NaN and infinity included, and a quarter is
  // negative zero, whose sign must survive.
  double real() {
    switch (pick(0, 3)) {
      case 0:
        return std::bit_cast<double>(next());
      case 1:
        return -0.0;
      default:
        // Dividing by 1024, a power of two, is exact for numbers of this size, so no rounding
        // enters the value.
        return static_cast<double>(pick64(-1'000'000'000, 1'000'000'000)) / 1024.0;
    }
  }

  // Up to 40 pieces of one to four bytes: lengths from 0 to 160 bytes cross the limit of 31, after
  // which a text needs a length of its own behind the marker. Quote, backslash and newline are
  // stored as they are, without escapes.
  std::string text() {
    static const char* pieces[] = {"a", "é", "€", "𝄞", "\"", "\\", "\n", "x y"};
    std::string s;
    const int n = pick(0, 40);
    for (int i = 0; i < n; ++i) s += pieces[pick(0, std::size(pieces) - 1)];
    return s;
  }

  // Values get depth - 1, so props(1) holds scalars alone; the check of plain records builds on
  // that.
  PropertyMap props(int depth) {
    PropertyMap p;
    for (int n = pick(0, 3); n > 0; --n) p.insert(text(), value(depth - 1));
    return p;
  }

 private:
  Node node(int depth) {
    std::vector<std::string> labels;
    for (int n = pick(0, 2); n > 0; --n) labels.push_back(text());
    // Negative numbers turn into large ids by the cast: -1 becomes 2^64 - 1, so ids reach the top
    // of the unsigned range.
    return Node{NodeId(static_cast<uint64_t>(integer())), std::move(labels), props(depth)};
  }

  // Braces fix the order of the draws, left to right, so the parts come out of the sequence in the
  // order they are written.
  Edge edge(int depth) {
    return Edge{NodeId(static_cast<uint64_t>(integer())), NodeId(static_cast<uint64_t>(integer())),
                text(), props(depth)};
  }

  CypherDate date() {
    // Drawing between min_days and max_days keeps the day in range, which the dereference needs.
    return *CypherDate::from_days(pick64(CypherDate::min_days(), CypherDate::max_days()));
  }

  CypherLocalTime time() {
    const uint32_t sec = static_cast<uint32_t>(pick(0, 86399));
    uint32_t ns = static_cast<uint32_t>(pick(0, 999999999));
    // Falls only on the last second of a minute, the place where the decoder accepts it, and there
    // in one draw of four; ns then runs from 1000000000 to 1999999999.
    if (sec % 60 == 59 && pick(0, 3) == 0) ns += 1'000'000'000;  // a leap second
    return CypherLocalTime{sec, ns};
  }

  // Shared by every draw, so an added, dropped or reordered draw changes the values after it and
  // with them the match with the checked table.
  uint64_t state_;
};

// Bytes of generated values that an independent MessagePack implementation (Python's msgpack
// 1.0) unpacked and packed back to the very same bytes. Our writer must keep producing them.
// After a deliberate change of the generator, TESSARYN_WRITE_ORACLE=<file> writes the new lines
// to <file>; check them again with the independent implementation before replacing the table.
const char* const kOracleLines[] = {
#include "encoding/oracle_values.inc"
};

// Seed 42 and depth 3 are tied to the table: the number of values follows its length, and value i
// has to give line i.
TEST(ValueEncodingTest, MatchesIndependentlyCheckedBytes) {
  ValueGenerator gen(42);
  std::vector<std::string> lines;
  for (size_t i = 0; i < std::size(kOracleLines); ++i) {
    lines.push_back(to_hex(*value_to_bytes(gen.value(3))));
  }
  // With the variable set the test writes its lines and skips; GTEST_SKIP returns, so nothing is
  // compared in that run.
  if (const char* path = std::getenv("TESSARYN_WRITE_ORACLE")) {
    std::ofstream out(path);
    for (const auto& l : lines) out << '"' << l << "\",\n";
    GTEST_SKIP() << "wrote " << path;
  }
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], kOracleLines[i]) << "value " << i;
}

// Takes 3000 values from one generator, so to see a failure at value i again, the values before it
// must be drawn too. Comparing the bytes after the value catches differences that equality might
// let pass, such as the sign of a zero.
TEST(ValueEncodingTest, SeededRoundTrip) {
  ValueGenerator gen(20240307);
  for (int i = 0; i < 3000; ++i) {
    const Value v = gen.value(4);
    auto bytes = value_to_bytes(v);
    ASSERT_TRUE(bytes) << v.debug_string();
    auto back = decode_value(*bytes);
    ASSERT_TRUE(back) << back.error() << " for " << v.debug_string();
    ASSERT_EQ(*back, v);
    // Written again, the same bytes.
    EXPECT_EQ(*value_to_bytes(*back), *bytes);
    // The struct-as-map form reads back alike.
    Bytes as_map;
    Encoder enc(as_map, EncodeOptions{.struct_as_map = true});
    ASSERT_TRUE(encode_value_into(v, enc));
    auto back_map = decode_value(as_map);
    ASSERT_TRUE(back_map) << back_map.error() << " for " << v.debug_string();
    ASSERT_EQ(*back_map, v);
  }
}

// Reading only some keys gives the full read's properties of those keys, for seeded records
// and key sets that mix present and absent keys, in array and map form.
TEST(NodeRecordDecodingTest, KeysReadTheFullReadsPropertiesOfThoseKeys) {
  ValueGenerator gen(7);
  for (int i = 0; i < 400; ++i) {
    const PropertyMap props = gen.props(2);
    std::vector<std::string> keys;
    for (const auto& [key, value] : props) {
      if (gen.pick(0, 1) == 1) keys.push_back(key);
    }
    // A random text, usually absent from the record; it may also repeat a key already chosen,
    // which the unique below removes.
    keys.push_back(gen.text());
    // Sorted for the binary_search below and without repeats; the key lists given to the partial
    // reads in these tests all have that form.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    // The expected map comes from the properties that were written, not from another decode.
    PropertyMap wanted;
    for (const auto& [key, value] : props) {
      if (std::binary_search(keys.begin(), keys.end(), key)) wanted.insert(key, value);
    }
    for (const bool as_map : {false, true}) {
      Bytes bytes;
      Encoder enc(bytes, EncodeOptions{.struct_as_map = as_map});
      ASSERT_TRUE(encode_node_record({"A", "B"}, props, enc));
      auto rec = decode_node_record_keys(bytes, keys);
      ASSERT_TRUE(rec) << rec.error();
      EXPECT_EQ(rec->labels, (std::vector<std::string>{"A", "B"}));
      EXPECT_EQ(rec->properties, wanted) << "record " << i << (as_map ? ", map form" : "");
    }
  }
}

// A value that is read fails as the full read fails; one that is not read is stepped over.
TEST(NodeRecordDecodingTest, KeysFailOnlyOnWhatTheyRead) {
  const Bytes bad_date = Mp().tag("Date").bin("abc").b;
  Mp record;
  // The map header announces four entries: a, b, c and a again. The value under b is well-formed
  // MessagePack, a bin tagged Date, so it can be stepped over but not read.
  record.arr(2).arr(1).str("A").map(4).str("a").i64(1).str("b");
  record.b.insert(record.b.end(), bad_date.begin(), bad_date.end());
  record.str("c").tag("String").str("x").str("a").i64(2);
  const std::string date_error =
      "serialization error (): invalid type: byte array, expected a CypherDate struct with year, "
      "month, day";
  struct Case {
    std::vector<std::string> keys;
    PropertyMap props;
    std::string error;  // empty: `props` is read
  };
  const Case cases[] = {
      {{}, {}, ""},
      {{"a"}, {{"a", 2}}, ""},  // a repeated key: the last one wins
      {{"a", "c"}, {{"a", 2}, {"c", std::string("x")}}, ""},
      {{"z"}, {}, ""},
      {{"b"}, {}, date_error},
      {{"a", "b"}, {}, date_error},
  };
  // The full read fails on b, so the rows that succeed do so because b is not read.
  ASSERT_EQ(decode_node_record(record.b).error().to_string(), date_error);
  // The values alone are read alike: each in its key's place, Null where the record has none.
  std::vector<Value> values;
  for (const Case& c : cases) {
    auto rec = decode_node_record_keys(record.b, c.keys);
    // Filled with -1, which no row expects, so that a place the read leaves untouched shows up as
    // a mismatch.
    values.assign(c.keys.size(), Value(std::int64_t{-1}));
    auto read = decode_node_record_values(record.b, c.keys, values);
    if (c.error.empty()) {
      ASSERT_TRUE(rec) << rec.error();
      EXPECT_EQ(rec->properties, c.props) << c.keys.size() << " keys";
      ASSERT_TRUE(read) << read.error();
      for (std::size_t k = 0; k < c.keys.size(); ++k) {
        const Value* value = c.props.get(c.keys[k]);
        EXPECT_EQ(values[k], value != nullptr ? *value : Value()) << c.keys[k];
      }
    } else {
      ASSERT_FALSE(rec);
      EXPECT_EQ(rec.error().to_string(), c.error) << c.keys.size() << " keys";
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().to_string(), c.error) << c.keys.size() << " keys";
    }
  }
  // A key that is no text, or a label that is none, fails whichever keys are read.
  const Bytes number_key = Mp().arr(2).arr(0).map(1).fix(5).i64(1).b;
  // The label is the integer 5. Labels are read whatever keys are wanted, so the failure does not
  // depend on them.
  const Bytes number_label = Mp().arr(2).arr(1).fix(5).map(1).str("a").i64(1).b;
  for (const Bytes& broken : {number_key, number_label}) {
    // Tried with no key wanted and with a key that the second record does hold.
    for (const std::vector<std::string>& keys : {std::vector<std::string>{}, {"a"}}) {
      // The full read supplies the expected text, so a reworded error needs no change here.
      const std::string error = decode_node_record(broken).error().to_string();
      auto rec = decode_node_record_keys(broken, keys);
      ASSERT_FALSE(rec);
      EXPECT_EQ(rec.error().to_string(), error);
      values.assign(keys.size(), Value());
      auto read = decode_node_record_values(broken, keys, values);
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().to_string(), error);
    }
  }
}

// The check of a record fails exactly as the full read fails, and finds plain every record the
// writer makes of scalar properties: seeded records in array and map form and a few made by
// hand at the edges of the plain shape, each also cut short at every length and with each byte
// replaced by a few telling others. Only a plain record is passed without its full read, so a
// plain record must read. A record that reads is also read for some of its keys, each other
// value stepped over by its bytes: the read gives the full read's values of those keys.
TEST(NodeRecordCheckTest, FailsExactlyAsTheFullRead) {
  auto outcome = [](const Result<void>& r) {
    return r ? std::string("ok") : r.error().to_string();
  };
  auto full = [&](const Bytes& b) {
    auto rec = decode_node_record(b);
    return rec ? std::string("ok") : rec.error().to_string();
  };
  // Some of these read and some fail, and no row says which: the full read decides in compare.
  // They reach shapes that the seeded records miss, such as bin keys.
  std::vector<Bytes> records = {
      // i64 at its bound, and just past it in the unsigned form
      Mp().arr(2)
          .arr(0)
          .map(1)
          .str("a")
          .tag("I64")
          .raw({0xCF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})
          .b,
      Mp().arr(2).arr(0).map(1).str("a").tag("I64").raw({0xCF, 0x80, 0, 0, 0, 0, 0, 0, 0}).b,
      // readable, but not in the writer's shape: F32, a tagged Null, a bin key, a text label
      Mp().arr(2).arr(0).map(1).str("a").tag("F64").raw({0xCA, 0x3F, 0x80, 0, 0}).b,
      Mp().arr(2).arr(0).map(1).str("a").tag("Null").nil().b,
      Mp().arr(2).arr(0).map(1).bin("a").tag("Bool").raw({0xC3}).b,
      Mp().arr(2).str("A").map(0).b,
      // a bare variant name other than Null, an unknown one, a 16-bit one-entry map
      Mp().arr(2).arr(0).map(1).str("a").str("Bool").b,
      Mp().arr(2).arr(0).map(1).str("a").tag("Int").fix(1).b,
      Mp().arr(2).arr(0).map(1).str("a").raw({0xDE, 0, 1}).str("I64").fix(1).b,
      // labels and keys in 8-bit text forms, counts in 16-bit forms
      Mp().arr(2).raw({0xDC, 0, 1, 0xD9, 1, 0x41}).raw({0xDE, 0, 1, 0xD9, 1, 0x6B}).str("Null").b,
  };
  ValueGenerator gen(11);
  for (int i = 0; i < 24; ++i) {
    std::vector<std::string> labels;
    for (int n = gen.pick(0, 2); n > 0; --n) labels.push_back(gen.text());
    // Two records in three hold scalars alone, by props(1); the others may nest values, which the
    // check must judge just as well.
    const bool scalar = i % 3 != 0;
    const PropertyMap props = gen.props(scalar ? 1 : 2);
    for (const bool as_map : {false, true}) {
      Bytes bytes;
      Encoder enc(bytes, EncodeOptions{.struct_as_map = as_map});
      ASSERT_TRUE(encode_node_record(labels, props, enc));
      // Plainness is demanded of scalar records in array form only; the rest need just agree with
      // the full read.
      if (scalar && !as_map) {
        EXPECT_TRUE(node_record_is_plain(bytes)) << to_hex(bytes);
      }
      records.push_back(std::move(bytes));
    }
  }
  // Each of these is put at each place of a record, so the number of reads grows with the record's
  // length times this table's.
  const uint8_t replacements[] = {0x00, 0x01, 0x7F, 0x80, 0x81, 0x92, 0xA0, 0xA1,
                                  0xA4, 0xC0, 0xC1, 0xC2, 0xCA, 0xCB, 0xCF, 0xD3,
                                  0xD9, 0xDC, 0xDE, 0xE0, 0xED, 0xF4, 0xFF};
  // Counted over all calls of compare and checked at the end, so that the test cannot pass on
  // inputs of one kind.
  std::size_t plain = 0;
  std::size_t failed = 0;
  // The first record on which the two disagree, with both outcomes.
  auto compare = [&](const Bytes& b) -> std::string {
    const std::string expected = full(b);
    const bool is_plain = node_record_is_plain(b);
    plain += is_plain;
    failed += expected != "ok";
    const std::string checked = outcome(check_node_record(b));
    // Two demands: the same outcome text, and no plain record that fails to read. A record that
    // reads without being plain is no mismatch, as it merely needs the full read.
    if (checked != expected || (is_plain && expected != "ok")) {
      return fmt::format("{}: plain {}, checked {}, read {}", to_hex(b), is_plain, checked,
                         expected);
    }
    // Failing input stops here, as it has no properties for the partial reads.
    if (expected != "ok") return "";
    const PropertyMap whole = decode_node_record(b)->properties;
    std::vector<std::string> every;
    for (const auto& [key, value] : whole) every.push_back(key);
    // Sorted, so that the first n keys are themselves a sorted list; n = 0 asks for nothing and n
    // = size for all.
    std::sort(every.begin(), every.end());
    for (std::size_t n = 0; n <= every.size(); ++n) {  // the first n keys
      const std::span<const std::string> keys(every.data(), n);
      PropertyMap wanted;
      for (const std::string& key : keys) wanted.insert(key, *whole.get(key));
      auto part = decode_node_record_keys(b, keys);
      if (!part || part->properties != wanted) {
        return fmt::format("{}: read for {} keys: {}", to_hex(b), n,
                           part ? "other values" : part.error().to_string());
      }
    }
    return "";
  };
  for (const Bytes& record : records) {
    // n runs up to the full size, so the undamaged record is compared too; n = 0 is empty input.
    for (std::size_t n = 0; n <= record.size(); ++n) {
      ASSERT_EQ(compare(Bytes(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(n))),
                "");
    }
    for (std::size_t at = 0; at < record.size(); ++at) {
      Bytes changed = record;
      for (const uint8_t byte : replacements) {
        changed[at] = byte;
        // compare returns an empty text on agreement; otherwise the assertion prints the bytes and
        // what differed.
        ASSERT_EQ(compare(changed), "");
      }
    }
  }
  // Both ways are exercised: many plain records, many failures.
  EXPECT_GT(plain, records.size());
  // The empty cut alone gives one failure for each record, so a higher count needs failures of
  // other kinds too.
  EXPECT_GT(failed, records.size());
}

}  // namespace
}  // namespace tessaryn
