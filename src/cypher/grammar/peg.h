// PEG parser runtime for the hand-written Cypher grammar: parse state, pair arena, rule frames
// (modes, pairs, failure records, depth guard), combinators and memoisation. Written in-house:
// no parser library matched the grammar's pair and failure model or compiled fast enough.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "cypher/grammar/rule.h"
#include "stack_guard.h"

namespace tessaryn::grammar {

// Rule frames allowed on the stack at once. At this depth the rules use about 1.3 MiB of stack
// (the limits test measures it), so a parse is safe on a 2 MiB thread stack. On a smaller stack,
// or in a build with larger frames, the guard also trips when the thread's stack runs low.
inline constexpr std::uint32_t kMaxRuleDepth = 10000;

enum class Mode : std::uint8_t { NonAtomic, Compound, Atomic };
enum class Lookahead : std::uint8_t { None, Negative, Positive };
// What a rule does with mode, pairs and failure records.
enum class Kind : std::uint8_t { Normal, Silent, Atomic, Compound, SilentAtomic };

struct LineCol {
  std::uint32_t line;    // 1-based; "\n" is the only line break
  std::uint32_t column;  // 1-based, in characters (not bytes)
  bool operator==(const LineCol&) const = default;
};
LineCol line_col(std::string_view text, std::uint32_t offset);

// One pair in the arena. Pairs are stored in preorder: a pair's children follow it directly,
// and `next` is the index just past its subtree (so also of its next sibling).
// While a parse runs, a `link` record stands for the pairs of a memoised call, stored once in
// the memo (`start` is their index there); a finished tree holds no links.
struct PairRecord {
  std::uint32_t start;
  std::uint32_t end;
  std::uint32_t next;
  Rule rule;
  bool link = false;
};

struct GrammarOptions {
  bool memoise = true;
  std::uint32_t max_depth = kMaxRuleDepth;
  // Rule calls known to fail on the first character are accounted without being run; the
  // outcome is the same either way, only the work differs.
  bool shortcuts = true;
};

// The parse state of one parse; every rule function takes it and gives it back.
struct GrammarState {
  GrammarState(std::string_view text, const GrammarOptions& options = {});

  std::string_view text;
  std::uint32_t pos = 0;
  Mode mode = Mode::NonAtomic;
  Lookahead lookahead = Lookahead::None;
  std::vector<PairRecord> pairs;

  // Failure records: furthest failure position and the rules recorded there.
  std::uint32_t fail_pos = 0;
  std::vector<Rule> expected;
  std::vector<Rule> unexpected;

  // Depth guard. Once tripped, every later rule call fails at once and the parse fails.
  std::uint32_t depth = 0;
  std::uint32_t peak_depth = 0;
  std::uint32_t max_depth;
  bool too_deep = false;
  std::uintptr_t stack_limit;    // a rule frame below this address trips the guard too
  std::uint64_t rule_calls = 0;  // rule frames entered, a measure of the work done

  // Memo of selected rules by (rule, position); see `memoised`.
  struct MemoEntry {
    Rule rule;
    bool matched;
    std::uint32_t next_at_pos;  // 1 + index of the next entry at the same position, or 0
    std::uint32_t end;
    std::uint32_t depth_used;   // rule frames below the call at the deepest point
    std::uint32_t pairs_begin;  // the match's pair subtree in memo_pairs
    std::uint32_t fail_pos;
    std::uint32_t rules_begin, expected_count, unexpected_count;  // in memo_rules
  };
  struct SavedRecords {
    std::uint32_t fail_pos;
    std::uint32_t expected_count, unexpected_count;  // at the end of memo_saved_rules
  };
  bool memoise;
  bool shortcuts;
  // Set while an expression reads text as a pattern, which its other alternatives read again
  // when that fails: the memo then stores the first call at a position, not the second.
  bool rereads_likely = false;
  bool has_links = false;
  // Per position: 0 when never called there, kMemoSeen after one plain call, else 1 + index of
  // the first entry stored there.
  static constexpr std::uint32_t kMemoSeen = 0xFFFFFFFF;
  std::vector<std::uint32_t> memo_head;
  std::vector<MemoEntry> memo;
  std::vector<SavedRecords> memo_saved;  // records put aside while a fresh run is under way
  std::vector<Rule> memo_saved_rules;
  std::vector<PairRecord> memo_pairs;  // `next` relative to the subtree's first record
  std::vector<Rule> memo_rules;

