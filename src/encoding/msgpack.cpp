// MessagePack writer primitives, the reader state and the scalar readers with their error texts.
#include "encoding/msgpack.h"

#include <bit>
#include <limits>

#include "encoding/utf8.h"
#include "stack_guard.h"
#include "types.h"

namespace tessaryn::msgpack {

// ---- writing ----

namespace {

// Shifts out the low `n` bytes of `v`, most significant first: 0x1234 with `n` = 2 takes the
// shifts 8 and 0 and appends 12 34. Higher bytes are dropped silently, so the caller must have
// picked a width that holds the value.
void put_be(Bytes& out, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Picks the shortest header that holds `n`. An `m8` of 0 means the type has no 8-bit form, so
// arrays and maps step from the fix form straight to 16 bits: a string of 40 bytes gets D9 28, an
// array of 40 elements DC 00 28. `fix_limit` must keep `n` within the bits that `fix_base` leaves
// free, since the two are or-ed together.
void put_length_header(Bytes& out, size_t n, uint8_t fix_base, size_t fix_limit, uint8_t m8,
                       uint8_t m16, uint8_t m32) {
  // Checked before anything is appended: the 32-bit branch would otherwise cut the length down,
  // and the header would announce less than what follows it.
  TESSARYN_CHECK(n <= std::numeric_limits<uint32_t>::max(),
                 "MessagePack length does not fit in 32 bits");
  if (n < fix_limit) {
    out.push_back(static_cast<uint8_t>(fix_base | n));
  } else if (m8 != 0 && n < 256) {
    out.push_back(m8);
    put_be(out, n, 1);
  } else if (n < 65536) {
    out.push_back(m16);
    put_be(out, n, 2);
  } else {
    out.push_back(m32);
    put_be(out, n, 4);
  }
}

}  // namespace

void write_bool(Bytes& out, bool b) { out.push_back(b ? 0xC3 : 0xC2); }

// The smallest form that fits wins, with the boundaries at 127, 255, 65535 and 2^32 - 1. 300
// becomes CD 01 2C.
void write_uint(Bytes& out, uint64_t v) {
  if (v < 128) {
    out.push_back(static_cast<uint8_t>(v));
  } else if (v <= 0xFF) {
    out.push_back(0xCC);
    put_be(out, v, 1);
  } else if (v <= 0xFFFF) {
    out.push_back(0xCD);
    put_be(out, v, 2);
  } else if (v <= 0xFFFFFFFFULL) {
    out.push_back(0xCE);
    put_be(out, v, 4);
  } else {
    out.push_back(0xCF);
    put_be(out, v, 8);
  }
}

// Values from zero up take the unsigned forms, so a number has the same bytes whichever of the two
// integer writers it came through. Only negative numbers use the signed markers.
void write_int(Bytes& out, int64_t v) {
  if (v >= 0) {
    write_uint(out, static_cast<uint64_t>(v));
  } else if (v >= -32) {
    // The low byte of -32 to -1 is E0 to FF, which is already the one-byte negative form, so no
    // marker precedes it.
    out.push_back(static_cast<uint8_t>(v));
  } else if (v >= std::numeric_limits<int8_t>::min()) {
    out.push_back(0xD0);
    // The conversion to unsigned keeps the two's complement bits, and the low bytes are then the
    // narrow form of the number: -100 gives D0 9C.
    put_be(out, static_cast<uint64_t>(v), 1);
  } else if (v >= std::numeric_limits<int16_t>::min()) {
    out.push_back(0xD1);
    put_be(out, static_cast<uint64_t>(v), 2);
  } else if (v >= std::numeric_limits<int32_t>::min()) {
    out.push_back(0xD2);
    put_be(out, static_cast<uint64_t>(v), 4);
  } else {
    out.push_back(0xD3);
    put_be(out, static_cast<uint64_t>(v), 8);
  }
}

// Copies the bit pattern, so negative zero and NaN bits survive. A whole number stays a float here
// and is not shortened to an integer form.
void write_f64(Bytes& out, double d) {
  out.push_back(0xCB);
  put_be(out, std::bit_cast<uint64_t>(d), 8);
}

// The header counts bytes, not characters, and the text is appended without a UTF-8 check, while
// the string readers below refuse invalid text.
void write_str(Bytes& out, std::string_view s) {
  put_length_header(out, s.size(), 0xA0, 32, 0xD9, 0xDA, 0xDB);
  out.insert(out.end(), s.begin(), s.end());
}

// Writes only the header; the caller must follow it with exactly `count` values.
void write_array_header(Bytes& out, size_t count) {
  put_length_header(out, count, 0x90, 16, 0, 0xDC, 0xDD);
}

// `count` is the number of pairs, so twice as many values must follow, each key before its value.
void write_map_header(Bytes& out, size_t count) {
  put_length_header(out, count, 0x80, 16, 0, 0xDE, 0xDF);
}

// ---- errors ----

tl::unexpected<DecodeError> fail(std::string message) {
  return tl::make_unexpected(DecodeError(std::move(message)));
}

Error decode_error_to_error(DecodeError e) {
  return Error::serialization("", std::move(e).take_message());
}

// The tests rely on their order: each upper bound assumes the lower ranges are gone. With E0 and
// above also handled, only C0 to DF reach the table, which has one name for each of those 32
// markers. A5 gives FixStr(5), FF gives FixNeg(-1) and D9 is entry 25, Str8.
std::string marker_name(uint8_t m) {
  if (m <= 0x7F) return "FixPos(" + std::to_string(m) + ")";
  if (m <= 0x8F) return "FixMap(" + std::to_string(m & 0x0F) + ")";
  if (m <= 0x9F) return "FixArray(" + std::to_string(m & 0x0F) + ")";
  if (m <= 0xBF) return "FixStr(" + std::to_string(m & 0x1F) + ")";
  if (m >= 0xE0) return "FixNeg(" + std::to_string(static_cast<int8_t>(m)) + ")";
  static constexpr const char* kNames[] = {
      "Null",     "Reserved", "False", "True",  "Bin8",    "Bin16",   "Bin32",   "Ext8",
      "Ext16",    "Ext32",    "F32",   "F64",   "U8",      "U16",     "U32",     "U64",
      "I8",       "I16",      "I32",   "I64",   "FixExt1", "FixExt2", "FixExt4", "FixExt8",
      "FixExt16", "Str8",     "Str16", "Str32", "Array16", "Array32", "Map16",   "Map32",
  };
  return kNames[m - 0xC0];
}

tl::unexpected<DecodeError> wrong_marker(uint8_t marker) {
  return fail("wrong msgpack marker " + marker_name(marker));
}

tl::unexpected<DecodeError> invalid_type(std::string_view found, std::string_view expected) {
  return fail(fmt::format("invalid type: {}, expected {}", found, expected));
}

tl::unexpected<DecodeError> bad_utf8(const std::string& description) {
  return fail("string found to be invalid utf8: " + description);
}

// ---- reader state ----

Decoded<void> Reader::enter() {
  // Reading recurses once per level: a thread whose stack runs low stops at a smaller depth.
  if (depth_ <= 1 || stack_low()) return fail(std::string(kDepthExceeded));
  // `depth_` counts the levels left and never drops below 1 here: from 3, two nested calls succeed
  // and the third fails. A refused call leaves the count as it was.
  --depth_;
  return {};
}

// ---- what follows a marker ----

std::string Integer::to_string() const { return is_signed ? std::to_string(s) : std::to_string(u); }

// Expects an integer marker that has already been taken from the reader. The result is in `s` when
// `is_signed` is set and in `u` otherwise; the unsigned branches leave the flag at its default.
Decoded<Integer> read_integer_after(Reader& r, uint8_t m) {
  Integer out;
  if (m <= 0x7F) {
    out.u = m;
    return out;
  }
  if (m >= 0xE0) {
    out.is_signed = true;
    out.s = static_cast<int8_t>(m);
    return out;
  }
  if (m >= 0xCC && m <= 0xCF) {
    // The markers are ordered by width, so the distance from CC is the exponent: CC, CD, CE and CF
    // read 1, 2, 4 and 8 bytes.
    out.u = TRY(r.read_be(size_t{1} << (m - 0xCC)));
    return out;
  }
  // 0xD0..0xD3: sign-extend from the form's width.
  const size_t n = size_t{1} << (m - 0xD0);
  const uint64_t raw = TRY(r.read_be(n));
  out.is_signed = true;
  // Casting to the type of the stored width is what restores the sign. D1 FF 38 arrives as 65336,
  // and as a 16-bit integer it is -200; cast straight to 64 bits it would stay positive.
  switch (n) {
    case 1:
      out.s = static_cast<int8_t>(raw);
      break;
    case 2:
      out.s = static_cast<int16_t>(raw);
      break;
    case 4:
      out.s = static_cast<int32_t>(raw);
      break;
    default:
      out.s = static_cast<int64_t>(raw);
  }
  return out;
}

// Any marker but CA is read as the eight-byte form, so the caller must have established that it is
// a float. Widening a 32-bit float to double loses nothing.
Decoded<double> read_float_after(Reader& r, uint8_t m) {
  if (m == 0xCA) {
    const uint64_t raw = TRY(r.read_be(4));
    return static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(raw)));
  }
  return std::bit_cast<double>(TRY(r.read_be(8)));
}

