// Index choice for equality predicates: which equalities give index keys, which property or
// composite index of a label serves a set of keys best, and where in a plan a label scan may be
// replaced by the lookup.
#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "cypher/planner/helpers.h"
#include "cypher/planner/pattern.h"
#include "cypher/planner/predicates.h"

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

// Whether `candidate` beats the best so far. Of two prefixes of one length, the one that
// equalities alone fix wins: an `IN` test fixes its property to any of several values.
bool better_index(const IndexChoice& candidate, const IndexChoice& best) {
  if (candidate.prefix != best.prefix) return candidate.prefix > best.prefix;
  if (candidate.in_list != best.in_list) return !candidate.in_list;
  const std::vector<std::string>& properties = candidate.index->properties;
  if (properties.size() != best.index->properties.size()) {
    return properties.size() < best.index->properties.size();
  }
  return joined_less(properties, best.index->properties);
}

bool among(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A key value written as a literal or a parameter.
std::optional<IndexKeyValue> written_key_value(const Expr& value) {
  if (const auto* lit = value.as<LiteralExpr>()) return IndexKeyValue(lit->value);
  if (const auto* param = value.as<ParameterExpr>()) {
    return IndexKeyValue(IndexKeyParameter{param->name});
  }
  return std::nullopt;
}

}  // namespace

