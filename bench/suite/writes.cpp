// Single-statement writes, each in an implicit transaction of its own, beside the same writes by
// hand in a transaction each: CREATE of a person, MATCH ... MERGE of a FOLLOWS from it, SET of
// its age and DETACH DELETE of it. The engine and the floor work on persons of their own, so
// each finds the graph as the other found it; at the end the counters must be back where the
// bulk load left them. Then small writes grouped kGroup to a transaction, where commit hides
// less of a statement's own cost: SET of a loaded person's age, found by name. Then statements
// of kBatch rows after UNWIND, each row's persons found by name: a SET of a mark on one, and a
// relationship created between two found by the comma form of MATCH; each side writes a
// property or a relationship type of its own, compared at the end. With several runs the whole
// sequence runs again on persons of new names, and each workload reports its medians.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.h"
#include "stats.h"
#include "suite/workloads.h"

namespace tessaryn::bench::suite {

namespace {

constexpr std::size_t kOps = 2'000;
constexpr std::size_t kCounted = 10;
constexpr const char* kCreate = "CREATE (:Person {4 properties})";
constexpr const char* kMerge = "MATCH (a), (b) MERGE (a)->(b)";
constexpr const char* kSet = "MATCH (p) SET p.age";
constexpr const char* kDelete = "MATCH (p) DETACH DELETE p";
constexpr std::size_t kGroup = 100;
constexpr const char* kGroupedSet = "100 x SET p.age per transaction";
constexpr std::size_t kBatch = 10;
constexpr const char* kBatchSet = "UNWIND 10 names MATCH (p) SET p.mark";
constexpr const char* kCommaLoad = "UNWIND 10 rows MATCH (a), (b) CREATE";
constexpr const char* kBatchSetWhere = "UNWIND 10 names MATCH WHERE SET";

// The mark the batch SET of run `run` writes in its operation `i`.
std::int64_t mark(std::uint64_t run, std::size_t i) {
  return static_cast<std::int64_t>(run * kOps + i);
}

// The name of new person `i` of a side in run `run` (the first run's names have no suffix).
std::string new_name(bool ours, std::uint64_t run, std::size_t i) {
  std::string name = ours ? "new_ours" : "new_floor";
  name += std::to_string(i);
  if (run > 0) {
    name.push_back('_');
    name += std::to_string(run);
  }
  return name;
}

// A write workload's times over the runs, and its statements per operation.
struct WriteTimes {
  RunTimes runs;
  double ours_sql = 0;
  double floor_sql = 0;
};

void record(Suite& suite, const char* name, double target, const WriteTimes& times) {
  Figure f{name, "write", kOps - kCounted};
  set_times(f, times.runs);
  f.target = target;
  f.ours_statements = times.ours_sql;
  f.floor_statements = times.floor_sql;
  suite.figures().push_back(f);
  std::printf("  %-30s %-4s %10.1f us  floor %10.1f us\n", name, "", f.ours_us, f.floor_us);
  std::fflush(stdout);
}

// The first kCounted operations of each side run untimed with their statements counted; the
// rest are timed, the two sides taking turns a transaction at a time. Both work in one file, so
// whoever runs first pays for what the other then finds done: pages brought into the cache, and
// the full-text index's merges that a run of inserts sets off (a few inserts carry most of their
// cost, at periods of powers of two: one merge every 64 inserts, larger ones more rarely). Turn t
// goes first to the engine when t has an even number of one bits (the Thue-Morse sequence):
// unlike a plain alternation it never falls in step with a power-of-two period, so each side
// meets every kind of merge about as often as the other, and the order is the same in every
// run.
// With `group` above 1, each side's operations run `group` to a transaction: the engine's in
// one `begin_write` ... `commit` of `Database`, the floor's in one of its own.
template <class Ours, class Hand>
void run_write(Suite& suite, WriteTimes& times, Ours&& ours, Hand&& hand, std::size_t group = 1) {
  Database& db = suite.db();
  auto grouped = [&](std::size_t i, auto&& begin, auto&& one, auto&& commit) {
    if (i % group == 0 || i == kCounted) begin();
    one(i);
    if ((i + 1) % group == 0 || i + 1 == kCounted || i + 1 == kOps) commit();
  };
  auto by_us = [&](std::size_t i) {
    if (group == 1) return ours(i);
    grouped(
        i, [&] { check(db.begin_write(), "begin"); }, ours, [&] { check(db.commit(), "commit"); });
  };
  auto by_hand = [&](std::size_t i) {
    grouped(i, [&] { suite.floor().begin_write(); }, hand, [&] { suite.floor().commit(); });
  };
  sqlite::Connection& conn = db.connection();
  const std::uint64_t ours_sql = count_statements(conn, [&] {
    for (std::size_t i = 0; i < kCounted; ++i) by_us(i);
  });
  const std::uint64_t floor_sql = count_statements(conn, [&] {
    for (std::size_t i = 0; i < kCounted; ++i) by_hand(i);
  });
  Clocks o{};
  Clocks h{};
  auto turn = [&](Clocks& total, auto&& one, std::size_t from, std::size_t to) {
    const Clocks t0 = clocks_now();
    for (std::size_t i = from; i < to; ++i) one(i);
    const Clocks spent = clocks_now() - t0;
    total.cpu_us += spent.cpu_us;
    total.wall_us += spent.wall_us;
  };
  for (std::size_t from = kCounted, t = 0; from < kOps; ++t) {
    const std::size_t to = std::min(kOps, (from / group + 1) * group);
    if (std::popcount(t) % 2 == 0) {
      turn(o, by_us, from, to);
      turn(h, by_hand, from, to);
    } else {
      turn(h, by_hand, from, to);
      turn(o, by_us, from, to);
    }
    from = to;
  }
  constexpr double kTimed = kOps - kCounted;
  times.runs.ours_us.push_back(o.cpu_us / kTimed);
  times.runs.floor_us.push_back(h.cpu_us / kTimed);
  times.runs.ours_wall_us.push_back(o.wall_us / kTimed);
  times.runs.floor_wall_us.push_back(h.wall_us / kTimed);
  // The first run's statements: a later run finds the full-text index's merges elsewhere.
  if (times.runs.ours_us.size() == 1) {
    times.ours_sql = static_cast<double>(ours_sql) / kCounted;
    times.floor_sql = static_cast<double>(floor_sql) / kCounted;
  }
}

}  // namespace

void run_writes(Suite& suite) {
  // Each builds on the one before: one selected runs them all.
  if (!suite.selected(kCreate) && !suite.selected(kMerge) && !suite.selected(kSet) &&
      !suite.selected(kDelete) && !suite.selected(kGroupedSet) && !suite.selected(kBatchSet) &&
      !suite.selected(kCommaLoad) && !suite.selected(kBatchSetWhere)) {
    return;
  }
  const GraphShape& shape = suite.shape();
  Floor& floor = suite.floor();
  const std::size_t first = suite.figures().size();
  std::printf("single-statement writes (CPU per statement; %llu %s):\n",
              static_cast<unsigned long long>(suite.options().runs),
              suite.options().runs == 1 ? "run" : "runs, medians");
  cypher::Params params;
  SplitMix64 rng{shape.seed * 1000 + 4};
  std::vector<std::string> targets;
  for (std::size_t i = 0; i < kOps; ++i) targets.push_back(person_name(rng.next() % shape.persons));
  // The persons of each batch statement of each run: a row's name, or a relationship's two ends.
  // A run links pairs of its own: a relationship beside many of its pair's costs more to make.
  std::vector<std::string> batched;
  for (std::size_t i = 0; i < suite.options().runs * 2 * kOps * kBatch; ++i) {
    batched.push_back(person_name(rng.next() % shape.persons));
  }
  auto row_name = [&](std::uint64_t run, std::size_t op, std::size_t row, std::size_t end) {
    return batched[((run * kOps + op) * kBatch + row) * 2 + end];
  };
  // The names of the rows of batch statement `op` of run `run`, at one end of each.
  auto batch_names = [&](std::uint64_t run, std::size_t op, std::size_t end) {
    ValueList names;
    for (std::size_t k = 0; k < kBatch; ++k) names.emplace_back(row_name(run, op, k, end));
    return Value(std::move(names));
  };

  auto person = [&](std::size_t i) { return person_row(shape.seed, shape.persons + i); };
  auto must = [&](const std::string& name) {
    const auto id = floor.person(name);
    if (!id) {
      std::fprintf(stderr, "floor: %s missing\n", name.c_str());
      std::exit(1);
    }
    return *id;
  };
  // Whether the engine's new persons hold what the floor's hold: the properties but the name,
  // and the relationships to the same persons.
  auto same_as_floor = [&](std::uint64_t run) {
    floor.begin_read();
    bool same = true;
    for (std::size_t i = 0; i < kOps && same; ++i) {
      const NodeId ours = must(new_name(true, run, i));
      const NodeId hand = must(new_name(false, run, i));
      NodeRecord a = floor.record(ours);
      NodeRecord b = floor.record(hand);
      a.properties.remove("name");
      b.properties.remove("name");
      same = a.labels == b.labels && a.properties == b.properties &&
             floor.out_counted(ours) == floor.out_counted(hand);
    }
    floor.commit();
    return same;
  };
  // Whether the persons of both sides are gone.
  auto both_gone = [&](std::uint64_t run) {
    floor.begin_read();
    bool gone = true;
    for (std::size_t i = 0; i < kOps && gone; ++i) {
      gone = !floor.person(new_name(true, run, i)) && !floor.person(new_name(false, run, i));
    }
    floor.commit();
    return gone;
  };

  WriteTimes create, merge, set, remove, grouped_set, batch_set, comma_load, batch_set_where;
  bool same = true;
  for (std::uint64_t run = 0; run < suite.options().runs; ++run) {
    run_write(
        suite, create,
        [&](std::size_t i) {
          const PersonRow row = person(i);
          params = {{"name", Value(new_name(true, run, i))},
                    {"age", Value(row.age)},
                    {"city", Value(row.city)},
                    {"bio", Value(row.bio)}};
          suite.write("CREATE (:Person {name: $name, age: $age, city: $city, bio: $bio})", params);
        },
        [&](std::size_t i) {
          const PersonRow row = person(i);
          floor.create_person(PropertyMap{{"age", Value(row.age)},
                                          {"bio", Value(row.bio)},
                                          {"city", Value(row.city)},
                                          {"name", Value(new_name(false, run, i))}});
        });

    run_write(
        suite, merge,
        [&](std::size_t i) {
          params = {{"a", Value(new_name(true, run, i))}, {"b", Value(targets[i])}};
          suite.write(
              "MATCH (a:Person {name: $a}), (b:Person {name: $b}) MERGE (a)-[:FOLLOWS]->(b)",
              params);
        },
        [&](std::size_t i) {
          floor.merge_follows(must(new_name(false, run, i)), must(targets[i]));
        });

    run_write(
        suite, set,
        [&](std::size_t i) {
          params = {{"name", Value(new_name(true, run, i))},
                    {"age", Value(static_cast<std::int64_t>(i))}};
          suite.write("MATCH (p:Person {name: $name}) SET p.age = $age", params);
        },
        [&](std::size_t i) {
          const NodeId id = must(new_name(false, run, i));
          NodeRecord r = floor.record(id);
          r.properties.insert("age", Value(static_cast<std::int64_t>(i)));
          floor.put_properties(id, r);
        });
    same = same && same_as_floor(run);

    run_write(
        suite, remove,
        [&](std::size_t i) {
          params = {{"name", Value(new_name(true, run, i))}};
          suite.write("MATCH (p:Person {name: $name}) DETACH DELETE p", params);
        },
        [&](std::size_t i) { floor.detach_delete(must(new_name(false, run, i))); });
    same = same && both_gone(run);

    // Loaded persons, found by name: each side sets the same ages.
    run_write(
        suite, grouped_set,
        [&](std::size_t i) {
          params = {{"name", Value(targets[i])}, {"age", Value(static_cast<std::int64_t>(i % 90))}};
          suite.write("MATCH (p:Person {name: $name}) SET p.age = $age", params);
        },
        [&](std::size_t i) {
          const NodeId id = must(targets[i]);
          NodeRecord r = floor.record(id);
          r.properties.insert("age", Value(static_cast<std::int64_t>(i % 90)));
          floor.put_properties(id, r);
        },
        kGroup);

    run_write(
        suite, batch_set,
        [&](std::size_t i) {
          params = {{"names", batch_names(run, i, 0)}, {"mark", Value(mark(run, i))}};
          suite.write("UNWIND $names AS name MATCH (p:Person {name: name}) SET p.mark = $mark",
                      params);
        },
        [&](std::size_t i) {
          for (std::size_t k = 0; k < kBatch; ++k) {
            const NodeId id = must(row_name(run, i, k, 0));
            NodeRecord r = floor.record(id);
            r.properties.insert("mark_by_hand", Value(mark(run, i)));
            floor.put_properties(id, r);
          }
        });

    run_write(
        suite, comma_load,
        [&](std::size_t i) {
          ValueList rows;
          for (std::size_t k = 0; k < kBatch; ++k) {
            rows.emplace_back(ValueMap{{"a", Value(row_name(run, i, k, 0))},
                                       {"b", Value(row_name(run, i, k, 1))}});
          }
          params = {{"rows", Value(std::move(rows))}};
          suite.write(
              "UNWIND $rows AS r MATCH (a:Person {name: r.a}), (b:Person {name: r.b}) "
              "CREATE (a)-[:LOADED]->(b)",
              params);
        },
        [&](std::size_t i) {
          for (std::size_t k = 0; k < kBatch; ++k) {
            floor.create_edge(must(row_name(run, i, k, 0)), must(row_name(run, i, k, 1)),
                              "LOADED_BY_HAND");
          }
        });

    // The batch SET with a WHERE on what the name finds: each name is still looked up by the
    // index, the WHERE tested on the person found.
    run_write(
        suite, batch_set_where,
        [&](std::size_t i) {
          params = {{"names", batch_names(run, i, 1)}, {"mark", Value(mark(run, i))}};
          suite.write(
              "UNWIND $names AS name MATCH (p:Person {name: name}) WHERE p.age >= 40 "
              "SET p.seen = $mark",
              params);
        },
        [&](std::size_t i) {
          for (std::size_t k = 0; k < kBatch; ++k) {
            const NodeId id = must(row_name(run, i, k, 1));
            NodeRecord r = floor.record(id);
            const Value* age = r.properties.get("age");
            if (age == nullptr || !age->is<std::int64_t>() || age->as<std::int64_t>() < 40) {
              continue;
            }
            r.properties.insert("seen_by_hand", Value(mark(run, i)));
            floor.put_properties(id, r);
          }
        });
  }
  record(suite, kCreate, 1.3, create);
  record(suite, kMerge, 1.5, merge);
  record(suite, kSet, 1.5, set);
  record(suite, kDelete, 0, remove);
  record(suite, kGroupedSet, 2, grouped_set);
  const std::size_t batched_figures = suite.figures().size();
  record(suite, kBatchSet, 2, batch_set);
  record(suite, kCommaLoad, 2, comma_load);
  record(suite, kBatchSetWhere, 2, batch_set_where);

  // Both sides made and removed the same: the graph is as loaded.
  sqlite::Connection& conn = suite.db().connection();
  same = same && check(get_label_count(conn, "Person"), "count") == shape.persons &&
         check(get_edge_type_count(conn, "FOLLOWS"), "count") == shape.follows;
  for (std::size_t i = first; i < batched_figures; ++i) suite.figures()[i].answers_agree = same;

  // Each side marked the same persons alike, and linked the same pairs as often.
  floor.begin_read();
  bool marked = true;
  bool linked = true;
  bool seen = true;
  for (std::uint64_t run = 0; run < suite.options().runs; ++run) {
    for (std::size_t i = 0; i < kOps; ++i) {
      for (std::size_t k = 0; k < kBatch; ++k) {
        const NodeId a = must(row_name(run, i, k, 0));
        const NodeId b = must(row_name(run, i, k, 1));
        const NodeRecord r = floor.record(a);
        const Value* ours = r.properties.get("mark");
        const Value* hand = r.properties.get("mark_by_hand");
        marked = marked && ours != nullptr && hand != nullptr && *ours == *hand;
        const std::vector<NodeId> loaded = floor.out(a, "LOADED");
        linked = linked && std::binary_search(loaded.begin(), loaded.end(), b) &&
                 loaded == floor.out(a, "LOADED_BY_HAND");
        // Each side marked the same persons of the WHERE's batch, with the same mark.
        const NodeRecord w = floor.record(b);
        const Value* ours_seen = w.properties.get("seen");
        const Value* hand_seen = w.properties.get("seen_by_hand");
        seen = seen && (ours_seen == nullptr ? hand_seen == nullptr
                                             : hand_seen != nullptr && *ours_seen == *hand_seen);
      }
    }
  }
  floor.commit();
  const std::uint64_t rows = suite.options().runs * kOps * kBatch;
  linked = linked && check(get_edge_type_count(conn, "LOADED"), "count") == rows &&
           check(get_edge_type_count(conn, "LOADED_BY_HAND"), "count") == rows;
  suite.figures()[batched_figures].answers_agree = marked;
  suite.figures()[batched_figures + 1].answers_agree = linked;
  suite.figures()[batched_figures + 2].answers_agree = seen;
}

}  // namespace tessaryn::bench::suite
