// The suite's seeded graph (see generator.h).
#include "suite/generator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <unordered_set>

namespace tessaryn::bench::suite {

namespace {

// Derives a synthetic social graph from a seed alone, so the same seed and shape give the same
// data. A shape fixes the number of persons and edges; rows are then made person by person, and
// edges as pairs of person indexes from a separate random stream. The parallel variant starts from
// such pairs and adds copies and self-loops. The order of the random draws is part of the result:
// adding or moving one changes what follows it.
constexpr std::array<std::string_view, 24> kCities{
    "Amsterdam", "Berlin",    "Cairo", "Dublin",  "Edinburgh", "Florence", "Geneva", "Helsinki",
    "Istanbul",  "Jakarta",   "Kyoto", "Lisbon",  "Madrid",    "Nairobi",  "Oslo",   "Prague",
    "Quebec",    "Reykjavik", "Seoul", "Toronto", "Utrecht",   "Vienna",   "Warsaw", "Zurich"};

constexpr std::string_view kConsonants = "bdfgklmnprstvz";
constexpr std::string_view kVowels = "aeiou";

// A stream of its own for each person, so that a person does not depend on the others.
SplitMix64 person_stream(std::uint64_t seed, std::uint64_t i) {
  // Uses i + 1 because a factor of 0 would leave person 0 with the bare seed.
  SplitMix64 mix{seed ^ (0xA24BAED4963EE407ULL * (i + 1))};
  return SplitMix64{mix.next()};
}

}  // namespace

// The cap comes last but cannot undercut the minimum: even 500 persons allow 500 * 499 / 4 = 62375
// edges.
GraphShape shape_at(double scale, std::uint64_t seed) {
  GraphShape shape;
  shape.seed = seed;
  shape.persons = std::max<std::uint64_t>(
      500, static_cast<std::uint64_t>(std::llround(static_cast<double>(kFullPersons) * scale)));
  shape.follows = std::max<std::uint64_t>(
      5'000, static_cast<std::uint64_t>(std::llround(static_cast<double>(kFullFollows) * scale)));
  // Distinct pairs of distinct persons, with room to spare for drawing them.
  shape.follows = std::min(shape.follows, shape.persons * (shape.persons - 1) / 4);
  return shape;
}

std::string person_name(std::uint64_t i) { return "person" + std::to_string(i); }

std::string vocabulary_word(std::uint64_t k) {
  const std::size_t syllables = kConsonants.size() * kVowels.size();
  std::string word;
  // Writes k in base 70 (14 consonants times 5 vowels), lowest digit first, with at least two
  // syllables. 75 gives digits 5 and 1, hence "dabe"; 0 gives "baba".
  for (std::uint64_t rest = k, n = 0; n < 2 || rest > 0; ++n, rest /= syllables) {
    const std::size_t s = rest % syllables;
    word.push_back(kConsonants[s / kVowels.size()]);
    word.push_back(kVowels[s % kVowels.size()]);
  }
  return word;
}

PersonRow person_row(std::uint64_t seed, std::uint64_t i) {
  SplitMix64 rng = person_stream(seed, i);
  PersonRow row;
  row.name = person_name(i);
  row.age = static_cast<std::int64_t>(18 + rng.next() % 60);
  row.city = std::string(kCities[rng.next() % kCities.size()]);
  const std::uint64_t words = 8 + rng.next() % 17;
  for (std::uint64_t w = 0; w < words; ++w) {
    const double u = unit(rng);
    if (w > 0) row.bio.push_back(' ');
    // Cubing favours low word numbers: u = 0.5 lands at an eighth of the vocabulary, so some words
    // are common and many rare.
    row.bio +=
        vocabulary_word(static_cast<std::uint64_t>(static_cast<double>(kVocabulary) * u * u * u));
  }
  return row;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> follows_pairs(const GraphShape& shape) {
  SplitMix64 rng{shape.seed ^ 0x5F0110F5ULL};
  std::unordered_set<std::uint64_t> seen;
  seen.reserve(shape.follows);
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  pairs.reserve(shape.follows);
  const double persons = static_cast<double>(shape.persons);
  while (pairs.size() < shape.follows) {
    const double u = unit(rng);
    // Squaring gives low indexes more outgoing edges, while targets are spread evenly.
    const auto src = static_cast<std::uint64_t>(persons * u * u);
    const std::uint64_t dst = rng.next() % shape.persons;
    // As dst is below `persons`, src * persons + dst is unique to the pair. Rejected draws are
    // repeated, so the shape must ask for fewer pairs than exist.
    if (src == dst || !seen.insert(src * shape.persons + dst).second) continue;
    pairs.emplace_back(static_cast<std::uint32_t>(src), static_cast<std::uint32_t>(dst));
  }
  return pairs;
}

GraphShape parallel_shape_at(double scale, std::uint64_t seed) {
  return shape_at(scale / 5, seed ^ 0x9A7A11E1ULL);
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> parallel_follows(const GraphShape& shape) {
  auto pairs = follows_pairs(shape);
  SplitMix64 rng{shape.seed ^ 0x7A12A11EULL};
  // Fixed before the loop, as the list grows while it runs and copies must not be copied again.
  const std::size_t distinct = pairs.size();
  for (std::size_t i = 0; i < distinct; ++i) {
    const double u = unit(rng);
    // Below 0.08 a pair ends up three times in the list, from there to 0.25 twice, otherwise once.
    const int copies = u < 0.08 ? 2 : (u < 0.25 ? 1 : 0);
    for (int c = 0; c < copies; ++c) pairs.push_back(pairs[i]);
  }
  for (std::uint64_t p = 0; p < shape.persons; ++p) {
    if (rng.next() % 50 != 0) continue;
    const auto self = static_cast<std::uint32_t>(p);
    pairs.emplace_back(self, self);
    if (rng.next() % 3 == 0) pairs.emplace_back(self, self);
  }
  // A Fisher-Yates shuffle, which scatters the copies and self-loops that were appended at the
  // end.
  for (std::size_t i = pairs.size(); i > 1; --i) std::swap(pairs[i - 1], pairs[rng.next() % i]);
  return pairs;
}

}  // namespace tessaryn::bench::suite
