// Text and diagnostic forms of the temporal types, and construction of dates and times from
// checked components.
#include "temporal.h"

#include <fmt/format.h>

#include <cstdlib>

#include "calendar.h"
#include "types.h"

namespace tessaryn {

namespace {

// Gives the temporal values their two texts and builds dates and times from checked numbers. The
// compact text comes from each type's `display`, which appends to the caller's string and which
// `to_string` wraps; the diagnostic text comes from `debug`, built on separate date, time and
// offset helpers. Composite types write their parts in order, so a change to a date or time helper
// shows in the types built on it. The factories return an empty optional for components out of
// range, and the formatters do not check ranges again.
constexpr int64_t kNanosPerSecond = 1'000'000'000;

// Nine-digit zero-padded fraction with trailing zeros removed (more digits for a leap second).
void write_fraction(uint64_t nanos, std::string& out) {
  char buf[24];
  // `r.size` is the length of the full text, which the buffer holds whole, since a 64-bit number
  // has at most 20 digits. 500,000,000 leaves 5 and 1,500 leaves 0000015. Zero would leave nothing
  // after the point, so callers test for it first.
  auto r = fmt::format_to_n(buf, sizeof buf, "{:09}", nanos);
  std::size_t n = r.size;
  while (n > 0 && buf[n - 1] == '0') --n;
  out.append(buf, n);
}

void write_date(const CypherDate& d, std::string& out) {
  const calendar::CivilDate c = calendar::civil_from_days(d.days);
  // The sign counts among the four characters of the year: -1 prints -001.
  fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}", c.year, c.month, c.day);
}

void debug_date(const CypherDate& d, std::string& out) {
  const calendar::CivilDate c = calendar::civil_from_days(d.days);
  if (c.year >= 0 && c.year <= 9999) {
    fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}", c.year, c.month, c.day);
  } else {
    // Beyond 0 to 9999 the year carries a sign and at least four digits: 10000 prints +10000 and
    // -1 prints -0001, where `write_date` prints 10000 and -001.
    fmt::format_to(std::back_inserter(out), "{:+05}-{:02}-{:02}", c.year, c.month, c.day);
  }
}

void debug_time(const CypherLocalTime& t, std::string& out) {
  uint32_t sec = t.second();
  uint32_t nano = t.nanosecond;
  if (nano >= kNanosPerSecond) {  // a leap second shows as second 60
    sec += 1;
    nano -= kNanosPerSecond;
  }
  fmt::format_to(std::back_inserter(out), "{:02}:{:02}:{:02}", t.hour(), t.minute(), sec);
  if (nano == 0) return;
  // The fraction takes the shortest of three, six or nine digits that loses nothing: 500,000,000
  // gives .500 and 1,500 gives .000001500.
  if (nano % 1'000'000 == 0) {
    fmt::format_to(std::back_inserter(out), ".{:03}", nano / 1'000'000);
  } else if (nano % 1'000 == 0) {
    fmt::format_to(std::back_inserter(out), ".{:06}", nano / 1'000);
  } else {
    fmt::format_to(std::back_inserter(out), ".{:09}", nano);
  }
}

// +HH:MM, with :SS only when the seconds are not zero.
void debug_offset(int32_t offset, std::string& out) {
  // The sign is taken from the whole offset, because an hour of zero cannot carry it: -1800 must
  // read -00:30.
  const int64_t abs = std::llabs(offset);
  fmt::format_to(std::back_inserter(out), "{}{:02}:{:02}", offset < 0 ? '-' : '+', abs / 3600,
                 abs % 3600 / 60);
  if (abs % 60 != 0) fmt::format_to(std::back_inserter(out), ":{:02}", abs % 60);
}

template <class T>
std::string to_text(const T& v) {
  std::string s;
  v.display(s);
  return s;
}

}  // namespace

// ---- CypherDate ----

int64_t CypherDate::min_days() {
  // Computed once, on the first call, and kept for the later ones.
  static const int64_t v = calendar::days_from_civil(kMinYear, 1, 1);
  return v;
}

int64_t CypherDate::max_days() {
  static const int64_t v = calendar::days_from_civil(kMaxYear, 12, 31);
  return v;
}

