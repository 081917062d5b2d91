// The top rules: end of input, whitespace, comments, the statement and UNION.
#include "cypher/grammar/grammar.h"

namespace tessaryn::grammar::rules {

using namespace peg;

// Consumes nothing; `statement` ends with it so that leftover text makes the parse fail.
bool EOI(GrammarState& s) {
  return rule(s, Rule::EOI, Kind::Normal, [](GrammarState& st) { return st.at_end(); });
}

// The same four bytes that `separator_end` skips; keep both in step.
bool WHITESPACE(GrammarState& s) {
  return rule(s, Rule::WHITESPACE, Kind::SilentAtomic,
              choice(lit(" "), lit("\t"), lit("\r"), lit("\n")));
}

// The neg test stops before the newline, so "//ab\n" consumes 4 bytes; at end of input any_char
// fails and ends the loop.
bool COMMENT(GrammarState& s) {
  return rule(s, Rule::COMMENT, Kind::SilentAtomic,
              seq(lit("//"), many(seq(neg(lit("\n")), any_char))));
}

// Takes one ";" at most: in "RETURN 1;;" the second makes EOI fail.
bool statement(GrammarState& s) {
  return rule(s, Rule::statement, Kind::Normal, seq(soi, union_stmt, opt(lit(";")), EOI));
}

bool union_stmt(GrammarState& s) {
  return rule(s, Rule::union_stmt, Kind::Normal,
              seq(single_stmt, many(seq(union_op, single_stmt))));
}

bool union_op(GrammarState& s) {
  return rule(s, Rule::union_op, Kind::Normal, seq(ilit("UNION"), opt(ilit("ALL"))));
}

}  // namespace tessaryn::grammar::rules
