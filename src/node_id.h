// The node identifier, a 64-bit unsigned number with a type of its own.
#pragma once

#include <fmt/format.h>

#include <compare>
#include <cstdint>
#include <string>

namespace tessaryn {

struct NodeId {
  uint64_t value = 0;

  constexpr NodeId() = default;
  constexpr explicit NodeId(uint64_t v) : value(v) {}

  auto operator<=>(const NodeId&) const = default;

  // Display and Debug are the same text: "NodeId(42)".
  std::string to_string() const { return "NodeId(" + std::to_string(value) + ")"; }
};

}  // namespace tessaryn

// fmt::format("{}", id) gives "NodeId(42)".
template <>
struct fmt::formatter<tessaryn::NodeId> : fmt::formatter<std::string_view> {
  auto format(const tessaryn::NodeId& id, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(id.to_string(), ctx);
  }
};
