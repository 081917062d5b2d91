// The generated Unicode tables: White_Space exactly, full case mappings with the final sigma,
// and stray bytes passing through case mapping unchanged.
#include "encoding/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaryn::unicode {
namespace {

TEST(Unicode, WhiteSpaceIsExactlyTheTwentyFiveCharacters) {
  const std::vector<char32_t> expected = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                          0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                          0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                          0x2029, 0x202F, 0x205F, 0x3000};
  std::vector<char32_t> found;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (is_white_space(cp)) found.push_back(cp);
  }
  EXPECT_EQ(found, expected);
}

TEST(Unicode, FullCaseMappings) {
  struct Case {
    std::string in, upper, lower;
  };
  const Case cases[] = {
      {"straße", "STRASSE", "straße"},
      {"ÀB", "ÀB", "àb"},
      {"ﬁ", "FI", "ﬁ"},
      {"\u0390", "\u0399\u0308\u0301", "\u0390"},  // one character becomes three
      {"\u0130", "\u0130", "i\u0307"},             // i and a combining dot above
      {"ǅ", "Ǆ", "ǆ"},
      {"ſ", "S", "ſ"},
      {"ǈ𐐨", "Ǉ𐐀", "ǉ𐐨"},  // four-byte characters too
      // Final sigma: a cased letter before (case-ignorable characters between), none after.
      {"ΟΔΟΣ", "ΟΔΟΣ", "οδος"},
      {"Σ", "Σ", "σ"},
      {"ΣΑ", "ΣΑ", "σα"},
      {"ΑΣΑ", "ΑΣΑ", "ασα"},
      {"Α'Σ Α", "Α'Σ Α", "α'ς α"},
      {"ΑΣ'Α", "ΑΣ'Α", "ασ'α"},
      {"1Σ", "1Σ", "1σ"},
      // Stray bytes are copied as they are.
      {"a\xFF"
       "b\xC3",
       "A\xFF"
       "B\xC3",
       "a\xFF"
       "b\xC3"},
      {"\xE2\x82Σ", "\xE2\x82Σ", "\xE2\x82σ"},
  };
  for (const Case& c : cases) {
    std::string upper, lower;
    append_upper(c.in, upper);
    append_lower(c.in, lower);
    EXPECT_EQ(upper, c.upper) << c.in;
    EXPECT_EQ(lower, c.lower) << c.in;
  }
}

}  // namespace
}  // namespace tessaryn::unicode
