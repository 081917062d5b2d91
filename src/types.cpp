// Equality, hashing, Display and Debug of `Value` and the graph records; the property map.
#include "types.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ostream>
#include <random>

namespace tessaryn {

namespace {

// Gives values and graph records their equality, hash and two text forms, and keeps property maps
// as entries sorted by key. The sorted order carries much of the rest: lookups are binary
// searches, and equal maps compare, hash and print alike whatever order they were filled in.
// Hashing feeds a value's kind and contents into a keyed streaming hasher, and must stay in step
// with equality so that equal values hash alike. Both text forms append to a caller's string and
// recurse through nested values; the debug form also shows kinds and escapes strings.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Deduces the template arguments from the lambdas passed in, whose types cannot be written out.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Indexed by the numeric value of `ValueKind`, so the order here must follow the enum. The debug
// form prints these names too.
constexpr std::array<std::string_view, kValueKindCount> kKindNames = {
    "Null", "Bool", "I64",  "F64",       "String", "List",          "Node",     "Edge",
    "Path", "Map",  "Date", "LocalTime", "Time",   "LocalDateTime", "DateTime", "Duration",
};

// Compares an entry with a bare key, so a search needs no temporary entry or string.
bool entry_less(const PropertyMap::Entry& e, std::string_view key) { return e.first < key; }

}  // namespace

// `at` throws for a number outside the table instead of reading past it.
std::string_view name_of(ValueKind kind) { return kKindNames.at(static_cast<size_t>(kind)); }

// ---- PropertyMap ----

PropertyMap::PropertyMap(std::initializer_list<Entry> entries) {
  entries_.reserve(entries.size());
  // Going through `insert` sorts the entries and lets the later of two equal keys win.
  for (const auto& e : entries) insert(e.first, e.second);
}

// Returns nullptr for a missing key. The pointer refers into the entry storage, so don't keep it
// across an insert or a removal, which can move entries.
const Value* PropertyMap::get(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, entry_less);
  return it != entries_.end() && it->first == key ? &it->second : nullptr;
}

Value* PropertyMap::get(std::string_view key) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, entry_less);
  return it != entries_.end() && it->first == key ? &it->second : nullptr;
}

bool PropertyMap::insert(std::string key, Value value) {
  // Keys usually arrive in order (stored maps are written sorted): append without searching.
  if (entries_.empty() || entries_.back().first < key) {
    // The test is strictly less, so a key equal to the last one takes the search below and
    // overwrites instead of being added twice.
    entries_.emplace_back(std::move(key), std::move(value));
    return true;
  }
  auto it = std::lower_bound(entries_.begin(), entries_.end(), std::string_view(key), entry_less);
  if (it != entries_.end() && it->first == key) {
    it->second = std::move(value);
    // False tells the caller that an existing value was replaced; true means the key is new.
    return false;
  }
  // The lower bound is the first entry with a greater key, so placing the new one there keeps the
  // order.
  entries_.emplace(it, std::move(key), std::move(value));
  return true;
}

std::optional<Value> PropertyMap::remove(std::string_view key) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, entry_less);
  if (it == entries_.end() || it->first != key) return std::nullopt;
  // The value must be moved out before `erase` destroys the entry.
  std::optional<Value> out(std::move(it->second));
  entries_.erase(it);
  return out;
}

// Comparing position by position is enough, because both sides are sorted and hold a key at most
// once.
bool operator==(const PropertyMap& a, const PropertyMap& b) { return a.entries_ == b.entries_; }

// ---- equality ----

bool operator==(const Node& a, const Node& b) {
  // Labels are compared in their stored order: the same labels in another order make a different
  // node.
  return a.id == b.id && a.labels == b.labels && a.properties == b.properties;
}

bool operator==(const Edge& a, const Edge& b) {
  return a.src == b.src && a.dst == b.dst && a.label == b.label && a.properties == b.properties;
}

bool operator==(const PathValue& a, const PathValue& b) {
  return a.nodes == b.nodes && a.edges == b.edges;
}

bool operator==(const NodeRecord& a, const NodeRecord& b) {
  return a.labels == b.labels && a.properties == b.properties;
}

bool operator==(const Value& a, const Value& b) {
  // There is no numeric conversion between kinds: the integer 1 and the float 1.0 are different
  // values.
  if (a.v_.index() != b.v_.index()) return false;
  if (const double* x = std::get_if<double>(&a.v_)) {
    // Comparing bits makes a NaN equal to itself, which a hash table key needs, and keeps 0.0 and
    // -0.0 apart. The hash uses the same bits, so the two must change together.
    return std::bit_cast<uint64_t>(*x) == std::bit_cast<uint64_t>(std::get<double>(b.v_));
  }
  // Lists, maps and records come back to this operator for their elements, so nested floats follow
  // the bit rule as well.
  return a.v_ == b.v_;
}

