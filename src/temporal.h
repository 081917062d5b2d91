// The six temporal value types: what they hold, field-wise equality, hashing support, and their
// text (display) and diagnostic (debug) forms. Parsing, zones and arithmetic live in temporal_*.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tessaryn {

// A day of the proleptic Gregorian calendar, years -262,143 to 262,142.
struct CypherDate {
  static constexpr int32_t kMinYear = -262143;
  static constexpr int32_t kMaxYear = 262142;

  int32_t days = 0;  // days since 1970-01-01; always within the year range above

  // Refuses components that do not name a day within the range.
  static std::optional<CypherDate> from_ymd(int64_t year, int64_t month, int64_t day);
  static std::optional<CypherDate> from_days(int64_t days);
  static int64_t min_days();
  static int64_t max_days();

  int32_t year() const;
  uint32_t month() const;
  uint32_t day() const;
  // The 32-bit word that stands for the date in hashes (distinct dates, distinct words).
  uint32_t word() const { return static_cast<uint32_t>(days); }

  void display(std::string& out) const;
  std::string to_string() const;
  void debug(std::string& out) const;

  friend bool operator==(const CypherDate&, const CypherDate&) = default;
};

// A wall-clock time of day. nanosecond >= 1e9 only for a leap second (second 59).
struct CypherLocalTime {
  static constexpr uint32_t kSecondsPerDay = 86400;

  uint32_t seconds_of_day = 0;  // 0..86,399
  uint32_t nanosecond = 0;      // 0..999,999,999 (to 1,999,999,999 in a leap second)

  uint32_t hour() const { return seconds_of_day / 3600; }
  uint32_t minute() const { return seconds_of_day / 60 % 60; }
  uint32_t second() const { return seconds_of_day % 60; }
  // Refuses components out of range; a nanosecond of 1e9 or more only with second 59.
  static std::optional<CypherLocalTime> from_hmsn(int64_t hour, int64_t minute, int64_t second,
                                                  int64_t nanosecond);
  // Nanoseconds since midnight (a leap second counts as the 59th second continued).
  int64_t nanos_of_day() const {
    return static_cast<int64_t>(seconds_of_day) * 1'000'000'000 + nanosecond;
  }

  void display(std::string& out) const;
  std::string to_string() const;
  void debug(std::string& out) const;

  friend bool operator==(const CypherLocalTime&, const CypherLocalTime&) = default;
};

// A wall-clock time of day at a fixed offset (seconds east of UTC, -86,399..86,399).
struct CypherTime {
  CypherLocalTime time;
  int32_t offset_seconds = 0;

  void display(std::string& out) const;
  std::string to_string() const;
  void debug(std::string& out) const;

  friend bool operator==(const CypherTime&, const CypherTime&) = default;
};

struct CypherLocalDateTime {
  CypherDate date;
  CypherLocalTime time;

  void display(std::string& out) const;
  std::string to_string() const;
  void debug(std::string& out) const;

  friend bool operator==(const CypherLocalDateTime&, const CypherLocalDateTime&) = default;
};

// The LOCAL date and time at `offset_seconds`; the instant is local minus the offset.
// `tz_name` is the zone name as given, when the value was made from one.
struct CypherDateTime {
  CypherLocalDateTime local;
  int32_t offset_seconds = 0;
  std::optional<std::string> tz_name;

  void display(std::string& out) const;
  std::string to_string() const;
  void debug(std::string& out) const;

  // Feeds the date, seconds of day, nanosecond and offset as 32-bit words, then the presence of
  // a zone name as a 64-bit word and, when present, its bytes and 0xFF. `feed(const void*,
  // std::size_t)` receives each piece in that order.
  template <class Feed>
  void hash(Feed&& feed) const {
    const uint32_t words[4] = {local.date.word(), local.time.seconds_of_day, local.time.nanosecond,
                               static_cast<uint32_t>(offset_seconds)};
    for (const uint32_t& w : words) feed(&w, sizeof w);
    const uint64_t present = tz_name ? 1 : 0;
    feed(&present, sizeof present);
    if (tz_name) {
      const unsigned char end = 0xFF;
      feed(tz_name->data(), tz_name->size());
      feed(&end, 1);
    }
  }

  friend bool operator==(const CypherDateTime&, const CypherDateTime&) = default;
};

// Months, days, seconds and nanoseconds, never normalised across units.
struct CypherDuration {
  int64_t months = 0;
  int64_t days = 0;
  int64_t seconds = 0;
  int64_t nanos = 0;

  void display(std::string& out) const;
  std::string to_string() const;
  void debug(std::string& out) const;

  friend bool operator==(const CypherDuration&, const CypherDuration&) = default;
};

// Shared pieces of the text forms.
void write_time_of_day(uint32_t seconds_of_day, uint32_t nanosecond, std::string& out);
void write_offset(int32_t offset_seconds, std::string& out);
std::string offset_to_string(int32_t offset_seconds);

}  // namespace tessaryn
