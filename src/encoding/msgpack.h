// Our own small MessagePack layer: the writer primitives (smallest forms, big-endian) and the
// pull reader over borrowed bytes with its fixed decode-error texts. No general library fit: the
// stored shapes, the forms we accept, the exact error texts and one-pass reading with a depth
// budget and no trust in declared counts are ours to keep stable.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "error.h"

namespace tessaryn::msgpack {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// ---- writing ----

void write_bool(Bytes& out, bool b);
void write_int(Bytes& out, int64_t v);    // smallest form; non-negative values as unsigned
void write_uint(Bytes& out, uint64_t v);  // smallest unsigned form
void write_f64(Bytes& out, double d);     // always 0xCB and 8 bytes
void write_str(Bytes& out, std::string_view s);
void write_array_header(Bytes& out, size_t count);
void write_map_header(Bytes& out, size_t count);

// The depth budget shared by the writer and the readers: 1024 at the start, one unit per array,
// map or ext entered; entering one with a single unit left fails.
inline constexpr uint16_t kDepthBudget = 1024;
inline constexpr std::string_view kDepthExceeded = "depth limit exceeded";

// ---- reading ----

// A decode failure: its text is what the user finally sees. The text sits behind one pointer
// so that every `Decoded<T>` on the happy path is barely larger than its `T`.
class DecodeError {
 public:
  explicit DecodeError(std::string message)
      : message_(std::make_unique<std::string>(std::move(message))) {}
  DecodeError(const DecodeError& other)
      : message_(std::make_unique<std::string>(other.message())) {}
  DecodeError& operator=(const DecodeError& other) {
    if (this != &other) message_ = std::make_unique<std::string>(other.message());
    return *this;
  }
  DecodeError(DecodeError&&) noexcept = default;
  DecodeError& operator=(DecodeError&&) noexcept = default;

  const std::string& message() const { return *message_; }
  std::string take_message() && { return std::move(*message_); }

