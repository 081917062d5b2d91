// Grouping and aggregation: groups found through a hash of the key list, each holding its keys,
// its companion columns and one accumulator per aggregate as the input arrives (no input row is
// kept), and the accumulators of the aggregate functions.
#include "cypher/executor/aggregate.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>

#include "cypher/ast/expr_text.h"
#include "cypher/eval/errors.h"
#include "cypher/eval/mod.h"
#include "cypher/eval/operators.h"
#include "cypher/executor/correlated.h"
#include "cypher/executor/mod.h"
#include "cypher/executor/util.h"
#include "hash_keys.h"

namespace tessaryn::cypher {

namespace {

bool is_star(const Expr& expr) { return expr.kind.index() == expr_kind_index<StarExpr>; }

// What every output form needs of the keys and aggregates, worked out once per call.
struct OutputNames {
  std::vector<std::string> key_columns;  // group_key_column of each
  std::vector<std::string> aggregate_columns;

  OutputNames(std::span<const Expr> group_keys, std::span<const AggregateItem> aggregates)
      : aggregate_columns(cypher::aggregate_columns(group_keys, aggregates)) {
    for (std::size_t k = 0; k < group_keys.size(); ++k) {
      key_columns.push_back(group_key_column(group_keys[k], k));
      // Each key's value lands in its own column: two keys share one only when they are the
      // same expression, and so hold the same value.
      for (std::size_t earlier = 0; earlier < k; ++earlier) {
        TESSARYN_CHECK(
            key_columns[earlier] != key_columns[k] || expr_eq(group_keys[earlier], group_keys[k]),
            "two grouping keys share a column");
      }
    }
    // Nor does an aggregate's value land in a column that a key's readers look up.
    for (const std::string& column : aggregate_columns) {
      for (std::size_t k = 0; k < group_keys.size(); ++k) {
        TESSARYN_CHECK(!key_reads_column(group_keys[k], k, column),
                       "an aggregate shares a column with a grouping key");
      }
    }
  }
};

// ---- the functions ----

Error percentile_error(std::string message) {
  return runtime_error(QueryErrorKind::ArgumentError, QueryErrorCode::NumberOutOfRange,
                       std::move(message));
}

bool is_percentile(AggregateFunction kind) {
  return kind == AggregateFunction::PercentileDisc || kind == AggregateFunction::PercentileCont;
}

std::optional<double> number_of(const Value& v) {
  if (const auto* i = v.get_if<std::int64_t>()) return static_cast<double>(*i);
  if (const auto* d = v.get_if<double>()) return *d;
  return std::nullopt;
}

// Whether the variable reads as Null, without rebuilding its entity: a variable is its
// List or Path, else the relationship or node its hidden columns describe, else its own column.
bool variable_is_null(const RowLookup& row, std::string_view name) {
  const Value* own = row.get(name);
  if (own != nullptr && !own->is_null()) return false;
  ColumnName column(name);
  auto holds = [&](std::string_view suffix, auto kind) {
    const Value* v = row.get(column.with(suffix));
    return v != nullptr && v->is<decltype(kind)>();
  };
  if (holds(".__src", std::int64_t()) && holds(".__dst", std::int64_t()) &&
      holds(".__type", std::string())) {
    return false;
  }
  return !(holds(".__id", std::int64_t()) && holds(".__label", std::string()));
}

// sum: an integer total while only integers come, a float total beside it. An integer total
// that leaves the 64-bit range fails, unless a float makes the float total the result.
class SumAccumulator {
 public:
  void add(const Value& v) {
    if (const auto* i = v.get_if<std::int64_t>()) {
      // After an overflow the integer total is lost; only a float total can still answer.
      std::int64_t next = 0;
      if (!overflow_ && __builtin_add_overflow(int_total_, *i, &next)) {
        overflow_ = std::pair(int_total_, *i);
      } else if (!overflow_) {
        int_total_ = next;
      }
      float_total_ += static_cast<double>(*i);
    } else if (const auto* d = v.get_if<double>()) {
      float_total_ += *d;
      took_float_ = true;
    }
  }
  Result<Value> finish() const {
    if (took_float_) return Value(float_total_);
    if (overflow_) {
      return tl::make_unexpected(
          arithmetic_overflow_error(Value(overflow_->first), '+', Value(overflow_->second)));
    }
    return Value(int_total_);
  }

