// Strict UTF-8 checking (no overlong forms, no surrogates, nothing above U+10FFFF) with the
// decoder's description of the first fault, shared by the SQLite layer, storage and MessagePack.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessaryn {

struct Utf8Fault {
  std::size_t valid_up_to;               // index of the sequence at fault
  std::optional<std::size_t> error_len;  // none: the input ends inside a sequence
};

// The first fault at or after index `from`, or nothing when the rest is valid UTF-8.
std::optional<Utf8Fault> find_utf8_fault(std::string_view s, std::size_t from = 0);

inline bool is_valid_utf8(std::string_view s) { return !find_utf8_fault(s); }

// "invalid utf-8 sequence of {} bytes from index {}" or "incomplete utf-8 byte sequence from
// index {}" for the first fault, or nothing for valid UTF-8.
std::optional<std::string> utf8_error(std::string_view s);

// `s` with each invalid sequence (as the fault's length counts it) replaced by U+FFFD.
std::string utf8_lossy(std::string_view s);

}  // namespace tessaryn
