// Shared pieces of the temporal evaluator tests: temporal values built from components, and the
// text a test compares (a value with its type name, or the error as printed).
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>

#include "cypher/eval/mod.h"
#include "error.h"
#include "temporal.h"
#include "types.h"

namespace tessaryn::cypher::testing {

inline CypherDate D(int64_t y, int64_t m, int64_t d) { return *CypherDate::from_ymd(y, m, d); }
inline CypherLocalTime T(int64_t h, int64_t mi, int64_t s = 0, int64_t ns = 0) {
  return *CypherLocalTime::from_hmsn(h, mi, s, ns);
}
inline Value LDT(CypherDate d, CypherLocalTime t) { return CypherLocalDateTime{d, t}; }
inline Value DT(CypherDate d, CypherLocalTime t, int32_t offset,
                std::optional<std::string> zone = std::nullopt) {
  return CypherDateTime{{d, t}, offset, std::move(zone)};
}
inline Value TZ(CypherLocalTime t, int32_t offset) { return CypherTime{t, offset}; }
inline Value Dur(int64_t months, int64_t days, int64_t seconds, int64_t nanos) {
  return CypherDuration{months, days, seconds, nanos};
}

// "Date 2024-05-17", "Null", or the error as printed.
inline std::string text(const Value& v) {
  if (v.is_null()) return "Null";
  return fmt::format("{} {}", value_type_name(v), v.to_string());
}
inline std::string text(const Result<Value>& r) { return r ? text(*r) : r.error().to_string(); }

inline const std::string kSer = "serialization error (): ";
inline const std::string kOutOfRange = "ArithmeticError(NumberOutOfRange) at runtime: ";

}  // namespace tessaryn::cypher::testing
