// Strict UTF-8 checking and the decoder's fault texts (see utf8.h).
#include "encoding/utf8.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>

namespace tessaryn {

namespace {

// Scans bytes for the first spot that breaks UTF-8 and tells a bad sequence, with its length, from
// one the input cuts short. The message builder runs the scan once. The lossy copy runs it
// repeatedly, resuming after each fault.
bool in_range(std::uint8_t b, std::uint8_t lo, std::uint8_t hi) { return b >= lo && b <= hi; }

}  // namespace

std::optional<Utf8Fault> find_utf8_fault(std::string_view s, std::size_t i) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(s.data());
  const std::size_t n = s.size();
  while (i < n) {
    // ASCII runs, eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, b + i, 8);
      // The mask tests every byte's top bit, so byte order is irrelevant; the bytewise path below
      // then finds which byte is not ASCII.
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    const std::uint8_t c = b[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t width;
    if (in_range(c, 0xC2, 0xDF)) {
      width = 2;
    } else if (in_range(c, 0xE0, 0xEF)) {
      width = 3;
    } else if (in_range(c, 0xF0, 0xF4)) {
      width = 4;
    } else {
      return Utf8Fault{i, 1};
    }
    if (i + 1 >= n) return Utf8Fault{i, std::nullopt};
    const std::uint8_t c1 = b[i + 1];
    bool ok;
    // The second byte alone rules out overlong forms (E0, F0), surrogates (ED) and values above
    // U+10FFFF (F4).
    switch (c) {
      case 0xE0:
        ok = in_range(c1, 0xA0, 0xBF);
        break;
      case 0xED:
        ok = in_range(c1, 0x80, 0x9F);
        break;
      case 0xF0:
        ok = in_range(c1, 0x90, 0xBF);
        break;
      case 0xF4:
        ok = in_range(c1, 0x80, 0x8F);
        break;
      default:
        ok = in_range(c1, 0x80, 0xBF);
    }
    if (!ok) return Utf8Fault{i, 1};
    for (std::size_t k = 2; k < width; ++k) {
      if (i + k >= n) return Utf8Fault{i, std::nullopt};
      // The length covers only the bytes accepted so far: E2 82 41 gives 2, leaving 41 to be read
      // afresh.
      if (!in_range(b[i + k], 0x80, 0xBF)) return Utf8Fault{i, k};
    }
    i += width;
  }
  return std::nullopt;
}

std::optional<std::string> utf8_error(std::string_view s) {
  auto fault = find_utf8_fault(s);
  if (!fault) return std::nullopt;
  if (fault->error_len) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *fault->error_len,
                       fault->valid_up_to);
  }
  return fmt::format("incomplete utf-8 byte sequence from index {}", fault->valid_up_to);
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    auto fault = find_utf8_fault(s, i);
    const std::size_t good_end = fault ? fault->valid_up_to : s.size();
    out.append(s.substr(i, good_end - i));
    if (!fault) break;
    out += "\xEF\xBF\xBD";
    // A reported length is at least 1, so the loop always advances; a cut-short tail becomes one
    // U+FFFD and ends it.
    i = fault->error_len ? good_end + *fault->error_len : s.size();
  }
  return out;
}

}  // namespace tessaryn
