// Creation of the graph tables, seeding of the metadata counters, and migration of older
// layouts to the current schema version.
#pragma once

#include <cstdint>

#include "error.h"
#include "storage/sqlite.h"

namespace tessaryn {

// The layout version this code reads and writes (metadata key "schema_version").
inline constexpr std::uint64_t kSchemaVersion = 3;

// Called once at open, with no transaction open: creates what is missing, seeds the counters
// and brings an older layout up to kSchemaVersion. Each migration step commits together with
// its version write, so an interrupted migration leaves the file at its previous version.
Result<void> ensure_schema(sqlite::Connection& conn);

}  // namespace tessaryn
