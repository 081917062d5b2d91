// A procedure registered in a statement's `ExecutionContext`: a CALL of its name is answered from
// its stored records instead of running anything.
#pragma once

#include <string>
#include <vector>

#include "cypher/builtin_procedures.h"

namespace tessaryn::cypher {

struct RegisteredProcedure {
  // What the planner checks a CALL of the name against, as for a built-in procedure.
  ProcedureSignature signature;
  // When the procedure has parameters and the call passes arguments, only the records whose
  // column of each parameter name is absent or equals the argument (numbers by value) answer.
  std::vector<std::string> param_names;
  std::vector<ProcedureRow> rows;  // in order
};

}  // namespace tessaryn::cypher
