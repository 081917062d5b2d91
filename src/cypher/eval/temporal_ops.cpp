// Temporal arithmetic and components. Until built, no pair is handled and no component exists.
#include "cypher/eval/temporal_ops.h"

namespace tessaryn::cypher {

std::optional<Result<Value>> add_temporal(const Value& /*left*/, const Value& /*right*/) {
  return std::nullopt;
}

Result<std::optional<Value>> temporal_component(const Value& /*value*/, std::string_view /*name*/) {
  return std::optional<Value>();
}

}  // namespace tessaryn::cypher