  bool at_end() const { return pos >= text.size(); }
};

// Shortens `v` to `n` elements (n <= size). Unlike `resize`, this inlines to a pointer move for
// trivially destructible elements, which matters on the failure path of every rule.
template <class T>
[[gnu::always_inline]] inline void truncate(std::vector<T>& v, std::size_t n) {
  v.erase(v.begin() + static_cast<std::ptrdiff_t>(n), v.end());
}

// ---- running a rule ----

// A rule's frame and definition are inlined into its rule function: one rule call costs one
// stack frame (the depth guard's budget depends on it) and no calls for the bookkeeping.
#define TSRN_PEG_INLINE [[gnu::always_inline]] inline

// RAII frame of one rule call: checks the depth, switches the mode, opens the rule's pair and
// snapshots the failure records; `finish` closes the pair or restores the state, and records.
class RuleFrame {
 public:
  TSRN_PEG_INLINE RuleFrame(GrammarState& s, Rule rule, Kind kind) noexcept;
  ~RuleFrame() {
    s_.mode = saved_mode_;
    --s_.depth;
  }
  RuleFrame(const RuleFrame&) = delete;
  RuleFrame& operator=(const RuleFrame&) = delete;

  bool entered() const { return entered_; }
  TSRN_PEG_INLINE bool finish(bool matched);

 private:
  void track(std::vector<Rule>& list);

