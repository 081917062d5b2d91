// The size check and the quote and bracket pre-scans of a query text.
#include "cypher/parser/prescan.h"

#include <fmt/format.h>

#include <algorithm>

#include "cypher/grammar/peg.h"
#include "cypher/parser/expr_guard.h"

namespace tessaryn::cypher {
namespace {

// Walks a text and skips what the grammar reads as a unit with its own meaning for quotes and
// brackets: strings, line comments and backtick-quoted names. `step` is called with every other
// byte offset. The walk stops early at an unclosed string (`open_quote` tells where).
class TextWalker {
 public:
  explicit TextWalker(std::string_view text) : t_(text) {}

  static constexpr std::size_t kNone = std::string_view::npos;

  // Runs `step(offset)` for every byte outside strings, comments and names; `step` returns
  // false to stop. Returns the offset of the opening quote of a string left open at the end of
  // the text, or kNone.
  template <class Step>
  std::size_t walk(Step&& step) const {
    return walk(step, [](std::size_t, std::size_t) {});
  }

  // As above, with `name(open, close)` called with the offsets of the backticks around each
  // quoted name.
  template <class Step, class Name>
  std::size_t walk(Step&& step, Name&& name) const {
    const std::size_t n = t_.size();
    std::size_t i = 0;
    while (i < n) {
      const char c = t_[i];
      if (c == '\'' || c == '"') {
        const std::size_t close = string_end(i);
        if (close == kNone) return i;
        i = close + 1;
      } else if (c == '/' && i + 1 < n && t_[i + 1] == '/') {
        const std::size_t nl = t_.find('\n', i + 2);
        if (nl == kNone) return kNone;
        i = nl;  // the line feed itself is an ordinary byte
      } else if (c == '`') {
        // A name runs to the next backtick. Without one the backtick is an ordinary byte: the
        // grammar fails there, and the rest of the text is still scanned.
        const std::size_t close = t_.find('`', i + 1);
        if (close == kNone) {
          if (!step(i)) return kNone;
          ++i;
        } else {
          name(i, close);
          i = close + 1;
        }
      } else {
        if (!step(i)) return kNone;
        ++i;
      }
    }
    return kNone;
  }

 private:
  // The offset of the quote that closes the string opened at `open`, or kNone. A backslash
  // escapes the byte after it, unless it is the last byte of the text.
  std::size_t string_end(std::size_t open) const {
    const char quote = t_[open];
    const std::size_t n = t_.size();
    for (std::size_t i = open + 1; i < n; ++i) {
      const char c = t_[i];
      if (c == '\\' && i + 1 < n) {
        ++i;
      } else if (c == quote) {
        return i;
      }
    }
    return kNone;
  }

  std::string_view t_;
};

}  // namespace

Result<void> check_query_size(std::string_view text) {
  if (text.size() <= kMaxQueryBytes) return {};
  return tl::make_unexpected(query_size_error(text.size()));
}

Error query_size_error(std::uint64_t size) {
  return Error::limit_exceeded("Cypher query", size, kMaxQueryBytes)
      .with_hint("split the query into smaller statements");
}

std::vector<std::string> held_names(std::string_view text) {
  std::vector<std::string> names;
  if (text.find('`') == std::string_view::npos && text.find('_') == std::string_view::npos) {
    return names;
  }
  const auto add = [&names](std::string_view name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
  };
  const auto name_byte = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  TextWalker(text).walk(
      [&](std::size_t i) {
        if (text[i] != '_' || (i > 0 && name_byte(text[i - 1]))) return true;
        std::size_t end = i;
        while (end < text.size() && name_byte(text[end])) ++end;
        add(text.substr(i, end - i));
        return true;
      },
      [&](std::size_t open, std::size_t close) {
        const std::string_view name = text.substr(open + 1, close - open - 1);
        if (name.find('.') != std::string_view::npos || name.starts_with('_')) add(name);
      });
  return names;
}

Result<void> check_unclosed_strings(std::string_view text) {
  const std::size_t open = TextWalker(text).walk([](std::size_t) { return true; });
  if (open == TextWalker::kNone) return {};
  const char quote = text[open];
  const std::string_view which = quote == '\'' ? "single" : "double";
  Error error = QueryError::new_owned(
      ErrorPhase::Parse, QueryErrorCode::UnexpectedSyntax,
      fmt::format("unclosed {}-quoted string literal \u2014 expected `{}` before end of input",
                  which, quote));
  QueryError& q = *error.get_if<QueryError>();
  q.hint = fmt::format("add a closing `{}` to terminate the string", quote);
  const grammar::LineCol at = grammar::line_col(text, static_cast<std::uint32_t>(open));
  q.span = Span{open, open + 1, at.line, at.column};
  return tl::make_unexpected(std::move(error));
}

std::vector<TopLevelWord> top_level_words(std::string_view text) {
  std::vector<TopLevelWord> words;
  std::uint64_t depth = 0;
  std::size_t start = TextWalker::kNone;  // of the word being read
  std::size_t next = TextWalker::kNone;   // the offset that continues it
  auto end_word = [&] {
    if (start == TextWalker::kNone) return;
    if (depth == 0) {
      words.push_back({static_cast<std::uint32_t>(start), text.substr(start, next - start)});
    }
    start = TextWalker::kNone;
  };
  TextWalker(text).walk([&](std::size_t i) {
    const char c = text[i];
    const bool word_byte = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '_' || (c & 0x80) != 0;
    // A skipped string, comment or name ends a word as any other byte does.
    if (start != TextWalker::kNone && (!word_byte || i != next)) end_word();
    if (word_byte) {
      if (start == TextWalker::kNone) start = i;
      next = i + 1;
      return true;
    }
    if (c == '(' || c == '[' || c == '{') ++depth;
    if ((c == ')' || c == ']' || c == '}') && depth > 0) --depth;
    return true;
  });
  end_word();
  return words;
}

Result<void> check_bracket_depth(std::string_view text) {
  std::uint64_t depth = 0;
  bool too_deep = false;
  TextWalker(text).walk([&](std::size_t i) {
    switch (text[i]) {
      case '(':
      case '[':
      case '{':
        if (++depth > kMaxBracketDepth) too_deep = true;
        break;
      case ')':
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
    return !too_deep;
  });
  if (!too_deep) return {};
  return tl::make_unexpected(Error::limit_exceeded("bracket nesting depth", depth, kMaxBracketDepth)
                                 .with_hint(kNestingHint));
}

}  // namespace tessaryn::cypher