std::optional<CypherDate> CypherDate::from_ymd(int64_t year, int64_t month, int64_t day) {
  // Year and month are checked first, because the month's length is looked up from them and the
  // month is narrowed to 32 bits. The bound on the year also keeps the day number within 32 bits.
  if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1) return {};
  if (day > calendar::days_in_month(year, static_cast<uint32_t>(month))) return {};
  return CypherDate{static_cast<int32_t>(
      calendar::days_from_civil(year, static_cast<uint32_t>(month), static_cast<uint32_t>(day)))};
}

std::optional<CypherDate> CypherDate::from_days(int64_t days) {
  // Tested at 64 bits, before narrowing could wrap a far-off number into the range.
  if (days < min_days() || days > max_days()) return {};
  return CypherDate{static_cast<int32_t>(days)};
}

int32_t CypherDate::year() const {
  return static_cast<int32_t>(calendar::civil_from_days(days).year);
}
uint32_t CypherDate::month() const { return calendar::civil_from_days(days).month; }
uint32_t CypherDate::day() const { return calendar::civil_from_days(days).day; }

void CypherDate::display(std::string& out) const { write_date(*this, out); }
std::string CypherDate::to_string() const { return to_text(*this); }
void CypherDate::debug(std::string& out) const {
  out += "CypherDate(";
  debug_date(*this, out);
  out += ')';
}

// ---- CypherLocalTime ----

std::optional<CypherLocalTime> CypherLocalTime::from_hmsn(int64_t hour, int64_t minute,
                                                          int64_t second, int64_t nanosecond) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) return {};
  if (nanosecond < 0 || nanosecond >= 2 * kNanosPerSecond) return {};
  // A leap second is accepted in any minute, not just at 23:59. It is kept as second 59 with the
  // excess in the nanoseconds: half a second into one at 23:59 is 86,399 and 1,500,000,000.
  if (nanosecond >= kNanosPerSecond && second != 59) return {};
  return CypherLocalTime{static_cast<uint32_t>(hour * 3600 + minute * 60 + second),
                         static_cast<uint32_t>(nanosecond)};
}

void CypherLocalTime::display(std::string& out) const {
  write_time_of_day(seconds_of_day, nanosecond, out);
}
std::string CypherLocalTime::to_string() const { return to_text(*this); }
void CypherLocalTime::debug(std::string& out) const {
  out += "CypherLocalTime(";
  debug_time(*this, out);
  out += ')';
}

// ---- CypherTime ----

void CypherTime::display(std::string& out) const {
  time.display(out);
  write_offset(offset_seconds, out);
}
std::string CypherTime::to_string() const { return to_text(*this); }
void CypherTime::debug(std::string& out) const {
  out += "CypherTime(";
  debug_time(time, out);
  out += ", ";
  debug_offset(offset_seconds, out);
  out += ')';
}

// ---- CypherLocalDateTime ----

void CypherLocalDateTime::display(std::string& out) const {
  date.display(out);
  out += 'T';
  time.display(out);
}
std::string CypherLocalDateTime::to_string() const { return to_text(*this); }
void CypherLocalDateTime::debug(std::string& out) const {
  out += "CypherLocalDateTime(";
  debug_date(date, out);
  out += 'T';
  debug_time(time, out);
  out += ')';
}

// ---- CypherDateTime ----

void CypherDateTime::display(std::string& out) const {
  local.display(out);
  write_offset(offset_seconds, out);
  // The name follows the offset and does not replace it, as in
  // 2024-07-01T12:00+02:00[Europe/Paris].
  if (tz_name) {
    out += '[';
    out += *tz_name;
    out += ']';
  }
}
std::string CypherDateTime::to_string() const { return to_text(*this); }
void CypherDateTime::debug(std::string& out) const {
  out += "CypherDateTime(";
  debug_date(local.date, out);
  out += 'T';
  debug_time(local.time, out);
  out += ", ";
  debug_offset(offset_seconds, out);
  out += ", ";
  if (tz_name) {
    out += "Some(";
    write_debug_str(*tz_name, out);
    out += ')';
  } else {
    out += "None";
  }
  out += ')';
}

// ---- CypherDuration ----

