// The regular-expression cache.
#include "cypher/eval/regex_cache.h"

#include "cypher/eval/errors.h"

namespace tessaryn::cypher {

RegexCache::RegexCache() = default;
RegexCache::~RegexCache() = default;

Result<const re2::RE2*> RegexCache::get_or_compile(std::string_view /*pattern*/) {
  return tl::make_unexpected(not_built_error("regular-expression matching"));
}

}  // namespace tessaryn::cypher
