// Held rows are grouped by `equal_value_hash`, as the probe's table groups nodes: two values equal
// under `=` always share a group, so a row outside the left value's group can only make the key
// false or Null, and the join's test drops it.
#include "cypher/executor/held_right.h"

#include <algorithm>
#include <iterator>

#include "cypher/eval/mod.h"
#include "cypher/executor/equal_value_table.h"
#include "cypher/planner/helpers.h"
#include "cypher/planner/plan_walk.h"
#include "cypher/planner/predicates.h"
#include "cypher/planner/probed_scans.h"

namespace tessaryn::cypher {

// Both `key_of` and the key's column name rest on the scan found here. A plan that starts with
// another operator gives null, and then no key is made and every held row is tested.
const ScanOp* HeldRight::start_scan(const PlanOp& pattern) {
  return pattern_start(pattern).as<ScanOp>();
}

std::optional<HeldRight::Key> HeldRight::key_of(const Expr& test, const PlanOp& right,
                                                const RowLookup& left) {
  const ScanOp* scan = start_scan(right);
  if (scan == nullptr) return std::nullopt;
  for (const Expr* conjunct : collect_conjuncts(test)) {
    const std::optional<std::vector<ProbeKey>> keys = probe_keys(*conjunct, scan->variable);
    // An `IN` key's value is a list, and the hash of a list would not find the groups of its
    // elements.
    if (!keys || keys->size() != 1 || keys->front().in_list) continue;
    const ProbeKey& key = keys->front();
    // `choose` evaluates this expression against the left row alone, before any right row is
    // joined to it, so each column it reads must be there already.
    if (!reads_only_named_columns(
            *key.value, [&left](std::string_view name) { return left.get(name) != nullptr; })) {
      continue;
    }
    // The expression is kept by pointer, not copied, so it must outlive the key and the
    // `HeldRight` that holds it.
    return Key{scan->variable + "." + std::string(key.property), key.value};
  }
  return std::nullopt;
}

HeldRight::HeldRight(HeldRows rows, std::optional<Key> key)
    : rows_(std::move(rows)), key_(std::move(key)) {
  // Without a key both lists stay empty. That loses no row, since `choose` then answers Every and
  // `candidates` returns before reading them.
  if (!key_) return;
  // `ungrouped_` numbers the rows in 32 bits.
  TESSARYN_CHECK(rows_.size() < UINT32_MAX, "too many rows held");
  // Counted first, so that the groups are made at their size and never copied as they grow.
  std::size_t grouped = 0;
  std::size_t ungrouped = 0;
  // Run twice over the same rows, first to count and then to fill, so both passes must sort each
  // row the same way. One view serves all rows: a value it gives is valid only until the next
  // `show`, so it is hashed at once.
  const auto place = [this](auto grouped_row, auto ungrouped_row) {
    HeldRows::View row(rows_);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      const Value* value = row.show(i).get(key_->column);
      if (value == nullptr) {
        ungrouped_row(i);
        continue;
      }
      const EqualValueHash hash = equal_value_hash(*value);
      switch (hash.group) {
        case EqualValueHash::Group::Hashed:
          grouped_row(hash.value, i);
          break;
        case EqualValueHash::Group::Unhashed:
          ungrouped_row(i);
          break;
        // Such a row enters neither list, so no group lookup returns it. It is still tested when
        // `candidates` returns false.
        case EqualValueHash::Group::Never:
          break;  // equals nothing
      }
    }
  };
  place([&grouped](std::uint64_t, std::size_t) { ++grouped; },
        [&ungrouped](std::size_t) { ++ungrouped; });
  groups_.reserve(grouped);
  ungrouped_.reserve(ungrouped);
  place([this](std::uint64_t hash, std::size_t i) { groups_.emplace_back(hash, i); },
        [this](std::size_t i) { ungrouped_.push_back(static_cast<std::uint32_t>(i)); });
  // Pairs sort by hash, then by index. The binary search in `candidates` needs the first order,
  // its merge the second.
  std::sort(groups_.begin(), groups_.end());
}

HeldRight::Choice HeldRight::choose(const std::optional<Key>& key, const RowLookup& left,
                                    sqlite::Connection& conn, const Params* params) {
  if (!key) return {};
  const Result<Value> value = eval_expr(*key->value, left, conn, params);
  if (!value) return {};
  const EqualValueHash hash = equal_value_hash(*value);
  // A value of this kind may equal rows of any group, so no single group would be enough.
  if (hash.group == EqualValueHash::Group::Unhashed) return {};
  if (hash.group == EqualValueHash::Group::Never) return {Choice::Of::None};  // equals nothing
  return {Choice::Of::Group, hash.value};
}

// Makes for one unheld row the decision the constructor and `candidates` make together for held
// ones. A change to how a kind of value is grouped must be made in both places.
bool HeldRight::chooses(const Key& key, const Choice& choice, const RowLookup& row) {
  if (choice.of != Choice::Of::Group) return choice.of == Choice::Of::Every;
  const Value* value = row.get(key.column);
  if (value == nullptr) return true;
  const EqualValueHash hash = equal_value_hash(*value);
  switch (hash.group) {
    case EqualValueHash::Group::Hashed:
      // Equal hashes do not prove equal values; the join's own test still decides.
      return hash.value == choice.hash;
    case EqualValueHash::Group::Unhashed:
      return true;
    case EqualValueHash::Group::Never:
      return false;
  }
  return true;
}

bool HeldRight::candidates(const RowLookup& left, sqlite::Connection& conn, const Params* params,
                           std::vector<std::size_t>& out) const {
  out.clear();
  const Choice choice = choose(key_, left, conn, params);
  if (choice.of == Choice::Of::Every) return false;
  // True with an empty `out` means no row can match, whereas false, also with an empty `out`,
  // means all must be tested.
  if (choice.of == Choice::Of::None) return true;
  // Index 0 is the lowest, so the search lands on the first pair of that hash, or past where it
  // would be when the group is empty.
  const auto first = std::lower_bound(groups_.begin(), groups_.end(),
                                      std::pair<std::uint64_t, std::size_t>(choice.hash, 0));
  auto last = first;
  while (last != groups_.end() && last->first == choice.hash) ++last;
  out.reserve(static_cast<std::size_t>(last - first) + ungrouped_.size());
  auto grouped = first;
  auto other = ungrouped_.begin();
  // Both ascending: merged, the rows come in the right side's order.
  while (grouped != last || other != ungrouped_.end()) {
    // With groups (5,1), (5,4), (9,2), ungrouped rows 0 and 3, and hash 5, the output is 0, 1, 3,
    // 4. A row lies in one list at most, so no index comes twice.
    if (other == ungrouped_.end() || (grouped != last && grouped->second < *other)) {
      out.push_back((grouped++)->second);
    } else {
      out.push_back(*other++);
    }
  }
  return true;
}

}  // namespace tessaryn::cypher