 private:
  std::unique_ptr<std::string> message_;
};
template <class T>
using Decoded = tl::expected<T, DecodeError>;

tl::unexpected<DecodeError> fail(std::string message);

// `Error::Serialization` with an empty context and the decode error's text.
Error decode_error_to_error(DecodeError e);

enum class MarkerClass : uint8_t {
  UInt,
  Int,
  Nil,
  Reserved,
  Bool,
  Float,
  Str,
  Bin,
  Ext,
  Array,
  Map
};
// The class of each marker byte, looked up from a table made at compile time: the readers below
// are defined here so that a decoder inlines them, as they run for every marker of every value.
constexpr MarkerClass classify_marker(uint8_t m) {
  if (m <= 0x7F) return MarkerClass::UInt;
  if (m <= 0x8F) return MarkerClass::Map;
  if (m <= 0x9F) return MarkerClass::Array;
  if (m <= 0xBF) return MarkerClass::Str;
  if (m >= 0xE0) return MarkerClass::Int;
  switch (m) {
    case 0xC0:
      return MarkerClass::Nil;
    case 0xC1:
      return MarkerClass::Reserved;
    case 0xC2:
    case 0xC3:
      return MarkerClass::Bool;
    case 0xC4:
    case 0xC5:
    case 0xC6:
      return MarkerClass::Bin;
    case 0xC7:
    case 0xC8:
    case 0xC9:
    case 0xD4:
    case 0xD5:
    case 0xD6:
    case 0xD7:
    case 0xD8:
      return MarkerClass::Ext;
    case 0xCA:
    case 0xCB:
      return MarkerClass::Float;
    case 0xCC:
    case 0xCD:
    case 0xCE:
    case 0xCF:
      return MarkerClass::UInt;
    case 0xD0:
    case 0xD1:
    case 0xD2:
    case 0xD3:
      return MarkerClass::Int;
    case 0xD9:
    case 0xDA:
    case 0xDB:
      return MarkerClass::Str;
    case 0xDC:
    case 0xDD:
      return MarkerClass::Array;
    default:  // 0xDE, 0xDF
      return MarkerClass::Map;
  }
}

inline constexpr std::array<MarkerClass, 256> kMarkerClasses = [] {
  std::array<MarkerClass, 256> classes{};
  for (unsigned m = 0; m < 256; ++m) classes[m] = classify_marker(static_cast<uint8_t>(m));
  return classes;
}();

inline MarkerClass marker_class(uint8_t m) { return kMarkerClasses[m]; }

// The size of an item that holds no other (a number, nil, a boolean, a text or a bin), by its
// marker: `head` bytes (the marker, then its fixed data or its length), then as many bytes as the
// `length_bytes` after the marker say. Arrays, maps, exts and the reserved byte have none (0).
// Scans step over most stored items unread, so these are stepped over by this table alone.
struct FlatItem {
  uint8_t head = 0;
  uint8_t length_bytes = 0;
};
inline constexpr std::array<FlatItem, 256> kFlatItems = [] {
  std::array<FlatItem, 256> items{};
  for (unsigned m = 0; m < 256; ++m) {
    auto fixed = [](unsigned data) { return FlatItem{static_cast<uint8_t>(1 + data), 0}; };
    auto counted = [](unsigned bytes) {
      return FlatItem{static_cast<uint8_t>(1 + bytes), static_cast<uint8_t>(bytes)};
    };
    FlatItem& item = items[m];
    switch (classify_marker(static_cast<uint8_t>(m))) {
      case MarkerClass::UInt:
        item = m <= 0x7F ? fixed(0) : fixed(1u << (m - 0xCC));
        break;
      case MarkerClass::Int:
        item = m >= 0xE0 ? fixed(0) : fixed(1u << (m - 0xD0));
        break;
      case MarkerClass::Nil:
      case MarkerClass::Bool:
        item = fixed(0);
        break;
      case MarkerClass::Float:
        item = fixed(m == 0xCA ? 4 : 8);
        break;
      case MarkerClass::Str:
        item = m <= 0xBF ? fixed(m & 0x1Fu) : counted(1u << (m - 0xD9));
        break;
      case MarkerClass::Bin:
        item = counted(1u << (m - 0xC4));
        break;
      default:
        break;
    }
  }
  return items;
}();

// The marker's name in "wrong msgpack marker {}": FixPos(5), FixMap(1), Str8, Reserved, ...
std::string marker_name(uint8_t marker);
tl::unexpected<DecodeError> wrong_marker(uint8_t marker);

// One read of one stored value: the lent bytes, a position, at most one pending marker and the
// depth budget. Never reused after a failure.
class Reader {
 public:
  explicit Reader(ByteView input) : in_(input) {}