// ---- hashing ----

namespace {

// `b` must lie in 1..63, since a shift by 64 is undefined.
uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// The four-word SipHash state and its mixing round. The order of the steps is part of the
// algorithm.
struct SipState {
  uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};

std::pair<uint64_t, uint64_t> process_key() {
  // Drawn on first use and then kept for the life of the process, so equal values hash alike
  // within a run. Hashes differ between runs and must not be stored.
  static const std::pair<uint64_t, uint64_t> key = [] {
    std::random_device rd;  // the OS random source
    // `random_device` yields 32 bits a call, so two calls make one 64-bit half of the key.
    auto draw = [&] { return (static_cast<uint64_t>(rd()) << 32) | rd(); };
    uint64_t k0 = draw();
    uint64_t k1 = draw();
    return std::pair{k0, k1};
  }();
  return key;
}

}  // namespace

Hasher::Hasher(uint64_t k0, uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

Hasher Hasher::keyed() {
  auto [k0, k1] = process_key();
  return Hasher(k0, k1);
}

// Mixes in one full 8-byte word with a single round; `finish` adds three more, which makes this
// SipHash-1-3.
void Hasher::compress(uint64_t m) {
  SipState s{v0_, v1_, v2_, v3_};
  s.v3 ^= m;
  s.round();
  s.v0 ^= m;
  v0_ = s.v0;
  v1_ = s.v1;
  v2_ = s.v2;
  v3_ = s.v3;
}

// Accepts input in pieces of any size and gives the same hash as one joined write. After 3 bytes,
// a write of 7 uses 5 to complete a word, compresses it and leaves 2 in the tail.
void Hasher::write(const void* data, size_t len) {
  const auto* p = static_cast<const unsigned char*>(data);
  length_ += len;
  while (len > 0 && ntail_ > 0) {
    tail_ |= static_cast<uint64_t>(*p++) << (8 * ntail_);
    --len;
    if (++ntail_ == 8) {
      compress(tail_);
      tail_ = 0;
      ntail_ = 0;
    }
  }
  while (len >= 8) {
    uint64_t m = 0;
    // Building the word byte by byte, lowest first, gives the same result on any byte order and
    // needs no alignment.
    for (int i = 0; i < 8; ++i) m |= static_cast<uint64_t>(p[i]) << (8 * i);
    compress(m);
    p += 8;
    len -= 8;
  }
  // The tail is empty if bytes remain here, and fewer than 8 do, so it cannot overflow.
  while (len > 0) {
    tail_ |= static_cast<uint64_t>(*p++) << (8 * ntail_);
    ++ntail_;
    --len;
  }
}

// Works on a copy of the state, so the hasher is unchanged and can take more input afterwards.
uint64_t Hasher::finish() const {
  SipState s{v0_, v1_, v2_, v3_};
  // The tail holds at most 7 bytes, which leaves the top byte free for the length modulo 256. The
  // length tells inputs apart that differ only in trailing zero bytes.
  const uint64_t b = (static_cast<uint64_t>(length_ & 0xff) << 56) | tail_;
  s.v3 ^= b;
  s.round();
  s.v0 ^= b;
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

namespace {

void hash_text(std::string_view s, Hasher& h) {
  h.write(s.data(), s.size());
  // The byte 0xFF does not occur in UTF-8, so it marks the end of the text: "ab", "c" and "a",
  // "bc" feed different bytes.
  h.write_u8(0xFF);
}

void hash_node_payload(const Node& n, Hasher& h) {
  h.write_u64(n.id.value);
  // The count separates the labels from the properties that follow.
  h.write_u64(n.labels.size());
  for (const auto& l : n.labels) hash_text(l, h);
  hash_properties_sorted(n.properties, h);
}

void hash_edge_payload(const Edge& e, Hasher& h) {
  h.write_u64(e.src.value);
  h.write_u64(e.dst.value);
  hash_text(e.label, h);
  hash_properties_sorted(e.properties, h);
}

}  // namespace

void hash_properties_sorted(const PropertyMap& props, Hasher& h) {
  // The map is kept in key order, so no sorting is needed here.
  h.write_u64(props.size());
  for (const auto& [k, v] : props) {
    // Key, then value, in map order: a change to that order would change the hash of equal maps.
    hash_text(k, h);
    v.hash(h);
  }
}

void Value::hash(Hasher& h) const {
  // The kind goes first, so that true, 1 and a float with the same bits don't feed the same input.
  h.write_u64(v_.index());
  visit(Overloaded{
      [&](const Null&) {},
      [&](bool b) { h.write_u8(b ? 1 : 0); },
      [&](int64_t i) { h.write_u64(static_cast<uint64_t>(i)); },
      [&](double d) { h.write_u64(std::bit_cast<uint64_t>(d)); },
      [&](const std::string& s) { hash_text(s, h); },
      [&](const ValueList& l) {
        // The length marks where a nested list ends: [[1], 2] and [[1, 2]] differ.
        h.write_u64(l.size());
        for (const auto& e : l) e.hash(h);
      },
      [&](const Node& n) { hash_node_payload(n, h); },
      [&](const Edge& e) { hash_edge_payload(e, h); },
      [&](const PathValue& p) {
        // Both sequences carry their count, so the end of the nodes cannot be confused with the
        // start of the edges.
        h.write_u64(p.nodes.size());
        for (const auto& n : p.nodes) hash_node_payload(n, h);
        h.write_u64(p.edges.size());
        for (const auto& e : p.edges) hash_edge_payload(e, h);
      },
      [&](const ValueMap& m) {
        for (const auto& [k, v] : m) {
          hash_text(k, h);
          v.hash(h);
        }
      },
      [&](const CypherDate& d) { h.write_u32(d.word()); },
      [&](const CypherLocalTime& t) {
        h.write_u32(t.seconds_of_day);
        h.write_u32(t.nanosecond);
      },
      [&](const CypherTime& t) {
        h.write_u32(t.time.seconds_of_day);
        h.write_u32(t.time.nanosecond);
        // The cast keeps the bits of a negative offset. Times with the same clock reading but
        // different offsets feed different input.
        h.write_u32(static_cast<uint32_t>(t.offset_seconds));
      },
      [&](const CypherLocalDateTime& t) {
        h.write_u32(t.date.word());
        h.write_u32(t.time.seconds_of_day);
        h.write_u32(t.time.nanosecond);
      },
      [&](const CypherDateTime& t) { t.hash([&](const void* p, size_t n) { h.write(p, n); }); },
      [&](const CypherDuration& d) {
        h.write_u64(static_cast<uint64_t>(d.months));
        h.write_u64(static_cast<uint64_t>(d.days));
        h.write_u64(static_cast<uint64_t>(d.seconds));
        h.write_u64(static_cast<uint64_t>(d.nanos));
      },
  });
}

size_t ValueHash::operator()(const Value& v) const {
  Hasher h = Hasher::keyed();
  v.hash(h);
  return static_cast<size_t>(h.finish());
}

size_t ValueHash::operator()(std::span<const Value> values) const {
  Hasher h = Hasher::keyed();
  // Hashes a row of values as one key. Because of the count, a row of one value doesn't feed the
  // same input as that value alone.
  h.write_u64(values.size());
  for (const auto& v : values) v.hash(h);
  return static_cast<size_t>(h.finish());
}

// ---- numbers and strings ----

namespace {

// "NaN", "inf" or "-inf", the same in Display and Debug; false for a finite number.
bool write_non_finite(double d, std::string& out) {
  // Tested first because a NaN compares false with everything; its sign and payload are not shown.
  if (std::isnan(d)) {
    out += "NaN";
  } else if (std::isinf(d)) {
    out += d < 0 ? "-inf" : "inf";
  } else {
    return false;
  }
  return true;
}

}  // namespace

void write_f64_display(double d, std::string& out) {
  if (write_non_finite(d, out)) return;
  // Positional shortest round-trip: up to 309 integral digits, or "0." and 323 zeros and 17
  // digits for the smallest subnormals.
  char buf[400];
  // `to_chars` writes no terminator, so the text ends at `res.ptr`. Whole numbers get no decimal
  // point: 1.0 prints as "1".
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  out.append(buf, res.ptr);
}

void write_f64_debug(double d, std::string& out) {
  if (write_non_finite(d, out)) return;
  const double mag = std::fabs(d);
  char buf[400];
  // Zero is excluded because it is below 1e-4 too and would print as "0e0" instead of "0.0".
  if (mag != 0 && (mag < 1e-4 || mag >= 1e16)) {
    // "1.5e-07" from to_chars becomes "1.5e-7"; "1e+16" becomes "1e16".
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view s(buf, res.ptr - buf);
    // For "1.5e-07" this is 3: "1.5" is copied, the sign is written by hand, and "07" loses its
    // zero.
    size_t e = s.find('e');
    out.append(s.substr(0, e));
    out += 'e';
    std::string_view exp = s.substr(e + 1);
    if (exp.front() == '-') out += '-';
    // Drops the sign character: a '-' has just been written, and a '+' is left out.
    exp.remove_prefix(1);
    while (exp.size() > 1 && exp.front() == '0') exp.remove_prefix(1);
    out.append(exp);
    return;
  }
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string_view s(buf, res.ptr - buf);
  out.append(s);
  // Marks the number as a float: 5.0 prints as "5.0", not as the integer "5".
  if (s.find('.') == std::string_view::npos) out += ".0";
}

namespace {

// Decodes one UTF-8 sequence at s[i]; returns the code point and its length, or length 0 for
// an invalid sequence.
std::pair<uint32_t, size_t> decode_utf8(std::string_view s, size_t i) {
  // Needs `i` inside the string, as this byte is read without a check.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  size_t len;
  uint32_t cp;
  uint32_t min;
  // The lead byte fixes the length, its own payload bits and the smallest code point that needs
  // that length.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    // A continuation byte in lead position, or a lead byte of 0xF8 and above.
    return {0, 0};
  }
  // A sequence cut off by the end of the text is invalid; the check also keeps the loop below in
  // bounds.
  if (i + len > s.size()) return {0, 0};
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0, 0};
    // Each continuation byte adds 6 bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro sign.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms (C0 80 would decode to 0, below the minimum of 0x80), values past the
  // Unicode range and surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, len};
}

// Characters that print as nothing visible: controls, format characters and separators.
bool is_unprintable(uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF ||
         (cp >= 0xFFF0 && cp <= 0xFFFB) || (cp >= 0xE0000 && cp <= 0xE007F);
}

}  // namespace