 private:
  std::int64_t int_total_ = 0;
  double float_total_ = 0;
  bool took_float_ = false;
  std::optional<std::pair<std::int64_t, std::int64_t>> overflow_;
};

// The percentile p, checked: a number from 0 to 1.
Result<double> percentile_fraction(const Value& p) {
  const std::optional<double> fraction = number_of(p);
  if (!fraction) {
    return tl::make_unexpected(percentile_error("expected number but got " + p.debug_string()));
  }
  if (!(*fraction >= 0.0 && *fraction <= 1.0)) {
    return tl::make_unexpected(percentile_error("percentile must be between 0.0 and 1.0, got " +
                                                float_to_text(*fraction)));
  }
  return *fraction;
}

Value percentile(std::vector<double> values, double p, bool continuous) {
  if (values.empty()) return Value();
  // NaN after every number, so that the order is total.
  std::stable_sort(values.begin(), values.end(), [](double a, double b) {
    if (std::isnan(a)) return false;
    return std::isnan(b) || a < b;
  });
  const std::size_t last = values.size() - 1;
  const double position = p * static_cast<double>(last);
  if (!continuous) {
    return Value(values[std::min(static_cast<std::size_t>(std::round(position)), last)]);
  }
  const auto lo = std::min(static_cast<std::size_t>(std::floor(position)), last);
  const auto hi = std::min(static_cast<std::size_t>(std::ceil(position)), last);
  if (lo == hi) return Value(values[lo]);
  const double f = position - static_cast<double>(lo);
  return Value((1 - f) * values[lo] + f * values[hi]);
}

Value standard_deviation(const std::vector<double>& values, bool sample) {
  const std::size_t n = values.size();
  if (n == 0 || (sample && n < 2)) return Value(0.0);
  double sum = 0;
  for (double v : values) sum += v;
  const double mean = sum / static_cast<double>(n);
  double squares = 0;
  for (double v : values) squares += (v - mean) * (v - mean);
  return Value(std::sqrt(squares / static_cast<double>(sample ? n - 1 : n)));
}

// A set of values under structural equality, for the DISTINCT form of a function.
class ValueSet {
 public:
  // True when the value was not in the set (it is then kept).
  bool insert(const Value& value) {
    const std::uint64_t hash = hasher_(std::span<const Value>(&value, 1));
    for (auto [it, end] = by_hash_.equal_range(hash); it != end; ++it) {
      if (values_[it->second] == value) return false;
    }
    by_hash_.emplace(hash, values_.size());
    values_.push_back(value);
    return true;
  }

 private:
  ValueListHasher hasher_;
  std::unordered_multimap<std::uint64_t, std::size_t> by_hash_;
  std::vector<Value> values_;
};

}  // namespace

// One aggregate over the rows of one group as they arrive, keeping what its function needs: a
// count, a total, the best value, the collected values, the numbers of a percentile or standard
// deviation, the distinct values of DISTINCT. An argument that fails to evaluate is kept and
// reported by `finish` (count takes it as non-Null, outside DISTINCT); a percentile's second
// argument is evaluated against the group's first row (with DISTINCT, the first row that gave a
// new value).
class Accumulator {
 public:
  explicit Accumulator(const AggregateItem& item) : item_(&item) {}

  void add(const RowLookup& row, sqlite::Connection& conn, const Params* params) {
    const AggregateItem& item = *item_;
    const AggregateFunction kind = item.kind;
    const bool star = is_star(item.arg);
    if (kind == AggregateFunction::Count && star) {
      ++count_;
      return;
    }
    if (kind == AggregateFunction::Count && !item.distinct) {
      if (const auto* variable = item.arg.as<VariableExpr>()) {
        count_ += variable_is_null(row, variable->name) ? 0 : 1;
        return;
      }
    }
    if (is_percentile(kind) && !item.second_arg) return;  // `finish` fails
    Extra& extra = this->extra();
    if (extra.error) return;
    if (item.distinct) {
      Result<Value> value = eval_expr(item.arg, row, conn, params);
      if (!value) {
        extra.error = std::move(value).error();
        return;
      }
      if (value->is_null() || !extra.seen.insert(*value)) return;
      if (is_percentile(kind) && !extra.fraction) {
        extra.fraction = eval_expr(*item.second_arg, row, conn, params);
      }
      take(std::move(*value));
      return;
    }
    if (is_percentile(kind) && !extra.fraction) {
      extra.fraction = eval_expr(*item.second_arg, row, conn, params);
    }
    Result<Value> value = eval_expr(item.arg, row, conn, params);
    if (!value) {
      if (kind == AggregateFunction::Count) {
        ++count_;
      } else {
        extra.error = std::move(value).error();
      }
      return;
    }
    take(std::move(*value));
  }

