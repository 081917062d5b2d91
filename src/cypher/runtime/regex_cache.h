// `RegexCache`: the compiled forms of the patterns most recently used by the =~ operator of one
// statement run, so that a pattern repeated on every row compiles once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

  // Exclusive use of the cache for one lookup and match. Taking a second borrow while one is
  // held is a broken invariant (InternalError): a match never re-enters the evaluator.
  class Borrow {
   public:
    explicit Borrow(RegexCache& cache);
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;
    ~Borrow() { cache_.borrowed_ = false; }

    RegexCache* operator->() const { return &cache_; }

   private:
    RegexCache& cache_;
  };

  // The compiled pattern, from the cache or compiled now; valid until the cache next changes.
  // The key is the pattern exactly as given. A pattern that does not compile is not stored, so
  // it is compiled (and refused) again on its next use. The compiled form is meant for whole-
  // string matching (RE2::FullMatch); nothing is added around the pattern. Refusals read
  // "invalid regex pattern `{pattern}`: {reason}".
  Result<const re2::RE2*> get_or_compile(std::string_view pattern);

  std::size_t size() const { return entries_.size(); }
  bool contains(std::string_view pattern) const;
  // Patterns handed to RE2 over the cache's life, refused ones included.
  std::uint64_t compiles() const { return compiles_; }

 private:
  struct Entry {
    std::string pattern;
    std::unique_ptr<re2::RE2> compiled;
  };

  // Least recently used first.
  std::vector<Entry> entries_;
  std::uint64_t compiles_ = 0;
  bool borrowed_ = false;
};

}  // namespace tessaryn::cypher
