// `Value`, the dynamic value of the query language, and the graph records it carries (`Node`,
// `Edge`, `PathValue`), the stored node (`NodeRecord`) and the property set (`PropertyMap`), with
// structural equality, keyed hashing, Display and Debug text.
#pragma once

#include <fmt/format.h>

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "node_id.h"
#include "shared_ref.h"
#include "temporal.h"

namespace tessaryn {

class Value;
class Hasher;

// The properties of a node or edge: text keys, unique, kept in ascending byte order of the key
// so that iteration (printing, hashing, storing, handing to Python) never varies between runs.
// A small sorted vector: nodes carry few properties, and appending keys in order is O(1).
class PropertyMap {
 public:
  using Entry = std::pair<std::string, Value>;
  using const_iterator = std::vector<Entry>::const_iterator;

  PropertyMap() = default;
  PropertyMap(std::initializer_list<Entry> entries);

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void reserve(size_t n) { entries_.reserve(n); }
  void clear() { entries_.clear(); }

  const Value* get(std::string_view key) const;
  Value* get(std::string_view key);
  bool contains(std::string_view key) const { return get(key) != nullptr; }

  // Inserts the entry or replaces the value under an existing key; true when the key was new.
  bool insert(std::string key, Value value);
  // Removes the entry; returns its value, or nothing when the key was absent.
  std::optional<Value> remove(std::string_view key);

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  // Equal entry sets (values compared structurally).
  friend bool operator==(const PropertyMap& a, const PropertyMap& b);

 private:
  std::vector<Entry> entries_;
};

// A `Map` value: text keys in ascending byte order.
using ValueMap = std::map<std::string, Value, std::less<>>;
using ValueList = std::vector<Value>;

struct Node {
  NodeId id;
  std::vector<std::string> labels;  // as given: neither sorted nor de-duplicated here
  PropertyMap properties;

  void debug(std::string& out) const;  // Node { id: NodeId(1), labels: ["A"], properties: {} }
  friend bool operator==(const Node& a, const Node& b);
};

struct Edge {
  // `seq` when the value names no one stored edge: the allocator never hands this number out.
  static constexpr uint64_t kNoSeq = UINT64_MAX;

  NodeId src;
  NodeId dst;
  std::string label;  // the edge type
  PropertyMap properties;
  // Which of the parallel edges of (src, dst, label) this is, when known, so that a writer acts
  // on that edge alone. Bookkeeping only: no part of equality, hashing, encoding, printing or
  // the Python conversion. A sentinel rather than an optional, which would cost every `Value`
  // eight more bytes.
  uint64_t seq = kNoSeq;

  bool has_seq() const { return seq != kNoSeq; }
  void debug(std::string& out) const;
  friend bool operator==(const Edge& a, const Edge& b);
};

// Edge i lies between node i and node i + 1 (forward when its src is node i's id).
struct PathValue {
  std::vector<Node> nodes;
  std::vector<Edge> edges;

  void debug(std::string& out) const;
  friend bool operator==(const PathValue& a, const PathValue& b);
};

// The stored form of a node; the id is the row key.
struct NodeRecord {
  std::vector<std::string> labels;
  PropertyMap properties;

  friend bool operator==(const NodeRecord& a, const NodeRecord& b);
};

// The variants of `Value`, numbered by their index (the index is hashed and stored).
enum class ValueKind : uint8_t {
  Null,
  Bool,
  I64,
  F64,
  String,
  List,
  Node,
  Edge,
  Path,
  Map,
  Date,
  LocalTime,
  Time,
  LocalDateTime,
  DateTime,
  Duration,
};
inline constexpr size_t kValueKindCount = 16;
std::string_view name_of(ValueKind kind);  // "Null", "Bool", ... "Duration"

struct Null {
  friend bool operator==(Null, Null) = default;
};

// How `Value` keeps each kind: a list, a map and a long text behind a shared holder (see
// shared_ref.h), everything else in place.
template <class T>
struct ValueStored {
  using type = T;
};
template <>
struct ValueStored<std::string> {
  using type = SharedText;
};
template <>
struct ValueStored<ValueList> {
  using type = SharedBox<ValueList>;
};
template <>
struct ValueStored<ValueMap> {
  using type = SharedBox<ValueMap>;
};
template <class T>
using value_stored_t = typename ValueStored<T>::type;
template <class T>
inline constexpr bool kValueShared = !std::is_same_v<value_stored_t<T>, T>;

// A list, a map or a long text is shared by every copy of the value that carries it: copying a
// value never copies one. They are read through `as`/`get_if` (a const reference, also on a
// non-const value) and changed only through `mut`, which first makes the value's copy its own,
// or taken whole through `take`; a change is never seen through another value.
class Value {
 public:
  using Variant = std::variant<Null, bool, int64_t, double, SharedText, SharedBox<ValueList>, Node,
                               Edge, PathValue, SharedBox<ValueMap>, CypherDate, CypherLocalTime,
                               CypherTime, CypherLocalDateTime, CypherDateTime, CypherDuration>;

