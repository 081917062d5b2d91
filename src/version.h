// The library's version, as the Python package reports it.
#pragma once

namespace tessaryn {
inline constexpr const char* kVersion = "0.1.0";
}  // namespace tessaryn
