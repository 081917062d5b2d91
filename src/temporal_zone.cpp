// Time zones through date/tz.h on the OS zone database. That build ignores the POSIX rule that
// ends each zone file, so instants after the file's last transition are evaluated here with
// that rule (temporal_tz_rule.h); otherwise zones with daylight saving would freeze in ~2037.
#include "temporal_zone.h"

#include <date/date.h>
#include <date/tz.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <sstream>

#include "calendar.h"
#include "temporal_tz_rule.h"

namespace tessaryn {

namespace {

// Where the OS keeps its compiled zone files; only names from the database's list are opened.
constexpr const char* kZoneDir = "/usr/share/zoneinfo/";

constexpr int64_t kSecondsPerDay = 86400;
// 400 Gregorian years: a whole number of weeks, so calendar rules repeat exactly.
constexpr int64_t kFourCenturies = 146097 * kSecondsPerDay;
// The zone library counts years in 16 bits; instants are folded into this window first.
const int64_t kUpperSeconds = calendar::days_from_civil(32000, 1, 1) * kSecondsPerDay;
const int64_t kLowerSeconds = calendar::days_from_civil(-32000, 1, 1) * kSecondsPerDay;
// The end the library gives the period after a zone's last transition.
const int64_t kOpenEnd = calendar::days_from_civil(32700, 1, 1) * kSecondsPerDay;

int64_t fold_into_window(int64_t s) {
  if (s >= kUpperSeconds) return s - ((s - kUpperSeconds) / kFourCenturies + 1) * kFourCenturies;
  return s < kLowerSeconds ? kLowerSeconds : s;
}

struct ZoneFile {
  bool readable = false;              // a compiled zone file (magic "TZif")
  std::optional<PosixTzRule> footer;  // the rule after the last newline pair of version 2+
};

ZoneFile read_zone_file(const std::string& name) {
  ZoneFile out;
  std::ifstream in(std::string(kZoneDir) + name, std::ios::binary);
  if (!in) return out;
  std::ostringstream buf;
  buf << in.rdbuf();
  const std::string data = buf.str();
  if (data.size() < 5 || data.compare(0, 4, "TZif") != 0) return out;
  out.readable = true;
  if (data.size() < 6 || data[4] < '2' || data.back() != '\n') return out;
  const std::size_t start = data.rfind('\n', data.size() - 2);
  if (start == std::string::npos) return out;
  out.footer =
      PosixTzRule::parse(std::string_view(data).substr(start + 1, data.size() - start - 2));
  return out;
}

}  // namespace

class TimeZone {
 public:
  TimeZone(const date::time_zone* tz, std::optional<PosixTzRule> footer)
      : tz_(tz), footer_(std::move(footer)) {}

  int32_t offset_at(int64_t utc_seconds) const {
    const int64_t t = fold_into_window(utc_seconds);
    const date::sys_info info = tz_->get_info(date::sys_seconds{std::chrono::seconds{t}});
    if (footer_ && info.end.time_since_epoch().count() >= kOpenEnd) return footer_->offset_at(t);
    return static_cast<int32_t>(info.offset.count());
  }

  LocalOffsets local_offsets(int64_t local_seconds) const {
    const int64_t t = fold_into_window(local_seconds);
    const date::local_info info = tz_->get_info(date::local_seconds{std::chrono::seconds{t}});
    LocalOffsets out;
    switch (info.result) {
      case date::local_info::unique:
        if (footer_ && info.first.end.time_since_epoch().count() >= kOpenEnd) {
          return footer_->local_offsets(t);
        }
        out.count = 1;
        out.offsets[0] = static_cast<int32_t>(info.first.offset.count());
        break;
      case date::local_info::ambiguous:
        out.count = 2;
        out.offsets[0] = static_cast<int32_t>(info.first.offset.count());
        out.offsets[1] = static_cast<int32_t>(info.second.offset.count());
        break;
      case date::local_info::nonexistent:
        break;
    }
    return out;
  }

 private:
  const date::time_zone* tz_;
  std::optional<PosixTzRule> footer_;
};

const TimeZone* find_zone(std::string_view name) {
  // The OS directory walk also lists its own links to the machine's zone; they name no zone.
  if (name == "localtime" || name == "posixrules") return nullptr;
  // Zones are loaded once and never dropped, so their addresses stay valid.
  static std::shared_mutex mu;
  static std::map<std::string, std::unique_ptr<TimeZone>, std::less<>> loaded;
  {
    std::shared_lock read(mu);
    if (auto it = loaded.find(name); it != loaded.end()) return it->second.get();
  }
  std::unique_lock write(mu);
  if (auto it = loaded.find(name); it != loaded.end()) return it->second.get();
  const date::time_zone* tz = nullptr;
  try {
    const auto& zones = date::get_tzdb().zones;  // sorted by name
    auto it = std::lower_bound(zones.begin(), zones.end(), name,
                               [](const date::time_zone& z, std::string_view n) {
                                 return std::string_view(z.name()) < n;
                               });
    if (it == zones.end() || it->name() != name) return nullptr;
    tz = &*it;
  } catch (const std::exception&) {
    return nullptr;  // no usable zone database: every name is unknown
  }
  // Only compiled zone files are zones; reading one can still fail, and then it is unknown.
  ZoneFile file = read_zone_file(tz->name());
  if (!file.readable) return nullptr;
  try {
    tz->get_info(date::sys_seconds{});
  } catch (const std::exception&) {
    return nullptr;
  }
  auto zone = std::make_unique<TimeZone>(tz, std::move(file.footer));
  return loaded.emplace(std::string(name), std::move(zone)).first->second.get();
}

LocalOffsets zone_local_offsets(const TimeZone& zone, int64_t local_seconds) {
  return zone.local_offsets(local_seconds);
}

int32_t zone_offset_at(const TimeZone& zone, int64_t utc_seconds) {
  return zone.offset_at(utc_seconds);
}

std::optional<int32_t> zone_offset_for_local(const TimeZone& zone,
                                             const CypherLocalDateTime& local) {
  const int64_t seconds = local_seconds_of(local);
  const LocalOffsets offs = zone.local_offsets(seconds);
  if (offs.count == 0) return std::nullopt;
  const int64_t utc = seconds - offs.offsets[0];
  if (!CypherDate::from_days(calendar::floor_div(utc, kSecondsPerDay))) return std::nullopt;
  return offs.offsets[0];
}

Result<CypherLocalDateTime> local_datetime_from_seconds(int64_t seconds, uint32_t nanosecond) {
  const auto date = CypherDate::from_days(calendar::floor_div(seconds, kSecondsPerDay));
  if (!date) return tl::make_unexpected(Error::serialization("", "datetime out of range"));
  return CypherLocalDateTime{
      *date, CypherLocalTime{static_cast<uint32_t>(calendar::floor_mod(seconds, kSecondsPerDay)),
                             nanosecond}};
}

Result<ZoneOffset> resolve_zone_offset(std::string_view name, const CypherLocalDateTime& local) {
  const TimeZone* zone = find_zone(name);
  if (!zone) {
    return tl::make_unexpected(Error::serialization("", fmt::format("unknown timezone: {}", name)));
  }
  const std::optional<int32_t> offset = zone_offset_for_local(*zone, local);
  if (!offset) {
    return tl::make_unexpected(Error::serialization(
        "", fmt::format("ambiguous or invalid datetime in timezone: {}", name)));
  }
  return ZoneOffset{*offset, std::string(name)};
}

}  // namespace tessaryn