// Quotes and escapes text for the debug form. Printable characters, accented letters and other
// scripts included, are copied as they are.
void write_debug_str(std::string_view s, std::string& out) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    auto [cp, len] = decode_utf8(s, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not UTF-8
      // Skips one byte only, so a valid character right after a broken lead byte is still shown.
      ++i;
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case 0:
        out += "\\0";
        break;
      default:
        if (is_unprintable(cp)) {
          out += fmt::format("\\u{{{:x}}}", cp);
        } else {
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
}

// ---- Display ----

namespace {

// "k: v, k: v" for a property map or a value map, in the map's order.
template <class Map>
void display_entries(const Map& map, std::string& out) {
  bool first = true;
  for (const auto& [k, v] : map) {
    if (!first) out += ", ";
    first = false;
    out += k;
    out += ": ";
    v.display(out);
  }
}

}  // namespace

void write_properties_sorted(const PropertyMap& props, std::string& out) {
  display_entries(props, out);
}

namespace {

void write_labels(const std::vector<std::string>& labels, std::string& out) {
  for (const auto& l : labels) {
    out += ':';
    out += l;
  }
}

// `open`, the entries and "}", only when there are properties.
void write_properties_if_any(const PropertyMap& props, std::string_view open, std::string& out) {
  if (props.empty()) return;
  out += open;
  write_properties_sorted(props, out);
  out += '}';
}

// A node after its opening "(": the labels, the properties and ")". Inside a path a node
// without labels has no space before its properties.
void write_node_rest(const Node& n, bool in_path, std::string& out) {
  write_labels(n.labels, out);
  write_properties_if_any(n.properties, in_path && n.labels.empty() ? "{" : " {", out);
  out += ')';
}

// Writes a path such as <(:A)-[:KNOWS]->(:B)>. A path without nodes prints as "<>".
void display_path(const PathValue& p, std::string& out) {
  out += '<';
  if (!p.nodes.empty()) {
    out += '(';
    write_node_rest(p.nodes[0], true, out);
    // Edge i joins nodes i and i + 1, so the loop stops when either list runs out.
    for (size_t i = 0; i < p.edges.size() && i + 1 < p.nodes.size(); ++i) {
      const Edge& e = p.edges[i];
      // The arrow shows how the edge is stored, not the direction of the walk: an edge that starts
      // at the later node prints as "<-[:KNOWS]-". A self-loop counts as forward.
      const bool forward = e.src == p.nodes[i].id;
      out += forward ? "-[:" : "<-[:";
      out += e.label;
      write_properties_if_any(e.properties, " {", out);
      out += forward ? "]->(" : "]-(";
      write_node_rest(p.nodes[i + 1], true, out);
    }
  }
  out += '>';
}

}  // namespace

void Value::display(std::string& out) const {
  // The exact lambdas win over the generic last one, which takes the remaining kinds, the temporal
  // ones. A new kind without a lambda here must have a `display(std::string&)` member.
  visit(Overloaded{
      [&](const Null&) { out += "null"; },
      [&](bool b) { out += b ? "true" : "false"; },
      [&](int64_t i) { out += std::to_string(i); },
      [&](double d) { write_f64_display(d, out); },
      [&](const std::string& s) {
        out += '"';
        out += s;
        out += '"';
      },
      [&](const ValueList& l) {
        out += '[';
        for (size_t i = 0; i < l.size(); ++i) {
          if (i) out += ", ";
          l[i].display(out);
        }
        out += ']';
      },
      [&](const Node& n) {
        out += '(';
        write_node_rest(n, false, out);
      },
      [&](const Edge& e) {
        out += "[:";
        out += e.label;
        // Unlike nodes and path edges, a lone edge keeps its braces when it has no properties:
        // "[:KNOWS {}]".
        out += " {";
        write_properties_sorted(e.properties, out);
        out += "}]";
      },
      [&](const PathValue& p) { display_path(p, out); },
      [&](const ValueMap& m) {
        out += '{';
        display_entries(m, out);
        out += '}';
      },
      [&](const auto& temporal) { temporal.display(out); },
  });
}

std::string Value::to_string() const {
  std::string out;
  display(out);
  return out;
}

// ---- Debug ----

namespace {

// "{k: v, ...}" for a property map or a value map, keys quoted as strings are.
template <class Map>
void debug_entries(const Map& map, std::string& out) {
  out += '{';
  bool first = true;
  for (const auto& [k, v] : map) {
    if (!first) out += ", ";
    first = false;
    // Keys are escaped here, whereas the display form writes them bare.
    write_debug_str(k, out);
    out += ": ";
    v.debug(out);
  }
  out += '}';
}

// Strings have no `debug` member, so this overload serves labels; being no template, it is
// preferred over the one below.
void debug_item(const std::string& text, std::string& out) { write_debug_str(text, out); }
template <class Item>
void debug_item(const Item& item, std::string& out) {
  item.debug(out);
}

// "[a, b, c]": the debug forms of labels, values, nodes or edges.
template <class Items>
void debug_list(const Items& items, std::string& out) {
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    debug_item(items[i], out);
  }
  out += ']';
}

}  // namespace

