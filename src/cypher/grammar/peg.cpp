// PEG parser runtime: rule frames, failure records, separator, memo, and line/column service.
#include "cypher/grammar/peg.h"

#include <algorithm>

namespace tessaryn::grammar {

LineCol line_col(std::string_view text, std::uint32_t offset) {
  const std::size_t end = std::min<std::size_t>(offset, text.size());
  std::uint32_t line = 1;
  std::uint32_t column = 1;
  for (std::size_t i = 0; i < end; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {  // count lead bytes only: one per character
      ++column;
    }
  }
  return {line, column};
}

GrammarState::GrammarState(std::string_view t, const GrammarOptions& options)
    : text(t),
      max_depth(options.max_depth),
      stack_limit(tessaryn::stack_limit()),
      memoise(options.memoise),
      shortcuts(options.shortcuts) {
  // Texts make up to about seven pairs per byte (deeply bracketed ones); reserving that much
  // keeps a long parse from copying the arena as it grows. Capacity never touched costs only
  // address space.
  pairs.reserve(64 + 8 * t.size());
}

// ---- rule frames ----

// Records this rule at its call position: a rule that added exactly one record at the furthest
// position lets that record stand for it; otherwise it replaces what its children recorded.
void RuleFrame::track(std::vector<Rule>& list) {
  if (start_ < s_.fail_pos) return;
  if (start_ > s_.fail_pos) {
    s_.expected.clear();
    s_.unexpected.clear();
    s_.fail_pos = start_;
    list.push_back(rule_);
    return;
  }
  const std::uint32_t now = static_cast<std::uint32_t>(s_.expected.size() + s_.unexpected.size());
  if (now == expected_mark_ + unexpected_mark_ + 1) return;
  if (s_.expected.size() > expected_mark_) truncate(s_.expected, expected_mark_);
  if (s_.unexpected.size() > unexpected_mark_) truncate(s_.unexpected, unexpected_mark_);
  list.push_back(rule_);
}

// ---- separator ----

std::uint32_t separator_end(std::string_view t, std::uint32_t pos) {
  std::size_t p = pos;
  for (;;) {
    while (p < t.size() && (t[p] == ' ' || t[p] == '\t' || t[p] == '\r' || t[p] == '\n')) ++p;
    if (p + 1 < t.size() && t[p] == '/' && t[p + 1] == '/') {
      p += 2;
      while (p < t.size() && t[p] != '\n') ++p;
      continue;
    }
    break;
  }
  return static_cast<std::uint32_t>(p);
}

// ---- memo ----

namespace {

// Folds the failure records of a fresh run (started with furthest position 0 and empty lists)
// into the records that stood before the call. A fresh run behaves like the real one at every
// position at or beyond the furthest position before the call, so this gives the same records
// as running the rule on the real state.
void merge_records(GrammarState& s, std::uint32_t fail_pos, const Rule* rules,
                   std::uint32_t expected_count, std::uint32_t unexpected_count) {
  if (fail_pos < s.fail_pos) return;
  if (fail_pos > s.fail_pos) {
    s.fail_pos = fail_pos;
    s.expected.clear();
    s.unexpected.clear();
  }
  s.expected.insert(s.expected.end(), rules, rules + expected_count);
  s.unexpected.insert(s.unexpected.end(), rules + expected_count,
                      rules + expected_count + unexpected_count);
}

// Keeps the first entry of each rule in a failure list.
void drop_repeats(std::vector<Rule>& list) {
  std::uint64_t seen[4] = {};
  std::size_t kept = 0;
  for (Rule r : list) {
    const auto i = static_cast<std::uint8_t>(r);
    if (seen[i >> 6] & (std::uint64_t{1} << (i & 63))) continue;
    seen[i >> 6] |= std::uint64_t{1} << (i & 63);
    list[kept++] = r;
  }
  list.resize(kept);
}

// Records that lie beyond position `pos` belong to no rule that is open when a call at `pos`
// returns (each started at or before `pos`), so no open rule will count or cut them, and the
// final report drops repeats anyway: they can go at once. Without this, text that fails deep
// inside nested brackets doubles the lists with every level, since each level reads the same
// inner expression more than once and every reading adds its records again.
void drop_unreachable_repeats(GrammarState& s, std::uint32_t pos) {
  if (s.fail_pos <= pos) return;
  drop_repeats(s.expected);
  drop_repeats(s.unexpected);
}

}  // namespace

namespace {

// Appends a link to the stored pairs of entry `e`, or nothing when it did not match.
void replay(GrammarState& s, const GrammarState::MemoEntry& e) {
  if (e.matched) {
    const auto at = static_cast<std::uint32_t>(s.pairs.size());
    s.pairs.push_back(PairRecord{e.pairs_begin, 0, at + 1, e.rule, true});
    s.pos = e.end;
  }
  merge_records(s, e.fail_pos, s.memo_rules.data() + e.rules_begin, e.expected_count,
                e.unexpected_count);
}

// Stores the outcome of a fresh run, puts the earlier records back and folds the fresh ones in.
// The run's pairs move to the memo and a link takes their place.
[[gnu::noinline]] void store_fresh_run(GrammarState& s, std::uint32_t pos, Rule key, bool matched,
                                       std::uint32_t depth, std::uint32_t saved_peak,
                                       std::uint32_t base) {
  drop_unreachable_repeats(s, pos);
  GrammarState::MemoEntry e{};
  e.rule = key;
  e.matched = matched;
  e.end = s.pos;
  e.depth_used = s.peak_depth - depth;
  e.pairs_begin = static_cast<std::uint32_t>(s.memo_pairs.size());
  e.fail_pos = s.fail_pos;
  e.rules_begin = static_cast<std::uint32_t>(s.memo_rules.size());
  e.expected_count = static_cast<std::uint32_t>(s.expected.size());
  e.unexpected_count = static_cast<std::uint32_t>(s.unexpected.size());
  s.memo_rules.insert(s.memo_rules.end(), s.expected.begin(), s.expected.end());
  s.memo_rules.insert(s.memo_rules.end(), s.unexpected.begin(), s.unexpected.end());
  s.peak_depth = std::max(saved_peak, s.peak_depth);
  if (!s.too_deep) {
    const std::uint32_t head = s.memo_head[pos];
    e.next_at_pos = head == GrammarState::kMemoSeen ? 0 : head;
    s.memo.push_back(e);
    s.memo_head[pos] = static_cast<std::uint32_t>(s.memo.size());
    if (matched && s.pairs.size() > base) {
      for (std::uint32_t i = base; i < s.pairs.size(); ++i) {
        PairRecord p = s.pairs[i];
        p.next -= base;
        s.memo_pairs.push_back(p);
      }
      s.pairs.resize(base);
      s.pairs.push_back(PairRecord{e.pairs_begin, 0, base + 1, key, true});
      s.has_links = true;
    }
  }

  const GrammarState::SavedRecords saved = s.memo_saved.back();
  s.memo_saved.pop_back();
  s.fail_pos = saved.fail_pos;
  const std::size_t from =
      s.memo_saved_rules.size() - saved.expected_count - saved.unexpected_count;
  const auto split =
      s.memo_saved_rules.begin() + static_cast<std::ptrdiff_t>(from + saved.expected_count);
  s.expected.assign(s.memo_saved_rules.begin() + static_cast<std::ptrdiff_t>(from), split);
  s.unexpected.assign(split, s.memo_saved_rules.end());
  s.memo_saved_rules.resize(from);
  merge_records(s, e.fail_pos, s.memo_rules.data() + e.rules_begin, e.expected_count,
                e.unexpected_count);
  drop_unreachable_repeats(s, pos);
}

// The first call at a position: runs the rule with fresh failure records. The earlier records
// are parked in the state, not in this frame, so that recursion through here costs little stack.
[[gnu::noinline]] bool fresh_run(GrammarState& s, Rule key, RuleFn fn) {
  const std::uint32_t pos = s.pos;
  const std::uint32_t depth = s.depth;
  const std::uint32_t saved_peak = s.peak_depth;
  const std::uint32_t base = static_cast<std::uint32_t>(s.pairs.size());
  s.memo_saved.push_back({s.fail_pos, static_cast<std::uint32_t>(s.expected.size()),
                          static_cast<std::uint32_t>(s.unexpected.size())});
  s.memo_saved_rules.insert(s.memo_saved_rules.end(), s.expected.begin(), s.expected.end());
  s.memo_saved_rules.insert(s.memo_saved_rules.end(), s.unexpected.begin(), s.unexpected.end());
  s.expected.clear();
  s.unexpected.clear();
  s.fail_pos = 0;
  s.peak_depth = depth;
  // Only calls made directly under the pattern are likely read again, not those nested in this.
  const bool rereads_likely = s.rereads_likely;
  s.rereads_likely = false;
  const bool matched = fn(s);
  s.rereads_likely = rereads_likely;
  store_fresh_run(s, pos, key, matched, depth, saved_peak, base);
  return matched;
}

// Copies the sibling records [begin, end) of `src` into `out` in preorder, expanding links.
void expand(const GrammarState& s, const PairRecord* src, std::uint32_t begin, std::uint32_t end,
            std::vector<PairRecord>& out) {
  for (std::uint32_t i = begin; i < end; i = src[i].next) {
    if (src[i].link) {
      const PairRecord* stored = s.memo_pairs.data() + src[i].start;
      expand(s, stored, 0, stored[0].next, out);
      continue;
    }
    const auto at = static_cast<std::uint32_t>(out.size());
    out.push_back(src[i]);
    expand(s, src, i + 1, src[i].next, out);
    out[at].next = static_cast<std::uint32_t>(out.size());
  }
}

}  // namespace

bool memoised(GrammarState& s, Rule key, RuleFn fn) {
  if (!s.memoise || s.mode != Mode::NonAtomic || s.lookahead != Lookahead::None || s.too_deep) {
    return fn(s);
  }
  if (s.memo_head.empty()) s.memo_head.resize(s.text.size() + 1);
  std::uint32_t& head = s.memo_head[s.pos];
  if (head == 0 && !s.rereads_likely) {
    head = GrammarState::kMemoSeen;
    return fn(s);
  }
  const std::uint32_t first = head == GrammarState::kMemoSeen ? 0 : head;  // 0: none stored
  for (std::uint32_t i = first; i != 0; i = s.memo[i - 1].next_at_pos) {
    const GrammarState::MemoEntry& e = s.memo[i - 1];
    if (e.rule != key) continue;
    // A plain call would need this many frames again; trip the guard where it would.
    if (s.depth + e.depth_used > s.max_depth) {
      s.too_deep = true;
      return false;
    }
    s.peak_depth = std::max(s.peak_depth, s.depth + e.depth_used);
    const std::uint32_t pos = s.pos;
    replay(s, e);
    drop_unreachable_repeats(s, pos);
    return e.matched;
  }
  return fresh_run(s, key, fn);
}

std::vector<PairRecord> take_pairs(GrammarState& s) {
  if (!s.has_links) return std::move(s.pairs);
  std::vector<PairRecord> out;
  out.reserve(s.pairs.size() + s.memo_pairs.size());
  expand(s, s.pairs.data(), 0, static_cast<std::uint32_t>(s.pairs.size()), out);
  return out;
}

// ---- combinators ----

namespace peg {

namespace {
inline char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline bool iequals_at(std::string_view text, std::size_t pos, std::string_view t) {
  if (text.size() - pos < t.size()) return false;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (fold(text[pos + i]) != fold(t[i])) return false;
  }
  return true;
}
}  // namespace

bool ILit::operator()(GrammarState& s) const {
  if (s.pos > s.text.size() || !iequals_at(s.text, s.pos, t)) return false;
  s.pos += static_cast<std::uint32_t>(t.size());
  return true;
}

bool IWords::operator()(GrammarState& s) const {
  if (s.at_end()) return false;
  const char first = fold(s.text[s.pos]);
  for (std::size_t i = 0; i < count; ++i) {
    if (fold(words[i][0]) == first && iequals_at(s.text, s.pos, words[i])) {
      s.pos += static_cast<std::uint32_t>(words[i].size());
      return true;
    }
  }
  return false;
}

bool IndexedWords::operator()(GrammarState& s) const {
  if (s.at_end()) return false;
  const std::size_t b = WordIndex::bucket(s.text[s.pos]);
  for (std::size_t i = index->bucket_begin[b]; i < index->bucket_begin[b + 1]; ++i) {
    const std::string_view word = index->words[index->order[i]];
    if (iequals_at(s.text, s.pos, word)) {
      s.pos += static_cast<std::uint32_t>(word.size());
      return true;
    }
  }
  return false;
}

bool AnyChar::operator()(GrammarState& s) const {
  if (s.at_end()) return false;
  const unsigned char c = static_cast<unsigned char>(s.text[s.pos]);
  std::uint32_t len = 1;
  if (c >= 0xF0) {
    len = 4;
  } else if (c >= 0xE0) {
    len = 3;
  } else if (c >= 0xC0) {
    len = 2;
  }
  s.pos = static_cast<std::uint32_t>(std::min<std::size_t>(s.pos + len, s.text.size()));
  return true;
}

}  // namespace peg

std::size_t Pair::Range::size() const {
  std::size_t n = 0;
  for (auto it = begin(); it != end(); ++it) ++n;
  return n;
}

Pair Pair::Range::operator[](std::size_t i) const {
  auto it = begin();
  while (i-- > 0) ++it;
  return *it;
}

}  // namespace tessaryn::grammar