  // The pending marker, or the next input byte.
  Decoded<uint8_t> take_marker() {
    if (pending_) {
      uint8_t m = *pending_;
      pending_.reset();
      return m;
    }
    if (pos_ >= in_.size())
      return fail("IO error while reading marker: failed to fill whole buffer");
    return in_[pos_++];
  }
  void set_pending(uint8_t marker) { pending_ = marker; }
  // Steps over one item that holds no other (see `kFlatItems`) when no marker is pending and
  // the input holds the whole item, and answers true; otherwise changes nothing and answers
  // false, for the item to be read the general way, which fails as reading fails. Stepping over
  // a text checks none of its bytes, as `skip_msgpack_value` does.
  bool step_flat() {
    if (pending_ || pos_ >= in_.size()) return false;
    const FlatItem item = kFlatItems[in_[pos_]];
    const size_t left = in_.size() - pos_;
    if (item.head == 0 || left < item.head) return false;
    uint64_t size = item.head;
    uint64_t length = 0;
    for (size_t i = 1; i <= item.length_bytes; ++i) length = (length << 8) | in_[pos_ + i];
    size += length;
    if (left < size) return false;
    pos_ += static_cast<size_t>(size);
    return true;
  }
  // A big-endian number of n bytes (1..8) after a marker.
  Decoded<uint64_t> read_be(size_t n) {
    if (in_.size() - pos_ < n)
      return fail("IO error while reading data: failed to fill whole buffer");
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | in_[pos_ + i];
    pos_ += n;
    return v;
  }
  // n bytes of a text or bin, borrowed from the input.
  Decoded<ByteView> read_payload(uint64_t n) {
    // Checked before anything is allocated for the bytes.
    if (in_.size() - pos_ < n) return fail("IO error while reading data: unexpected end of file");
    ByteView out = in_.subspan(pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return out;
  }

  // Input bytes not yet consumed: an upper bound for how many items can still follow, used to
  // cap reservations so that a declared count never sizes an allocation.
  size_t remaining() const { return in_.size() - pos_; }

  Decoded<void> enter();
  void leave() { ++depth_; }

  struct Checkpoint {
    size_t pos;
    std::optional<uint8_t> pending;
    uint16_t depth;
  };
  Checkpoint save() const { return {pos_, pending_, depth_}; }
  void restore(const Checkpoint& c) {
    pos_ = c.pos;
    pending_ = c.pending;
    depth_ = c.depth;
  }

 private:
  ByteView in_;
  size_t pos_ = 0;
  std::optional<uint8_t> pending_;
  uint16_t depth_ = kDepthBudget;
};

// An integer as read: unsigned forms keep their unsigned value, signed forms their sign.
struct Integer {
  bool is_signed = false;
  uint64_t u = 0;
  int64_t s = 0;
  std::string to_string() const;
};

// What follows a marker, for each class.
Decoded<Integer> read_integer_after(Reader& r, uint8_t marker);  // UInt, Int
Decoded<double> read_float_after(Reader& r, uint8_t marker);     // Float
// The length of a Str or Bin, or the count of an Array or Map, or the data length of an Ext.
inline Decoded<uint64_t> read_length_after(Reader& r, uint8_t m) {
  switch (marker_class(m)) {
    case MarkerClass::Map:
    case MarkerClass::Array:
      if (m < 0xA0) return uint64_t{m & 0x0Fu};
      return r.read_be(m == 0xDC || m == 0xDE ? 2 : 4);
    case MarkerClass::Str:
      if (m < 0xC0) return uint64_t{m & 0x1Fu};
      return r.read_be(size_t{1} << (m - 0xD9));
    case MarkerClass::Bin:
      return r.read_be(size_t{1} << (m - 0xC4));
    case MarkerClass::Ext:
      if (m >= 0xD4) return uint64_t{1} << (m - 0xD4);  // fixext: the size is in the marker
      return r.read_be(size_t{1} << (m - 0xC7));
    default:
      return uint64_t{0};
  }
}
// A Str or Bin's bytes.
inline Decoded<ByteView> read_blob_after(Reader& r, uint8_t m) {
  const uint64_t len = TRY(read_length_after(r, m));
  return r.read_payload(len);
}

// Describes the item whose marker was just taken, as "invalid type: {}, expected {}" shows it,
// reading what the description needs. Fails as reading fails (truncated input, a text that is
// not UTF-8, the reserved byte, the depth an ext takes). Bins are described as "byte array".
Decoded<std::string> describe_after(Reader& r, uint8_t marker);
tl::unexpected<DecodeError> invalid_type(std::string_view found, std::string_view expected);
// Describes and refuses the item whose marker was just taken.
tl::unexpected<DecodeError> refuse(Reader& r, uint8_t marker, std::string_view expected);

// The UTF-8 check's description of the first fault, or nothing for valid UTF-8.
std::optional<std::string> utf8_error(ByteView bytes);
tl::unexpected<DecodeError> bad_utf8(const std::string& description);
// Text with each invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(ByteView bytes);
inline std::string_view as_text(ByteView b) {
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

// The list after "expected" in unknown-name errors: `a`; `a` or `b`; one of `a`, `b`, `c`.
std::string expected_names(std::span<const std::string_view> names);

// ---- scalar readers ----

Decoded<int64_t> decode_msgpack_i64(Reader& r);
Decoded<int32_t> decode_msgpack_i32(Reader& r);
Decoded<uint32_t> decode_msgpack_u32(Reader& r);
Decoded<uint64_t> decode_msgpack_u64(Reader& r);
Decoded<double> decode_msgpack_f64(Reader& r);
Decoded<bool> decode_msgpack_bool(Reader& r);
// A text, or a bin whose bytes are valid UTF-8.
Decoded<std::string> decode_msgpack_string(Reader& r);
// The same, borrowed from the reader's bytes.
Decoded<std::string_view> read_msgpack_text(Reader& r);
// Reads and drops one whole value.
Decoded<void> skip_msgpack_value(Reader& r);

}  // namespace tessaryn::msgpack
