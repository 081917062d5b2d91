// Spans of parse pairs and the expression nesting guard.
#include "cypher/parser/expr_guard.h"

#include <memory>
#include <vector>

#include "stack_guard.h"

namespace tessaryn::cypher {

namespace {

thread_local uint64_t t_expr_depth = 0;

// Line and column at every kStride-th byte offset, extended on demand: a lookup scans at most
// kStride bytes.
struct SpanIndex {
  static constexpr uint32_t kStride = 16;
  std::string_view text;
  std::vector<grammar::LineCol> marks{{1, 1}};  // marks[i] is the position of byte i * kStride

  grammar::LineCol at(uint32_t offset) {
    if (offset > text.size()) offset = static_cast<uint32_t>(text.size());
    size_t want = offset / kStride;
    while (marks.size() <= want) {
      size_t from = (marks.size() - 1) * kStride;
      marks.push_back(advance(marks.back(), from, from + kStride));
    }
    return advance(marks[want], want * kStride, offset);
  }

  grammar::LineCol advance(grammar::LineCol lc, size_t from, size_t to) const {
    for (size_t i = from; i < to; ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c == '\n') {
        ++lc.line;
        lc.column = 1;
      } else if ((c & 0xC0) != 0x80) {
        ++lc.column;
      }
    }
    return lc;
  }
};

thread_local std::unique_ptr<SpanIndex> t_span_index;

}  // namespace

uint64_t& expr_depth_slot() { return t_expr_depth; }

Error nesting_limit_error() {
  return Error::limit_exceeded("expression nesting depth", kMaxExprNesting + 1, kMaxExprNesting)
      .with_hint(kNestingHint);
}

Result<void> expr_depth_enter() {
  uint64_t& depth = expr_depth_slot();
  uint64_t next = depth + 1;
  if (next > kMaxExprNesting) {
    return tl::make_unexpected(
        Error::limit_exceeded("expression nesting depth", next, kMaxExprNesting)
            .with_hint(kNestingHint));
  }
  if (stack_low()) return tl::make_unexpected(nesting_limit_error());
  depth = next;
  return {};
}

ExprDepthGuard::~ExprDepthGuard() {
  uint64_t& depth = expr_depth_slot();
  depth = depth > entered_ ? depth - entered_ : 0;
}

Result<void> ExprDepthGuard::enter() {
  TRY(expr_depth_enter());
  ++entered_;
  return {};
}

Span span_of_pair(const grammar::Pair& pair) {
  grammar::LineCol lc;
  SpanIndex* index = t_span_index.get();
  // The pair's text is a slice of the whole query text, so this is where the query starts.
  const char* base = pair.text().data() - pair.start();
  if (index != nullptr && index->text.data() == base && pair.start() <= index->text.size())
    lc = index->at(pair.start());
  else
    lc = pair.line_col();
  return Span{pair.start(), pair.end(), lc.line, lc.column};
}

SpanIndexScope::SpanIndexScope(std::string_view text) {
  if (t_span_index != nullptr) return;
  t_span_index = std::make_unique<SpanIndex>(SpanIndex{text});
  installed_ = true;
}

SpanIndexScope::~SpanIndexScope() {
  if (!installed_) return;
  t_span_index.reset();
}

}  // namespace tessaryn::cypher