  Value() = default;  // Null
  Value(Null) {}
  template <class T>
    requires std::same_as<T, bool>
  Value(T b) : v_(b) {}
  template <class T>
    requires(std::integral<T> && !std::same_as<T, bool>)
  Value(T i) : v_(static_cast<int64_t>(i)) {}
  template <class T>
    requires std::floating_point<T>
  Value(T d) : v_(static_cast<double>(d)) {}
  Value(std::string s) : v_(SharedText(std::move(s))) {}
  Value(std::string_view s) : v_(SharedText(std::string(s))) {}
  Value(const char* s) : v_(SharedText(std::string(s))) {}
  Value(ValueList l) : v_(SharedBox<ValueList>(std::move(l))) {}
  Value(ValueMap m) : v_(SharedBox<ValueMap>(std::move(m))) {}
  Value(Node n) : v_(std::move(n)) {}
  Value(Edge e) : v_(std::move(e)) {}
  Value(PathValue p) : v_(std::move(p)) {}
  Value(CypherDate t) : v_(t) {}
  Value(CypherLocalTime t) : v_(t) {}
  Value(CypherTime t) : v_(t) {}
  Value(CypherLocalDateTime t) : v_(t) {}
  Value(CypherDateTime t) : v_(std::move(t)) {}
  Value(CypherDuration t) : v_(t) {}

  ValueKind kind() const { return static_cast<ValueKind>(v_.index()); }
  bool is_null() const { return v_.index() == 0; }
  template <class T>
  bool is() const {
    return std::holds_alternative<value_stored_t<T>>(v_);
  }
  template <class T>
  const T* get_if() const {
    if constexpr (kValueShared<T>) {
      const auto* held = std::get_if<value_stored_t<T>>(&v_);
      return held ? &held->get() : nullptr;
    } else {
      return std::get_if<T>(&v_);
    }
  }
  // A shared kind is read-only here, also on a non-const value: see `mut`.
  template <class T>
  auto get_if() {
    if constexpr (kValueShared<T>) {
      return std::as_const(*this).get_if<T>();
    } else {
      return std::get_if<T>(&v_);
    }
  }
  // Unchecked access; the caller has tested the kind.
  template <class T>
  const T& as() const {
    return *get_if<T>();
  }
  template <class T>
  decltype(auto) as() {
    return *get_if<T>();
  }
  // The list, map or text to change in place, made this value's own first (copied when another
  // value shares it). Unchecked. The reference is good until this value is next copied or
  // assigned: finish the change before handing the value on.
  template <class T>
    requires kValueShared<T>
  T& mut() {
    return std::get_if<value_stored_t<T>>(&v_)->mut();
  }
  // The list, map or text moved out (copied when another value shares it). Unchecked; the value
  // is left holding an empty one.
  template <class T>
    requires kValueShared<T>
  T take() {
    return std::get_if<value_stored_t<T>>(&v_)->take();
  }

  // Where the list, map or text lies (equal for every value that shares it); null for other
  // kinds, an empty list or map and a text held in place.
  const void* block() const { return block_if(false); }
  // The same, only when another value shares it too.
  const void* shared_block() const { return block_if(true); }

  // Calls `f` with what the value holds: the list, map or text itself for a shared kind.
  template <class F>
  decltype(auto) visit(F&& f) const {
    return std::visit(
        [&f](const auto& held) -> decltype(auto) {
          using H = std::decay_t<decltype(held)>;
          if constexpr (std::is_same_v<H, SharedText> || std::is_same_v<H, SharedBox<ValueList>> ||
                        std::is_same_v<H, SharedBox<ValueMap>>) {
            return f(held.get());
          } else {
            return f(held);
          }
        },
        v_);
  }

  // Structural equality: same variant, F64 by bit pattern, temporal values field by field.
  friend bool operator==(const Value& a, const Value& b);