// ---- UTF-8 ----

std::optional<std::string> utf8_error(ByteView bytes) {
  // The qualified name is needed: inside this namespace the plain name finds the function being
  // defined, which hides the outer one.
  return tessaryn::utf8_error(as_text(bytes));
}

std::string utf8_lossy(ByteView bytes) { return tessaryn::utf8_lossy(as_text(bytes)); }

// Yields `a` for one name, `a` or `b` for two, and a comma-separated list after "one of" from
// three on.
std::string expected_names(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

// ---- describing what was found ----

namespace {

std::string describe_float(double d) {
  std::string out;
  write_f64_display(d, out);
  // Keeps whole floats apart from integers in messages: a display of 2 becomes 2.0. Infinity and
  // NaN are left as they are.
  if (std::isfinite(d) && out.find('.') == std::string::npos) out += ".0";
  return out;
}

}  // namespace

// Reads as much as the description needs: scalars and blobs whole, but only the header of an array
// or map. The reader may therefore stop in the middle of a value, which suits `refuse`, where
// decoding fails in either case.
Decoded<std::string> describe_after(Reader& r, uint8_t m) {
  switch (marker_class(m)) {
    case MarkerClass::UInt:
    case MarkerClass::Int: {
      const Integer i = TRY(read_integer_after(r, m));
      return "integer `" + i.to_string() + "`";
    }
    case MarkerClass::Nil:
      return std::string("unit value");
    case MarkerClass::Reserved:
      return wrong_marker(m);
    case MarkerClass::Bool:
      return std::string(m == 0xC3 ? "boolean `true`" : "boolean `false`");
    case MarkerClass::Float: {
      const double d = TRY(read_float_after(r, m));
      return "floating point `" + describe_float(d) + "`";
    }
    case MarkerClass::Str: {
      const ByteView b = TRY(read_blob_after(r, m));
      // Invalid text is reported as such, ahead of the type mismatch that led here.
      if (auto e = utf8_error(b)) return bad_utf8(*e);
      std::string out = "string ";
      write_debug_str(as_text(b), out);
      return out;
    }
    case MarkerClass::Bin:
      TRY(read_blob_after(r, m));
      return std::string("byte array");
    case MarkerClass::Ext:
      // Markers from D4 on carry their length in the marker itself; only Ext8, Ext16 and Ext32
      // have a length field to read.
      if (m < 0xD4) TRY(read_length_after(r, m));
      // With no level left, an extension is reported as a depth error instead of a type mismatch.
      TRY(r.enter());
      return std::string("newtype struct");
    case MarkerClass::Array:
      TRY(read_length_after(r, m));
      return std::string("sequence");
    case MarkerClass::Map:
      TRY(read_length_after(r, m));
      return std::string("map");
  }
  return std::string();
}

// Always fails. If the value cannot even be described, say because the input ends inside it, that
// error replaces the type mismatch. Otherwise a 5 where text is wanted gives "invalid type:
// integer `5`, expected a string".
tl::unexpected<DecodeError> refuse(Reader& r, uint8_t marker, std::string_view expected) {
  auto found = describe_after(r, marker);
  if (!found) return tl::make_unexpected(std::move(found).error());
  return invalid_type(*found, expected);
}

// ---- scalar readers ----

namespace {

// Any integer form; nil, booleans and floats are of the wrong type; anything else is the wrong
// marker.
Decoded<Integer> read_any_integer(Reader& r, std::string_view expected) {
  const uint8_t m = TRY(r.take_marker());
  switch (marker_class(m)) {
    case MarkerClass::UInt:
    case MarkerClass::Int:
      return read_integer_after(r, m);
    case MarkerClass::Nil:
    case MarkerClass::Bool:
    case MarkerClass::Float:
      return refuse(r, m, expected);
    default:
      return wrong_marker(m);
  }
}

tl::unexpected<DecodeError> out_of_range(const Integer& i, std::string_view expected) {
  return fail(fmt::format("invalid value: integer `{}`, expected {}", i.to_string(), expected));
}

// The range is judged by value, not by the stored form: a 5 written as a signed byte is a valid
// u32, while -1 is refused there and 2^63 is refused as an i64. `std::in_range` compares without
// converting signs, so a negative number cannot pass as a large unsigned one.
template <class T>
Decoded<T> decode_integer(Reader& r, std::string_view expected) {
  const Integer i = TRY(read_any_integer(r, expected));
  if (i.is_signed) {
    if (std::in_range<T>(i.s)) return static_cast<T>(i.s);
  } else {
    if (std::in_range<T>(i.u)) return static_cast<T>(i.u);
  }
  return out_of_range(i, expected);
}

}  // namespace

Decoded<int64_t> decode_msgpack_i64(Reader& r) { return decode_integer<int64_t>(r, "i64"); }
Decoded<int32_t> decode_msgpack_i32(Reader& r) { return decode_integer<int32_t>(r, "i32"); }
Decoded<uint32_t> decode_msgpack_u32(Reader& r) { return decode_integer<uint32_t>(r, "u32"); }
Decoded<uint64_t> decode_msgpack_u64(Reader& r) { return decode_integer<uint64_t>(r, "u64"); }

// Integers are accepted too and converted; beyond 2^53 in magnitude the result may be rounded.
Decoded<double> decode_msgpack_f64(Reader& r) {
  const uint8_t m = TRY(r.take_marker());
  switch (marker_class(m)) {
    case MarkerClass::UInt:
    case MarkerClass::Int: {
      const Integer i = TRY(read_integer_after(r, m));
      return i.is_signed ? static_cast<double>(i.s) : static_cast<double>(i.u);
    }
    case MarkerClass::Float:
      return read_float_after(r, m);
    case MarkerClass::Nil:
    case MarkerClass::Bool:
      return refuse(r, m, "f64");
    default:
      return wrong_marker(m);
  }
}

// Numbers are not taken as truth values: 0 and 1 are refused like any other integer.
Decoded<bool> decode_msgpack_bool(Reader& r) {
  const uint8_t m = TRY(r.take_marker());
  switch (marker_class(m)) {
    case MarkerClass::Bool:
      return m == 0xC3;
    case MarkerClass::Nil:
    case MarkerClass::UInt:
    case MarkerClass::Int:
    case MarkerClass::Float:
      return refuse(r, m, "a boolean");
    default:
      return wrong_marker(m);
  }
}

// Binary values are accepted as text when they hold valid UTF-8. The result is a view made without
// copying the bytes, so it must not outlive them.
Decoded<std::string_view> read_msgpack_text(Reader& r) {
  const uint8_t m = TRY(r.take_marker());
  switch (marker_class(m)) {
    case MarkerClass::Str: {
      const ByteView b = TRY(read_blob_after(r, m));
      if (auto e = utf8_error(b)) return bad_utf8(*e);
      return as_text(b);
    }
    case MarkerClass::Bin: {
      const ByteView b = TRY(read_blob_after(r, m));
      if (utf8_error(b)) return fail("invalid value: byte array, expected a string");
      return as_text(b);
    }
    default:
      return refuse(r, m, "a string");
  }
}

Decoded<std::string> decode_msgpack_string(Reader& r) {
  return std::string(TRY(read_msgpack_text(r)));
}

// Checks structure only: blobs are passed over without a UTF-8 check, so a skipped string may hold
// bytes that `read_msgpack_text` would refuse.
Decoded<void> skip_msgpack_value(Reader& r) {
  if (r.step_flat()) return {};
  const uint8_t m = TRY(r.take_marker());
  switch (marker_class(m)) {
    case MarkerClass::UInt:
    case MarkerClass::Int:
      TRY(read_integer_after(r, m));
      return {};
    case MarkerClass::Nil:
    case MarkerClass::Bool:
      return {};
    case MarkerClass::Reserved:
      return wrong_marker(m);
    case MarkerClass::Float:
      TRY(read_float_after(r, m));
      return {};
    case MarkerClass::Str:
    case MarkerClass::Bin:
      TRY(read_blob_after(r, m));
      return {};
    case MarkerClass::Ext: {
      const uint64_t len = TRY(read_length_after(r, m));
      // An extension takes up a level although it holds no nested values, so one at the depth
      // limit fails here as it does in `describe_after`.
      TRY(r.enter());
      TRY(r.read_be(1));  // the type byte
      TRY(r.read_payload(len));
      r.leave();
      return {};
    }
    case MarkerClass::Array: {
      const uint64_t n = TRY(read_length_after(r, m));
      TRY(r.enter());
      // The count comes from the input and may be huge, but nothing is allocated for it, and the
      // first element that cannot be read ends the loop.
      for (uint64_t i = 0; i < n; ++i) TRY(skip_msgpack_value(r));
      r.leave();
      return {};
    }
    case MarkerClass::Map: {
      const uint64_t n = TRY(read_length_after(r, m));
      TRY(r.enter());
      for (uint64_t i = 0; i < n; ++i) {
        // The first call passes the key, which may be of any type, and the second its value.
        TRY(skip_msgpack_value(r));
        TRY(skip_msgpack_value(r));
      }
      r.leave();
      return {};
    }
  }
  return {};
}

}  // namespace tessaryn::msgpack
