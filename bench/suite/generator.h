// The benchmark suite's graph, drawn from a seed so that every run builds the same one: persons
// (name, age, city, a text bio of words from a fixed vocabulary, common words far more often than
// rare ones) and FOLLOWS between distinct pairs of distinct persons, the source drawn with a
// skew so that a few persons follow thousands and most follow a handful.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "read_graph.h"

namespace tessaryn::bench::suite {

inline constexpr std::uint64_t kFullPersons = 100'000;
inline constexpr std::uint64_t kFullFollows = 1'000'000;
inline constexpr std::uint64_t kVocabulary = 2'000;

struct GraphShape {
  std::uint64_t persons = kFullPersons;
  std::uint64_t follows = kFullFollows;
  std::uint64_t seed = 42;
};

// The shape at `scale` (1 is full size), at least a few hundred persons.
GraphShape shape_at(double scale, std::uint64_t seed);

struct PersonRow {
  std::string name;
  std::int64_t age = 0;
  std::string city;
  std::string bio;
};

// Person `i` (0-based) of the graph: the same for a seed on every run.
PersonRow person_row(std::uint64_t seed, std::uint64_t i);
std::string person_name(std::uint64_t i);
// Word `k` of the vocabulary: distinct for distinct k below kVocabulary.
std::string vocabulary_word(std::uint64_t k);

// (source, target) person indexes, distinct pairs, no person following itself.
std::vector<std::pair<std::uint32_t, std::uint32_t>> follows_pairs(const GraphShape& shape);

// The shape of the graph with parallel relationships at `scale`: a fifth of the suite's graph
// (its follows count the distinct pairs), drawn from a seed of its own.
GraphShape parallel_shape_at(double scale, std::uint64_t seed);

// The relationships of that graph, in a shuffled order so that the relationships of one pair
// get seqs far apart: the pairs of follows_pairs, a quarter of them two or three times, and one
// person in fifty following itself, a third of those twice.
std::vector<std::pair<std::uint32_t, std::uint32_t>> parallel_follows(const GraphShape& shape);

// A uniform double in [0, 1).
inline double unit(SplitMix64& rng) {
  return static_cast<double>(rng.next() >> 11) * (1.0 / 9007199254740992.0);
}

}  // namespace tessaryn::bench::suite