  void hash(Hasher& h) const;
  void display(std::string& out) const;  // the user-facing text
  std::string to_string() const;
  void debug(std::string& out) const;  // the diagnostic text
  std::string debug_string() const;

 private:
  const void* block_if(bool only_shared) const {
    return std::visit(
        [only_shared](const auto& held) -> const void* {
          if constexpr (requires { held.shared(); }) {
            return !only_shared || held.shared() ? held.identity() : nullptr;
          } else {
            return nullptr;
          }
        },
        v_);
  }

  Variant v_;
};

static_assert(std::variant_size_v<Value::Variant> == kValueKindCount);
static_assert(std::is_same_v<std::variant_alternative_t<0, Value::Variant>, Null>);
static_assert(std::is_same_v<std::variant_alternative_t<1, Value::Variant>, bool>);
static_assert(std::is_same_v<std::variant_alternative_t<2, Value::Variant>, int64_t>);
static_assert(std::is_same_v<std::variant_alternative_t<3, Value::Variant>, double>);
static_assert(std::is_same_v<std::variant_alternative_t<4, Value::Variant>, SharedText>);
static_assert(std::is_same_v<std::variant_alternative_t<5, Value::Variant>, SharedBox<ValueList>>);
static_assert(std::is_same_v<std::variant_alternative_t<6, Value::Variant>, Node>);
static_assert(std::is_same_v<std::variant_alternative_t<7, Value::Variant>, Edge>);
static_assert(std::is_same_v<std::variant_alternative_t<8, Value::Variant>, PathValue>);
static_assert(std::is_same_v<std::variant_alternative_t<9, Value::Variant>, SharedBox<ValueMap>>);
static_assert(std::is_same_v<std::variant_alternative_t<10, Value::Variant>, CypherDate>);
static_assert(std::is_same_v<std::variant_alternative_t<11, Value::Variant>, CypherLocalTime>);
static_assert(std::is_same_v<std::variant_alternative_t<12, Value::Variant>, CypherTime>);
static_assert(std::is_same_v<std::variant_alternative_t<13, Value::Variant>, CypherLocalDateTime>);
static_assert(std::is_same_v<std::variant_alternative_t<14, Value::Variant>, CypherDateTime>);
static_assert(std::is_same_v<std::variant_alternative_t<15, Value::Variant>, CypherDuration>);

// ---- hashing ----

// SipHash-1-3 over the bytes fed to it. Values never store their hashes.
class Hasher {
 public:
  Hasher(uint64_t k0, uint64_t k1);
  // A hasher keyed with the process's key, drawn once from the OS random source.
  static Hasher keyed();

  void write(const void* data, size_t len);
  void write_u8(uint8_t v) { write(&v, 1); }
  void write_u32(uint32_t v) { write(&v, sizeof v); }
  void write_u64(uint64_t v) { write(&v, sizeof v); }
  uint64_t finish() const;

 private:
  void compress(uint64_t m);
  uint64_t v0_, v1_, v2_, v3_;
  uint64_t tail_ = 0;  // up to 7 pending bytes, little-endian
  size_t ntail_ = 0;
  size_t length_ = 0;
};

// Feeds the entry count and the entries in ascending key order.
void hash_properties_sorted(const PropertyMap& props, Hasher& h);

// Hash functors for unordered containers keyed by a value or a row of values.
struct ValueHash {
  size_t operator()(const Value& v) const;
  size_t operator()(std::span<const Value> values) const;
  size_t operator()(const std::vector<Value>& values) const {
    return (*this)(std::span<const Value>(values));
  }
};

// ---- text ----

// The entries in ascending key order as "key: display", joined by ", ".
void write_properties_sorted(const PropertyMap& props, std::string& out);
// The F64 Display text: shortest round-trip digits, positional, never an exponent.
void write_f64_display(double d, std::string& out);
// The F64 Debug text: keeps ".0" on integral values, exponent below 1e-4 or from 1e16.
void write_f64_debug(double d, std::string& out);
// Text in double quotes with Debug escapes (\" \\ \t \n \r \0, \u{..} for other controls).
void write_debug_str(std::string_view s, std::string& out);

std::ostream& operator<<(std::ostream& os, const Value& v);  // Display
void PrintTo(const Value& v, std::ostream* os);              // Debug, for test output

}  // namespace tessaryn

template <>
struct fmt::formatter<tessaryn::Value> : fmt::formatter<std::string_view> {
  auto format(const tessaryn::Value& v, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(v.to_string(), ctx);
  }
};