  GrammarState& s_;
  std::uint32_t start_;
  std::uint32_t pair_index_;
  std::uint32_t expected_mark_;
  std::uint32_t unexpected_mark_;
  Rule rule_;
  Mode saved_mode_;
  bool entered_ = false;
  bool makes_pair_ = false;
  bool records_ = false;
};

TSRN_PEG_INLINE RuleFrame::RuleFrame(GrammarState& s, Rule rule, Kind kind) noexcept
    : s_(s), start_(s.pos), rule_(rule), saved_mode_(s.mode) {
  ++s.depth;
  ++s.rule_calls;
  if (s.too_deep || s.depth > s.max_depth || stack_below(s.stack_limit)) {
    s.too_deep = true;
    return;
  }
  entered_ = true;
  if (s.depth > s.peak_depth) s.peak_depth = s.depth;
  if (kind == Kind::Compound) s.mode = Mode::Compound;
  const bool visible = kind == Kind::Normal || kind == Kind::Atomic || kind == Kind::Compound;
  // Compound rules have switched already, so they record and make pairs even in atomic mode.
  records_ = visible && s.mode != Mode::Atomic;
  if (records_) {
    const bool at_furthest = start_ == s.fail_pos;
    expected_mark_ = at_furthest ? static_cast<std::uint32_t>(s.expected.size()) : 0;
    unexpected_mark_ = at_furthest ? static_cast<std::uint32_t>(s.unexpected.size()) : 0;
  }
  pair_index_ = static_cast<std::uint32_t>(s.pairs.size());
  makes_pair_ = records_ && s.lookahead == Lookahead::None;
  if (makes_pair_) s.pairs.push_back(PairRecord{start_, start_, 0, rule});
  if (kind == Kind::Atomic || kind == Kind::SilentAtomic) s.mode = Mode::Atomic;
}

TSRN_PEG_INLINE bool RuleFrame::finish(bool matched) {
  s_.mode = saved_mode_;
  if (matched) {
    if (makes_pair_) {
      PairRecord& p = s_.pairs[pair_index_];
      p.end = s_.pos;
      p.next = static_cast<std::uint32_t>(s_.pairs.size());
    }
    if (records_ && s_.lookahead == Lookahead::Negative) track(s_.unexpected);
  } else {
    s_.pos = start_;
    truncate(s_.pairs, pair_index_);
    // Most failures lie before the furthest failure position and leave no record.
    if (records_ && start_ >= s_.fail_pos && s_.lookahead != Lookahead::Negative) {
      track(s_.expected);
    }
  }
  return matched;
}

// Runs `body` as the definition of rule `r` of kind `k`.
template <class Body>
TSRN_PEG_INLINE bool rule(GrammarState& s, Rule r, Kind k, const Body& body) {
  RuleFrame frame(s, r, k);
  if (!frame.entered()) return false;
  return frame.finish(body(s));
}

using RuleFn = bool (*)(GrammarState&);

// What a call of a rule does when it fails on its first character: the one failure record it
// leaves (its own, or that of the single child which stands for it) and the frames it enters,
// `calls` of them, reaching `levels` below the caller.
struct FirstFail {
  Rule recorded;
  std::uint32_t levels = 1;
  std::uint32_t calls = 1;
};
// The same failure seen through a rule that starts with the failing one and keeps its record.
constexpr FirstFail through(FirstFail f) { return {f.recorded, f.levels + 1, f.calls + 1}; }

// Accounts for a rule call known to fail without running it, so that depth guard, call count
// and failure records come out as that call would leave them (a failed call leaves no pairs).
// First step: `calls` frames reaching `levels` below the caller. Only in non-atomic mode outside
// look-aheads, where a failing visible rule records itself or lets its single recording child
// stand for it. Gives false, accounting for nothing, when shortcuts are off, the mode differs or
// the frames would trip the depth guard: the caller then runs the rule.
TSRN_PEG_INLINE bool account_failing_call(GrammarState& s, std::uint32_t levels,
                                          std::uint32_t calls) {
  if (!s.shortcuts || s.mode != Mode::NonAtomic || s.lookahead != Lookahead::None || s.too_deep ||
      s.depth + levels > s.max_depth) {
    return false;
  }
  if (s.depth + levels > s.peak_depth) s.peak_depth = s.depth + levels;
  s.rule_calls += calls;
  return true;
}

// Second step, for the records the call leaves at offset `at`: whether they count (none before
// the furthest failure position do), moving that position up to `at`.
TSRN_PEG_INLINE bool records_count_at(GrammarState& s, std::uint32_t at) {
  if (at < s.fail_pos) return false;
  if (at > s.fail_pos) {
    s.fail_pos = at;
    s.expected.clear();
    s.unexpected.clear();
  }
  return true;
}

// Both steps for a call that fails on the character at the position.
TSRN_PEG_INLINE bool fail_at_start(GrammarState& s, const FirstFail& f) {
  if (!account_failing_call(s, f.levels, f.calls)) return false;
  if (records_count_at(s, s.pos)) s.expected.push_back(f.recorded);
  return true;
}

// Runs rule function `body` unless the call fails on the current character: `can_start` false
// and the call accounted by `fail_at_start`. Keep `body` out of line: the guard then needs no
// stack frame of its own and ends in a tail call, so a guarded rule still costs one frame, and
// a call that fails on the first character costs no more than the check and the record.
template <RuleFn body>
TSRN_PEG_INLINE bool guarded(GrammarState& s, bool can_start, const FirstFail& f) {
  if (!can_start && fail_at_start(s, f)) return false;
  return body(s);
}

// Whether `c` is one of the characters of `set`.
constexpr bool is_one_of(char c, std::string_view set) {
  for (char x : set) {
    if (c == x) return true;
  }
  return false;
}

// The character at offset `at`, or NUL at the end (no rule that checks it starts with NUL).
TSRN_PEG_INLINE char char_at(const GrammarState& s, std::uint32_t at) {
  return at < s.text.size() ? s.text[at] : '\0';
}
// The character at the position.
TSRN_PEG_INLINE char peek(const GrammarState& s) { return char_at(s, s.pos); }
// Whether `c` is the ASCII letter `lower` in either case (`lower` a lower-case letter).
constexpr bool is_letter_ci(char c, char lower) { return (c | 0x20) == lower; }
constexpr bool is_ascii_letter(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// Sets `rereads_likely` for its lifetime.
class LikelyReread {
 public:
  explicit LikelyReread(GrammarState& s) : s_(s), saved_(s.rereads_likely) {
    s.rereads_likely = true;
  }
  ~LikelyReread() { s_.rereads_likely = saved_; }
  LikelyReread(const LikelyReread&) = delete;
  LikelyReread& operator=(const LikelyReread&) = delete;

 private:
  GrammarState& s_;
  bool saved_;
};

// Calls rule function `fn` (the function of rule `key`, a normal rule) through the memo. The
// first call at a position is a plain call (most positions see only one; with
// `rereads_likely` it is stored already); the second runs it with fresh failure records and
// stores match, end, pairs and records; later calls replay them. Each position is thus read at
// most twice, and the result, pairs and failure records equal those of a plain call. Matched
// pairs are stored once and linked into the arena.
bool memoised(GrammarState& s, Rule key, RuleFn fn);

// The pairs of the state with every link replaced by the pairs it stands for.
std::vector<PairRecord> take_pairs(GrammarState& s);

// The end of the separator (whitespace and "//" comments) that starts at `pos`.
std::uint32_t separator_end(std::string_view text, std::uint32_t pos);

// The separator: whitespace and "//" comments, matched only in non-atomic mode. Never fails.
// Runs between most elements of a sequence, so the common case (none there) stays inline.
TSRN_PEG_INLINE void skip_whitespace_and_comments(GrammarState& s) {
  if (s.mode != Mode::NonAtomic || s.at_end()) return;
  const char c = s.text[s.pos];
  if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/') {
    s.pos = separator_end(s.text, s.pos);
  }
}

// ---- combinators: every element is a callable bool(GrammarState&) that, when it fails, leaves
// position and pairs as they were ----
namespace peg {

// Exact text.
struct Lit {
  std::string_view t;
  TSRN_PEG_INLINE bool operator()(GrammarState& s) const {
    if (s.text.size() - s.pos < t.size() ||
        std::char_traits<char>::compare(s.text.data() + s.pos, t.data(), t.size()) != 0) {
      return false;
    }
    s.pos += static_cast<std::uint32_t>(t.size());
    return true;
  }
};
// Text matched without regard to ASCII case.
struct ILit {
  std::string_view t;
  bool operator()(GrammarState& s) const;
};
// The first of several case-insensitive words that matches (an ordered choice of ILit).
struct IWords {
  const std::string_view* words;
  std::size_t count;
  bool operator()(GrammarState& s) const;
};
// A word list indexed by first letter, for long lists: `WordIndex::of(list)` at compile time,
// then `iwords(index)` matches like `iwords(list)`: the first word in list order that matches.
struct WordIndex {
  static constexpr std::size_t kBuckets = 27;  // a..z folded, then everything else
  static constexpr std::size_t kMaxWords = 64;
  const std::string_view* words = nullptr;
  std::uint8_t order[kMaxWords] = {};            // word numbers grouped by bucket, in list order
  std::uint8_t bucket_begin[kBuckets + 1] = {};  // into `order`

