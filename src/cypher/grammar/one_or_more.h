// One-or-more repetition as the rules of patterns, clauses and statements read it: e followed by
// e*, so the separator after the first match stays consumed even when no second match follows.
#pragma once

#include "cypher/grammar/peg.h"

namespace tessaryn::grammar {

// e+ written as the sequence e e*: unlike `peg::many1`, the blank run after a single match
// belongs to the match (":A  x" as a label list spans ":A  ").
template <class E>
constexpr auto one_or_more(E e) {
  return peg::seq(e, peg::many(e));
}

}  // namespace tessaryn::grammar
