// Source positions in query text (`Span`) and the direction of a relationship pattern.
#pragma once

#include <cstdint>
#include <string>

namespace tessaryn {

// A stretch of query text: byte offsets [start, end) and the 1-based line and column of start.
struct Span {
  uint64_t start = 0;
  uint64_t end = 0;
  uint32_t line = 0;
  uint32_t col = 0;

  bool operator==(const Span&) const = default;

  // "Span { start: 0, end: 5, line: 1, col: 1 }"
  std::string debug() const {
    return "Span { start: " + std::to_string(start) + ", end: " + std::to_string(end) +
           ", line: " + std::to_string(line) + ", col: " + std::to_string(col) + " }";
  }
};

// Which adjacency a relationship pattern follows: Outgoing reads a node's targets, Incoming its
// sources, Undirected both (targets first).
enum class Direction : uint8_t { Outgoing, Incoming, Undirected };

// The direction of the same relationships seen from their other end.
inline Direction reversed(Direction direction) {
  switch (direction) {
    case Direction::Outgoing:
      return Direction::Incoming;
    case Direction::Incoming:
      return Direction::Outgoing;
    case Direction::Undirected:
      break;
  }
  return Direction::Undirected;
}

}  // namespace tessaryn
