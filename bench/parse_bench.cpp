// Times `parse_query` on texts of about 1 MiB (the size limit) in shapes that stress different
// parts of the parser: long lists, long chains, patterns, UNION parts, deep brackets, strings,
// comments, and texts that fail late or deep.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "cypher/grammar/grammar.h"
#include "cypher/parser/mod.h"
#include "cypher/parser/prescan.h"

using namespace tessaryn;

namespace {

using tessaryn::bench::repeat;

// Ceiling for each text that `fill` builds. The whitespace and unary minus shapes reach it
// exactly, so they are the longest texts here.
constexpr std::size_t kTarget = cypher::kMaxQueryBytes;

// `head`, then `item(i)` for i = 0, 1, ... joined by `sep` while the text stays within the
// limit less `tail`, then `tail`.
std::string fill(std::string head, const std::function<std::string(std::size_t)>& item,
                 std::string_view sep, std::string_view tail) {
  // Starts from `head` alone. If not even the first item fits, the result is just `head` followed
  // by `tail`, without a separator.
  std::string out = std::move(head);
  for (std::size_t i = 0;; ++i) {
    std::string next = item(i);
    // The break is the only way out, so an item and its separator must not both be empty. `sep` is
    // counted for the first item too, although none is written there, which can only make the text
    // shorter. Adding up sizes instead of subtracting from `kTarget` avoids unsigned wraparound.
    if (out.size() + sep.size() + next.size() + tail.size() > kTarget) break;
    if (i > 0) out += sep;
    out += next;
  }
  out += tail;
  return out;
}

struct Shape {
  const char* name;
  std::string text;
};

std::vector<Shape> shapes() {
  std::vector<Shape> v;
  auto n = [](std::size_t i) { return std::to_string(i); };
  v.push_back(
      {"RETURN items with aliases",
       fill(
           "RETURN ", [&](std::size_t i) { return "n" + n(i) + ".p + 1 AS c" + n(i); }, ", ", "")});
  v.push_back({"list literal of integers",
               fill("RETURN [", [&](std::size_t i) { return n(i); }, ", ", "] AS xs")});
  v.push_back({"map literal of strings with escapes",
               fill(
                   "RETURN {", [&](std::size_t i) { return "k" + n(i) + ": 'a\\tb\\u00e9c'"; },
                   ", ", "} AS m")});
  v.push_back(
      {"CREATE of many nodes",
       fill(
           "CREATE ",
           [&](std::size_t i) { return "(a" + n(i) + ":Person {name: 'x', age: " + n(i) + "})"; },
           ", ", "")});
  // `head` already holds `a0`, hence `i + 1`: the path runs a0, a1, a2 and so on. Each item brings
  // its own relationship, so the separator is empty.
  v.push_back(
      {"MATCH of one long path",
       fill(
           "MATCH (a0)", [&](std::size_t i) { return "-[:KNOWS]->(a" + n(i + 1) + ":Person)"; }, "",
           " RETURN a0")});
  v.push_back(
      {"WHERE with a long AND chain",
       fill(
           "MATCH (n) WHERE ", [&](std::size_t i) { return "n.p" + n(i % 1000) + " <> " + n(i); },
           " AND ", " RETURN n")});
  v.push_back(
      {"UNION ALL of many parts",
       fill("", [&](std::size_t i) { return "RETURN " + n(i) + " AS x"; }, " UNION ALL ", "")});
  // Each item is 200 + 1 + 200 = 401 bytes, and the outer list makes the nesting 201 deep.
  v.push_back(
      {"deep brackets, repeated",
       fill(
           "RETURN [", [&](std::size_t) { return repeat("[", 200) + "1" + repeat("]", 200); }, ", ",
           "] AS deep")});
  // The comments hold unclosed brackets and quotes, which must not count as open when the
  // statement is reached. The tail's leading newline ends the last comment; without it `RETURN 1`
  // would be commented out.
  v.push_back({"comment lines then a statement",
               fill(
                   "", [&](std::size_t i) { return "// comment line " + n(i) + " (['\""; }, "\n",
                   "\nRETURN 1")});
  // Texts that fail.
  v.push_back({"fails at the end of a long line",
               fill("RETURN ", [&](std::size_t i) { return n(i); }, " + ", " +")});
  v.push_back({"arithmetic chain over the tree height cap",
               fill("RETURN 1", [&](std::size_t) { return " + 1"; }, "", "")});
  // 7 bytes of `RETURN `, `kTarget - 8` signs and the final digit add up to exactly `kTarget`.
  v.push_back({"unary minus run", "RETURN " + std::string(kTarget - 8, '-') + "1"});
  // The balanced items go 20 maps deep. The tail then opens 120 more and closes none, so the error
  // comes only after nearly the whole text has been read.
  v.push_back(
      {"fails deep after many nested maps",
       fill(
           "RETURN [", [&](std::size_t) { return repeat("({a: ", 20) + "1" + repeat("})", 20); },
           ", ", ", " + repeat("({a: ", 120) + "x")});
  v.push_back({"whitespace only", std::string(kTarget, ' ')});
  return v;
}

}  // namespace

double millis_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

int main() {
  std::printf("%-42s %8s %10s %10s  %s\n", "shape", "bytes", "parse ms", "grammar ms", "outcome");
  for (const Shape& shape : shapes()) {
    double best = 1e99;
    double grammar_best = 1e99;
    std::string outcome;
    // Slow shapes are timed once; the rest take the best of three.
    for (int run = 0; run < 3 && (run == 0 || best < 1000); ++run) {
      auto t0 = std::chrono::steady_clock::now();
      // `r` lives until the end of the round, so freeing the parsed tree is not part of the parse
      // time.
      const Result<cypher::Statement> r = cypher::parse_query(shape.text);
      best = std::min(best, millis_since(t0));
      t0 = std::chrono::steady_clock::now();
      const bool matched = grammar::grammar_parse(grammar::Rule::statement, shape.text).has_value();
      // Only `best`, the parse time, decides whether another round runs; a slow grammar match is
      // still repeated when parsing is quick.
      grammar_best = std::min(grammar_best, millis_since(t0));
      if (run == 0) {
        // Cut to 48 characters and stripped of newlines so that each shape stays on one table row.
        outcome = r ? "parsed" : r.error().to_string().substr(0, 48);
        std::replace(outcome.begin(), outcome.end(), '\n', ' ');
        if (!matched) outcome += " (grammar failed)";
      }
    }
    std::printf("%-42s %8zu %10.1f %10.1f  %s\n", shape.name, shape.text.size(), best, grammar_best,
                outcome.c_str());
  }
}
