// The per-thread slots of a statement run.
#include "cypher/runtime/context.h"

namespace tessaryn::cypher {

const Params*& current_params_slot() {
  thread_local const Params* slot = nullptr;
  return slot;
}

RegexCache*& current_regex_cache_slot() {
  thread_local RegexCache* slot = nullptr;
  return slot;
}

SubPlanCache*& current_sub_plan_cache_slot() {
  thread_local SubPlanCache* slot = nullptr;
  return slot;
}

}  // namespace tessaryn::cypher
