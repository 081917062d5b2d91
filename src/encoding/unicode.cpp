// Case mapping and White_Space over the generated tables (see unicode.h). ASCII is handled
// inline and two-byte characters through a flat array; the others look up a few hundred sorted
// rows by binary search.
#include "encoding/unicode.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <span>

#include "encoding/utf8_chars.h"

namespace tessaryn::unicode {

namespace {

// Code points first..last, every `stride`-th one, map to themselves plus `delta`.
struct CaseRun {
  std::uint32_t first;
  std::uint32_t last;
  std::uint32_t stride;
  std::int32_t delta;
};

// A character whose mapping is `len` (2 or 3) characters.
struct CaseExpansion {
  std::uint32_t cp;
  std::uint8_t len;
  char32_t to[3];
};

struct CodePointRange {
  std::uint32_t first;
  std::uint32_t last;
};

#include "unicode_tables.inc"

template <class Row>
const Row* last_at_or_below(std::span<const Row> rows, char32_t cp) {
  auto it = std::upper_bound(rows.begin(), rows.end(), cp,
                             [](char32_t c, const Row& row) { return c < row.first; });
  return it == rows.begin() ? nullptr : &*(it - 1);
}

bool in_ranges(std::span<const CodePointRange> ranges, char32_t cp) {
  const CodePointRange* r = last_at_or_below(ranges, cp);
  return r != nullptr && cp <= r->last;
}

const CaseExpansion* find_expansion(std::span<const CaseExpansion> table, char32_t cp) {
  auto it = std::lower_bound(table.begin(), table.end(), cp,
                             [](const CaseExpansion& e, char32_t c) { return e.cp < c; });
  return it != table.end() && it->cp == cp ? &*it : nullptr;
}

// Every two-byte character (U+0080 to U+07FF: Latin, Greek, Cyrillic, Armenian, Hebrew, ...)
// has its delta in a flat array derived from the runs at compile time, so the common non-ASCII
// text needs no search; kExpands marks a character whose mapping is several characters.
constexpr char32_t kFlatFirst = 0x80;
constexpr char32_t kFlatEnd = 0x800;
constexpr std::int32_t kExpands = INT32_MIN;
using FlatDeltas = std::array<std::int32_t, kFlatEnd - kFlatFirst>;

constexpr FlatDeltas flat_deltas(std::span<const CaseRun> runs,
                                 std::span<const CaseExpansion> expansions) {
  FlatDeltas out{};
  for (const CaseRun& run : runs) {
    for (char32_t cp = run.first; cp <= run.last && cp < kFlatEnd; cp += run.stride) {
      if (cp >= kFlatFirst) out[cp - kFlatFirst] = run.delta;
    }
  }
  for (const CaseExpansion& e : expansions) {
    if (e.cp >= kFlatFirst && e.cp < kFlatEnd) out[e.cp - kFlatFirst] = kExpands;
  }
  return out;
}

struct CaseTables {
  std::span<const CaseRun> runs;
  std::span<const CaseExpansion> expansions;
  const FlatDeltas& flat;
};

void append_expansion(const CaseExpansion& e, std::string& out) {
  for (std::uint8_t k = 0; k < e.len; ++k) utf8::append(e.to[k], out);
}

void append_mapped(char32_t cp, const CaseTables& tables, std::string& out) {
  if (cp < kFlatEnd) {
    const std::int32_t delta = tables.flat[cp - kFlatFirst];
    if (delta != kExpands) {
      utf8::append(static_cast<char32_t>(static_cast<std::int32_t>(cp) + delta), out);
      return;
    }
  }
  if (const CaseExpansion* e = find_expansion(tables.expansions, cp); e != nullptr) {
    append_expansion(*e, out);
    return;
  }
  const CaseRun* run = last_at_or_below(tables.runs, cp);
  // Strides are 1 or 2.
  if (run != nullptr && cp <= run->last && ((cp - run->first) & (run->stride - 1)) == 0) {
    cp = static_cast<char32_t>(static_cast<std::int64_t>(cp) + run->delta);
  }
  utf8::append(cp, out);
}

bool is_cased(char32_t cp) { return in_ranges(kCased, cp); }
bool is_case_ignorable(char32_t cp) { return in_ranges(kCaseIgnorable, cp); }

// The start of the character that ends at byte `i` (> 0); a byte that ends no well-formed
// sequence stands alone.
std::size_t previous_start(std::string_view s, std::size_t i) {
  std::size_t j = i - 1;
  for (int k = 0; k < 3 && j > 0 && utf8::detail::cont(static_cast<unsigned char>(s[j])); ++k) {
    --j;
  }
  return j + utf8::decode(s, j).len == i ? j : i - 1;
}

// The Final_Sigma context of the capital sigma at byte `at`, `len` bytes long: a cased letter
// before it with only case-ignorable characters between, and no such letter after it.
bool is_final_sigma(std::string_view s, std::size_t at, std::size_t len) {
  bool cased_before = false;
  for (std::size_t j = at; j > 0;) {
    j = previous_start(s, j);
    const utf8::Char c = utf8::decode(s, j);
    if (c.cp == utf8::kStrayByte) break;
    if (is_cased(c.cp)) {
      cased_before = true;
      break;
    }
    if (!is_case_ignorable(c.cp)) break;
  }
  if (!cased_before) return false;
  for (std::size_t k = at + len; k < s.size();) {
    const utf8::Char c = utf8::decode(s, k);
    if (c.cp == utf8::kStrayByte) break;
    if (is_cased(c.cp)) return false;
    if (!is_case_ignorable(c.cp)) break;
    k += c.len;
  }
  return true;
}

constexpr bool strides_one_or_two(std::span<const CaseRun> runs) {
  for (const CaseRun& run : runs) {
    if (run.stride != 1 && run.stride != 2) return false;
  }
  return true;
}
static_assert(strides_one_or_two(kUpperRuns) && strides_one_or_two(kLowerRuns));

constexpr FlatDeltas kUpperFlat = flat_deltas(kUpperRuns, kUpperExpansions);
constexpr FlatDeltas kLowerFlat = flat_deltas(kLowerRuns, kLowerExpansions);
constexpr CaseTables kToUpper{kUpperRuns, kUpperExpansions, kUpperFlat};
constexpr CaseTables kToLower{kLowerRuns, kLowerExpansions, kLowerFlat};

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kFinalSigma = 0x03C2;
constexpr char32_t kSmallSigma = 0x03C3;

// How `append_case` maps a character: to upper case, to lower case (a capital sigma to the final
// sigma in its context), or folded (to lower case alone, every sigma small).
enum class CaseMap : std::uint8_t { Upper, Lower, Fold };

// Appends the ASCII run with the letters of one case changed to the other.
template <bool kUpper>
void append_ascii(std::string_view run, std::string& out) {
  constexpr char kFirst = kUpper ? 'a' : 'A';
  constexpr char kShift = 'a' - 'A';
  const std::size_t at = out.size();
  out.append(run);
  for (char* p = out.data() + at; p != out.data() + out.size(); ++p) {
    if (static_cast<unsigned char>(*p - kFirst) < 26) *p = kUpper ? *p - kShift : *p + kShift;
  }
}

template <CaseMap kMap>
void append_case(std::string_view s, std::string& out) {
  constexpr bool kUpper = kMap == CaseMap::Upper;
  out.reserve(out.size() + s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t ascii_end = i;
    while (ascii_end < s.size() && static_cast<unsigned char>(s[ascii_end]) < 0x80) ++ascii_end;
    append_ascii<kUpper>(s.substr(i, ascii_end - i), out);
    i = ascii_end;
    if (i == s.size()) break;
    const utf8::Char c = utf8::decode(s, i);
    if (c.cp == utf8::kStrayByte) {
      out += s[i];
    } else if (kMap == CaseMap::Lower && c.cp == kCapitalSigma && is_final_sigma(s, i, c.len)) {
      utf8::append(kFinalSigma, out);
    } else if (kMap == CaseMap::Fold && c.cp == kFinalSigma) {
      utf8::append(kSmallSigma, out);
    } else {
      append_mapped(c.cp, kUpper ? kToUpper : kToLower, out);
    }
    i += c.len;
  }
}

}  // namespace

void append_upper(std::string_view s, std::string& out) { append_case<CaseMap::Upper>(s, out); }

void append_lower(std::string_view s, std::string& out) { append_case<CaseMap::Lower>(s, out); }

void append_fold(std::string_view s, std::string& out) { append_case<CaseMap::Fold>(s, out); }

std::vector<char32_t> lowered_characters() {
  std::vector<char32_t> out;
  for (const CaseRun& run : kLowerRuns) {
    if (run.delta == 0) continue;
    for (std::uint32_t cp = run.first; cp <= run.last; cp += run.stride) out.push_back(cp);
  }
  for (const CaseExpansion& e : kLowerExpansions) out.push_back(e.cp);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool is_white_space(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= '\t' && cp <= '\r');
  return in_ranges(kWhiteSpace, cp);
}

}  // namespace tessaryn::unicode