void CypherDuration::display(std::string& out) const {
  // Division truncates toward zero, so years and leftover months share a sign: -14 months prints
  // as -1Y-2M.
  const int64_t years = months / 12;
  const int64_t rem_months = months - years * 12;

  // Seconds widened: carrying nanos into them may pass the 64-bit range.
  __int128 secs = seconds;
  int64_t ns = nanos;
  if (ns <= -kNanosPerSecond || ns >= kNanosPerSecond) {
    secs += ns / kNanosPerSecond;
    ns %= kNanosPerSecond;
  }
  // One sign must cover seconds and fraction, so a second is moved across when they disagree. 1 s
  // with -500,000,000 ns becomes 0 and 500,000,000, printed 0.5S; -2 s with 500,000,000 ns becomes
  // -1 and -500,000,000, printed -1.5S.
  if (secs > 0 && ns < 0) {
    secs -= 1;
    ns += kNanosPerSecond;
  } else if (secs < 0 && ns > 0) {
    secs += 1;
    ns -= kNanosPerSecond;
  }
  // Each part keeps the sign of the total, so -90 s prints as PT-1M-30S. Hours are not carried
  // into days: 90,000 s prints as PT25H.
  const auto hours = static_cast<int64_t>(secs / 3600);
  const auto rest = static_cast<int64_t>(secs - static_cast<__int128>(hours) * 3600);
  const int64_t minutes = rest / 60;
  const int64_t whole = rest - minutes * 60;

  const bool has_time = hours != 0 || minutes != 0 || whole != 0 || ns != 0;
  // A bare P would name no component, so the zero duration is written out here.
  if (months == 0 && days == 0 && !has_time) {
    out += "PT0S";
    return;
  }
  // The iterator refers to the string, not to a position in it, so writes through it mix freely
  // with `out +=`.
  auto it = std::back_inserter(out);
  out += 'P';
  if (years != 0) fmt::format_to(it, "{}Y", years);
  if (rem_months != 0) fmt::format_to(it, "{}M", rem_months);
  if (days != 0) fmt::format_to(it, "{}D", days);
  if (!has_time) return;
  out += 'T';
  if (hours != 0) fmt::format_to(it, "{}H", hours);
  if (minutes != 0) fmt::format_to(it, "{}M", minutes);
  if (whole == 0 && ns == 0) return;
  if (ns == 0) {
    fmt::format_to(it, "{}S", whole);
    return;
  }
  if (whole < 0) {
    fmt::format_to(it, "-{}.", -whole);
  } else if (whole == 0 && ns < 0) {
    // An integer zero prints no sign, so the minus is written by hand: -500,000,000 ns alone gives
    // PT-0.5S.
    out += "-0.";
  } else {
    fmt::format_to(it, "{}.", whole);
  }
  write_fraction(static_cast<uint64_t>(ns < 0 ? -ns : ns), out);
  out += 'S';
}
std::string CypherDuration::to_string() const { return to_text(*this); }
void CypherDuration::debug(std::string& out) const {
  fmt::format_to(std::back_inserter(out),
                 "CypherDuration {{ months: {}, days: {}, seconds: {}, nanos: {} }}", months, days,
                 seconds, nanos);
}

// ---- shared pieces ----

void write_time_of_day(uint32_t seconds_of_day, uint32_t nanosecond, std::string& out) {
  auto it = std::back_inserter(out);
  const uint32_t sec = seconds_of_day % 60;
  fmt::format_to(it, "{:02}:{:02}", seconds_of_day / 3600, seconds_of_day / 60 % 60);
  // Seconds are left out only when the nanoseconds are zero too: noon prints 12:00, and half a
  // second later 12:00:00.5.
  if (sec != 0 || nanosecond != 0) fmt::format_to(it, ":{:02}", sec);
  if (nanosecond != 0) {
    out += '.';
    write_fraction(nanosecond, out);
  }
}

void write_offset(int32_t offset_seconds, std::string& out) {
  // Only the compact text uses Z; `debug_offset` prints a zero offset as +00:00.
  if (offset_seconds == 0) {
    out += 'Z';
  } else {
    debug_offset(offset_seconds, out);
  }
}

std::string offset_to_string(int32_t offset_seconds) {
  std::string s;
  write_offset(offset_seconds, s);
  return s;
}

}  // namespace tessaryn
