// Slot layouts and records of the slot pipeline, and the test of whether a plan runs there.
#pragma once

#include "cypher/planner/plan.h"

namespace tessaryn::cypher {

// Whether every operator of the plan can run in the slot pipeline; `execute_plan` runs the
// plans it accepts there and all others in the row executor.
bool is_slot_supported(const PlanOp& plan);

}  // namespace tessaryn::cypher
