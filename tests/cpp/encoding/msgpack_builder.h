// Builds MessagePack test input by hand, byte by byte, independent of the writer under test.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tessaryn::testing {

using Bytes = std::vector<uint8_t>;

// "81 A4 4E 75" -> bytes.
inline Bytes hex(std::string_view text) {
  Bytes out;
  std::istringstream in{std::string(text)};
  std::string byte;
  while (in >> byte) out.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
  return out;
}

inline std::string to_hex(const Bytes& b) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i) out += ' ';
    out += digits[b[i] >> 4];
    out += digits[b[i] & 15];
  }
  return out;
}

// Fixed forms only, plus raw bytes for everything else.
struct Mp {
  Bytes b;
  Mp& raw(std::initializer_list<int> bytes) {
    for (int x : bytes) b.push_back(static_cast<uint8_t>(x));
    return *this;
  }
  Mp& map(int n) { return raw({0x80 | n}); }
  Mp& arr(int n) { return raw({0x90 | n}); }
  Mp& str(std::string_view s) {
    b.push_back(static_cast<uint8_t>(0xA0 | s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Mp& bin(std::string_view s) {
    b.push_back(0xC4);
    b.push_back(static_cast<uint8_t>(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Mp& nil() { return raw({0xC0}); }
  Mp& fix(int v) { return raw({v & 0xFF}); }  // positive or negative fixint
  // A tagged value {Tag: ...}: the caller appends the payload.
  Mp& tag(std::string_view variant) { return map(1).str(variant); }
  Mp& i64(int64_t v) { return tag("I64").fix(static_cast<int>(v)); }
};

}  // namespace tessaryn::testing
