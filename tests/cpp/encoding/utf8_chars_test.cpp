// Walking UTF-8 text by character: a byte that starts no well-formed sequence is one character,
// and nothing past the end is read.
#include "encoding/utf8_chars.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaryn::utf8 {
namespace {

TEST(Utf8Chars, DecodesWellFormedSequencesAndIsolatesStrayBytes) {
  struct Case {
    std::string text;
    char32_t cp;
    std::uint32_t len;
  };
  const Case cases[] = {
      {"a", 'a', 1},
      {"é", 0xE9, 2},
      {"€", 0x20AC, 3},
      {"𐐀", 0x10400, 4},
      {"\x80", kStrayByte, 1},              // a continuation byte alone
      {"\xC3", kStrayByte, 1},              // cut short by the end
      {"\xE2\x82", kStrayByte, 1},          // cut short by the end
      {"\xC3(", kStrayByte, 1},             // no continuation byte
      {"\xC0\xAF", kStrayByte, 1},          // overlong
      {"\xE0\x80\xAF", kStrayByte, 1},      // overlong
      {"\xED\xA0\x80", kStrayByte, 1},      // a surrogate
      {"\xF4\x90\x80\x80", kStrayByte, 1},  // above U+10FFFF
      {"\xFF", kStrayByte, 1},
  };
  for (const Case& c : cases) {
    // Decoding looks only at the view: the bytes after it are never read.
    const std::string padded = c.text + "\x80\x80\x80";
    const Char got = decode(std::string_view(padded).substr(0, c.text.size()), 0);
    EXPECT_EQ(static_cast<std::uint32_t>(got.cp), static_cast<std::uint32_t>(c.cp)) << c.text;
    EXPECT_EQ(got.len, c.len) << c.text;
  }
}

TEST(Utf8Chars, CountsAndSkipsCharacters) {
  const std::string text =
      "a\xFF"
      "é\xE2\x82";  // a, stray, é, stray, stray
  EXPECT_EQ(count(text), 5u);
  EXPECT_EQ(skip(text, 0, 3), 4u);
  EXPECT_EQ(skip(text, 0, 99), text.size());
  std::string out;
  for (char32_t cp : {U'a', U'é', U'€', U'𐐀'}) append(cp, out);
  EXPECT_EQ(out, "aé€𐐀");
}

}  // namespace
}  // namespace tessaryn::utf8
