// The read workloads, each once on the slot pipeline and once on the row executor, beside its
// floor: a point lookup by the indexed name, one and two hops, a variable-length expansion, a
// shortest path, count and avg grouped by city, a hop under a WHERE on its start node grouped by
// city, the top 3 by in-degree and the count of 2-step paths over the whole graph, and
// fts.search; then the hop reads and the two whole-graph reads again on a smaller graph with
// parallel relationships and self-loops, beside floors that count relationships where the
// statement does. Every side runs a warm-up pass, then each run takes rounds in turn and keeps the
// least CPU time of each side. A side whose statement fails reports its error.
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

// A 31-bit FNV-1a hash: answers sum these over their rows, so that another text in a row (a
// wrong name of the same length too) changes the sum.
std::int64_t hash_text(std::string_view text) {
  std::uint64_t h = 0xCBF29CE484222325ULL;
  for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL;
  return static_cast<std::int64_t>(h >> 33);
}

// The hash of a text value, -1 for anything else.
std::int64_t text_hash(const Value* v) {
  return v != nullptr && v->is<std::string>() ? hash_text(v->as<std::string>()) : -1;
}

// A text value, empty for anything else.
std::string text_of(const Value* v) {
  return v != nullptr && v->is<std::string>() ? v->as<std::string>() : std::string();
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
  std::string name;
  // The ratio to reach (0: none).
  double target;
  std::size_t ops;
  const char* text;
  // The parameters of operation i.
  std::function<void(std::size_t, cypher::Params&)> params;
  std::function<Answer(const Rows&)> summary;
  std::function<Answer(std::size_t)> floor;
  Limits limits = Limits::Suite;
  // Timed rounds after the warm-up; fewer for reads of the whole graph.
  int rounds = kRounds;
  Graph graph = Graph::Main;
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
  auto rows = row_executor ? suite.read_rows(w.graph, w.limits, w.text, params)
                           : suite.read_slot(w.graph, w.limits, w.text, params);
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
    suite.floor(w.graph).begin_read();
    const Answer hand = w.floor(i);
    suite.floor(w.graph).commit();
    if (slot == hand && rows == hand) continue;
    std::printf("  %s: operation %zu answers differ:", w.name.c_str(), i);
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
  Floor& floor = suite.floor(w.graph);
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
  const bool accepted = suite.slot_accepted(w.graph, w.text, params);
  const std::size_t warm = std::max<std::size_t>(1, w.ops / 10);
  timed_round(slot, warm, through(false));
  timed_round(rows, warm, through(true));
  timed_round(hand, warm, by_hand);
  auto agrees = [&](const Side& side) { return !side.error.empty() || side.answer == hand.answer; };
  const auto ops = static_cast<double>(w.ops);
  RunTimes slot_times, row_times;
  bool slot_agrees = true;
  bool rows_agree = true;
  for (std::uint64_t run = 0; run < suite.options().runs; ++run) {
    slot.best = rows.best = hand.best = Clocks{1e300, 1e300};
    for (int r = 0; r < w.rounds; ++r) {
      timed_round(slot, w.ops, through(false));
      timed_round(rows, w.ops, through(true));
      timed_round(hand, w.ops, by_hand);
    }
    slot_agrees = slot_agrees && agrees(slot);
    rows_agree = rows_agree && agrees(rows);
    for (const auto& [side, times] :
         {std::pair{&slot, &slot_times}, std::pair{&rows, &row_times}}) {
      times->ours_us.push_back(side->best.cpu_us / ops);
      times->floor_us.push_back(hand.best.cpu_us / ops);
      times->ours_wall_us.push_back(side->best.wall_us / ops);
      times->floor_wall_us.push_back(hand.best.wall_us / ops);
    }
  }
  if (!slot_agrees || !rows_agree) show_difference(suite, w);
  // The statements of the first few operations, counted apart from the timed rounds.
  const std::size_t counted = std::min<std::size_t>(w.ops, 20);
  auto statements = [&](sqlite::Connection& conn, auto&& one) {
    const std::uint64_t n = count_statements(conn, [&] {
      for (std::size_t i = 0; i < counted; ++i) one(i);
    });
    return static_cast<double>(n) / static_cast<double>(counted);
  };
  sqlite::Connection& engine = suite.db(w.limits, w.graph).connection();
  const double slot_sql = statements(engine, through(false));
  const double row_sql = statements(engine, through(true));
  const double floor_sql = statements(suite.db(Limits::Suite, w.graph).connection(), by_hand);
  for (const auto& [side, pipeline] : {std::pair{&slot, "slot"}, std::pair{&rows, "row"}}) {
    Figure f{w.name, pipeline, w.ops};
    set_times(f, side == &slot ? slot_times : row_times);
    f.target = w.target;
    f.rows_per_op = static_cast<double>(side->answer.rows) / ops;
    f.answers_agree = side == &slot ? slot_agrees : rows_agree;
    f.error = side->error;
    f.slot_accepted = accepted;
    f.ours_statements = side == &slot ? slot_sql : row_sql;
    f.floor_statements = floor_sql;
    suite.figures().push_back(f);
    if (!f.error.empty()) {
      std::printf("  %-40s %-4s fails: %s\n", w.name.c_str(), pipeline, f.error.c_str());
    } else {
      std::printf("  %-40s %-4s %10.1f us  floor %10.1f us%s\n", w.name.c_str(), pipeline,
                  f.ours_us, f.floor_us, f.answers_agree ? "" : "  ANSWERS DIFFER");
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

// The number of distinct ends of the FOLLOWS paths of one to three relationships from `start`:
// the nodes within three hops, found a level at a time, each node's set read once; and `start`
// itself when a node within two hops follows it (a closed path of at most three). A shortest walk
// to a node takes no relationship twice, and parallel relationships change no distance.
std::int64_t ends_1_to_3(Floor& floor, NodeId start) {
  std::unordered_set<std::uint64_t> seen{start.value};
  std::vector<NodeId> level{start};
  std::int64_t ends = 0;
  bool closed = false;
  for (int depth = 0; depth < 3; ++depth) {
    std::vector<NodeId> next;
    for (NodeId n : level) {
      for (NodeId m : floor.out(n)) {
        if (m == start) {
          closed = true;
        } else if (seen.insert(m.value).second) {
          next.push_back(m);
        }
      }
    }
    ends += static_cast<std::int64_t>(next.size());
    level = std::move(next);
  }
  return ends + (closed ? 1 : 0);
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

// The same where a pair of nodes may hold several relationships: a path of nodes stands for as
// many paths as there are ways to take a relationship of each step's pair not taken before on
// it, the pairs counted by the adjacency set and the pair's relationship records.
std::int64_t paths_1_to_3_counted(Floor& floor, NodeId start) {
  struct Partial {
    NodeId end;
    std::vector<std::pair<NodeId, NodeId>> steps;
    std::int64_t ways;
  };
  std::int64_t count = 0;
  std::vector<Partial> stack{{start, {}, 1}};
  while (!stack.empty()) {
    Partial p = std::move(stack.back());
    stack.pop_back();
    for (const auto& [m, relationships] : floor.out_counted(p.end)) {
      const std::pair<NodeId, NodeId> step{p.end, m};
      const auto taken = std::count(p.steps.begin(), p.steps.end(), step);
      if (taken >= relationships) continue;
      const std::int64_t ways = p.ways * (relationships - taken);
      count += ways;
      if (p.steps.size() + 1 < 3) {
        Partial longer{m, p.steps, ways};
        longer.steps.push_back(step);
        stack.push_back(std::move(longer));
      }
    }
  }
  return count;
}

// A group's city, count and average age as one hash, so that a count or an average under
// another city changes the sum of the groups' hashes.
std::int64_t group_hash(const std::string& city, std::int64_t n, double avg) {
  return hash_text(city + "/" + std::to_string(n) + "/" + std::to_string(std::llround(avg * 100)));
}

NodeId must(std::optional<NodeId> id) {
  if (!id) {
    std::fprintf(stderr, "floor: a person of the graph is missing\n");
    std::exit(1);
  }
  return *id;
}

// A workload's name on `graph`: the suite's graph keeps the plain name.
std::string on(Graph graph, const char* name) {
  return graph == Graph::Main ? std::string(name) : std::string("parallel: ") + name;
}

// One and two hops, `*1..3` (every path, and each end once) and a shortest path. On the graph with
// parallel relationships, the floors of the reads that count relationships (1 hop, `*1..3`) read
// each pair's relationship records, and count(DISTINCT f) over two hops reads them for a self-loop
// of the start, whose two steps must be two relationships; the shortest path's length and the
// ends of `*1..3` do not depend on them.
void hop_reads(Suite& suite, Graph graph) {
  const GraphShape& shape = suite.shape(graph);
  Floor& floor = suite.floor(graph);
  const bool counted = graph == Graph::Parallel;
  const auto names = some_names(shape, 1, 20'000);
  const auto others = some_names(shape, 2, 20'000);
  auto by_name = [&](std::size_t i, cypher::Params& p) { p["name"] = Value(names[i]); };
  auto count_of = [](const Rows& rows) {
    return Answer{rows.size(), rows.empty() ? 0 : int_of(rows[0], "c")};
  };
  // Half the operations on the smaller graph, which adds to the suite's time.
  auto ops = [&](std::size_t n) { return counted ? n / 2 : n; };

  run_read(suite, {on(graph, "1 hop: names followed"), 1.5, ops(5'000),
                   "MATCH (p:Person {name: $name})-[:FOLLOWS]->(f) RETURN f.name AS name", by_name,
                   [](const Rows& rows) {
                     Answer a{rows.size(), 0};
                     for (const auto& row : rows) a.check += text_hash(row.get("name"));
                     return a;
                   },
                   [&](std::size_t i) {
                     Answer a;
                     const NodeId p = must(floor.person(names[i]));
                     if (!counted) {
                       for (NodeId f : floor.out(p)) {
                         ++a.rows;
                         a.check += text_hash(floor.record(f).properties.get("name"));
                       }
                       return a;
                     }
                     for (const auto& [f, n] : floor.out_counted(p)) {
                       a.rows += static_cast<std::uint64_t>(n);
                       a.check += n * text_hash(floor.record(f).properties.get("name"));
                     }
                     return a;
                   },
                   Limits::Suite, kRounds, graph});

  run_read(suite, {on(graph, "2 hops: count(DISTINCT f)"), 3, ops(1'000),
                   "MATCH (p:Person {name: $name})-[:FOLLOWS]->()-[:FOLLOWS]->(f) "
                   "RETURN count(DISTINCT f) AS c",
                   by_name, count_of,
                   [&](std::size_t i) {
                     const NodeId p = must(floor.person(names[i]));
                     std::unordered_set<std::uint64_t> ends;
                     const std::vector<NodeId> first = floor.out(p);
                     for (NodeId x : first) {
                       for (NodeId f : floor.out(x)) {
                         // p -> p -> p takes one self-loop twice unless p has two.
                         if (!counted || x != p || f != p) ends.insert(f.value);
                       }
                     }
                     if (counted && !ends.contains(p.value) &&
                         std::binary_search(first.begin(), first.end(), p) &&
                         floor.self_follows(p) > 1) {
                       ends.insert(p.value);
                     }
                     return Answer{1, static_cast<std::int64_t>(ends.size())};
                   },
                   Limits::Suite, kRounds, graph});

  run_read(suite, {on(graph, "*1..3: count(f)"), 4, ops(200),
                   "MATCH (p:Person {name: $name})-[:FOLLOWS*1..3]->(f) RETURN count(f) AS c",
                   by_name, count_of,
                   [&](std::size_t i) {
                     const NodeId p = must(floor.person(names[i]));
                     return Answer{
                         1, counted ? paths_1_to_3_counted(floor, p) : paths_1_to_3(floor, p)};
                   },
                   Limits::Suite, kRounds, graph});

  run_read(
      suite,
      {on(graph, "*1..3: count(DISTINCT f)"), 2, ops(200),
       "MATCH (p:Person {name: $name})-[:FOLLOWS*1..3]->(f) RETURN count(DISTINCT f) AS c", by_name,
       count_of,
       [&](std::size_t i) { return Answer{1, ends_1_to_3(floor, must(floor.person(names[i])))}; },
       Limits::Suite, kRounds, graph});

  run_read(suite, {on(graph, "shortestPath *..6: length"), 3, 50,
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
                   },
                   Limits::Suite, kRounds, graph});
}

// Whole-graph reads under the limits a user has, whose answers are a few rows: a statement the
// row limit stops is reported with its error. Both count relationships: on the graph with
// parallel relationships their floors read the pairs' relationship records too.
void whole_graph_reads(Suite& suite, Graph graph) {
  Floor& floor = suite.floor(graph);
  const bool counted = graph == Graph::Parallel;
  auto counts = [](const Rows& rows) {
    Answer a{rows.size(), 0};
    for (const auto& row : rows) a.check += int_of(row, "c");
    return a;
  };
  auto no_params = [](std::size_t, cypher::Params&) {};
  run_read(suite, {on(graph, "top 3 by in-degree"), 10, 1,
                   "MATCH (a)-[:FOLLOWS]->(b) RETURN b.name AS name, count(*) AS c "
                   "ORDER BY c DESC LIMIT 3",
                   no_params, counts,
                   [&](std::size_t) {
                     Answer a;
                     // Names are read as the statement returns them, but not checked: which of
                     // several nodes with equal counts come first is not set.
                     for (const auto& [node, count] :
                          counted ? floor.top_in_degree_counted(3) : floor.top_in_degree(3)) {
                       a.rows += floor.record(node).properties.get("name") != nullptr;
                       a.check += count;
                     }
                     return a;
                   },
                   Limits::User, 1, graph});
  run_read(suite,
           {on(graph, "count of 2-step paths"), 10, 1,
            "MATCH (a)-[:FOLLOWS]->(b)-[:FOLLOWS]->(c) RETURN count(*) AS c", no_params, counts,
            [&](std::size_t) {
              return Answer{1, counted ? floor.two_step_paths_counted() : floor.two_step_paths()};
            },
            Limits::User, 1, graph});
}

}  // namespace

void run_reads(Suite& suite) {
  const GraphShape& shape = suite.shape();
  Floor& floor = suite.floor();
  std::printf("reads (CPU per operation, best of %d rounds, of 1 for the whole graph; %llu %s):\n",
              kRounds, static_cast<unsigned long long>(suite.options().runs),
              suite.options().runs == 1 ? "run" : "runs, medians");

  const auto names = some_names(shape, 1, 20'000);
  run_read(suite, {"point lookup by name", 1.3, 20'000,
                   "MATCH (p:Person {name: $name}) RETURN p.age AS age, p.city AS city",
                   [&](std::size_t i, cypher::Params& p) { p["name"] = Value(names[i]); },
                   [](const Rows& rows) {
                     Answer a{rows.size(), 0};
                     for (const auto& row : rows)
                       a.check += int_of(row, "age") + text_hash(row.get("city"));
                     return a;
                   },
                   [&](std::size_t i) {
                     const NodeRecord r = floor.record(must(floor.person(names[i])));
                     return Answer{1, r.properties.get("age")->as<std::int64_t>() +
                                          text_hash(r.properties.get("city"))};
                   }});

  hop_reads(suite, Graph::Main);

  run_read(suite, {"count, avg(age) by city", 1.5, 5,
                   "MATCH (p:Person) RETURN p.city AS city, count(*) AS n, avg(p.age) AS age",
                   [](std::size_t, cypher::Params&) {},
                   [](const Rows& rows) {
                     Answer a{rows.size(), 0};
                     for (const auto& row : rows) {
                       a.check += group_hash(text_of(row.get("city")), int_of(row, "n"),
                                             row.get("age")->as<double>());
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
                       a.check +=
                           group_hash(city, g.first,
                                      static_cast<double>(g.second) / static_cast<double>(g.first));
                     }
                     return a;
                   }});

  // A WHERE on the start node of a hop, a few in a hundred persons: only their follows are read.
  run_read(suite, {"1 hop under WHERE a.age: count by city", 1.5, 5,
                   "MATCH (a:Person)-[:FOLLOWS]->(b) WHERE a.age > $age "
                   "RETURN b.city AS city, count(*) AS n",
                   [](std::size_t i, cypher::Params& p) {
                     p["age"] = Value(static_cast<std::int64_t>(72 + i % 4));
                   },
                   [](const Rows& rows) {
                     Answer a{rows.size(), 0};
                     for (const auto& row : rows) {
                       a.check += group_hash(text_of(row.get("city")), int_of(row, "n"), 0);
                     }
                     return a;
                   },
                   [&](std::size_t i) {
                     const std::int64_t age = 72 + static_cast<std::int64_t>(i % 4);
                     std::unordered_map<std::uint64_t, std::string> cities;
                     std::unordered_map<std::string, std::int64_t> counts;
                     static const std::vector<std::string> keys{"age"};
                     floor.each_person_node_keys(keys, [&](NodeId a, const NodeRecord& r) {
                       if (r.properties.get("age")->as<std::int64_t>() <= age) return;
                       for (NodeId b : floor.out(a)) {
                         auto [city, fresh] = cities.try_emplace(b.value);
                         if (fresh) {
                           city->second = text_of(floor.record(b).properties.get("city"));
                         }
                         ++counts[city->second];
                       }
                     });
                     Answer a{counts.size(), 0};
                     for (const auto& [city, n] : counts) a.check += group_hash(city, n, 0);
                     return a;
                   }});

  whole_graph_reads(suite, Graph::Main);

  // Words of the rarer half of the vocabulary: a few hundred matches each at full scale.
  std::vector<std::string> words;
  SplitMix64 rng{shape.seed * 1000 + 3};
  for (int i = 0; i < 500; ++i) {
    words.push_back(vocabulary_word(kVocabulary / 2 + rng.next() % (kVocabulary / 2)));
  }
  run_read(suite, {"fts.search: names", 1.3, 500,
                   "CALL fts.search('Person', 'bio', $q) YIELD node, score "
                   "RETURN node.name AS name, score",
                   [&](std::size_t i, cypher::Params& p) { p["q"] = Value(words[i]); },
                   [](const Rows& rows) {
                     Answer a{rows.size(), 0};
                     for (const auto& row : rows) a.check += text_hash(row.get("name"));
                     return a;
                   },
                   [&](std::size_t i) {
                     Answer a;
                     for (const auto& [node, rank] : floor.search(words[i])) {
                       ++a.rows;
                       a.check += text_hash(floor.record(node).properties.get("name"));
                     }
                     return a;
                   }});

  // The graph with parallel relationships is built only for a workload that reads it.
  bool parallel = false;
  for (const char* name : {"1 hop: names followed", "2 hops: count(DISTINCT f)", "*1..3: count(f)",
                           "*1..3: count(DISTINCT f)", "shortestPath *..6: length",
                           "top 3 by in-degree", "count of 2-step paths"}) {
    parallel = parallel || suite.selected(on(Graph::Parallel, name));
  }
  if (!parallel) return;
  load_parallel_graph(suite);
  hop_reads(suite, Graph::Parallel);
  whole_graph_reads(suite, Graph::Parallel);
}

}  // namespace tessaryn::bench::suite
