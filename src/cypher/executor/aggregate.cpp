// Grouping and aggregation: groups found through a hash of the key list, members kept as
// positions into the input (the input is never copied), and the accumulators of the aggregate
// functions.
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
#include "cypher/executor/mod.h"
#include "cypher/executor/util.h"
#include "hash_keys.h"

namespace tessaryn::cypher {

namespace {

bool is_star(const Expr& expr) { return expr.kind.index() == expr_kind_index<StarExpr>; }

std::string_view display_name(AggregateFunction kind) {
  switch (kind) {
    case AggregateFunction::Count:
      return "count";
    case AggregateFunction::Sum:
      return "sum";
    case AggregateFunction::Avg:
      return "avg";
    case AggregateFunction::Min:
      return "min";
    case AggregateFunction::Max:
      return "max";
    case AggregateFunction::Collect:
      return "collect";
    case AggregateFunction::PercentileDisc:
      return "percentileDisc";
    case AggregateFunction::PercentileCont:
      return "percentileCont";
    case AggregateFunction::StDev:
      return "stDev";
    case AggregateFunction::StDevP:
      return "stDevP";
  }
  return "count";
}

// A hash of a list of values under the keys of one call.
class ListHasher {
 public:
  ListHasher() : keys_(take_thread_hash_keys()) {}
  std::uint64_t operator()(std::span<const Value> values) const {
    Hasher h(keys_.k0, keys_.k1);
    h.write_u64(values.size());
    for (const Value& v : values) v.hash(h);
    return h.finish();
  }

 private:
  HashKeys keys_;
};

// The groups of an input: their key lists and their members (input positions in arrival order),
// both in first-seen order.
struct Groups {
  std::vector<std::vector<Value>> keys;
  std::vector<std::vector<std::size_t>> members;
};

// Groups `count` inputs, input i read through view(i). Without keys there is one group, also
// for no input.
template <class View>
Result<Groups> group_inputs(sqlite::Connection& conn, std::size_t count, View&& view,
                            std::span<const Expr> group_keys) {
  Groups groups;
  if (group_keys.empty()) {
    groups.keys.emplace_back();
    std::vector<std::size_t>& all = groups.members.emplace_back(count);
    for (std::size_t i = 0; i < count; ++i) all[i] = i;
    return groups;
  }
  const Params* params = current_params_slot();
  const ListHasher hasher;
  std::unordered_multimap<std::uint64_t, std::size_t> by_hash;
  std::vector<Value> key(group_keys.size());
  for (std::size_t i = 0; i < count; ++i) {
    const RowLookup& row = view(i);
    for (std::size_t k = 0; k < group_keys.size(); ++k) {
      TRY_ASSIGN(key[k], eval_expr(group_keys[k], row, conn, params));
    }
    const std::uint64_t hash = hasher(key);
    std::optional<std::size_t> found;
    for (auto [it, end] = by_hash.equal_range(hash); it != end; ++it) {
      if (groups.keys[it->second] == key) {
        found = it->second;
        break;
      }
    }
    if (found) {
      groups.members[*found].push_back(i);
      continue;
    }
    by_hash.emplace(hash, groups.keys.size());
    groups.keys.push_back(std::move(key));
    groups.members.push_back({i});
    key.assign(group_keys.size(), Value());
  }
  return groups;
}

// What every output form needs of the keys and aggregates, worked out once per call.
struct OutputNames {
  std::vector<std::string> key_columns;   // expression texts
  std::vector<std::string> key_prefixes;  // "v." for a bare variable v, else empty
  std::vector<std::string> aggregate_columns;

