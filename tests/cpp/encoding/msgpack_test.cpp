/*
 * Checks the MessagePack reading and writing primitives with tables of hand-written bytes. A row's
 * hex text becomes a buffer, a new reader walks it, and the outcome, a value or an error message,
 * is compared as text. The exact wording of errors is therefore part of what is tested, and a
 * reworded message in the reader has to be matched in these tables.
 */
#include "encoding/msgpack.h"

#include <gtest/gtest.h>

#include "encoding/msgpack_builder.h"

namespace tessaryn::msgpack {
namespace {

using testing::hex;
using testing::to_hex;

// Turns a decode result into one string, so that a table column can hold a value or an error
// alike. Anything but text goes through std::to_string: a bool is promoted to int and shows as 0
// or 1, and a double shows six decimals, as in "ok: 1.500000".
template <class T>
std::string show(const Decoded<T>& d) {
  if (!d) return "err: " + d.error().message();
  // Chosen at compile time because std::to_string takes no std::string; with a plain if, the text
  // instantiation would not compile.
  if constexpr (std::is_same_v<T, std::string>) {
    return "ok: " + *d;
  } else {
    return "ok: " + std::to_string(*d);
  }
}

// Feeds one input to the four integer widths. What counts is the number and not the form that
// stores it: D3 with seven zero bytes and 07 is a signed 64-bit item, yet it reads as 7 even for
// u32. A number out of range is an invalid value, a float, nil or bool is an invalid type, and a
// text or array is reported by its marker name.
TEST(MsgpackReaderTest, IntegerReaders) {
  struct Case {
    const char* input;
    std::string i64, i32, u32, u64;
  };
  const Case cases[] = {
      {"05", "ok: 5", "ok: 5", "ok: 5", "ok: 5"},
      {"FF", "ok: -1", "ok: -1", "err: invalid value: integer `-1`, expected u32",
       "err: invalid value: integer `-1`, expected u64"},
      {"CF 00 00 00 01 00 00 00 00", "ok: 4294967296",
       "err: invalid value: integer `4294967296`, expected i32",
       "err: invalid value: integer `4294967296`, expected u32", "ok: 4294967296"},
      {"D3 00 00 00 00 00 00 00 07", "ok: 7", "ok: 7", "ok: 7", "ok: 7"},
      {"CE 80 00 00 00", "ok: 2147483648", "err: invalid value: integer `2147483648`, expected i32",
       "ok: 2147483648", "ok: 2147483648"},
      {"CF 80 00 00 00 00 00 00 00",
       "err: invalid value: integer `9223372036854775808`, expected i64",
       "err: invalid value: integer `9223372036854775808`, expected i32",
       "err: invalid value: integer `9223372036854775808`, expected u32",
       "ok: 9223372036854775808"},
      {"D0 80", "ok: -128", "ok: -128", "err: invalid value: integer `-128`, expected u32",
       "err: invalid value: integer `-128`, expected u64"},
      {"CB 3F F0 00 00 00 00 00 00", "err: invalid type: floating point `1.0`, expected i64",
       "err: invalid type: floating point `1.0`, expected i32",
       "err: invalid type: floating point `1.0`, expected u32",
       "err: invalid type: floating point `1.0`, expected u64"},
      {"C0", "err: invalid type: unit value, expected i64",
       "err: invalid type: unit value, expected i32", "err: invalid type: unit value, expected u32",
       "err: invalid type: unit value, expected u64"},
      {"C3", "err: invalid type: boolean `true`, expected i64",
       "err: invalid type: boolean `true`, expected i32",
       "err: invalid type: boolean `true`, expected u32",
       "err: invalid type: boolean `true`, expected u64"},
      {"A1 61", "err: wrong msgpack marker FixStr(1)", "err: wrong msgpack marker FixStr(1)",
       "err: wrong msgpack marker FixStr(1)", "err: wrong msgpack marker FixStr(1)"},
      {"DC 00 01", "err: wrong msgpack marker Array16", "err: wrong msgpack marker Array16",
       "err: wrong msgpack marker Array16", "err: wrong msgpack marker Array16"},
      {"D1 FF", "err: IO error while reading data: failed to fill whole buffer",
       "err: IO error while reading data: failed to fill whole buffer",
       "err: IO error while reading data: failed to fill whole buffer",
       "err: IO error while reading data: failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    const Bytes in = hex(c.input);
    // One reader for each decode, because decoding moves the reader past the item; a shared one
    // would hand the second decoder the bytes after it.
    Reader a(in), b(in), d(in), e(in);
    EXPECT_EQ(show(decode_msgpack_i64(a)), c.i64) << c.input;
    EXPECT_EQ(show(decode_msgpack_i32(b)), c.i32) << c.input;
    EXPECT_EQ(show(decode_msgpack_u32(d)), c.u32) << c.input;
    EXPECT_EQ(show(decode_msgpack_u64(e)), c.u64) << c.input;
  }
}

// Shows which stored kinds a float, a bool and a text accept. The float reader takes integers too
// (CC 03 gives 3.000000), the bool reader takes no number, and the text reader takes str and bin.
// Bytes that are not UTF-8 fail in both, but differently: a str names the place of the fault, a
// bin is only called a byte array.
TEST(MsgpackReaderTest, OtherScalarReaders) {
  struct Case {
    const char* input;
    std::string f64, boolean, text;
  };
  const Case cases[] = {
      {"CC 03", "ok: 3.000000", "err: invalid type: integer `3`, expected a boolean",
       "err: invalid type: integer `3`, expected a string"},
      {"01", "ok: 1.000000", "err: invalid type: integer `1`, expected a boolean",
       "err: invalid type: integer `1`, expected a string"},
      {"C2", "err: invalid type: boolean `false`, expected f64", "ok: 0",
       "err: invalid type: boolean `false`, expected a string"},
      {"C0", "err: invalid type: unit value, expected f64",
       "err: invalid type: unit value, expected a boolean",
       "err: invalid type: unit value, expected a string"},
      {"A2 68 69", "err: wrong msgpack marker FixStr(2)", "err: wrong msgpack marker FixStr(2)",
       "ok: hi"},
      {"C4 02 68 69", "err: wrong msgpack marker Bin8", "err: wrong msgpack marker Bin8", "ok: hi"},
      {"C4 01 FF", "err: wrong msgpack marker Bin8", "err: wrong msgpack marker Bin8",
       "err: invalid value: byte array, expected a string"},
      {"A1 FF", "err: wrong msgpack marker FixStr(1)", "err: wrong msgpack marker FixStr(1)",
       "err: string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"A3 61 E2 28", "err: wrong msgpack marker FixStr(3)", "err: wrong msgpack marker FixStr(3)",
       "err: string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 1"},
      {"A4 61 F0 9F 98", "err: wrong msgpack marker FixStr(4)",
       "err: wrong msgpack marker FixStr(4)",
       "err: string found to be invalid utf8: incomplete utf-8 byte sequence from index 1"},
      {"A3 ED A0 80", "err: wrong msgpack marker FixStr(3)", "err: wrong msgpack marker FixStr(3)",
       "err: string found to be invalid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"CA 3F C0 00 00", "ok: 1.500000",
       "err: invalid type: floating point `1.5`, expected a boolean",
       "err: invalid type: floating point `1.5`, expected a string"},
      {"92 01 02", "err: wrong msgpack marker FixArray(2)", "err: wrong msgpack marker FixArray(2)",
       "err: invalid type: sequence, expected a string"},
      {"D4 01 00", "err: wrong msgpack marker FixExt1", "err: wrong msgpack marker FixExt1",
       "err: invalid type: newtype struct, expected a string"},
      {"C1", "err: wrong msgpack marker Reserved", "err: wrong msgpack marker Reserved",
       "err: wrong msgpack marker Reserved"},
      {"DB 00 00 00 09 61", "err: wrong msgpack marker Str32", "err: wrong msgpack marker Str32",
       "err: IO error while reading data: unexpected end of file"},
      {"", "err: IO error while reading marker: failed to fill whole buffer",
       "err: IO error while reading marker: failed to fill whole buffer",
       "err: IO error while reading marker: failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    const Bytes in = hex(c.input);
    Reader a(in), b(in), d(in);
    EXPECT_EQ(show(decode_msgpack_f64(a)), c.f64) << c.input;
    EXPECT_EQ(show(decode_msgpack_bool(b)), c.boolean) << c.input;
    EXPECT_EQ(show(decode_msgpack_string(d)), c.text) << c.input;
  }
}

// Checks the words that stand for the found item in an error message. Floats print in a short form
// that still shows they are floats, so 3F B9 99 99 99 99 99 9A is `0.1` and negative zero keeps
// its sign; texts are quoted, with quote and newline escaped.
TEST(MsgpackReaderTest, FoundValueDescriptions) {
  struct Case {
    const char* input;
    std::string found;
  };
  const Case cases[] = {
      {"CB 7F F0 00 00 00 00 00 00", "floating point `inf`"},
      {"CB FF F0 00 00 00 00 00 00", "floating point `-inf`"},
      {"CB 7F F8 00 00 00 00 00 00", "floating point `NaN`"},
      {"CB 80 00 00 00 00 00 00 00", "floating point `-0.0`"},
      {"CB 3F B9 99 99 99 99 99 9A", "floating point `0.1`"},
      {"A3 61 22 0A", "string \"a\\\"\\n\""},
      {"D3 80 00 00 00 00 00 00 00", "integer `-9223372036854775808`"},
      {"DE 00 00", "map"},
      {"C7 01 05 00", "newtype struct"},
  };
  for (const auto& c : cases) {
    const Bytes in = hex(c.input);
    Reader r(in);
    // The marker is taken first because describe_after gets it as an argument and reads on from
    // the bytes behind it.
    const uint8_t m = *r.take_marker();
    EXPECT_EQ(describe_after(r, m).value(), c.found) << c.input;
  }
}

// Pins the index and length in a UTF-8 fault. The index counts the good bytes before it; the
// length counts the bytes that still made a possible start. In E2 82 28 the first two fit and the
// third does not, so it is 2 bytes, while F4 90 fails at its second byte, past U+10FFFF, so it is
// 1. A sequence cut by the end of the input is incomplete instead.
TEST(MsgpackReaderTest, Utf8Faults) {
  struct Case {
    std::string bytes;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"plain ascii text, longer than a word", std::nullopt},
      {"0123456789\xFF", "invalid utf-8 sequence of 1 bytes from index 10"},
      {"0123456789abcdef\xE2\x82", "incomplete utf-8 byte sequence from index 16"},
      {"abcdefgh\xE2\x82\x28", "invalid utf-8 sequence of 2 bytes from index 8"},
      {"\xF0\x9F\x98\x80 and \xC3\xA9", std::nullopt},
      {"x\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) {
    const ByteView b(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(utf8_error(b), c.error) << c.bytes;
  }
  // One replacement character stands for one fault and not for one byte: FF gives the first, and
  // the cut E2 82 gives a single second one.
  const std::string mixed = "a\xFF\xE2\x82";
  EXPECT_EQ(utf8_lossy(ByteView(reinterpret_cast<const uint8_t*>(mixed.data()), mixed.size())),
            "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Every form of item is stepped over whole. Cut short, it fails as reading fails: the marker
// missing, then a length, a number or an ext's type byte ("failed to fill whole buffer", up to
// `head` bytes), then the bytes of a text, bin or ext ("unexpected end of file").
TEST(MsgpackReaderTest, SkipReadsWholeValues) {
  struct Case {
    const char* item;
    // Bytes of the marker with its fixed part, which for a number is the whole item. C7 02 05 AA
    // BB has 3: marker, length and type. Cut to 3 or 4 bytes it lacks payload, so the message
    // changes.
    size_t head;  // 0: a container, whose cut fails at the item inside it
  };
  const Case cases[] = {
      {"00", 1},
      {"7F", 1},
      {"E0", 1},
      {"C0", 1},
      {"C3", 1},
      {"CC 80", 2},
      {"CD 01 00", 3},
      {"CE 00 01 00 00", 5},
      {"CF 00 00 00 01 00 00 00 00", 9},
      {"D0 80", 2},
      {"D1 80 00", 3},
      {"D2 80 00 00 00", 5},
      {"D3 80 00 00 00 00 00 00 00", 9},
      {"CA 3F 80 00 00", 5},
      {"CB 3F F0 00 00 00 00 00 00", 9},
      {"A0", 1},
      {"A3 61 FF 63", 1},  // a text's bytes are not checked
      {"D9 02 61 62", 2},
      {"DA 00 02 61 62", 3},
      {"DB 00 00 00 02 61 62", 5},
      {"C4 02 01 02", 2},
      {"C5 00 02 01 02", 3},
      {"C6 00 00 00 02 01 02", 5},
      {"D4 01 AA", 2},
      {"C7 02 05 AA BB", 3},
      {"92 01 A1 61", 0},
      {"DC 00 01 C3", 0},
      {"82 A1 61 C7 02 05 AA BB 91 CA 00 00 00 00 C0", 0},
  };
  for (const Case& c : cases) {
    Bytes in = hex(c.item);
    const size_t size = in.size();
    // A following item of value 5: decoding it afterwards shows that the skip stopped at the end
    // of the value, not a byte early or late.
    in.push_back(0x05);
    Reader r(in);
    ASSERT_TRUE(skip_msgpack_value(r)) << c.item;
    EXPECT_EQ(show(decode_msgpack_u32(r)), "ok: 5") << c.item;
    for (size_t n = 0; n < size; ++n) {
      const Bytes cut(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n));
      Reader rc(cut);
      const Decoded<void> skipped = skip_msgpack_value(rc);
      ASSERT_FALSE(skipped) << c.item << " cut to " << n;
      // For a container only the failure itself is checked, as the message depends on which inner
      // item the cut hits.
      if (c.head == 0) continue;
      EXPECT_EQ(skipped.error().message(),
                n == 0       ? "IO error while reading marker: failed to fill whole buffer"
                : n < c.head ? "IO error while reading data: failed to fill whole buffer"
                             : "IO error while reading data: unexpected end of file")
          << c.item << " cut to " << n;
    }
  }
  // A bad marker inside an array: the skip looks at the elements' markers and passes their error
  // up.
  const Bytes bad = hex("91 C1");
  Reader rb(bad);
  EXPECT_EQ(skip_msgpack_value(rb).error().message(), "wrong msgpack marker Reserved");
}

// Walks the edges between integer forms. Numbers from zero up use the unsigned forms and negative
// ones the signed forms, in the fewest bytes: 127 fits in the marker, 128 needs CC 80, -32 is
// still E0 and -33 becomes D0 DF.
TEST(MsgpackWriterTest, SmallestForms) {
  struct Case {
    int64_t v;
    const char* bytes;
  };
  const Case cases[] = {
      {0, "00"},
      {127, "7F"},
      {128, "CC 80"},
      {255, "CC FF"},
      {256, "CD 01 00"},
      {-1, "FF"},
      {-32, "E0"},
      {-33, "D0 DF"},
      {-128, "D0 80"},
      {-129, "D1 FF 7F"},
      {-32768, "D1 80 00"},
      {-32769, "D2 FF FF 7F FF"},
      {-2147483648LL, "D2 80 00 00 00"},
      {-2147483649LL, "D3 FF FF FF FF 7F FF FF FF"},
      {4294967295LL, "CE FF FF FF FF"},
      {4294967296LL, "CF 00 00 00 01 00 00 00 00"},
  };
  for (const auto& c : cases) {
    Bytes out;
    write_int(out, c.v);
    EXPECT_EQ(to_hex(out), c.bytes) << c.v;
  }
  Bytes out;
  write_str(out, std::string(256, 'a'));
  // 256 is the first length past one byte, so the text gets the 16-bit form DA with 01 00; the
  // letters after the header are left out of the comparison.
  EXPECT_EQ(to_hex(Bytes(out.begin(), out.begin() + 3)), "DA 01 00");
  out.clear();
  // 15 is the last count that fits in the marker (9F); 16 takes DC 00 10, and 65536, one past 16
  // bits, takes DF with four bytes. The three headers run together in one buffer.
  write_array_header(out, 15);
  write_array_header(out, 16);
  write_map_header(out, 65536);
  EXPECT_EQ(to_hex(out), "9F DC 00 10 DF 00 01 00 00");
}

}  // namespace
}  // namespace tessaryn::msgpack