  // `rows` rows for a count that needs no argument value.
  void add_rows(std::int64_t rows) { count_ += rows; }

  Result<Value> finish(sqlite::Connection& conn, const Params* params) {
    const AggregateItem& item = *item_;
    const AggregateFunction kind = item.kind;
    if (is_percentile(kind) && !item.second_arg) {
      return tl::make_unexpected(
          percentile_error("percentile function requires a second argument"));
    }
    if (extra_ == nullptr) {
      // Only the counts that need no argument value, or a group that never saw a row.
      if (kind == AggregateFunction::Count) return Value(count_);
      extra();
    }
    Extra& extra = *extra_;
    // A percentile's second argument fails before its first, except under DISTINCT.
    if (extra.error && (item.distinct || !is_percentile(kind))) {
      return tl::make_unexpected(*extra.error);
    }
    switch (kind) {
      case AggregateFunction::Count:
        return Value(count_);
      case AggregateFunction::Sum:
        return extra.sum.finish();
      case AggregateFunction::Avg:
        if (count_ == 0) return Value();
        return Value(extra.total / static_cast<double>(count_));
      case AggregateFunction::Min:
      case AggregateFunction::Max:
        return extra.best ? std::move(*extra.best) : Value();
      case AggregateFunction::Collect:
        return Value(std::move(extra.list));
      case AggregateFunction::PercentileDisc:
      case AggregateFunction::PercentileCont: {
        if (!extra.fraction) extra.fraction = eval_expr(*item.second_arg, Row(), conn, params);
        TRY_ASSIGN(const Value p, std::move(*extra.fraction));
        TRY_ASSIGN(const double fraction, percentile_fraction(p));
        if (extra.error) return tl::make_unexpected(*extra.error);
        return percentile(std::move(extra.numbers), fraction,
                          kind == AggregateFunction::PercentileCont);
      }
      case AggregateFunction::StDev:
      case AggregateFunction::StDevP:
        return standard_deviation(extra.numbers, kind == AggregateFunction::StDev);
    }
    return Value();
  }

 private:
  // What the functions other than a plain count need; a count keeps only `count_`.
  struct Extra {
    std::optional<Error> error;
    SumAccumulator sum;
    double total = 0;
    std::optional<Value> best;
    ValueList list;
    std::vector<double> numbers;
    std::optional<Result<Value>> fraction;
    ValueSet seen;
  };

  Extra& extra() {
    if (extra_ == nullptr) extra_ = std::make_unique<Extra>();
    return *extra_;
  }

  void take(Value v) {
    Extra& extra = *extra_;
    switch (item_->kind) {
      case AggregateFunction::Count:
        count_ += v.is_null() ? 0 : 1;
        return;
      case AggregateFunction::Sum:
        extra.sum.add(v);
        return;
      case AggregateFunction::Avg:
        if (const std::optional<double> d = number_of(v)) {
          extra.total += *d;
          ++count_;
        }
        return;
      case AggregateFunction::Min:
      case AggregateFunction::Max: {
        if (v.is_null()) return;
        if (!extra.best) {
          extra.best = std::move(v);
          return;
        }
        const auto c = compare_values(v, *extra.best);
        if (item_->kind == AggregateFunction::Min ? c < 0 : c > 0) extra.best = std::move(v);
        return;
      }
      case AggregateFunction::Collect:
        if (!v.is_null()) extra.list.push_back(std::move(v));
        return;
      case AggregateFunction::PercentileDisc:
      case AggregateFunction::PercentileCont:
      case AggregateFunction::StDev:
      case AggregateFunction::StDevP:
        if (const std::optional<double> d = number_of(v)) extra.numbers.push_back(*d);
        return;
    }
  }

