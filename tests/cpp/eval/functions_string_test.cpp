// The string and conversion functions through the evaluator: character counting on non-ASCII
// text, the empty search and delimiter, white space, the number grammar of the conversions and
// their exact errors.
#include <cmath>
#include <limits>

#include "encoding/utf8_chars.h"
#include "eval/function_test_util.h"

namespace tessaryn::cypher::testing {
namespace {

using K = QueryErrorKind;
using C = QueryErrorCode;

// Runs string and conversion functions from query text and checks them with the table helpers of
// FunctionTest. Values that are awkward to write in a query, such as negative numbers, dates and
// unusual white space, go into params_ before the call and are read as $name. Across the tables,
// an argument of the wrong type gives Null in the text functions but an error in the conversions,
// while text that a conversion cannot read gives Null.
class StringFunctionTest : public FunctionTest {};

// One character may become two, as ß turns into SS, so the result can be longer than the input.
// The sigma rule depends on position: in 'ΣΑ ΟΣ.' the first Σ becomes σ, and the last becomes ς
// although a full stop follows it. TOUPPER shows that function names ignore case.
TEST_F(StringFunctionTest, CaseMappingUsesTheFullUnicodeMappings) {
  const ValueCase cases[] = {
      {"toUpper('straße')", Value("STRASSE")},
      {"toLower('ÀB')", Value("àb")},
      {"toLower('ΟΔΟΣ')", Value("οδος")},  // a final sigma at the end of the word
      {"toLower('ΣΑ ΟΣ.')", Value("σα ος.")},
      {"toUpper('ﬁ')", Value("FI")},
      {"TOUPPER('a')", Value("A")},
      {"toLower(1)", Value()},
      {"toLower(null)", Value()},
      {"toLower()", Value()},
  };
  expect_values(cases);
}

TEST_F(StringFunctionTest, TrimsRemoveUnicodeWhiteSpace) {
  // The text starts with a no-break space and ends with a tab, so each one-sided trim must leave
  // the other end untouched.
  params_["s"] = Value("\u00A0 x \t");
  params_["zw"] = Value("\u200Bx\u200B");
  const ValueCase cases[] = {
      {"trim($s)", Value("x")},
      {"lTrim($s)", Value("x \t")},
      {"rTrim($s)", Value("\u00A0 x")},
      {"trim($zw)", Value("\u200Bx\u200B")},  // zero width space is not White_Space
      {"trim(' ')", Value("")},
      {"trim(5)", Value()},
  };
  expect_values(cases);
}

TEST_F(StringFunctionTest, TrimRemovesEachWhiteSpaceCharacter) {
  // These are the 25 code points with the Unicode White_Space property. U+200B is not among them,
  // which is why the test above expects it to stay.
  const char32_t white_space[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                  0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                  0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                  0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t cp : white_space) {
    std::string ws;
    utf8::append(cp, ws);
    // Two copies in front check that trimming repeats, and the copy between x and y must survive.
    params_["s"] = Value(ws + ws + "x" + ws + "y" + ws);
    EXPECT_EQ(*eval("trim($s)"), Value("x" + ws + "y"))
        << std::hex << static_cast<std::uint32_t>(cp);
  }
}

// left, right and substring count characters, but size and length count bytes, so 'héllo' has five
// characters and size 6. A negative count gives an empty string, and a negative start is moved to
// 0 without shortening the piece: start -3 with length 2 gives 'he'. A substring length that is
// not an Integer is treated as absent, whereas such a count makes left return Null.
TEST_F(StringFunctionTest, CutsCountCharactersNotBytes) {
  const ValueCase cases[] = {
      {"left('héllo', 2)", Value("hé")},
      {"right('héllo', 3)", Value("llo")},
      {"right('héllo', 4)", Value("éllo")},
      {"right('héllo', 9)", Value("héllo")},
      {"left('abc', $m1)", Value("")},
      {"right('abc', $m1)", Value("")},
      {"left('abc', null)", Value()},
      {"left('abc', 1.0)", Value()},
      {"left('abc')", Value()},
      {"substring('hello', 1)", Value("ello")},
      {"substring('hello', 1, 2)", Value("el")},
      {"substring('hello', $m3, 2)", Value("he")},
      {"substring('hello', 10)", Value("")},
      {"substring('hello', 1, $m1)", Value("")},
      {"substring('hello', 1, null)", Value("ello")},
      {"substring('hello', 1, 'x')", Value("ello")},
      {"substring('hello', null)", Value()},
      {"substring('añb€c', 1, 3)", Value("ñb€")},
      {"reverse('abc')", Value("cba")},
      {"reverse('añ')", Value("ña")},
      {"reverse('')", Value("")},
      {"size('héllo')", Value(6)},
      {"length('héllo')", Value(6)},
  };
  expect_values(cases);
}

// Matches are taken from the left without overlap, so 'aaa' with 'aa' replaced leaves one a. An
// empty search text matches before each character and at the end: two characters take three
// dashes. split returns one piece more than the delimiters it finds, so four commas give five
// pieces, and an empty delimiter adds an empty piece at both ends.
TEST_F(StringFunctionTest, ReplaceAndSplit) {
  const ValueCase cases[] = {
      {"replace('hello', 'l', 'L')", Value("heLLo")},
      {"replace('aaa', 'aa', 'b')", Value("ba")},
      {"replace('abc', '', '-')", Value("-a-b-c-")},
      {"replace('añ', '', '-')", Value("-a-ñ-")},
      {"replace('', '', '-')", Value("-")},
      {"replace('hello', 'l', null)", Value()},
      {"replace('hello', 'l')", Value()},
      {"split('a,b', ',')", texts({"a", "b"})},
      {"split(',a,,b,', ',')", texts({"", "a", "", "b", ""})},
      {"split('abc', ',')", texts({"abc"})},
      {"split('', ',')", texts({""})},
      {"split('abc', '')", texts({"", "a", "b", "c", ""})},
      {"split('añ', '')", texts({"", "a", "ñ", ""})},
      {"split('a::b', '::')", texts({"a", "b"})},
      {"split('a', null)", Value()},
  };
  expect_values(cases);
}

// A missing parameter fails only when it is evaluated, so its error proves that a leading Null
// does not end the work early. coalesce, by contrast, stops at its first non-null argument.
TEST_F(StringFunctionTest, TextFunctionsEvaluateEveryArgumentTheyUse) {
  // The first argument is Null, yet the second is evaluated and its error surfaces.
  const ErrorCase cases[] = {
      {"left(null, $missing)", K::ArgumentError, C::MissingParameter,
       "unresolved parameter: $missing"},
      {"replace(null, 'a', $missing)", K::ArgumentError, C::MissingParameter,
       "unresolved parameter: $missing"},
  };
  expect_errors(cases);
}

// toInteger also reads decimal and exponent text, cutting the fraction toward zero: '-2.7e1' is
// -27 and '1.9' is 1. Results outside 64 bits stop at the nearest limit, and 'nan' gives 0. The
// whole text must be a number, so surrounding spaces, underscores, hex digits or an exponent
// without digits give Null. For toFloat, too large a number becomes infinity and too small a one
// becomes zero with its sign kept.
TEST_F(StringFunctionTest, Conversions) {
  const double inf = std::numeric_limits<double>::infinity();
  params_["f"] = Value(-3.9);
  params_["i"] = Value(-12);
  params_["day"] = Value(*CypherDate::from_ymd(2024, 5, 17));
  const ValueCase cases[] = {
      {"toString(true)", Value("true")},
      {"toString($i)", Value("-12")},
      {"toString(1.0)", Value("1.0")},
      {"toString(0.5)", Value("0.5")},
      {"toString('x')", Value("x")},
      {"toString(null)", Value()},
      {"toString($day)", Value("2024-05-17")},
      {"toBoolean('TRUE')", Value(true)},
      {"toBoolean('fAlSe')", Value(false)},
      {"toBoolean('yes')", Value()},
      {"toBoolean(' true')", Value()},
      {"toBoolean(false)", Value(false)},
      {"toInteger(true)", Value(1)},
      {"toInteger(' 42')", Value()},
      {"toInteger('+42')", Value(42)},
      {"toInteger('-42')", Value(-42)},
      {"toInteger($f)", Value(-3)},
      {"toInteger('1e3')", Value(1000)},
      {"toInteger('1.9')", Value(1)},
      {"toInteger('-2.7e1')", Value(-27)},
      {"toInteger('9223372036854775807')", Value(std::numeric_limits<std::int64_t>::max())},
      {"toInteger('9223372036854775808')", Value(std::numeric_limits<std::int64_t>::max())},
      {"toInteger('-1e300')", Value(std::numeric_limits<std::int64_t>::min())},
      {"toInteger('nan')", Value(0)},
      {"toInteger('+-1')", Value()},
      {"toInteger('0x10')", Value()},
      {"toFloat('1e3')", Value(1000.0)},
      {"toFloat('abc')", Value()},
      {"toFloat(3)", Value(3.0)},
      {"toFloat('+.5')", Value(0.5)},
      {"toFloat('5.')", Value(5.0)},
      {"toFloat('-INF')", Value(-inf)},
      {"toFloat('Infinity')", Value(inf)},
      {"toFloat('1e400')", Value(inf)},
      {"toFloat('-1e-400')", Value(-0.0)},
      {"toFloat('.')", Value()},
      {"toFloat('1e')", Value()},
      {"toFloat('1e+')", Value()},
      {"toFloat('nan(1)')", Value()},
      {"toFloat('infinit')", Value()},
      {"toFloat('1_000')", Value()},
      {"toFloat('1.5 ')", Value()},
  };
  expect_values(cases);
  // NaN is checked apart from the table, so the result does not depend on how Value compares two
  // NaNs.
  auto nan = eval("toFloat('NaN')");
  ASSERT_TRUE(nan && nan->is<double>());
  EXPECT_TRUE(std::isnan(nan->as<double>()));
}

// The accepted types differ by function: toInteger turns true into 1, but toFloat rejects a
// Boolean, and toBoolean rejects both kinds of number.
TEST_F(StringFunctionTest, ConversionErrors) {
  params_["day"] = Value(*CypherDate::from_ymd(2024, 5, 17));
  const ErrorCase cases[] = {
      {"toString([1])", K::TypeError, C::Other, "toString(): invalid argument type List"},
      {"toString({a: 1})", K::TypeError, C::Other, "toString(): invalid argument type Map"},
      {"toBoolean(1)", K::TypeError, C::Other, "toBoolean(): invalid argument type Integer"},
      {"toBoolean(1.5)", K::TypeError, C::Other, "toBoolean(): invalid argument type Float"},
      {"toInteger([1])", K::TypeError, C::Other, "toInteger(): invalid argument type List"},
      {"toInteger($day)", K::TypeError, C::Other, "toInteger(): invalid argument type Date"},
      {"toFloat(true)", K::TypeError, C::Other, "toFloat(): invalid argument type Boolean"},
      {"toFloat($day)", K::TypeError, C::Other, "toFloat(): invalid argument type Date"},
  };
  expect_errors(cases);
}

}  // namespace
}  // namespace tessaryn::cypher::testing
