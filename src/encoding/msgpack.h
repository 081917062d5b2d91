// Our own small MessagePack layer: the writer primitives (smallest forms, big-endian) and the
// pull reader over borrowed bytes with its fixed decode-error texts. No general library fit: the
// stored shapes, the forms we accept, the exact error texts and one-pass reading with a depth
// budget and no trust in declared counts are ours to keep stable.
#pragma once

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
MarkerClass marker_class(uint8_t marker);
// The marker's name in "wrong msgpack marker {}": FixPos(5), FixMap(1), Str8, Reserved, ...
std::string marker_name(uint8_t marker);
tl::unexpected<DecodeError> wrong_marker(uint8_t marker);

// One read of one stored value: the lent bytes, a position, at most one pending marker and the
// depth budget. Never reused after a failure.
class Reader {
 public:
  explicit Reader(ByteView input) : in_(input) {}

  // The pending marker, or the next input byte.
  Decoded<uint8_t> take_marker();
  void set_pending(uint8_t marker) { pending_ = marker; }
  // A big-endian number of n bytes (1..8) after a marker.
  Decoded<uint64_t> read_be(size_t n);
  // n bytes of a text or bin, borrowed from the input.
  Decoded<ByteView> read_payload(uint64_t n);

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
Decoded<uint64_t> read_length_after(Reader& r, uint8_t marker);
// A Str or Bin's bytes.
Decoded<ByteView> read_blob_after(Reader& r, uint8_t marker);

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
