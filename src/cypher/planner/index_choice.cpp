// Index choice for equality predicates: which equalities give index keys, which property or
// composite index of a label serves a set of keys best, and where in a plan a label scan may be
// replaced by the lookup.
#include <algorithm>
#include <span>
#include <string_view>
#include <vector>

#include "cypher/planner/helpers.h"

namespace tessaryn::cypher {

namespace {

// How many leading properties of `index` the keys fix; counting stops at the first one that
// is not a key.
template <class Fixed>
std::size_t covered_prefix(const IndexInfo& index, Fixed fixed) {
  std::size_t k = 0;
  while (k < index.properties.size() && fixed(index.properties[k])) ++k;
  return k;
}

// Byte order of the property names joined with "," (a prefix sorts first).
bool joined_less(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::string joined_a;
  std::string joined_b;
  for (std::size_t i = 0; i < a.size(); ++i) joined_a += (i > 0 ? "," : "") + a[i];
  for (std::size_t i = 0; i < b.size(); ++i) joined_b += (i > 0 ? "," : "") + b[i];
  return joined_a < joined_b;
}

// Whether `candidate` (covering `k`) beats the best so far.
bool better_index(const IndexInfo& candidate, std::size_t k, const IndexChoice& best) {
  if (k != best.prefix) return k > best.prefix;
  if (candidate.properties.size() != best.index->properties.size()) {
    return candidate.properties.size() < best.index->properties.size();
  }
  return joined_less(candidate.properties, best.index->properties);
}

template <class Fixed>
std::optional<IndexChoice> pick_index(const std::vector<IndexInfo>& indexes, Fixed fixed) {
  std::optional<IndexChoice> best;
  for (const IndexInfo& index : indexes) {
    const std::size_t k = covered_prefix(index, fixed);
    if (k == 0) continue;
    if (!best || better_index(index, k, *best)) best = IndexChoice{&index, k};
  }
  return best;
}

}  // namespace

std::optional<IndexKeyValue> index_key_value(const Expr& value) {
  if (const auto* lit = value.as<LiteralExpr>()) return IndexKeyValue(lit->value);
  if (const auto* param = value.as<ParameterExpr>()) {
    return IndexKeyValue(IndexKeyParameter{param->name});
  }
  return std::nullopt;
}

std::optional<EqualityKey> equality_predicate_key(const Expr& e) {
  const auto* b = e.as<BinaryOpExpr>();
  if (b == nullptr || b->op != BinaryOperator::Eq) return std::nullopt;
  const Expr* sides[2] = {&*b->left, &*b->right};
  for (int i = 0; i < 2; ++i) {
    const auto* prop = sides[i]->as<PropertyExpr>();
    if (prop == nullptr) continue;
    if (auto value = index_key_value(*sides[1 - i])) {
      return EqualityKey{prop->variable, prop->key, std::move(*value)};
    }
  }
  return std::nullopt;
}

std::optional<IndexChoice> pick_index_for_equality_preds(const std::vector<IndexInfo>& indexes,
                                                         const IndexKeyMap& keys) {
  if (keys.empty()) return std::nullopt;
  return pick_index(indexes,
                    [&keys](const std::string& property) { return keys.contains(property); });
}

std::optional<IndexChoice> pick_index_for_properties(const std::vector<IndexInfo>& indexes,
                                                     std::span<const std::string_view> properties) {
  return pick_index(indexes, [properties](const std::string& property) {
    return std::find(properties.begin(), properties.end(), property) != properties.end();
  });
}

std::optional<std::vector<std::string>> plan_index_lookup(sqlite::Connection& conn, PlanOp& plan,
                                                          std::string_view variable,
                                                          const IndexKeyMap& keys) {
  if (keys.empty()) return std::nullopt;
  // Depth first through Expand, Filter and CrossProduct (left side first); the first scan of
  // the variable decides.
  std::vector<PlanOp*> stack{&plan};
  while (!stack.empty()) {
    PlanOp* op = stack.back();
    stack.pop_back();
    if (auto* expand = op->as<ExpandOp>()) {
      stack.push_back(&*expand->input);
    } else if (auto* filter = op->as<FilterOp>()) {
      stack.push_back(&*filter->input);
    } else if (auto* cross = op->as<CrossProductOp>()) {
      stack.push_back(&*cross->right);
      stack.push_back(&*cross->left);
    } else if (auto* scan = op->as<ScanOp>()) {
      if (scan->variable != variable || scan->label.empty()) continue;
      auto indexes = property_indexes_for_label(conn, scan->label);
      if (!indexes) continue;  // an unreadable catalogue counts as no index
      auto choice = pick_index_for_equality_preds(*indexes, keys);
      if (!choice) continue;
      IndexLookupOp lookup{
          scan->label, scan->variable, choice->index->properties, {}, std::nullopt};
      lookup.range_sql =
          index_range_sql(lookup.label, lookup.index_properties).value_or(std::string());
      std::vector<std::string> covered;
      for (std::size_t i = 0; i < choice->prefix; ++i) {
        const std::string& property = choice->index->properties[i];
        auto key = keys.find(property);
        TESSARYN_CHECK(key != keys.end(), "pick_index_for_equality_preds guarantees key presence");
        lookup.keys.emplace_back(property, key->second);
        covered.push_back(property);
      }
      *op = std::move(lookup);
      return covered;
    }
  }
  return std::nullopt;
}

}  // namespace tessaryn::cypher