  OutputNames(std::span<const Expr> group_keys, std::span<const AggregateItem> aggregates) {
    for (const Expr& key : group_keys) {
      key_columns.push_back(expr_to_text(key));
      const auto* variable = key.as<VariableExpr>();
      key_prefixes.push_back(variable != nullptr ? variable->name + "." : std::string());
    }
    for (const AggregateItem& item : aggregates) {
      aggregate_columns.push_back(aggregate_column_name(item));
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

// The distinct non-Null arguments in first-seen order, and the first row that gave one.
struct DistinctArguments {
  std::vector<Value> values;
  const RowLookup* first_row = nullptr;
};

Result<DistinctArguments> distinct_arguments(const Expr& argument,
                                             std::span<const RowLookup* const> rows,
                                             sqlite::Connection& conn, const Params* params) {
  DistinctArguments out;
  const ListHasher hasher;
  std::unordered_multimap<std::uint64_t, std::size_t> by_hash;
  for (const RowLookup* row : rows) {
    TRY_ASSIGN(Value value, eval_expr(argument, *row, conn, params));
    if (value.is_null()) continue;
    const std::uint64_t hash = hasher(std::span<const Value>(&value, 1));
    bool seen = false;
    for (auto [it, end] = by_hash.equal_range(hash); it != end && !seen; ++it) {
      seen = out.values[it->second] == value;
    }
    if (seen) continue;
    by_hash.emplace(hash, out.values.size());
    out.values.push_back(std::move(value));
    if (out.first_row == nullptr) out.first_row = row;
  }
  return out;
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

}  // namespace

std::vector<Value> repeat_value(const Value& value, std::size_t n) {
  return std::vector<Value>(n, value);
}

std::string aggregate_column_name(const AggregateItem& item) {
  if (item.alias) return *item.alias;
  if (item.original_text) return *item.original_text;
  std::string name = item.name.empty() ? std::string(display_name(item.kind)) : item.name;
  if (is_star(item.arg)) return name + "(*)";
  name += item.distinct ? "(DISTINCT " : "(";
  name += expr_to_text(item.arg);
  name += ')';
  return name;
}

Result<Value> compute_aggregate(const AggregateItem& item, std::span<const RowLookup* const> rows,
                                sqlite::Connection& conn) {
  const AggregateFunction kind = item.kind;
  if (is_percentile(kind) && !item.second_arg) {
    return tl::make_unexpected(percentile_error("percentile function requires a second argument"));
  }
  const bool star = is_star(item.arg);
  if (kind == AggregateFunction::Count && star) {
    return Value(static_cast<std::int64_t>(rows.size()));
  }
  if (kind == AggregateFunction::Count && !item.distinct) {
    if (const auto* variable = item.arg.as<VariableExpr>()) {
      std::int64_t count = 0;
      for (const RowLookup* row : rows) count += variable_is_null(*row, variable->name) ? 0 : 1;
      return Value(count);
    }
  }
  const Params* params = current_params_slot();

  std::optional<DistinctArguments> distinct;
  if (item.distinct && !star) {
    TRY_ASSIGN(distinct, distinct_arguments(item.arg, rows, conn, params));
  }
  // Hands every argument value to `take`, in row order; count takes failures as non-Null.
  auto each_argument = [&](auto&& take) -> Result<void> {
    if (distinct) {
      for (Value& value : distinct->values) take(std::move(value));
      return {};
    }
    for (const RowLookup* row : rows) {
      Result<Value> value = eval_expr(item.arg, *row, conn, params);
      if (!value) {
        if (kind != AggregateFunction::Count) return tl::make_unexpected(std::move(value).error());
        take(Value(true));
        continue;
      }
      take(std::move(*value));
    }
    return {};
  };
  auto numbers = [&]() -> Result<std::vector<double>> {
    std::vector<double> out;
    TRY(each_argument([&](Value v) {
      if (const std::optional<double> d = number_of(v)) out.push_back(*d);
    }));
    return out;
  };

  switch (kind) {
    case AggregateFunction::Count: {
      std::int64_t count = 0;
      TRY(each_argument([&](Value v) { count += v.is_null() ? 0 : 1; }));
      return Value(count);
    }
    case AggregateFunction::Sum: {
      SumAccumulator sum;
      TRY(each_argument([&](Value v) { sum.add(v); }));
      return sum.finish();
    }
    case AggregateFunction::Avg: {
      double total = 0;
      std::int64_t taken = 0;
      TRY(each_argument([&](Value v) {
        if (const std::optional<double> d = number_of(v)) {
          total += *d;
          ++taken;
        }
      }));
      if (taken == 0) return Value();
      return Value(total / static_cast<double>(taken));
    }
    case AggregateFunction::Min:
    case AggregateFunction::Max: {
      const bool min = kind == AggregateFunction::Min;
      std::optional<Value> current;
      TRY(each_argument([&](Value v) {
        if (v.is_null()) return;
        if (!current) {
          current = std::move(v);
          return;
        }
        const auto c = compare_values(v, *current);
        if (min ? c < 0 : c > 0) current = std::move(v);
      }));
      return current ? std::move(*current) : Value();
    }
    case AggregateFunction::Collect: {
      ValueList list;
      TRY(each_argument([&](Value v) {
        if (!v.is_null()) list.push_back(std::move(v));
      }));
      return Value(std::move(list));
    }
    case AggregateFunction::PercentileDisc:
    case AggregateFunction::PercentileCont: {
      const RowLookup* first = distinct ? distinct->first_row : (rows.empty() ? nullptr : rows[0]);
      const Row empty;
      TRY_ASSIGN(const Value p,
                 eval_expr(*item.second_arg, first != nullptr ? *first : empty, conn, params));
      TRY_ASSIGN(const double fraction, percentile_fraction(p));
      TRY_ASSIGN(std::vector<double> values, numbers());
      return percentile(std::move(values), fraction, kind == AggregateFunction::PercentileCont);
    }
    case AggregateFunction::StDev:
    case AggregateFunction::StDevP: {
      TRY_ASSIGN(const std::vector<double> values, numbers());
      return standard_deviation(values, kind == AggregateFunction::StDev);
    }
  }
  return Value();
}

Result<std::vector<Row>> aggregate_rows(sqlite::Connection& conn, std::span<const Row> rows,
                                        std::span<const Expr> group_keys,
                                        std::span<const AggregateItem> aggregates) {
  TRY_ASSIGN(Groups groups,
             group_inputs(
                 conn, rows.size(), [&](std::size_t i) -> const RowLookup& { return rows[i]; },
                 group_keys));
  const OutputNames names(group_keys, aggregates);
  std::vector<Row> out;
  out.reserve(groups.keys.size());
  std::vector<const RowLookup*> views;
  for (std::size_t g = 0; g < groups.keys.size(); ++g) {
    const std::vector<std::size_t>& members = groups.members[g];
    Row row;
    for (std::size_t k = 0; k < group_keys.size(); ++k) {
      row.insert(names.key_columns[k], std::move(groups.keys[g][k]));
      const std::string& prefix = names.key_prefixes[k];
      if (prefix.empty()) continue;
      for (const auto& [name, value] : rows[members.front()].columns()) {
        if (name.starts_with(prefix)) row.insert(name, value);
      }
    }
    views.clear();
    for (std::size_t i : members) views.push_back(&rows[i]);
    for (std::size_t a = 0; a < aggregates.size(); ++a) {
      TRY_ASSIGN(Value value, compute_aggregate(aggregates[a], views, conn));
      row.insert(names.aggregate_columns[a], std::move(value));
    }
    out.push_back(std::move(row));
  }
  return out;
}

Result<std::vector<Row>> execute_aggregate(sqlite::Connection& conn, const AggregateOp& op,
                                           ExecutionContext& ctx) {
  TRY_ASSIGN(const std::vector<Row> rows, execute_operator(conn, *op.input, ctx));
  return aggregate_rows(conn, rows, op.group_keys, op.aggregates);
}

Result<std::vector<SlotRecord>> aggregate_slot_records(sqlite::Connection& conn,
                                                       const SlotLayout& input_layout,
                                                       std::span<const SlotRecord> records,
                                                       const SlotLayout& output_layout,
                                                       std::span<const Expr> group_keys,
                                                       std::span<const AggregateItem> aggregates) {
  std::vector<SlotRowView> all_views;
  all_views.reserve(records.size());
  for (const SlotRecord& record : records) all_views.emplace_back(input_layout, record);
  TRY_ASSIGN(Groups groups,
             group_inputs(
                 conn, records.size(),
                 [&](std::size_t i) -> const RowLookup& { return all_views[i]; }, group_keys));
  const OutputNames names(group_keys, aggregates);
  const std::vector<std::string>& input_names = input_layout.names();
  std::vector<SlotRecord> out;
  out.reserve(groups.keys.size());
  std::vector<const RowLookup*> views;
  for (std::size_t g = 0; g < groups.keys.size(); ++g) {
    const std::vector<std::size_t>& members = groups.members[g];
    SlotRecord record = repeat_value(Value(), output_layout.size());
    for (std::size_t k = 0; k < group_keys.size(); ++k) {
      if (auto slot = output_layout.slot_of(names.key_columns[k])) {
        record[*slot] = std::move(groups.keys[g][k]);
      }
      const std::string& prefix = names.key_prefixes[k];
      if (prefix.empty()) continue;
      const SlotRecord& first = records[members.front()];
      for (std::size_t i = 0; i < input_names.size(); ++i) {
        to_slot_id(i);
        if (!input_names[i].starts_with(prefix)) continue;
        if (auto slot = output_layout.slot_of(input_names[i])) record[*slot] = first[i];
      }
    }
    views.clear();
    for (std::size_t i : members) views.push_back(&all_views[i]);
    for (std::size_t a = 0; a < aggregates.size(); ++a) {
      TRY_ASSIGN(Value value, compute_aggregate(aggregates[a], views, conn));
      if (auto slot = output_layout.slot_of(names.aggregate_columns[a])) {
        record[*slot] = std::move(value);
      }
    }
    out.push_back(std::move(record));
  }
  return out;
}

}  // namespace tessaryn::cypher
