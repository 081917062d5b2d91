// Stepping through UTF-8 text one character (Unicode scalar value) at a time, and writing
// characters back. Text reaching the query functions is valid UTF-8, but the walk does not rely
// on it: a byte that does not start a well-formed sequence is one character of its own, and
// nothing past the end of the text is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessaryn::utf8 {

// What `decode` reports for a stray byte; no scalar value is this large.
inline constexpr char32_t kStrayByte = 0xFFFFFFFF;

struct Char {
  char32_t cp;        // the scalar value, or kStrayByte
  std::uint32_t len;  // bytes taken, 1 to 4
};

namespace detail {
inline bool cont(unsigned char b) { return (b & 0xC0) == 0x80; }
Char decode_multibyte(std::string_view s, std::size_t i);
}  // namespace detail

// The character starting at byte `i` (< s.size()). Overlong forms, surrogates and values above
// U+10FFFF are stray bytes, like a lead byte whose sequence is cut short.
inline Char decode(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  return detail::decode_multibyte(s, i);
}

// The byte offset just after the character starting at `i` (< s.size()).
inline std::size_t next(std::string_view s, std::size_t i) {
  if (static_cast<unsigned char>(s[i]) < 0x80) return i + 1;
  return i + detail::decode_multibyte(s, i).len;
}

// The byte offset reached from `i` after `n` characters, or s.size() when fewer remain.
inline std::size_t skip(std::string_view s, std::size_t i, std::size_t n) {
  for (; n > 0 && i < s.size(); --n) i = next(s, i);
  return i;
}

// The number of characters in `s`.
inline std::size_t count(std::string_view s) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); i = next(s, i)) ++chars;
  return chars;
}

// Appends the UTF-8 form of the scalar value `cp`.
inline void append(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    const char b[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 2);
  } else if (cp < 0x10000) {
    const char b[3] = {static_cast<char>(0xE0 | (cp >> 12)),
                       static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 3);
  } else {
    const char b[4] = {
        static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
        static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 4);
  }
}

inline Char detail::decode_multibyte(std::string_view s, std::size_t i) {
  constexpr Char kStray{kStrayByte, 1};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  const std::size_t left = s.size() - i;
  const unsigned char b = p[0];
  if (b >= 0xC2 && b <= 0xDF) {
    if (left < 2 || !cont(p[1])) return kStray;
    return {static_cast<char32_t>(((b & 0x1F) << 6) | (p[1] & 0x3F)), 2};
  }
  if (b >= 0xE0 && b <= 0xEF) {
    if (left < 3 || !cont(p[1]) || !cont(p[2])) return kStray;
    const char32_t cp = ((b & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F);
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return kStray;
    return {cp, 3};
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (left < 4 || !cont(p[1]) || !cont(p[2]) || !cont(p[3])) return kStray;
    const char32_t cp =
        ((b & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    if (cp < 0x10000 || cp > 0x10FFFF) return kStray;
    return {cp, 4};
  }
  return kStray;
}

}  // namespace tessaryn::utf8
