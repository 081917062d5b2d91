// The read workloads, each once on the slot pipeline and once on the row executor, beside its
// floor: a point lookup by the indexed name, one and two hops, a variable-length expansion, a
// shortest path, count and avg grouped by city, the top 3 by in-degree and the count of 2-step
// paths over the whole graph, and fts.search. Every side runs a warm-up pass, then rounds in
// turn; the least CPU time of each side is kept. A side whose statement fails reports its error.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bench_util.h"
#include "suite/workloads.h"

namespace tessaryn::bench::suite {

namespace {

constexpr int kRounds = 3;

using Rows = std::vector<cypher::Row>;

std::int64_t int_of(const cypher::Row& row, const char* column) {
  const Value* v = row.get(column);
  return v != nullptr && v->is<std::int64_t>() ? v->as<std::int64_t>() : -1;
}

std::int64_t text_size(const Value* v) {
  return v != nullptr && v->is<std::string>()
             ? static_cast<std::int64_t>(v->as<std::string>().size())
             : -1;
}

// The names of `n` persons drawn from a stream of the seed.
std::vector<std::string> some_names(const GraphShape& shape, std::uint64_t stream, std::size_t n) {
  SplitMix64 rng{shape.seed * 1000 + stream};
  std::vector<std::string> names;
  names.reserve(n);
  for (std::size_t i = 0; i < n; ++i) names.push_back(person_name(rng.next() % shape.persons));
  return names;
}

struct ReadWorkload {
  const char* name;
  std::size_t ops;
  const char* text;
  // The parameters of operation i.
  std::function<void(std::size_t, cypher::Params&)> params;
  std::function<Answer(const Rows&)> summary;
  std::function<Answer(std::size_t)> floor;
  Limits limits = Limits::Suite;
  // Timed rounds after the warm-up; fewer for reads of the whole graph.
  int rounds = kRounds;
};

struct Side {
  Clocks best{1e300, 1e300};
  Answer answer;
  // The first error of the side's statement; the side is not run again after it.
  std::string error;
};

// The summary of one engine run of the workload's operation `i` (its parameters set in
// `params`), or nothing when the statement failed: `error` then holds why.
std::optional<Answer> engine_answer(Suite& suite, const ReadWorkload& w, bool row_executor,
                                    cypher::Params& params, std::size_t i, std::string& error) {
  params.clear();
  w.params(i, params);
  auto rows = row_executor ? suite.read_rows(w.limits, w.text, params)
                           : suite.read_slot(w.limits, w.text, params);
  if (!rows) {
    error = rows.error().to_string();
    return std::nullopt;
  }
  return w.summary(*rows);
}

template <class F>
void timed_round(Side& side, std::size_t ops, F&& one) {
  Answer total;
  const Clocks t0 = clocks_now();
  for (std::size_t i = 0; i < ops; ++i) total += one(i);
  const Clocks t = clocks_now() - t0;
  if (t.cpu_us < side.best.cpu_us) side.best = t;
  side.answer = total;
}

// Prints the first operation whose answers differ, with its parameters.
void show_difference(Suite& suite, const ReadWorkload& w) {
  cypher::Params params;
  std::string error;
  for (std::size_t i = 0; i < w.ops; ++i) {
    const Answer slot = engine_answer(suite, w, false, params, i, error).value_or(Answer{});
    const Answer rows = engine_answer(suite, w, true, params, i, error).value_or(Answer{});
    suite.floor().begin_read();
    const Answer hand = w.floor(i);
    suite.floor().commit();
    if (slot == hand && rows == hand) continue;
    std::printf("  %s: operation %zu answers differ:", w.name, i);
    for (const auto& [name, value] : params) {
      std::string text;
      value.display(text);
      std::printf(" $%s = %s", name.c_str(), text.c_str());
    }
    std::printf(
        "; slot %llu rows (check %lld), row executor %llu rows (check %lld), floor %llu "
        "rows (check %lld)\n",
        static_cast<unsigned long long>(slot.rows), static_cast<long long>(slot.check),
        static_cast<unsigned long long>(rows.rows), static_cast<long long>(rows.check),
        static_cast<unsigned long long>(hand.rows), static_cast<long long>(hand.check));
    return;
  }
}

void run_read(Suite& suite, const ReadWorkload& w) {
  if (!suite.selected(w.name)) return;
  cypher::Params params;
  Floor& floor = suite.floor();
  Side slot, rows, hand;
  auto through = [&](bool row_executor) {
    return [&, row_executor](std::size_t i) {
      Side& side = row_executor ? rows : slot;
      if (!side.error.empty()) return Answer{};
      return engine_answer(suite, w, row_executor, params, i, side.error).value_or(Answer{});
    };
  };
  auto by_hand = [&](std::size_t i) {
    floor.begin_read();
    const Answer a = w.floor(i);
    floor.commit();
    return a;
  };
  w.params(0, params);
  const bool accepted = suite.slot_accepted(w.text, params);
  const std::size_t warm = std::max<std::size_t>(1, w.ops / 10);
  timed_round(slot, warm, through(false));
  timed_round(rows, warm, through(true));
  timed_round(hand, warm, by_hand);
  slot.best = rows.best = hand.best = Clocks{1e300, 1e300};
  for (int r = 0; r < w.rounds; ++r) {
    timed_round(slot, w.ops, through(false));
    timed_round(rows, w.ops, through(true));
    timed_round(hand, w.ops, by_hand);
  }
  auto agrees = [&](const Side& side) { return !side.error.empty() || side.answer == hand.answer; };
  if (!agrees(slot) || !agrees(rows)) show_difference(suite, w);
  // The statements of the first few operations, counted apart from the timed rounds.
  const std::size_t counted = std::min<std::size_t>(w.ops, 20);
  auto statements = [&](sqlite::Connection& conn, auto&& one) {
    const std::uint64_t n = count_statements(conn, [&] {
      for (std::size_t i = 0; i < counted; ++i) one(i);
    });
    return static_cast<double>(n) / static_cast<double>(counted);
  };
  sqlite::Connection& engine = suite.db(w.limits).connection();
  const double slot_sql = statements(engine, through(false));
  const double row_sql = statements(engine, through(true));
  const double floor_sql = statements(suite.db().connection(), by_hand);
  const auto ops = static_cast<double>(w.ops);
  for (const auto& [side, pipeline] : {std::pair{&slot, "slot"}, std::pair{&rows, "row"}}) {
    Figure f{w.name, pipeline, w.ops};
    f.ours_us = side->best.cpu_us / ops;
    f.floor_us = hand.best.cpu_us / ops;
    f.ours_wall_us = side->best.wall_us / ops;
    f.floor_wall_us = hand.best.wall_us / ops;
    f.rows_per_op = static_cast<double>(side->answer.rows) / ops;
    f.answers_agree = agrees(*side);
    f.error = side->error;
    f.slot_accepted = accepted;
    f.ours_statements = side == &slot ? slot_sql : row_sql;
    f.floor_statements = floor_sql;
    suite.figures().push_back(f);
    if (!f.error.empty()) {
      std::printf("  %-30s %-4s fails: %s\n", w.name, pipeline, f.error.c_str());
    } else {
      std::printf("  %-30s %-4s %10.1f us  floor %10.1f us%s\n", w.name, pipeline, f.ours_us,
                  f.floor_us, f.answers_agree ? "" : "  ANSWERS DIFFER");
    }
  }
  std::fflush(stdout);
}

// Relationship paths of 1 to 3 hops from `start`, no relationship twice on one path (the graph
// has no parallel relationships, so the ends of a relationship name it).
std::int64_t paths_1_to_3(Floor& floor, NodeId start) {
  struct Partial {
    NodeId end;
    std::vector<std::pair<NodeId, NodeId>> edges;
  };
  std::int64_t count = 0;
  std::vector<Partial> stack{{start, {}}};
  while (!stack.empty()) {
    Partial p = std::move(stack.back());
    stack.pop_back();
    for (NodeId m : floor.out(p.end)) {
      const std::pair<NodeId, NodeId> edge{p.end, m};
      if (std::find(p.edges.begin(), p.edges.end(), edge) != p.edges.end()) continue;
      ++count;
      if (p.edges.size() + 1 < 3) {
        Partial longer{m, p.edges};
        longer.edges.push_back(edge);
        stack.push_back(std::move(longer));
      }
    }
  }
  return count;
}

// Hops of a shortest path of at most six, or -1: the smaller frontier of two, one grown forward
// from the source and one backward from the target, grows by a whole level until they meet.
std::int64_t shortest(Floor& floor, NodeId source, NodeId target) {
  if (source == target) return 0;
  struct Side {
    std::unordered_set<std::uint64_t> seen;
    std::vector<NodeId> frontier;
  };
  Side forward{{source.value}, {source}};
  Side backward{{target.value}, {target}};
  for (std::int64_t hops = 1; hops <= 6; ++hops) {
    const bool from_source = forward.frontier.size() <= backward.frontier.size();
    Side& side = from_source ? forward : backward;
    const Side& other = from_source ? backward : forward;
    std::vector<NodeId> next;
    for (NodeId n : side.frontier) {
      for (NodeId m : from_source ? floor.out(n) : floor.in(n)) {
        if (other.seen.contains(m.value)) return hops;
        if (side.seen.insert(m.value).second) next.push_back(m);
      }
    }
    if (next.empty()) return -1;
    side.frontier = std::move(next);
  }
  return -1;
}

NodeId must(std::optional<NodeId> id) {
  if (!id) {
    std::fprintf(stderr, "floor: a person of the graph is missing\n");
    std::exit(1);
  }
  return *id;
}

}  // namespace

void run_reads(Suite& suite) {
  const GraphShape& shape = suite.shape();
  Floor& floor = suite.floor();
  std::printf("reads (CPU per operation, best of %d rounds, of 1 for the whole graph):\n", kRounds);

  const auto names = some_names(shape, 1, 20'000);
  const auto others = some_names(shape, 2, 20'000);
  auto by_name = [&](std::size_t i, cypher::Params& p) { p["name"] = Value(names[i]); };

  run_read(suite, {"point lookup by name", 20'000,
                   "MATCH (p:Person {name: $name}) RETURN p.age AS age, p.city AS city", by_name,
                   [](const Rows& rows) {
                     Answer a{rows.size(), 0};
                     for (const auto& row : rows)
                       a.check += int_of(row, "age") + text_size(row.get("city"));
                     return a;
                   },
                   [&](std::size_t i) {
                     const NodeRecord r = floor.record(must(floor.person(names[i])));
                     return Answer{1, r.properties.get("age")->as<std::int64_t>() +
                                          text_size(r.properties.get("city"))};
                   }});

  run_read(suite, {"1 hop: names followed", 5'000,
                   "MATCH (p:Person {name: $name})-[:FOLLOWS]->(f) RETURN f.name AS name", by_name,
                   [](const Rows& rows) {
                     Answer a{rows.size(), 0};
                     for (const auto& row : rows) a.check += text_size(row.get("name"));
                     return a;
                   },
                   [&](std::size_t i) {
                     Answer a;
                     for (NodeId f : floor.out(must(floor.person(names[i])))) {
                       ++a.rows;
                       a.check += text_size(floor.record(f).properties.get("name"));
                     }
                     return a;
                   }});

  run_read(suite, {"2 hops: count(DISTINCT f)", 1'000,
                   "MATCH (p:Person {name: $name})-[:FOLLOWS]->()-[:FOLLOWS]->(f) "
                   "RETURN count(DISTINCT f) AS c",
                   by_name,
                   [](const Rows& rows) {
                     return Answer{rows.size(), rows.empty() ? 0 : int_of(rows[0], "c")};
                   },
                   [&](std::size_t i) {
                     std::unordered_set<std::uint64_t> ends;
                     for (NodeId x : floor.out(must(floor.person(names[i]))))
                       for (NodeId f : floor.out(x)) ends.insert(f.value);
                     return Answer{1, static_cast<std::int64_t>(ends.size())};
                   }});

  run_read(suite,
           {"*1..3: count(f)", 200,
            "MATCH (p:Person {name: $name})-[:FOLLOWS*1..3]->(f) RETURN count(f) AS c", by_name,
            [](const Rows& rows) {
              return Answer{rows.size(), rows.empty() ? 0 : int_of(rows[0], "c")};
            },
            [&](std::size_t i) {
              return Answer{1, paths_1_to_3(floor, must(floor.person(names[i])))};
            }});

  run_read(suite, {"shortestPath *..6: length", 50,
                   "MATCH (a:Person {name: $a}), (b:Person {name: $b}) "
                   "MATCH p = shortestPath((a)-[:FOLLOWS*..6]->(b)) RETURN length(p) AS c",
                   [&](std::size_t i, cypher::Params& p) {
                     p["a"] = Value(names[i]);
                     p["b"] = Value(names[i] == others[i] ? names[i + 1] : others[i]);
                   },
                   [](const Rows& rows) {
                     return Answer{rows.size(), rows.empty() ? -1 : int_of(rows[0], "c")};
                   },
                   [&](std::size_t i) {
                     const NodeId a = must(floor.person(names[i]));
                     const NodeId b =
                         must(floor.person(names[i] == others[i] ? names[i + 1] : others[i]));
                     // With no route the statement still yields its row, the path Null.
                     return Answer{1, shortest(floor, a, b)};
                   }});

  run_read(suite, {"count, avg(age) by city", 5,
                   "MATCH (p:Person) RETURN p.city AS city, count(*) AS n, avg(p.age) AS age",
                   [](std::size_t, cypher::Params&) {},
                   [](const Rows& rows) {
                     Answer a{rows.size(), 0};
                     for (const auto& row : rows) {
                       a.check += int_of(row, "n") * 1000 +
                                  std::llround(row.get("age")->as<double>() * 100);
                     }
                     return a;
                   },
                   [&](std::size_t) {
                     std::unordered_map<std::string, std::pair<std::int64_t, std::int64_t>> groups;
                     static const std::vector<std::string> keys{"age", "city"};
                     floor.each_person_keys(keys, [&](const NodeRecord& r) {
                       auto& g = groups[r.properties.get("city")->as<std::string>()];
                       ++g.first;
                       g.second += r.properties.get("age")->as<std::int64_t>();
                     });
                     Answer a{groups.size(), 0};
                     for (const auto& [city, g] : groups) {
                       const double avg =
                           static_cast<double>(g.second) / static_cast<double>(g.first);
                       a.check += g.first * 1000 + std::llround(avg * 100);
                     }
                     return a;
                   }});

  // Whole-graph reads under the limits a user has, whose answers are a few rows: a statement the
  // row limit stops is reported with its error.
  auto counts = [](const Rows& rows) {
    Answer a{rows.size(), 0};
    for (const auto& row : rows) a.check += int_of(row, "c");
    return a;
  };
  auto no_params = [](std::size_t, cypher::Params&) {};
  run_read(suite, {"top 3 by in-degree", 1,
                   "MATCH (a)-[:FOLLOWS]->(b) RETURN b.name AS name, count(*) AS c "
                   "ORDER BY c DESC LIMIT 3",
                   no_params, counts,
                   [&](std::size_t) {
                     Answer a;
                     // Names are read as the statement returns them, but not checked: which of
                     // several nodes with equal counts come first is not set.
                     for (const auto& [node, count] : floor.top_in_degree(3)) {
                       a.rows += floor.record(node).properties.get("name") != nullptr;
                       a.check += count;
                     }
                     return a;
                   },
                   Limits::User, 1});
  run_read(suite,
           {"count of 2-step paths", 1,
            "MATCH (a)-[:FOLLOWS]->(b)-[:FOLLOWS]->(c) RETURN count(*) AS c", no_params, counts,
            [&](std::size_t) { return Answer{1, floor.two_step_paths()}; }, Limits::User, 1});

  // Words of the rarer half of the vocabulary: a few hundred matches each at full scale.
  std::vector<std::string> words;
  SplitMix64 rng{shape.seed * 1000 + 3};
  for (int i = 0; i < 500; ++i) {
    words.push_back(vocabulary_word(kVocabulary / 2 + rng.next() % (kVocabulary / 2)));
  }
  run_read(suite, {"fts.search: names", 500,
                   "CALL fts.search('Person', 'bio', $q) YIELD node, score "
                   "RETURN node.name AS name, score",
                   [&](std::size_t i, cypher::Params& p) { p["q"] = Value(words[i]); },
                   [](const Rows& rows) {
                     Answer a{rows.size(), 0};
                     for (const auto& row : rows) a.check += text_size(row.get("name"));
                     return a;
                   },
                   [&](std::size_t i) {
                     Answer a;
                     for (const auto& [node, rank] : floor.search(words[i])) {
                       ++a.rows;
                       a.check += text_size(floor.record(node).properties.get("name"));
                     }
                     return a;
                   }});
}

}  // namespace tessaryn::bench::suite
