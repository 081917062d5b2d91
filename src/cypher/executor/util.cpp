// The total order of ORDER BY, the Sort operator, and the duplicate removal of DISTINCT and UNION.
#include "cypher/executor/util.h"

#include <cmath>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "cypher/eval/mod.h"
#include "cypher/executor/correlated.h"
#include "cypher/executor/mod.h"

namespace tessaryn::cypher {

namespace {

// Smaller ranks sort first; numbers and every temporal kind share rank 7.
int rank_of(ValueKind kind) {
  switch (kind) {
    case ValueKind::Map:
      return 0;
    case ValueKind::Node:
      return 1;
    case ValueKind::Edge:
      return 2;
    case ValueKind::List:
      return 3;
    case ValueKind::Path:
      return 4;
    case ValueKind::String:
      return 5;
    case ValueKind::Bool:
      return 6;
    case ValueKind::Null:
      return 8;
    default:
      return 7;
  }
}

bool is_number(ValueKind kind) { return kind == ValueKind::I64 || kind == ValueKind::F64; }

double as_double(const Value& v) {
  return v.kind() == ValueKind::I64 ? static_cast<double>(v.as<std::int64_t>()) : v.as<double>();
}

// NaN after every other number; two NaNs are equivalent; -0.0 equals 0.0.
std::weak_ordering compare_doubles(double a, double b) {
  const bool a_nan = std::isnan(a);
  const bool b_nan = std::isnan(b);
  if (a_nan || b_nan) {
    if (a_nan && b_nan) return std::weak_ordering::equivalent;
    return a_nan ? std::weak_ordering::greater : std::weak_ordering::less;
  }
  if (a < b) return std::weak_ordering::less;
  if (b < a) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

std::weak_ordering compare_numbers(const Value& a, const Value& b) {
  if (a.kind() == ValueKind::I64 && b.kind() == ValueKind::I64) {
    return a.as<std::int64_t>() <=> b.as<std::int64_t>();
  }
  return compare_doubles(as_double(a), as_double(b));
}

// (seconds, nanosecond) pairs in lexicographic order.
std::weak_ordering compare_instants(std::int64_t a_seconds, std::uint32_t a_nanos,
                                    std::int64_t b_seconds, std::uint32_t b_nanos) {
  if (auto c = a_seconds <=> b_seconds; c != 0) return c;
  return a_nanos <=> b_nanos;
}

// A Time's time of day moved to UTC, wrapped into the day.
std::int64_t utc_seconds_of_day(const CypherTime& t) {
  std::int64_t seconds = (static_cast<std::int64_t>(t.time.seconds_of_day) - t.offset_seconds) %
                         CypherLocalTime::kSecondsPerDay;
  if (seconds < 0) seconds += CypherLocalTime::kSecondsPerDay;
  return seconds;
}

std::int64_t local_seconds(const CypherLocalDateTime& t) {
  return static_cast<std::int64_t>(t.date.days) * CypherLocalTime::kSecondsPerDay +
         t.time.seconds_of_day;
}

// Two values that are not lists: the whole order except the element walk of lists.
std::weak_ordering compare_scalars(const Value& a, const Value& b) {
  const ValueKind ka = a.kind();
  const ValueKind kb = b.kind();
  if (is_number(ka) && is_number(kb)) return compare_numbers(a, b);
  if (ka == kb) {
    switch (ka) {
      case ValueKind::Bool:
        return a.as<bool>() <=> b.as<bool>();
      case ValueKind::String: {
        // std::string compares its characters as unsigned bytes.
        const int c = a.as<std::string>().compare(b.as<std::string>());
        return c <=> 0;
      }
      case ValueKind::Date:
        return a.as<CypherDate>().days <=> b.as<CypherDate>().days;
      case ValueKind::LocalTime: {
        const auto& x = a.as<CypherLocalTime>();
        const auto& y = b.as<CypherLocalTime>();
        return compare_instants(x.seconds_of_day, x.nanosecond, y.seconds_of_day, y.nanosecond);
      }
      case ValueKind::Time: {
        const auto& x = a.as<CypherTime>();
        const auto& y = b.as<CypherTime>();
        return compare_instants(utc_seconds_of_day(x), x.time.nanosecond, utc_seconds_of_day(y),
                                y.time.nanosecond);
      }
      case ValueKind::LocalDateTime: {
        const auto& x = a.as<CypherLocalDateTime>();
        const auto& y = b.as<CypherLocalDateTime>();
        return compare_instants(local_seconds(x), x.time.nanosecond, local_seconds(y),
                                y.time.nanosecond);
      }
      case ValueKind::DateTime: {
        // Days span about 2^28, so the UTC seconds fit 64 bits whatever the offset.
        const auto& x = a.as<CypherDateTime>();
        const auto& y = b.as<CypherDateTime>();
        return compare_instants(local_seconds(x.local) - x.offset_seconds, x.local.time.nanosecond,
                                local_seconds(y.local) - y.offset_seconds, y.local.time.nanosecond);
      }
      case ValueKind::Duration: {
        const auto& x = a.as<CypherDuration>();
        const auto& y = b.as<CypherDuration>();
        if (auto c = x.months <=> y.months; c != 0) return c;
        if (auto c = x.days <=> y.days; c != 0) return c;
        if (auto c = x.seconds <=> y.seconds; c != 0) return c;
        return x.nanos <=> y.nanos;
      }
      default:
        break;
    }
  }
  return rank_of(ka) <=> rank_of(kb);
}

// One pair of lists being compared, and the next position to look at.
struct ListFrame {
  const ValueList* a;
  const ValueList* b;
  std::size_t next = 0;
};

}  // namespace

// Lists are walked with an explicit stack, so that values nested to any depth compare without
// recursion. A list is equivalent to itself, element by element: one that rows share is not
// walked.
std::weak_ordering compare_values(const Value& a, const Value& b) {
  if (a.kind() != ValueKind::List || b.kind() != ValueKind::List) return compare_scalars(a, b);
  std::vector<ListFrame> stack{{&a.as<ValueList>(), &b.as<ValueList>()}};
  while (!stack.empty()) {
    ListFrame& top = stack.back();
    if (top.a == top.b) {
      stack.pop_back();
      continue;
    }
    const std::size_t i = top.next++;
    if (i >= top.a->size() || i >= top.b->size()) {
      const auto c = top.a->size() <=> top.b->size();
      if (c != 0) return c;
      stack.pop_back();
      continue;
    }
    const Value& x = (*top.a)[i];
    const Value& y = (*top.b)[i];
    if (x.kind() == ValueKind::List && y.kind() == ValueKind::List) {
      stack.push_back({&x.as<ValueList>(), &y.as<ValueList>()});
      continue;
    }
    if (const auto c = compare_scalars(x, y); c != 0) return c;
  }
  return std::weak_ordering::equivalent;
}

Result<std::vector<Value>> evaluate_sort_keys(std::span<const SortItem> items,
                                              std::span<const Row> rows, sqlite::Connection& conn,
                                              const RowLookup* outer) {
  const Params* params = current_params_slot();
  std::vector<Value> keys;
  keys.reserve(rows.size() * items.size());
  for (const Row& row : rows) {
    for (const SortItem& item : items) {
      TRY_ASSIGN(Value key, outer != nullptr
                                ? eval_expr(item.expr, OverlayRow(row, *outer), conn, params)
                                : eval_expr(item.expr, row, conn, params));
      keys.push_back(std::move(key));
    }
  }
  return keys;
}

// A bottom-up merge sort of indices: stable, and safe with a comparator that is not a strict
// weak order, since every merge step moves exactly one index to the output.
std::vector<std::size_t> sorted_order(std::span<const SortItem> items, std::span<const Value> keys,
                                      std::size_t row_count) {
  const std::size_t width = items.size();
  auto less = [&](std::size_t x, std::size_t y) {
    for (std::size_t k = 0; k < width; ++k) {
      const auto c = compare_values(keys[x * width + k], keys[y * width + k]);
      if (c != 0) return items[k].descending ? c > 0 : c < 0;
    }
    return false;
  };
  std::vector<std::size_t> order(row_count);
  for (std::size_t i = 0; i < row_count; ++i) order[i] = i;
  std::vector<std::size_t> buffer(row_count);
  for (std::size_t run = 1; run < row_count; run *= 2) {
    for (std::size_t lo = 0; lo < row_count; lo += 2 * run) {
      const std::size_t mid = std::min(lo + run, row_count);
      const std::size_t hi = std::min(lo + 2 * run, row_count);
      std::size_t l = lo;
      std::size_t r = mid;
      std::size_t out = lo;
      while (l < mid && r < hi) buffer[out++] = less(order[r], order[l]) ? order[r++] : order[l++];
      while (l < mid) buffer[out++] = order[l++];
      while (r < hi) buffer[out++] = order[r++];
    }
    order.swap(buffer);
  }
  return order;
}

Result<std::vector<Row>> sort_rows(sqlite::Connection& conn, std::span<const SortItem> items,
                                   std::vector<Row> rows, const RowLookup* outer) {
  TRY_ASSIGN(const std::vector<Value> keys, evaluate_sort_keys(items, rows, conn, outer));
  const std::vector<std::size_t> order = sorted_order(items, keys, rows.size());
  std::vector<Row> sorted;
  sorted.reserve(rows.size());
  for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
  return sorted;
}

namespace {

bool is_score_column(std::string_view name) { return name.ends_with(".__fts_score"); }

// Equal column sets with equal values; with `skip_score`, score columns take no part.
bool same_columns(const Row& a, const Row& b, bool skip_score) {
  std::size_t count_a = 0;
  std::size_t count_b = 0;
  for (const auto& [name, value] : a.columns()) count_a += !(skip_score && is_score_column(name));
  for (const auto& [name, value] : b.columns()) count_b += !(skip_score && is_score_column(name));
  if (count_a != count_b) return false;
  for (const auto& [name, value] : a.columns()) {
    if (skip_score && is_score_column(name)) continue;
    const Value* other = b.get(name);
    if (other == nullptr || !(*other == value)) return false;
  }
  return true;
}

// A hash of the row's (name, value) pairs that ignores their order: the keyed hashes of the
// pairs are added up.
std::uint64_t row_hash(const Row& row, bool skip_score, KeyHashes& long_values) {
  std::uint64_t sum = 0;
  for (const auto& [name, value] : row.columns()) {
    if (skip_score && is_score_column(name)) continue;
    Hasher h = Hasher::keyed();
    h.write(name.data(), name.size());
    h.write_u8(0xFF);
    long_values.feed(value, h);
    sum += h.finish();
  }
  return sum;
}

}  // namespace

DistinctRows::DistinctRows(RowEquality equality) : skip_score_(equality == RowEquality::Union) {}

const Row* DistinctRows::add(Row row) {
  const std::uint64_t hash = row_hash(row, skip_score_, long_values_);
  for (auto [it, end] = by_hash_.equal_range(hash); it != end; ++it) {
    if (same_columns(rows_[it->second], row, skip_score_)) return nullptr;
  }
  by_hash_.emplace(hash, rows_.size());
  return &rows_.emplace_back(std::move(row));
}

std::vector<Row> DistinctRows::take() {
  by_hash_.clear();
  return std::move(rows_);
}

namespace {

void keep_first_of_equal(std::vector<Row>& rows, RowEquality equality) {
  DistinctRows kept(equality);
  for (Row& row : rows) kept.add(std::move(row));
  rows = kept.take();
}

}  // namespace

void distinct_rows(std::vector<Row>& rows) { keep_first_of_equal(rows, RowEquality::Distinct); }

bool rows_equal(const Row& a, const Row& b) { return same_columns(a, b, true); }

void dedup_rows(std::vector<Row>& rows) { keep_first_of_equal(rows, RowEquality::Union); }

}  // namespace tessaryn::cypher
