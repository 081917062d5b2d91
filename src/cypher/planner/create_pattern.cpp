// CREATE pattern planning: each pattern walked once, nodes before the relationships that join
// them, relationships turned to run from their source to their target.
#include "cypher/planner/create_pattern.h"

#include <string>

namespace tessaryn::cypher {

namespace {

// Raised when a node that exists already is written with labels or properties: `CREATE (a), (a:L)`
// fails, while `CREATE (a), (a)` passes.
Error already_bound(const std::string& name) {
  return query_error(QueryErrorKind::SyntaxError, QueryErrorCode::VariableAlreadyBound,
                     ErrorPhase::Parse, "variable `" + name + "` already bound");
}

Error create_error(std::string message) {
  return query_error(QueryErrorKind::SemanticError, QueryErrorCode::Other,
                     ErrorPhase::SemanticAnalysis, std::move(message));
}

// Emits the CreateNode of `node` unless it reuses a node of `bound`; returns its name.
Result<std::string> create_node(const NodePattern& node, ScopeSet& bound,
                                std::uint64_t& anon_counter, const ScopeSet& scope,
                                std::vector<PlanOp>& out) {
  // The generated name stays out of `bound`. The counter rises before use, so the first name is
  // "__anon_1", and the caller's counter keeps later ones distinct.
  if (!node.variable) {
    std::string name = "__anon_" + std::to_string(++anon_counter);
    out.emplace_back(CreateNodeOp{node.labels, name, node.properties});
    return name;
  }
  const std::string& name = *node.variable;
  const bool reused = bound.contains(name);
  // Tested before the insert below, so a new name may carry labels on its first use but not on a
  // later one.
  if ((reused || scope.contains(name)) && (!node.labels.empty() || !node.properties.empty())) {
    return tl::make_unexpected(already_bound(name));
  }
  // A name found only in `scope` also enters `bound` here, so repeating it adds no second
  // operator.
  if (!reused) {
    bound.insert(name);
    out.emplace_back(CreateNodeOp{node.labels, name, node.properties});
  }
  return name;
}

}  // namespace

// `previous` carries the name of the last node to the next relationship. `(a)-[:R]->(b)<-[:S]-(c)`
// gives nodes a and b, edge a to b, node c, edge c to b. On an error, `out` and `bound` keep what
// was added before it.
Result<void> plan_create_patterns(const std::vector<PatternElement>& elements, ScopeSet& bound,
                                  std::uint64_t& anon_counter, const ScopeSet& scope,
                                  std::vector<PlanOp>& out) {
  std::optional<std::string> previous;
  std::size_t i = 0;
  while (i < elements.size()) {
    if (const auto* node = std::get_if<NodePattern>(&elements[i])) {
      TRY_ASSIGN(previous, create_node(*node, bound, anon_counter, scope, out));
      ++i;
      continue;
    }
    const auto& rel = std::get<RelPattern>(elements[i]);
    if (rel.var_length) {
      return tl::make_unexpected(query_error(
          QueryErrorKind::SyntaxError, QueryErrorCode::CreatingVarLength, ErrorPhase::Parse,
          "variable-length relationships are not allowed in CREATE"));
    }
    const NodePattern* target =
        i + 1 < elements.size() ? std::get_if<NodePattern>(&elements[i + 1]) : nullptr;
    // Catches a relationship that ends the pattern as well as one followed by another
    // relationship.
    if (target == nullptr) {
      return tl::make_unexpected(create_error("relationship must be followed by a node"));
    }
    TRY_ASSIGN(std::string target_name, create_node(*target, bound, anon_counter, scope, out));
    if (!previous) return tl::make_unexpected(create_error("edge without source node"));
    // Any direction other than Incoming runs left to right, from `previous` to the target.
    const bool incoming = rel.direction == Direction::Incoming;
    out.emplace_back(CreateEdgeOp{incoming ? target_name : *previous,
                                  rel.rel_types.empty() ? std::string() : rel.rel_types.front(),
                                  incoming ? *previous : target_name, rel.variable,
                                  rel.properties});
    // The target was handled above, so the step is two: visiting it again would create an
    // anonymous node twice and refuse a labelled one as already bound.
    previous = std::move(target_name);
    i += 2;
  }
  return {};
}

Result<std::vector<PlanOp>> plan_create_operators(const std::vector<Pattern>& patterns,
                                                  CreateBindings& bindings, const ScopeSet& scope) {
  std::vector<PlanOp> ops;
  for (const Pattern& pattern : patterns) {
    // Sharing `bindings` lets a later pattern reuse an earlier node: `CREATE (a), (a)-[:R]->(b)`
    // creates a once.
    TRY(plan_create_patterns(pattern.elements, bindings.bound, bindings.anon_counter, scope, ops));
  }
  return ops;
}

}  // namespace tessaryn::cypher
