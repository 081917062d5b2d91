// The generated Unicode tables: White_Space exactly, full case mappings with the final sigma,
// the fold without it, and stray bytes passing through case mapping unchanged.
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

// The fold maps each character alone: a text that holds another, lower-cased or not, holds it
// folded, wherever its sigmas stand.
TEST(Unicode, FoldMapsEachCharacterAlone) {
  struct Case {
    std::string in, folded;
  };
  const Case cases[] = {
      {"ΟΔΟΣ", "οδοσ"}, {"ΟΔΟΣ Α", "οδοσ α"}, {"οδος", "οδοσ"},     {"Α'Σ Α", "α'σ α"},
      {"ÀB", "àb"},     {"İ", "i̇"},           {"straße", "straße"},
  };
  for (const Case& c : cases) {
    std::string folded;
    append_fold(c.in, folded);
    EXPECT_EQ(folded, c.folded) << c.in;
  }
  const auto fold = [](std::string_view s) {
    std::string out;
    append_fold(s, out);
    return out;
  };
  const auto lower = [](std::string_view s) {
    std::string out;
    append_lower(s, out);
    return out;
  };
  for (const std::string_view text : {"xΣ", "xΣb", "a..Σ", "ΣΣΣb", "xΣ.b"}) {
    for (const std::string_view part : {"Σ", "xΣ", "ΣΣ", "..Σ", "xΣ."}) {
      if (text.find(part) != std::string_view::npos) {
        EXPECT_NE(fold(text).find(fold(part)), std::string::npos) << text << " " << part;
      }
      if (lower(text).find(lower(part)) != std::string::npos) {
        EXPECT_NE(fold(text).find(fold(part)), std::string::npos) << text << " " << part;
      }
    }
  }
}

}  // namespace
}  // namespace tessaryn::unicode