std::optional<IndexKeyValue> index_key_value(const Expr& value) {
  if (auto written = written_key_value(value)) return written;
  // The same value for every node, as a parameter is.
  if (reads_no_row(value)) return IndexKeyValue(IndexKeyValue::Computed(value));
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

std::optional<InListKey> in_list_predicate_key(const Expr& e) {
  const auto* b = e.as<BinaryOpExpr>();
  if (b == nullptr || b->op != BinaryOperator::In) return std::nullopt;
  const auto* prop = b->left->as<PropertyExpr>();
  if (prop == nullptr) return std::nullopt;
  if (const auto* param = b->right->as<ParameterExpr>()) {
    return InListKey{prop->variable, prop->key, IndexKeyList(IndexKeyParameter{param->name})};
  }
  if (const auto* list = b->right->as<ListExpr>()) {
    IndexKeyList::Written elements;
    elements.reserve(list->items.size());
    for (const Expr& item : list->items) {
      std::optional<IndexKeyValue> element = written_key_value(item);
      if (!element) break;
      elements.push_back(std::move(*element));
    }
    if (elements.size() == list->items.size()) {
      return InListKey{prop->variable, prop->key, IndexKeyList(std::move(elements))};
    }
  }
  if (!reads_no_row(*b->right)) return std::nullopt;
  return InListKey{prop->variable, prop->key, IndexKeyList(IndexKeyList::Computed(*b->right))};
}

std::optional<RankedIndex> rank_indexes(sqlite::Connection& conn, std::string_view label,
                                        const std::vector<IndexInfo>& indexes,
                                        const IndexKeyMap& keys,
                                        std::span<const std::string_view> in_properties) {
  struct Candidate {
    IndexChoice choice;
    bool written = true;  // every fixed member by a literal or a parameter
    double spread = 1;
  };
  std::vector<Candidate> candidates;
  for (const IndexInfo& index : indexes) {
    IndexChoice choice{
        &index,
        covered_prefix(index,
                       [&keys](const std::string& property) { return keys.contains(property); }),
        false};
    choice.in_list = choice.prefix < index.properties.size() &&
                     among(in_properties, index.properties[choice.prefix]);
    Candidate candidate{choice, true, 1};
    for (std::size_t i = 0; i < choice.prefix; ++i) {
      candidate.written = candidate.written && !keys.find(index.properties[i])->second.computed();
    }
    candidate.choice.prefix += choice.in_list ? 1 : 0;
    if (candidate.choice.prefix > 0) candidates.push_back(candidate);
  }
  if (candidates.empty()) return std::nullopt;
  if (candidates.size() > 1) {
    for (Candidate& candidate : candidates) {
      const IndexChoice& choice = candidate.choice;
      // An unreadable index counts as common: another one drives where it can.
      candidate.spread = index_prefix_spread(conn, label, choice.index->properties, choice.prefix)
                             .value_or(static_cast<double>(kSpreadSample));
    }
  }
  const auto better = [](const Candidate& a, const Candidate& b) {
    if (a.spread != b.spread) return a.spread < b.spread;
    if (a.written != b.written) return a.written;
    return better_index(a.choice, b.choice);
  };
  const Candidate* best = &candidates.front();
  for (const Candidate& candidate : candidates) {
    if (better(candidate, *best)) best = &candidate;
  }
  return RankedIndex{best->choice, best->spread};
}

namespace {

// Appends to `out` the conjuncts of `e` that read of the row only `variable`, in order.
void add_own_conjuncts(const Expr& e, std::string_view variable, std::vector<const Expr*>& out) {
  for (const Expr* conjunct : collect_conjuncts(e)) {
    if (reads_only_named_columns(*conjunct,
                                 [variable](std::string_view name) { return name == variable; })) {
      out.push_back(conjunct);
    }
  }
}

}  // namespace

std::optional<std::vector<std::string>> plan_index_lookup(sqlite::Connection& conn, PlanOp& plan,
                                                          std::string_view variable,
                                                          const IndexKeyMap& keys,
                                                          const IndexInLists& in_lists,
                                                          const Expr* where) {
  if (keys.empty() && in_lists.empty()) return std::nullopt;
  std::vector<std::string_view> in_properties;
  for (const auto& [property, list] : in_lists) in_properties.push_back(property);
  // Depth first through Expand, Filter, CrossProduct (left side first) and the left side of
  // OPTIONAL MATCH's join, whose rows each carry their left row's nodes; the first scan of the
  // variable decides. Each operator goes with the labels of the variable that the Filters right
  // above it test (the lookup's other labels).
  // And whether the walk passed an operator other than a Filter, past which the WHERE tests the
  // rows the node makes.
  // The Filters' tests of the variable alone go too, the lowest first, as the scan's test of
  // the node makes them with the WHERE's.
  struct Step {
    PlanOp* op;
    std::vector<std::string> labels;
    bool past_rows;
    std::vector<const FilterOp*> filters;
  };
  std::vector<Step> stack{Step{&plan, {}, false, {}}};
  while (!stack.empty()) {
    auto [op, labels, past_rows, filters] = std::move(stack.back());
    stack.pop_back();
    if (auto* expand = op->as<ExpandOp>()) {
      stack.push_back(Step{&*expand->input, {}, true, {}});
    } else if (auto* filter = op->as<FilterOp>()) {
      for (const Expr* conjunct : collect_conjuncts(filter->predicate)) {
        if (const auto label = tested_label(*conjunct, variable)) labels.emplace_back(*label);
      }
      filters.push_back(filter);
      stack.push_back(Step{&*filter->input, std::move(labels), past_rows, std::move(filters)});
    } else if (auto* cross = op->as<CrossProductOp>()) {
      stack.push_back(Step{&*cross->right, {}, true, {}});
      stack.push_back(Step{&*cross->left, {}, true, {}});
    } else if (auto* optional = op->as<LeftOuterJoinOp>()) {
      stack.push_back(Step{&*optional->left, {}, true, {}});
    } else if (auto* mapped = op->as<IndexLookupOp>(); mapped != nullptr && mapped->map_test) {
      // A pattern map's lookup by written keys gives way to the scan it stands for, its map then
      // tested in a Filter over the scan, where the map's keys with the WHERE's rank another
      // index or key first: the scan's lookup below then ranks them all alike.
      if (mapped->variable != variable || mapped->in_list || past_rows) continue;
      auto indexes = property_indexes_for_label(conn, mapped->label);
      if (!indexes) continue;
      IndexKeyMap merged = keys;
      for (const Expr* conjunct : collect_conjuncts(*mapped->map_test)) {
        std::optional<EqualityKey> key = equality_predicate_key(*conjunct);
        if (key && key->variable == variable) merged.try_emplace(key->property, key->value);
      }
      const std::optional<RankedIndex> here =
          rank_indexes(conn, mapped->label, *indexes, merged, in_properties);
      if (!here) continue;
      const IndexChoice& choice = here->choice;
      const bool same =
          !choice.in_list && choice.index->properties == mapped->index_properties &&
          choice.prefix == mapped->keys.size() &&
          std::all_of(mapped->keys.begin(), mapped->keys.end(),
                      [&merged](const auto& key) { return merged.at(key.first) == key.second; });
      if (same) continue;
      labels.insert(labels.end(), mapped->other_labels.begin(), mapped->other_labels.end());
      Expr test = std::move(*mapped->map_test);
      *op = FilterOp{std::move(test), PlanOp(ScanOp{mapped->label, mapped->variable})};
      stack.push_back(Step{op, std::move(labels), past_rows, std::move(filters)});
    } else if (auto* computed = op->as<IndexLookupOp>()) {
      // A pattern map's lookup by computed keys alone has every key tested in the Filter above:
      // a key here that names fewer nodes (or as few, written as a literal or a parameter)
      // drives in its place, as it would in the scan's.
      if (computed->variable != variable || computed->in_list || computed->residual ||
          !std::all_of(computed->keys.begin(), computed->keys.end(),
                       [](const auto& key) { return key.second.computed(); })) {
        continue;
      }
      auto indexes = property_indexes_for_label(conn, computed->label);
      if (!indexes) continue;
      const std::optional<RankedIndex> here =
          rank_indexes(conn, computed->label, *indexes, keys, in_properties);
      if (!here) continue;
      const auto spread = [&](const std::vector<std::string>& properties, std::size_t prefix) {
        return index_prefix_spread(conn, computed->label, properties, prefix)
            .value_or(static_cast<double>(kSpreadSample));
      };
      const double mine = spread(computed->index_properties, computed->keys.size());
      const double theirs = spread(here->choice.index->properties, here->choice.prefix);
      const bool written = std::none_of(
          here->choice.index->properties.begin(),
          here->choice.index->properties.begin() +
              static_cast<std::ptrdiff_t>(here->choice.prefix - (here->choice.in_list ? 1 : 0)),
          [&keys](const std::string& property) { return keys.at(property).computed(); });
      if (theirs > mine || (theirs == mine && !written)) continue;
      labels.insert(labels.end(), computed->other_labels.begin(), computed->other_labels.end());
      *op = ScanOp{computed->label, computed->variable};
      stack.push_back(Step{op, std::move(labels), past_rows, std::move(filters)});
    } else if (auto* scan = op->as<ScanOp>()) {
      if (scan->variable != variable || scan->label.empty()) continue;
      auto indexes = property_indexes_for_label(conn, scan->label);
      if (!indexes) continue;  // an unreadable catalogue counts as no index
      // The equalities of the Filters between (a pattern map's among them) fix the index with the
      // WHERE's: the scan's test makes them all on each node. They stay tested in their Filters.
      IndexKeyMap merged;
      if (!past_rows) {
        for (const FilterOp* filter : filters) {
          for (const Expr* conjunct : collect_conjuncts(filter->predicate)) {
            std::optional<EqualityKey> key = equality_predicate_key(*conjunct);
            if (!key || key->variable != variable || keys.contains(key->property)) continue;
            merged.try_emplace(key->property, std::move(key->value));
          }
        }
        if (!merged.empty()) merged.insert(keys.begin(), keys.end());
      }
      const IndexKeyMap& fixed = merged.empty() ? keys : merged;
      const std::optional<RankedIndex> ranked =
          rank_indexes(conn, scan->label, *indexes, fixed, in_properties);
      if (!ranked) continue;
      const IndexChoice* choice = &ranked->choice;
      IndexLookupOp lookup{
          scan->label, scan->variable, choice->index->properties, {}, std::nullopt};
      lookup.range_sql =
          index_range_sql(lookup.label, lookup.index_properties).value_or(std::string());
      lookup.other_labels = std::move(labels);
      lookup.tested_past_rows = past_rows;
      if (!past_rows) {
        std::vector<const Expr*> tests;
        for (auto filter = filters.rbegin(); filter != filters.rend(); ++filter) {
          add_own_conjuncts((*filter)->predicate, variable, tests);
        }
        if (where != nullptr) add_own_conjuncts(*where, variable, tests);
        if (!tests.empty()) {
          lookup.scan_test = combine_conjunct_refs(*tests.front(), std::span(tests).subspan(1));
        }
      }
      const std::size_t equalities = choice->prefix - (choice->in_list ? 1 : 0);
      std::vector<std::string> covered;
      for (std::size_t i = 0; i < equalities; ++i) {
        const std::string& property = choice->index->properties[i];
        auto key = fixed.find(property);
        TESSARYN_CHECK(key != fixed.end(), "rank_indexes guarantees key presence");
        lookup.keys.emplace_back(property, key->second);
        if (keys.contains(property)) covered.push_back(property);
      }
      if (choice->in_list) {
        auto list = in_lists.find(choice->index->properties[equalities]);
        TESSARYN_CHECK(list != in_lists.end(), "rank_indexes guarantees list presence");
        lookup.in_list = list->second;
      }
      *op = std::move(lookup);
      return covered;
    }
  }
  return std::nullopt;
}

std::optional<Expr> plan_where_lookups(sqlite::Connection& conn, PlanOp& plan, const Expr& where) {
  // Each conjunct, with the equality key it gives.
  struct Conjunct {
    Expr expr;
    std::optional<EqualityKey> key;
  };
  std::vector<Conjunct> conjuncts;
  std::map<std::string, IndexKeyMap, std::less<>> key_maps;  // iterates in byte order
  std::set<std::pair<std::string, std::string>> conflicts;
  // The `IN` tests a lookup may answer element by element; each stays in the filter.
  std::map<std::string, IndexInLists, std::less<>> in_lists;
  for (Expr& c : split_conjuncts(where)) {
    auto key = equality_predicate_key(c);
    if (!key) {
      if (auto in = in_list_predicate_key(c)) {
        in_lists[in->variable].try_emplace(in->property, std::move(in->list));
      }
      conjuncts.push_back(Conjunct{std::move(c), std::nullopt});
      continue;
    }
    // A property's keys written as literals or parameters drive before its computed ones, which
    // are then tested on the nodes the written one finds.
    auto [it, inserted] = key_maps[key->variable].try_emplace(key->property, key->value);
    std::pair<std::string, std::string> fixed{key->variable, key->property};
    if (!inserted && it->second.computed() && !key->value.computed()) {
      it->second = key->value;
      conflicts.erase(fixed);
    } else if (!inserted && !(it->second == key->value) &&
               it->second.computed() == key->value.computed()) {
      conflicts.insert(std::move(fixed));
    }
    conjuncts.push_back(Conjunct{std::move(c), std::move(key)});
  }
  // A property compared with two different values of one kind drives no lookup; its equalities
  // stay.
  for (const auto& [variable, property] : conflicts) key_maps[variable].erase(property);

  // A variable with `IN` tests alone is looked up in the same byte order.
  for (const auto& [variable, lists] : in_lists) key_maps.try_emplace(variable);
  const IndexInLists no_lists;
  std::set<std::pair<std::string, std::string>> covered;
  for (const auto& [variable, keys] : key_maps) {
    const auto found = in_lists.find(variable);
    const IndexInLists& lists = found != in_lists.end() ? found->second : no_lists;
    auto properties = plan_index_lookup(conn, plan, variable, keys, lists, &where);
    if (!properties) continue;
    for (std::string& p : *properties) covered.emplace(variable, std::move(p));
  }
  // The lookup answers the equalities of its keys; a computed key's stays, and fails where the
  // value does.
  const auto answered = [&](const EqualityKey& key) {
    if (key.value.computed() || !covered.contains(std::pair{key.variable, key.property})) {
      return false;
    }
    const IndexKeyMap& keys = key_maps[key.variable];
    const auto fixed = keys.find(key.property);
    return fixed != keys.end() && fixed->second == key.value;
  };
  std::vector<Expr> residual;
  for (Conjunct& c : conjuncts) {
    if (!c.key || !answered(*c.key)) residual.push_back(std::move(c.expr));
  }
  return combine_conjuncts(std::move(residual));
}

}  // namespace tessaryn::cypher
