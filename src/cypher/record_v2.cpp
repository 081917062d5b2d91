// Slot layouts and records. Not built yet: no plan runs in the slot pipeline.
#include "cypher/record_v2.h"

namespace tessaryn::cypher {

bool is_slot_supported(const PlanOp& /*plan*/) { return false; }

}  // namespace tessaryn::cypher