  static constexpr std::size_t bucket(char c) {
    if (c >= 'A' && c <= 'Z') return static_cast<std::size_t>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<std::size_t>(c - 'a');
    return kBuckets - 1;
  }
  template <std::size_t N>
  static constexpr WordIndex of(const std::string_view (&list)[N]) {
    static_assert(N <= kMaxWords);
    WordIndex index;
    index.words = list;
    std::size_t next = 0;
    for (std::size_t b = 0; b < kBuckets; ++b) {
      index.bucket_begin[b] = static_cast<std::uint8_t>(next);
      for (std::size_t i = 0; i < N; ++i) {
        if (bucket(list[i][0]) == b) index.order[next++] = static_cast<std::uint8_t>(i);
      }
    }
    index.bucket_begin[kBuckets] = static_cast<std::uint8_t>(next);
    return index;
  }
};
struct IndexedWords {
  const WordIndex* index;
  bool operator()(GrammarState& s) const;
};
// One ASCII character in [lo, hi].
struct Range {
  char lo, hi;
  TSRN_PEG_INLINE bool operator()(GrammarState& s) const {
    if (s.at_end()) return false;
    char c = s.text[s.pos];
    if (c < lo || c > hi) return false;
    ++s.pos;
    return true;
  }
};
// One character for which `pred` holds (ASCII classes).
struct Cls {
  bool (*pred)(unsigned char);
  TSRN_PEG_INLINE bool operator()(GrammarState& s) const {
    if (s.at_end() || !pred(static_cast<unsigned char>(s.text[s.pos]))) return false;
    ++s.pos;
    return true;
  }
};
// Any one character (one to four bytes of UTF-8).
struct AnyChar {
  bool operator()(GrammarState& s) const;
};
// Offset 0 only.
struct Soi {
  TSRN_PEG_INLINE bool operator()(GrammarState& s) const { return s.pos == 0; }
};
// The empty text.
struct Empty {
  TSRN_PEG_INLINE bool operator()(GrammarState&) const { return true; }
};
// Never matches (the definition of a rule that is not built).
struct Fail {
  TSRN_PEG_INLINE bool operator()(GrammarState&) const { return false; }
};

template <class... Es>
struct Seq {
  std::tuple<Es...> es;
  TSRN_PEG_INLINE bool operator()(GrammarState& s) const {
    const std::uint32_t pos = s.pos;
    const auto n = static_cast<std::uint32_t>(s.pairs.size());
    if (run(s, std::index_sequence_for<Es...>{})) return true;
    s.pos = pos;
    truncate(s.pairs, n);
    return false;
  }
  template <std::size_t... I>
  TSRN_PEG_INLINE bool run(GrammarState& s, std::index_sequence<0, I...>) const {
    return std::get<0>(es)(s) && ((skip_whitespace_and_comments(s), std::get<I>(es)(s)) && ...);
  }
};

template <class... Es>
struct Choice {
  std::tuple<Es...> es;
  TSRN_PEG_INLINE bool operator()(GrammarState& s) const {
    return run(s, std::index_sequence_for<Es...>{});
  }
  template <std::size_t... I>
  TSRN_PEG_INLINE bool run(GrammarState& s, std::index_sequence<I...>) const {
    return (std::get<I>(es)(s) || ...);
  }
};

template <class E>
struct Opt {
  E e;
  TSRN_PEG_INLINE bool operator()(GrammarState& s) const {
    e(s);
    return true;
  }
};

// e* (kAtLeastOne false): the separator comes before every match but the first and is given
// back with a failed attempt.
// e+ (kAtLeastOne true) reads as the sequence e e*: the separator after the first match belongs
// to that sequence and stays consumed even when no second match follows; before every later
// match it is given back with a failed attempt, as in e*.
template <class E, bool kAtLeastOne>
struct Rep {
  E e;
  TSRN_PEG_INLINE bool operator()(GrammarState& s) const {
    if (!e(s)) return !kAtLeastOne;
    if (kAtLeastOne) {
      skip_whitespace_and_comments(s);
      if (!e(s)) return true;
    }
    for (;;) {
      // A failed e has restored position and pairs itself; only the separator is given back.
      const std::uint32_t pos = s.pos;
      skip_whitespace_and_comments(s);
      if (!e(s)) {
        s.pos = pos;
        return true;
      }
      if (s.pos == pos) return true;  // no progress: another pass would match the same again
    }
  }
};

// !e: succeeds, consuming nothing, when e does not match. Inside it no pairs are made and
// failure recording is inverted (a nested one inverts it back).
template <class E>
struct Neg {
  E e;
  TSRN_PEG_INLINE bool operator()(GrammarState& s) const {
    // No pairs are made inside a look-ahead, so only the position needs restoring.
    const std::uint32_t pos = s.pos;
    const Lookahead saved = s.lookahead;
    s.lookahead = saved == Lookahead::Negative ? Lookahead::Positive : Lookahead::Negative;
    const bool matched = e(s);
    s.lookahead = saved;
    s.pos = pos;
    return !matched;
  }
};

template <class... Es>
constexpr auto seq(Es... es) {
  return Seq<Es...>{{es...}};
}
template <class... Es>
constexpr auto choice(Es... es) {
  return Choice<Es...>{{es...}};
}
template <class E>
constexpr auto opt(E e) {
  return Opt<E>{e};
}
template <class E>
constexpr auto many(E e) {
  return Rep<E, false>{e};
}
template <class E>
constexpr auto many1(E e) {
  return Rep<E, true>{e};
}
template <class E>
constexpr auto neg(E e) {
  return Neg<E>{e};
}
constexpr Lit lit(std::string_view t) { return Lit{t}; }
constexpr ILit ilit(std::string_view t) { return ILit{t}; }
constexpr Range range(char lo, char hi) { return Range{lo, hi}; }
constexpr IndexedWords iwords(const WordIndex& index) { return IndexedWords{&index}; }
template <std::size_t N>
constexpr IWords iwords(const std::string_view (&words)[N]) {
  return IWords{words, N};
}

inline bool is_alpha_(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
inline bool is_alnum_(unsigned char c) { return is_alpha_(c) || (c >= '0' && c <= '9'); }
inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_hex_digit(unsigned char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline constexpr AnyChar any_char{};
inline constexpr Soi soi{};
inline constexpr Empty empty{};
inline constexpr Fail fail{};
inline constexpr Cls alpha_{is_alpha_};  // [a-zA-Z_]
inline constexpr Cls alnum_{is_alnum_};  // [a-zA-Z0-9_]
inline constexpr Cls digit{is_digit};    // [0-9]
inline constexpr Cls hex_digit{is_hex_digit};

}  // namespace peg

// ---- the result of a parse ----

class ParseTree;

// A view of one pair of a ParseTree: its rule, the byte offsets [start, end) of the text that
// it matched, and its inner pairs in text order. Valid while the tree and its text live.
class Pair {
 public:
  Pair(const ParseTree* tree, std::uint32_t index) : tree_(tree), index_(index) {}

  Rule rule() const;
  std::uint32_t start() const;
  std::uint32_t end() const;
  std::string_view text() const;
  LineCol line_col() const;  // of start
  std::string_view name() const { return rule_debug_name(rule()); }

  class Range;
  Range children() const;
  std::size_t child_count() const;
  Pair child(std::size_t i) const;  // i < child_count()
  bool has_children() const;

  std::uint32_t index() const { return index_; }
  bool operator==(const Pair& o) const { return tree_ == o.tree_ && index_ == o.index_; }

 private:
  const ParseTree* tree_;
  std::uint32_t index_;
};

// Pairs from index `begin` up to `end`, stepping from sibling to sibling.
class Pair::Range {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Pair;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Pair;
    iterator() = default;
    iterator(const ParseTree* tree, std::uint32_t index) : tree_(tree), index_(index) {}
    Pair operator*() const { return Pair(tree_, index_); }
    iterator& operator++();
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& o) const { return index_ == o.index_; }

   private:
    const ParseTree* tree_ = nullptr;
    std::uint32_t index_ = 0;
  };

