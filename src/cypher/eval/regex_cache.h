// `RegexCache`: the compiled forms of the patterns most recently used by the =~ operator of one
// statement run, so that a pattern repeated on every row compiles once.
#pragma once

#include <cstddef>
#include <string_view>

#include "error.h"

namespace re2 {
class RE2;
}

namespace tessaryn::cypher {

class RegexCache {
 public:
  static constexpr std::size_t kLimit = 32;

  RegexCache();
  RegexCache(const RegexCache&) = delete;
  RegexCache& operator=(const RegexCache&) = delete;
  ~RegexCache();

  // The pattern compiled to match whole strings only; valid until the cache next changes.
  Result<const re2::RE2*> get_or_compile(std::string_view pattern);
};

}  // namespace tessaryn::cypher