// Labels and properties show their brackets even when empty, so the shape of the output is the
// same for every node.
void Node::debug(std::string& out) const {
  out += "Node { id: ";
  out += id.to_string();
  out += ", labels: ";
  debug_list(labels, out);
  out += ", properties: ";
  debug_entries(properties, out);
  out += " }";
}

void Edge::debug(std::string& out) const {
  out += "Edge { src: ";
  out += src.to_string();
  out += ", dst: ";
  out += dst.to_string();
  out += ", label: ";
  write_debug_str(label, out);
  out += ", properties: ";
  debug_entries(properties, out);
  out += " }";
}

void PathValue::debug(std::string& out) const {
  out += "PathValue { nodes: ";
  debug_list(nodes, out);
  out += ", edges: ";
  debug_list(edges, out);
  out += " }";
}

void Value::debug(std::string& out) const {
  // The kind name wraps the content: an integer reads "I64(5)", a node "Node(Node { id: ... })".
  // Null has no content and stops at its name.
  out += name_of(kind());
  if (is_null()) return;
  out += '(';
  visit(Overloaded{
      [&](const Null&) {},
      [&](bool b) { out += b ? "true" : "false"; },
      [&](int64_t i) { out += std::to_string(i); },
      [&](double d) { write_f64_debug(d, out); },
      [&](const std::string& s) { write_debug_str(s, out); },
      [&](const ValueList& l) { debug_list(l, out); },
      [&](const ValueMap& m) { debug_entries(m, out); },
      [&](const auto& record) { record.debug(out); },
  });
  out += ')';
}

std::string Value::debug_string() const {
  std::string out;
  debug(out);
  return out;
}

// Streams use the display form, where the float 1.0 and the integer 1 both read "1".
std::ostream& operator<<(std::ostream& os, const Value& v) { return os << v.to_string(); }

// The hook GoogleTest looks for when it prints a value. The debug form lets a failed comparison
// show I64(1) against F64(1.0).
void PrintTo(const Value& v, std::ostream* os) { *os << v.debug_string(); }

}  // namespace tessaryn