  const AggregateItem* item_;
  std::int64_t count_ = 0;  // count; avg's count of numbers
  std::unique_ptr<Extra> extra_;
};

struct Grouper::Group {
  std::vector<Value> keys;
  // Per key: the columns of a bare variable's "v." prefix in the group's first row.
  std::vector<std::vector<std::pair<std::string, Value>>> companions;
  std::vector<Accumulator> accumulators;
};

Grouper::Grouper(sqlite::Connection& conn, std::span<const Expr> group_keys,
                 std::span<const AggregateItem> aggregates)
    : conn_(conn), group_keys_(group_keys), aggregates_(aggregates) {
  for (const Expr& key : group_keys) {
    const auto* variable = key.as<VariableExpr>();
    key_prefixes_.push_back(variable != nullptr ? variable->name + "." : std::string());
  }
  // Without keys there is one group, also over no input.
  if (group_keys.empty()) open_group({}, nullptr);
}

Grouper::~Grouper() = default;

Grouper::Group& Grouper::open_group(std::vector<Value> keys, const RowLookup* first) {
  Group& group = groups_.emplace_back();
  group.keys = std::move(keys);
  if (first != nullptr) {
    group.companions.resize(key_prefixes_.size());
    for (std::size_t k = 0; k < key_prefixes_.size(); ++k) {
      const std::string& prefix = key_prefixes_[k];
      if (prefix.empty()) continue;
      first->for_each([&](std::string_view name, const Value& value) {
        if (name.starts_with(prefix)) group.companions[k].emplace_back(name, value);
      });
    }
  }
  group.accumulators.reserve(aggregates_.size());
  for (const AggregateItem& item : aggregates_) group.accumulators.emplace_back(item);
  return group;
}

std::optional<std::size_t> Grouper::find_group(std::uint64_t hash, std::span<const Value> keys,
                                               std::size_t& at) const {
  const std::size_t mask = index_.size() - 1;
  const std::size_t width = keys.size();
  for (at = hash & mask; index_[at].group != 0; at = (at + 1) & mask) {
    const IndexEntry& entry = index_[at];
    if (entry.hash != hash) continue;
    const std::size_t g = entry.group - 1;
    const bool same = counted_rows_.empty()
                          ? std::ranges::equal(groups_[g].keys, keys)
                          : std::equal(keys.begin(), keys.end(), counted_keys_.begin() + g * width);
    if (same) return g;
  }
  return std::nullopt;
}

void Grouper::index_group(std::size_t at, std::uint64_t hash) {
  index_[at] = IndexEntry{hash, counted_rows_.empty() ? groups_.size() : counted_rows_.size()};
}

void Grouper::grow_index(std::size_t groups) {
  std::size_t size = 16;
  while (size < 2 * groups) size *= 2;
  if (size <= index_.size()) return;
  std::vector<IndexEntry> old = std::exchange(index_, std::vector<IndexEntry>(size));
  const std::size_t mask = size - 1;
  for (const IndexEntry& entry : old) {
    if (entry.group == 0) continue;
    std::size_t at = entry.hash & mask;
    while (index_[at].group != 0) at = (at + 1) & mask;
    index_[at] = entry;
  }
}

Result<void> Grouper::add(const RowLookup& row) {
  const Params* params = current_params_slot();
  Group* group = nullptr;
  if (group_keys_.empty()) {
    group = &groups_.front();
  } else {
    key_.resize(group_keys_.size());
    for (std::size_t k = 0; k < group_keys_.size(); ++k) {
      TRY_ASSIGN(key_[k], eval_expr(group_keys_[k], row, conn_, params));
    }
    grow_index(groups_.size() + 1);
    const std::uint64_t hash = hasher_(key_);
    std::size_t at = 0;
    if (const std::optional<std::size_t> found = find_group(hash, key_, at)) {
      group = &groups_[*found];
    } else {
      group = &open_group(std::move(key_), &row);
      index_group(at, hash);
      key_.clear();
    }
  }
  for (Accumulator& a : group->accumulators) a.add(row, conn_, params);
  return {};
}

void Grouper::add_counted(std::span<Value> keys, std::int64_t rows) {
  TESSARYN_CHECK(groups_.empty() && keys.size() == group_keys_.size() && !keys.empty(),
                 "counted groups are keyed and not mixed with others");
  grow_index(counted_rows_.size() + 1);
  const std::uint64_t hash = hasher_(keys);
  std::size_t at = 0;
  if (const std::optional<std::size_t> found = find_group(hash, keys, at)) {
    counted_rows_[*found] += rows;
    return;
  }
  counted_keys_.insert(counted_keys_.end(), std::make_move_iterator(keys.begin()),
                       std::make_move_iterator(keys.end()));
  counted_rows_.push_back(rows);
  index_group(at, hash);
}

void Grouper::reserve_counted(std::size_t groups) {
  counted_keys_.reserve(groups * group_keys_.size());
  counted_rows_.reserve(groups);
  grow_index(groups);
}

void Grouper::keep_top_counts(const TopCounts& top) {
  const std::size_t groups = counted_rows_.size();
  if (top.keep >= groups) return;
  // Every aggregate counts the group's rows.
  std::vector<std::size_t> order(groups);
  for (std::size_t g = 0; g < groups; ++g) order[g] = g;
  const auto first = [&](std::size_t a, std::size_t b) {
    const std::int64_t x = counted_rows_[a];
    const std::int64_t y = counted_rows_[b];
    if (x != y) return top.descending ? x > y : x < y;
    return a < b;
  };
  const auto kept = order.begin() + static_cast<std::ptrdiff_t>(top.keep);
  std::partial_sort(order.begin(), kept, order.end(), first);
  order.erase(kept, order.end());
  std::sort(order.begin(), order.end());
  const std::size_t width = group_keys_.size();
  for (std::size_t at = 0; at < order.size(); ++at) {
    const std::size_t g = order[at];  // never below `at`
    if (g == at) continue;            // in place already: a value moved onto itself is lost
    std::move(counted_keys_.begin() + g * width, counted_keys_.begin() + (g + 1) * width,
              counted_keys_.begin() + at * width);
    counted_rows_[at] = counted_rows_[g];
  }
  counted_keys_.resize(order.size() * width);
  counted_rows_.resize(order.size());
}

std::size_t Grouper::group_count() const { return groups_.size() + counted_rows_.size(); }

Result<void> Grouper::finish(const GroupCallback& emit) {
  const Params* params = current_params_slot();
  std::vector<Value> values(aggregates_.size());
  if (!counted_rows_.empty()) {
    // Every aggregate counts the group's rows.
    const std::size_t width = group_keys_.size();
    std::vector<Value> keys(width);
    Companions companions;
    for (std::size_t g = 0; g < counted_rows_.size(); ++g) {
      std::move(counted_keys_.begin() + g * width, counted_keys_.begin() + (g + 1) * width,
                keys.begin());
      for (Value& value : values) value = Value(counted_rows_[g]);
      emit(keys, companions, values);
    }
    counted_keys_ = {};
    counted_rows_ = {};
    return {};
  }
  for (Group& group : groups_) {
    for (std::size_t a = 0; a < aggregates_.size(); ++a) {
      TRY_ASSIGN(values[a], group.accumulators[a].finish(conn_, params));
    }
    emit(group.keys, group.companions, values);
    group = Group();  // handed on: what it held goes now
  }
  return {};
}

std::vector<Value> repeat_value(const Value& value, std::size_t n) {
  return std::vector<Value>(n, value);
}

std::optional<TopCounts> top_counts_of(const AggregateOp& op, std::span<const SortItem> items,
                                       std::optional<std::uint64_t> keep) {
  if (!keep || items.size() != 1) return std::nullopt;
  const auto* variable = items.front().expr.as<VariableExpr>();
  if (variable == nullptr) return std::nullopt;
  for (std::size_t k = 0; k < op.group_keys.size(); ++k) {
    if (group_key_column(op.group_keys[k], k) == variable->name) return std::nullopt;
  }
  const std::vector<std::string> columns = aggregate_columns(op.group_keys, op.aggregates);
  std::optional<TopCounts> top;
  for (std::size_t a = 0; a < op.aggregates.size(); ++a) {
    if (columns[a] != variable->name) continue;
    if (top || op.aggregates[a].kind != AggregateFunction::Count) return std::nullopt;
    top = TopCounts{a, items.front().descending, *keep};
  }
  return top;
}

Result<Value> compute_aggregate(const AggregateItem& item, std::span<const RowLookup* const> rows,
                                sqlite::Connection& conn) {
  const Params* params = current_params_slot();
  Accumulator accumulator(item);
  for (const RowLookup* row : rows) accumulator.add(*row, conn, params);
  return accumulator.finish(conn, params);
}

namespace {

// Hands each output column of one group to `put` (its name, and its value to take): the keys,
// each followed by its companion columns, then the aggregates.
template <class Put>
void put_group_columns(const OutputNames& names, std::vector<Value>& keys,
                       Grouper::Companions& companions, std::vector<Value>& values, Put&& put) {
  for (std::size_t k = 0; k < keys.size(); ++k) {
    put(names.key_columns[k], keys[k]);
    if (k < companions.size()) {
      for (auto& [name, value] : companions[k]) put(name, value);
    }
  }
  for (std::size_t a = 0; a < values.size(); ++a) put(names.aggregate_columns[a], values[a]);
}

}  // namespace

Result<std::vector<Row>> finish_group_rows(Grouper& grouper, std::span<const Expr> group_keys,
                                           std::span<const AggregateItem> aggregates) {
  const OutputNames names(group_keys, aggregates);
  std::vector<Row> out;
  out.reserve(grouper.group_count());
  TRY(grouper.finish([&](std::vector<Value>& keys, auto& companions, std::vector<Value>& values) {
    Row row;
    put_group_columns(names, keys, companions, values, [&](std::string_view name, Value& value) {
      row.insert(name, std::move(value));
    });
    out.push_back(std::move(row));
  }));
  return out;
}

Result<std::vector<Row>> aggregate_rows(sqlite::Connection& conn, std::span<const Row> rows,
                                        std::span<const Expr> group_keys,
                                        std::span<const AggregateItem> aggregates,
                                        const RowLookup* outer) {
  Grouper grouper(conn, group_keys, aggregates);
  for (const Row& row : rows) {
    TRY(outer != nullptr ? grouper.add(OverlayRow(row, *outer)) : grouper.add(row));
  }
  return finish_group_rows(grouper, group_keys, aggregates);
}

Result<std::vector<SlotRecord>> finish_group_records(Grouper& grouper,
                                                     const SlotLayout& output_layout,
                                                     std::span<const Expr> group_keys,
                                                     std::span<const AggregateItem> aggregates) {
  const OutputNames names(group_keys, aggregates);
  // The slots of the keys and aggregates, found once; a companion's name is looked up per group.
  std::vector<std::optional<SlotId>> key_slots;
  std::vector<std::optional<SlotId>> aggregate_slots;
  for (const std::string& name : names.key_columns)
    key_slots.push_back(output_layout.slot_of(name));
  for (const std::string& name : names.aggregate_columns) {
    aggregate_slots.push_back(output_layout.slot_of(name));
  }
  std::vector<SlotRecord> out;
  out.reserve(grouper.group_count());
  TRY(grouper.finish([&](std::vector<Value>& keys, auto& companions, std::vector<Value>& values) {
    SlotRecord record = repeat_value(Value(), output_layout.size());
    auto put = [&](std::optional<SlotId> slot, Value& value) {
      if (slot) record[*slot] = std::move(value);
    };
    for (std::size_t k = 0; k < keys.size(); ++k) {
      put(key_slots[k], keys[k]);
      if (k < companions.size()) {
        for (auto& [name, value] : companions[k]) put(output_layout.slot_of(name), value);
      }
    }
    for (std::size_t a = 0; a < values.size(); ++a) put(aggregate_slots[a], values[a]);
    out.push_back(std::move(record));
  }));
  return out;
}

Result<std::vector<SlotRecord>> aggregate_slot_records(sqlite::Connection& conn,
                                                       const SlotLayout& input_layout,
                                                       std::span<const SlotRecord> records,
                                                       const SlotLayout& output_layout,
                                                       std::span<const Expr> group_keys,
                                                       std::span<const AggregateItem> aggregates) {
  Grouper grouper(conn, group_keys, aggregates);
  for (const SlotRecord& record : records) TRY(grouper.add(SlotRowView(input_layout, record)));
  return finish_group_records(grouper, output_layout, group_keys, aggregates);
}

}  // namespace tessaryn::cypher
