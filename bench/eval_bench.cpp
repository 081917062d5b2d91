// Times the expression evaluator over 1,000,000 values or rows per case and reports ns per call.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bench_util.h"
#include "cypher/eval/functions.h"
#include "cypher/eval/mod.h"
#include "cypher/eval/operators.h"
#include "cypher/eval/temporal_ops.h"
#include "cypher/parser/mod.h"
#include "cypher/runtime/context.h"
#include "cypher/runtime/regex_cache.h"
#include "cypher/runtime/row.h"
#include "encoding/unicode.h"
#include "storage/sqlite.h"
#include "types.h"

using namespace tessaryn;
using namespace tessaryn::cypher;

namespace {

constexpr int kValues = 1'000'000;

void report_ns(const char* name, bench::Clock::duration elapsed, std::uint64_t checksum,
               std::uint64_t calls = kValues) {
  const double ns = std::chrono::duration<double, std::nano>(elapsed).count() / calls;
  std::printf("%-52s %8.1f ns/call  (check %llu)\n", name, ns,
              static_cast<unsigned long long>(checksum));
}

// kValues local date-times spread over about 27 years, with a fraction of a second.
std::vector<CypherLocalDateTime> local_datetimes() {
  std::vector<CypherLocalDateTime> out;
  out.reserve(kValues);
  for (int64_t i = 0; i < kValues; ++i) {
    const auto day = static_cast<int32_t>(i % 10'000);
    const auto second = static_cast<uint32_t>(i * 7919 % 86'400);
    const auto nanosecond = static_cast<uint32_t>(i * 997);
    out.push_back({CypherDate{day}, CypherLocalTime{second, nanosecond}});
  }
  return out;
}

// A date plus a duration of months, days and seconds through the + operator.
void bench_temporal_date_plus_duration() {
  std::vector<Value> dates;
  dates.reserve(kValues);
  for (int i = 0; i < kValues; ++i) dates.emplace_back(CypherDate{i % 100'000});
  const CypherDuration duration{14, 3, 90'000, 0};
  std::uint64_t checksum = 0;
  const auto t0 = bench::Clock::now();
  for (Value& date : dates) {
    Value sum = bench::check(eval_binary_op(std::move(date), BinaryOperator::Add, Value(duration)),
                             "date + duration");
    checksum += static_cast<std::uint64_t>(sum.as<CypherDate>().days);
  }
  report_ns("date + duration", bench::Clock::now() - t0, checksum);
}

// datetime.truncate('day', $v, $options) through the function dispatcher: the arguments are
// parameters, so each call also copies the value and the options map out of the parameter map.
void bench_temporal_truncate_in_zone() {
  auto conn = bench::check(
      sqlite::Connection::open(":memory:", sqlite::kOpenReadWrite | sqlite::kOpenCreate), "open");
  const Row row;
  Params params;
  params.emplace("unit", Value("day"));
  params.emplace("options", Value(ValueMap{{"timezone", Value("Europe/Berlin")}}));
  std::vector<Expr> args;
  args.emplace_back(ParameterExpr{"unit"});
  args.emplace_back(ParameterExpr{"v"});
  args.emplace_back(ParameterExpr{"options"});
  Value& v = params.emplace("v", Value()).first->second;
  const std::vector<CypherLocalDateTime> values = local_datetimes();
  std::uint64_t checksum = 0;
  const auto t0 = bench::Clock::now();
  for (const CypherLocalDateTime& local : values) {
    v = Value(local);
    Value r = bench::check(
        eval_function_call("datetime.truncate", args, std::nullopt, row, conn, &params),
        "datetime.truncate");
    checksum += static_cast<std::uint64_t>(r.as<CypherDateTime>().offset_seconds);
  }
  report_ns("datetime.truncate('day', v, {timezone: Europe/Berlin})", bench::Clock::now() - t0,
            checksum);
}

// The epochMillis component of zoned date-times.
void bench_temporal_epoch_millis() {
  std::vector<Value> values;
  values.reserve(kValues);
  for (const CypherLocalDateTime& local : local_datetimes()) {
    values.emplace_back(CypherDateTime{local, 3600, "Europe/Berlin"});
  }
  std::uint64_t checksum = 0;
  const auto t0 = bench::Clock::now();
  for (const Value& value : values) {
    std::optional<Value> millis =
        bench::check(temporal_component(value, "epochMillis"), ".epochMillis");
    checksum += static_cast<std::uint64_t>(millis->as<int64_t>());
  }
  report_ns("v.epochMillis", bench::Clock::now() - t0, checksum);
}

// The expression of "RETURN {text}".
Expr parse_expression(std::string_view text) {
  Statement statement = bench::check(parse_query("RETURN " + std::string(text)), "parse");
  return std::move(std::get<ReturnStatement>(statement).return_clause.items.front().expr);
}

// What a result leaves behind, so that no evaluation can be optimised away.
std::uint64_t weight(const Value& v) {
  if (const auto* s = v.get_if<std::string>()) return s->size();
  if (const auto* l = v.get_if<ValueList>()) return l->size();
  return 1;
}

// One row per text, column s: 30 characters drawn from ASCII letters, a blank and characters of
// two, three and four bytes (about a third of them outside ASCII).
std::vector<Row> text_rows() {
  static constexpr std::string_view kAlphabet[] = {"a", "b", "c", "d", "e", "f",  "g", "h", "K",
                                                   "L", "M", "N", "x", "y", " ",  " ", "é", "ß",
                                                   "ñ", "Σ", "ж", "λ", "€", "中", "ﬁ", "𐐨"};
  constexpr std::size_t kLetters = sizeof kAlphabet / sizeof kAlphabet[0];
  std::vector<Row> rows;
  rows.reserve(kValues);
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  for (int i = 0; i < kValues; ++i) {
    std::string text;
    for (int c = 0; c < 30; ++c) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      text += kAlphabet[(state >> 33) % kLetters];
    }
    Row row;
    row.insert("s", Value(std::move(text)));
    rows.push_back(std::move(row));
  }
  return rows;
}

// toUpper, substring and split of the column s, each through the evaluator over every row; the
// column read alone and the bare case mapping beside them show what the call itself costs.
void bench_string_functions() {
  auto conn = bench::check(
      sqlite::Connection::open(":memory:", sqlite::kOpenReadWrite | sqlite::kOpenCreate), "open");
  const std::vector<Row> rows = text_rows();
  for (const char* text : {"s", "toUpper(s)", "substring(s, 5, 10)", "split(s, ' ')"}) {
    const Expr expr = parse_expression(text);
    std::uint64_t checksum = 0;
    const auto t0 = bench::Clock::now();
    for (const Row& row : rows) {
      checksum += weight(bench::check(eval_expr(expr, row, conn, nullptr), text));
    }
    report_ns(text, bench::Clock::now() - t0, checksum);
  }
  std::uint64_t checksum = 0;
  std::string out;
  const auto t0 = bench::Clock::now();
  for (const Row& row : rows) {
    out.clear();
    unicode::append_upper(row.get("s")->as<std::string>(), out);
    checksum += out.size();
  }
  report_ns("unicode::append_upper alone", bench::Clock::now() - t0, checksum);
}

// kRowPool rows of one node with five properties, bound as n: each row case runs over the pool
// kValues / kRowPool times (a million distinct rows would take over a gigabyte).
constexpr int kRowPool = 100'000;

std::vector<Row> node_rows() {
  std::vector<Row> rows;
  rows.reserve(kRowPool);
  for (int64_t i = 0; i < kRowPool; ++i) {
    PropertyMap props{{"age", Value(i % 90)},
                      {"name", Value("person" + std::to_string(i))},
                      {"kind", Value(i % 3 == 0   ? "a"
                                     : i % 3 == 1 ? "b"
                                                  : "c")},
                      {"score", Value(static_cast<double>(i) / 7)},
                      {"active", Value(i % 2 == 0)}};
    rows.push_back(new_row_with_node(
        Node{NodeId(static_cast<uint64_t>(i + 1)), {"Person"}, std::move(props)}, "n"));
  }
  return rows;
}

// Runs `per_row` over the pool until kValues rows have been done.
template <class Fn>
void run_rows(const char* name, const std::vector<Row>& rows, Fn&& per_row) {
  std::uint64_t checksum = 0;
  const auto t0 = bench::Clock::now();
  for (int pass = 0; pass < kValues / kRowPool; ++pass) {
    for (const Row& row : rows) checksum += per_row(row);
  }
  report_ns(name, bench::Clock::now() - t0, checksum);
}

void bench_rows() {
  auto conn = bench::check(
      sqlite::Connection::open(":memory:", sqlite::kOpenReadWrite | sqlite::kOpenCreate), "open");
  const std::vector<Row> rows = node_rows();
  // The floor of a property read: the row's own lookup and a copy of the value.
  run_rows("row.get(\"n.name\") copied (floor)", rows, [](const Row& row) {
    Value v = *row.get("n.name");
    return static_cast<std::uint64_t>(v.as<std::string>().size());
  });
  const Expr property = parse_expression("n.name");
  run_rows("n.name", rows, [&](const Row& row) {
    Value v = bench::check(eval_expr(property, row, conn, nullptr), "n.name");
    return static_cast<std::uint64_t>(v.as<std::string>().size());
  });
  const Expr simple_case =
      parse_expression("CASE n.kind WHEN 'a' THEN 1 WHEN 'b' THEN 2 ELSE 3 END");
  run_rows("CASE n.kind WHEN 'a' THEN 1 WHEN 'b' THEN 2 ELSE 3", rows, [&](const Row& row) {
    Value v = bench::check(eval_expr(simple_case, row, conn, nullptr), "CASE");
    return static_cast<std::uint64_t>(v.as<int64_t>());
  });
  const Expr searched_case = parse_expression(
      "CASE WHEN n.age < 30 THEN 'young' WHEN n.age < 60 THEN 'middle' ELSE 'old' END");
  run_rows("CASE WHEN n.age < 30 ... WHEN n.age < 60 ...", rows, [&](const Row& row) {
    Value v = bench::check(eval_expr(searched_case, row, conn, nullptr), "CASE");
    return static_cast<std::uint64_t>(v.as<std::string>().size());
  });
  run_rows("clone_row (and drop)", rows,
           [](const Row& row) { return static_cast<std::uint64_t>(clone_row(row).size()); });
}

// A filter of a comparison and a string predicate, and =~ with the run's regex cache and with
// an empty slot (each row then compiles the pattern into a cache of its own).
void bench_operator_rows() {
  auto conn = bench::check(
      sqlite::Connection::open(":memory:", sqlite::kOpenReadWrite | sqlite::kOpenCreate), "open");
  const std::vector<Row> rows = node_rows();
  run_rows("n.age > 30 AND n.name STARTS WITH 'pe' (floor)", rows, [](const Row& row) {
    const bool older = row.get("n.age")->as<int64_t>() > 30;
    const bool named = row.get("n.name")->as<std::string>().starts_with("pe");
    return static_cast<std::uint64_t>(older && named);
  });
  for (const char* text :
       {"n.age > 30 AND n.name STARTS WITH 'A'", "n.age > 30 AND n.name STARTS WITH 'pe'"}) {
    const Expr filter = parse_expression(text);
    run_rows(text, rows, [&](const Row& row) {
      return static_cast<std::uint64_t>(
          bench::check(eval_predicate(filter, row, conn, nullptr), "filter"));
    });
  }

  RegexCache*& slot = current_regex_cache_slot();
  const ExecutionContext ctx;
  for (const char* text : {"n.name =~ 'A.*z'", "n.name =~ 'p.*9'"}) {
    const Expr match = parse_expression(text);
    slot = ctx.regex_cache.get();
    run_rows(text, rows, [&](const Row& row) {
      return static_cast<std::uint64_t>(
          bench::check(eval_predicate(match, row, conn, nullptr), "=~"));
    });
    slot = nullptr;
    std::uint64_t checksum = 0;
    const auto t0 = bench::Clock::now();
    for (const Row& row : rows) {
      checksum += bench::check(eval_predicate(match, row, conn, nullptr), "=~");
    }
    report_ns((std::string(text) + ", empty slot").c_str(), bench::Clock::now() - t0, checksum,
              rows.size());
  }
}

// [x IN xs WHERE x % 3 = 0 | x + c7] over 1,000 elements in a row of 30 columns, beside what
// binding each element into a copy of the row would cost (the copy alone, nothing evaluated).
void bench_comprehension() {
  constexpr int kElements = 1'000;
  constexpr int kCalls = 10'000;
  auto conn = bench::check(
      sqlite::Connection::open(":memory:", sqlite::kOpenReadWrite | sqlite::kOpenCreate), "open");
  Row row;
  for (int c = 0; c < 29; ++c) row.insert("c" + std::to_string(c), Value(c));
  ValueList xs;
  for (int i = 0; i < kElements; ++i) xs.emplace_back(i);
  row.insert("xs", Value(std::move(xs)));

  const Expr comprehension = parse_expression("[x IN xs WHERE x % 3 = 0 | x + c7]");
  std::uint64_t checksum = 0;
  auto t0 = bench::Clock::now();
  for (int call = 0; call < kCalls; ++call) {
    Value v = bench::check(eval_expr(comprehension, row, conn, nullptr), "comprehension");
    checksum += v.as<ValueList>().size();
  }
  report_ns("[x IN xs WHERE x % 3 = 0 | x + c7], 1,000 elements", bench::Clock::now() - t0,
            checksum, kCalls);

  checksum = 0;
  const ValueList& elements = row.get("xs")->as<ValueList>();
  t0 = bench::Clock::now();
  for (int call = 0; call < kCalls / 10; ++call) {
    for (const Value& element : elements) {
      Row scope = clone_row(row);
      scope.insert("x", element);
      checksum += scope.size();
    }
  }
  report_ns("  a 30-column row copied per element instead", bench::Clock::now() - t0, checksum,
            kCalls / 10);
}

}  // namespace

int main() {
  bench_rows();
  bench_operator_rows();
  bench_comprehension();
  bench_temporal_date_plus_duration();
  bench_temporal_truncate_in_zone();
  bench_temporal_epoch_millis();
  bench_string_functions();
}
