// The regular-expression cache and the compilation of one pattern.
#include "cypher/runtime/regex_cache.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>

#include "cypher/eval/errors.h"
#include "cypher/eval/regex_pattern.h"

namespace tessaryn::cypher {

namespace {

// RE2 gives two thirds of max_mem to the compiled program and the rest to its lazy automata, so
// 15 MiB leaves the program 10 MiB.
constexpr std::int64_t kMaxMem = std::int64_t{15} << 20;

RE2::Options regex_options() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingUTF8);
  options.set_case_sensitive(true);
  options.set_log_errors(false);  // a refused pattern is the caller's error, not a log line
  options.set_max_mem(kMaxMem);
  return options;
}

Error invalid_regex_error(std::string_view pattern, std::string_view reason) {
  return runtime_error(QueryErrorKind::SemanticError, QueryErrorCode::InvalidArgumentValue,
                       fmt::format("invalid regex pattern `{}`: {}", pattern, reason));
}

}  // namespace

RegexCache::RegexCache() = default;
RegexCache::~RegexCache() = default;

RegexCache::Borrow::Borrow(RegexCache& cache) : cache_(cache) {
  TESSARYN_CHECK(!cache.borrowed_, "regex cache borrowed twice");
  cache.borrowed_ = true;
}

bool RegexCache::contains(std::string_view pattern) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& e) { return e.pattern == pattern; });
}

Result<const re2::RE2*> RegexCache::get_or_compile(std::string_view pattern) {
  const auto hit = std::find_if(entries_.begin(), entries_.end(),
                                [&](const Entry& e) { return e.pattern == pattern; });
  if (hit != entries_.end()) {
    // Most recently used goes last; the entries move, nothing is allocated.
    std::rotate(hit, hit + 1, entries_.end());
    return entries_.back().compiled.get();
  }
  std::optional<std::string> rewritten = to_re2_pattern(pattern);
  if (!rewritten) {
    return tl::make_unexpected(invalid_regex_error(
        pattern, fmt::format("groups nested more than {} deep", kMaxRegexNesting)));
  }
  ++compiles_;
  auto compiled = std::make_unique<re2::RE2>(*rewritten, regex_options());
  if (!compiled->ok()) return tl::make_unexpected(invalid_regex_error(pattern, compiled->error()));
  if (entries_.capacity() == 0) entries_.reserve(kLimit);
  if (entries_.size() >= kLimit) entries_.erase(entries_.begin());
  entries_.push_back(Entry{std::string(pattern), std::move(compiled)});
  return entries_.back().compiled.get();
}

}  // namespace tessaryn::cypher