  Range(const ParseTree* tree, std::uint32_t begin, std::uint32_t end)
      : tree_(tree), begin_(begin), end_(end) {}
  iterator begin() const { return iterator(tree_, begin_); }
  iterator end() const { return iterator(tree_, end_); }
  bool empty() const { return begin_ == end_; }
  std::size_t size() const;
  Pair operator[](std::size_t i) const;

 private:
  const ParseTree* tree_;
  std::uint32_t begin_, end_;
};

// The pairs of a successful parse. Holds offsets into the parsed text, which must outlive it.
class ParseTree {
 public:
  ParseTree(std::string_view text, std::vector<PairRecord> pairs)
      : text_(text), pairs_(std::move(pairs)) {}

  std::string_view text() const { return text_; }
  // The top-level pairs in text order (for most start rules exactly one).
  Pair::Range top() const {
    return Pair::Range(this, 0, static_cast<std::uint32_t>(pairs_.size()));
  }
  const std::vector<PairRecord>& records() const { return pairs_; }

 private:
  std::string_view text_;
  std::vector<PairRecord> pairs_;
};

inline Rule Pair::rule() const { return tree_->records()[index_].rule; }
inline std::uint32_t Pair::start() const { return tree_->records()[index_].start; }
inline std::uint32_t Pair::end() const { return tree_->records()[index_].end; }
inline std::string_view Pair::text() const {
  return tree_->text().substr(start(), end() - start());
}
inline LineCol Pair::line_col() const { return grammar::line_col(tree_->text(), start()); }
inline Pair::Range Pair::children() const {
  return Range(tree_, index_ + 1, tree_->records()[index_].next);
}
inline bool Pair::has_children() const { return tree_->records()[index_].next > index_ + 1; }
inline std::size_t Pair::child_count() const { return children().size(); }
inline Pair Pair::child(std::size_t i) const { return children()[i]; }
inline Pair::Range::iterator& Pair::Range::iterator::operator++() {
  index_ = tree_->records()[index_].next;
  return *this;
}

enum class FailureCause : std::uint8_t {
  Syntax,   // the text does not match; see pos and the lists
  TooDeep,  // the rule-depth guard tripped; pos and lists carry no meaning
  TooLong,  // the text does not fit 32-bit offsets
};

// A failed parse: the furthest failure position and the rules expected and unexpected there,
// each sorted by rule number without repeats.
struct ParseFailure {
  FailureCause cause = FailureCause::Syntax;
  std::uint32_t pos = 0;
  std::vector<Rule> expected;
  std::vector<Rule> unexpected;
  LineCol line_col(std::string_view text) const { return grammar::line_col(text, pos); }
};

}  // namespace tessaryn::grammar
