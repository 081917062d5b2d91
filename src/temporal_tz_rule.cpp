// Parsing and evaluation of the POSIX TZ rule at the end of a zone file.
#include "temporal_tz_rule.h"

#include <algorithm>

#include "calendar.h"

namespace tessaryn {

namespace {

// Turns the text of a yearly daylight rule into two offsets and two switch moments, then answers
// which offset holds at an instant or for a local time. Parsing walks a cursor once from left to
// right, and unexpected text makes the whole parse fail. Evaluation keeps no state beyond the
// parsed rule: the switch moments are recomputed for the years around the instant asked about.
// Local times are resolved by trying both offsets against the lookup by instant, so gaps and
// repeated hours need no code of their own.
constexpr int64_t kSecondsPerDay = 86400;

// Cursor over the rule text. A failed read may leave `i` part way along, so the caller must give
// up rather than try another form.
struct Reader {
  std::string_view s;
  std::size_t i = 0;

  bool done() const { return i == s.size(); }
  bool peek(char c) const { return i < s.size() && s[i] == c; }
  bool digit() const { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

  // Up to `max_digits` digits.
  std::optional<int32_t> number(int max_digits) {
    if (!digit()) return std::nullopt;
    int32_t v = 0;
    // Stops at the limit even when more digits follow; the leftover digit then fails whatever
    // check comes next.
    for (int n = 0; n < max_digits && digit(); ++n) v = v * 10 + (s[i++] - '0');
    return v;
  }

  // A zone abbreviation: letters, or anything between '<' and '>'.
  bool name() {
    if (peek('<')) {
      const std::size_t close = s.find('>', i);
      if (close == std::string_view::npos) return false;
      i = close + 1;
      return true;
    }
    const std::size_t from = i;
    while (i < s.size() && ((s[i] >= 'A' && s[i] <= 'Z') || (s[i] >= 'a' && s[i] <= 'z'))) ++i;
    // An unquoted name needs three letters or more; the quoted form above has no minimum.
    return i - from >= 3;
  }

  // [+-]h[h[h]][:mm[:ss]] in seconds.
  std::optional<int32_t> signed_time() {
    int32_t sign = 1;
    if (peek('+') || peek('-')) sign = s[i++] == '-' ? -1 : 1;
    // Three digits, because rule times may pass 24 hours: "/25" gives 90000 seconds.
    const auto h = number(3);
    if (!h) return std::nullopt;
    int32_t t = *h * 3600;
    if (peek(':')) {
      ++i;
      const auto m = number(2);
      if (!m) return std::nullopt;
      t += *m * 60;
      if (peek(':')) {
        ++i;
        const auto sec = number(2);
        if (!sec) return std::nullopt;
        t += *sec;
      }
    }
    return sign * t;
  }
};

}  // namespace

std::optional<PosixTzRule> PosixTzRule::parse(std::string_view text) {
  Reader r{text};
  PosixTzRule rule;
  if (!r.name()) return std::nullopt;
  const auto std_west = r.signed_time();  // the rule counts offsets west of UTC
  if (!std_west) return std::nullopt;
  // "CET-1CEST" reads -1 hour, so -3600 west becomes +3600 east.
  rule.std_offset_ = -*std_west;
  if (r.done()) return rule;
  if (!r.name()) return std::nullopt;
  rule.has_dst_ = true;
  // Without an offset of its own, daylight time is one hour ahead of standard time; "CET-1CEST"
  // gets 7200.
  rule.dst_offset_ = rule.std_offset_ + 3600;
  if (!r.done() && !r.peek(',')) {
    const auto dst_west = r.signed_time();
    if (!dst_west) return std::nullopt;
    rule.dst_offset_ = -*dst_west;
  }
  // Reads one ",date[/time]" part into `w`. Without "/time" the default of 7200 (02:00) stays.
  auto when = [&r](When& w) {
    if (!r.peek(',')) return false;
    ++r.i;
    if (r.peek('J')) {
      ++r.i;
      const auto n = r.number(3);
      if (!n || *n < 1 || *n > 365) return false;
      w.kind = 'J', w.day = *n;
    } else if (r.peek('M')) {
      ++r.i;
      const auto m = r.number(2);
      if (!m || *m < 1 || *m > 12 || !r.peek('.')) return false;
      ++r.i;
      const auto wk = r.number(1);
      if (!wk || *wk < 1 || *wk > 5 || !r.peek('.')) return false;
      ++r.i;
      const auto d = r.number(1);
      if (!d || *d > 6) return false;
      w.kind = 'M', w.month = *m, w.week = *wk, w.weekday = *d;
    } else {
      const auto n = r.number(3);
      if (!n || *n > 365) return false;
      w.kind = 'N', w.day = *n;
    }
    if (r.peek('/')) {
      ++r.i;
      const auto t = r.signed_time();
      if (!t) return false;
      w.time = *t;
    }
    return true;
  };
  if (r.done()) {
    // Daylight time without rules: the customary US rules.
    rule.start_ = {'M', 3, 2, 0, 0, 7200};
    // Month, week and weekday come first: the second Sunday of March and the first Sunday of
    // November, both at 02:00.
    rule.end_ = {'M', 11, 1, 0, 0, 7200};
    return rule;
  }
  // The order matters, as both calls advance the same cursor: first the start of daylight time,
  // then its end. Text left over rejects the rule.
  if (!when(rule.start_) || !when(rule.end_) || !r.done()) return std::nullopt;
  return rule;
}

int64_t PosixTzRule::local_moment(const When& w, int64_t year) {
  int64_t day;
  if (w.kind == 'J') {
    // Day 60 is always March 1: February 29 is never counted.
    day = calendar::days_from_civil(year, 1, 1) + w.day - 1 +
          (calendar::is_leap_year(year) && w.day >= 60 ? 1 : 0);
  } else if (w.kind == 'N') {
    day = calendar::days_from_civil(year, 1, 1) + w.day;
  } else {
    const int64_t first = calendar::days_from_civil(year, static_cast<uint32_t>(w.month), 1);
    const int64_t first_wday = calendar::weekday(first) % 7;  // 0 = Sunday
    // M10.5.0 in 2024: October 1 is a Tuesday (2), so the first Sunday is 5 days on, October 6.
    // Week 5 adds 28 days and gives November 3, which the loop below brings back to October 27.
    day = first + (w.weekday - first_wday + 7) % 7 + 7 * static_cast<int64_t>(w.week - 1);
    const int64_t last = first + calendar::days_in_month(year, static_cast<uint32_t>(w.month)) - 1;
    while (day > last) day -= 7;  // week 5 is the last such weekday of the month
  }
  return day * kSecondsPerDay + w.time;
}

int32_t PosixTzRule::offset_at(int64_t utc_seconds) const {
  if (!has_dst_) return std_offset_;
  const int64_t year =
      calendar::civil_from_days(calendar::floor_div(utc_seconds, kSecondsPerDay)).year;
  // Daylight time through the whole year ("<+01>-1<+02>,0/0,J365/25").
  const int64_t start = local_moment(start_, year) - std_offset_;
  // Each change is written in the local time in force before it, so the start subtracts the
  // standard offset and the end the daylight one.
  const int64_t end = local_moment(end_, year) - dst_offset_;
  // In such a rule one year's end falls on the same instant as the next year's start. The loop
  // below keeps the first of two equal moments and would answer with standard time.
  if (end - start >= calendar::days_in_year(year) * kSecondsPerDay) return dst_offset_;
  // The last change at or before the instant, among those of the neighbouring years.
  int64_t best = INT64_MIN;
  int32_t offset = std_offset_;
  // In January the last change is usually last year's. Next year is included because offsets and
  // negative rule times can move its first change back into this year.
  for (int64_t y = year - 1; y <= year + 1; ++y) {
    const int64_t s = local_moment(start_, y) - std_offset_;
    const int64_t e = local_moment(end_, y) - dst_offset_;
    if (s <= utc_seconds && s > best) best = s, offset = dst_offset_;
    if (e <= utc_seconds && e > best) best = e, offset = std_offset_;
  }
  return offset;
}

LocalOffsets PosixTzRule::local_offsets(int64_t local_seconds) const {
  LocalOffsets out;
  // The larger offset names the earlier instant, so it comes first when both fit.
  const int32_t hi = std::max(std_offset_, dst_offset_);
  const int32_t lo = std::min(std_offset_, dst_offset_);
  for (const int32_t o : {hi, lo}) {
    // Equal offsets would otherwise be reported twice, as if the hour were repeated.
    if (out.count > 0 && out.offsets[0] == o) continue;
    // An offset fits when the instant it yields really has that offset. With the CET rule, 02:30
    // on 2024-10-27 fits both +2 h (00:30 UTC) and +1 h (01:30 UTC), as the change is at 01:00
    // UTC. On 2024-03-31 the same time fits neither. Without daylight time the unused 0 fits only
    // if it is the standard offset.
    if (offset_at(local_seconds - o) == o) out.offsets[out.count++] = o;
  }
  return out;
}

}  // namespace tessaryn
