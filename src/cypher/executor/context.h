// The state of one statement run (`ExecutionContext`) and the per-thread slots through which a
// run's parameters and regex cache reach the evaluator.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cypher/executor/row.h"
#include "types.h"

namespace tessaryn::cypher {

class RegexCache;
struct Procedure;

struct ExecutionContext {
  std::map<std::string, std::shared_ptr<Procedure>> procedures;
  std::uint64_t max_rows = 0;  // 0: no limit
  std::uint64_t max_traversal_work = 10'000'000;
  // The run's regular-expression cache (32 entries); empty until the evaluator provides one,
  // in which case matching compiles into a temporary cache.
  std::shared_ptr<RegexCache> regex_cache;
  std::uint32_t max_traversal_depth = 0;  // 0: no check
  bool read_only = false;
};

// The parameter map of the statement being run on this thread, or nullptr.
const Params*& current_params_slot();
// The regex cache of the context being run on this thread, or nullptr.
RegexCache*& current_regex_cache_slot();

}  // namespace tessaryn::cypher
