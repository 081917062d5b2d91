// Parsing of temporal and duration texts, construction from component maps and from epoch
// counts. Fields are found by separators and widths; each numeric field is read as a plain
// decimal of its integer type, with that parse's own failure texts.
#include "temporal_parse.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

#include "calendar.h"
#include "temporal_ops.h"
#include "temporal_zone.h"

namespace tessaryn {

namespace {

// Both constants are signed, so / and % on negative counts truncate toward zero and keep the sign.
// The duration code relies on that, while utc_from_nanos corrects it to a floor.
constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;

// The returned tl::unexpected converts to a Result of whatever value type the caller has, so one
// helper can end functions with different result types.
tl::unexpected<Error> fail(std::string message) {
  return tl::make_unexpected(Error::serialization("", std::move(message)));
}

// ---- numeric fields ----

// A decimal integer of type T: an optional sign ('+' only for unsigned types), then one or
// more ASCII digits, nothing else.
template <class T>
Result<T> parse_int(std::string_view s) {
  // An empty field, such as the minutes of "12:", ends here as a failure and is not read as 0.
  if (s.empty()) return fail("cannot parse integer from empty string");
  bool negative = false;
  std::size_t i = 0;
  // For an unsigned T a '-' is not taken as a sign. It reaches the digit loop and fails there as
  // an invalid digit, so "-5" cannot wrap to a large number.
  if (s[0] == '+' || (std::is_signed_v<T> && s[0] == '-')) {
    negative = s[0] == '-';
    i = 1;
    if (s.size() == 1) return fail("invalid digit found in string");
  }
  // acc is within the range of T before each step, so even for a 64-bit T the next acc * 10 plus a
  // digit fits in 128 bits and the checks below see the exact value.
  const __int128 max = std::numeric_limits<T>::max();
  const __int128 min = std::numeric_limits<T>::min();
  __int128 acc = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return fail("invalid digit found in string");
    // Negative numbers are built downward, so the minimum of T is reachable: "-2147483648" is
    // valid for int32_t although 2147483648 is above its maximum.
    acc = acc * 10 + (negative ? -(c - '0') : (c - '0'));
    // Checking after each digit keeps acc bounded however long the text is. A bad character behind
    // the overflowing digit is not reached, so the range failure is the one reported.
    if (acc > max) return fail("number too large to fit in target type");
    if (acc < min) return fail("number too small to fit in target type");
  }
  return static_cast<T>(acc);
}

// A decimal float made of an optional '-', digits and at most one '.', with a digit somewhere.
Result<double> parse_float(std::string_view s) {
  if (s.empty()) return fail("cannot parse float from empty string");
  // std::from_chars does not accept a leading '+', so the sign is removed here and a minus is
  // applied again on return.
  std::string_view body = s[0] == '-' || s[0] == '+' ? s.substr(1) : s;
  bool digit = false;
  int points = 0;
  // This filter runs before std::from_chars because that function would also accept exponents,
  // "inf" and "nan".
  for (char c : body) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.') {
      ++points;
    } else {
      return fail("invalid float literal");
    }
  }
  // Refuses "." and "1.2.3", but lets "5." and ".5" through.
  if (!digit || points > 1) return fail("invalid float literal");
  double v = 0;
  const auto r = std::from_chars(body.data(), body.data() + body.size(), v);
  // On this error std::from_chars leaves v unchanged, so the result has to be chosen by hand.
  if (r.ec == std::errc::result_out_of_range) {
    // Without an exponent, a whole part of 1 or more overflows and anything smaller underflows.
    const std::string_view whole = body.substr(0, body.find('.'));
    const bool large = whole.find_first_not_of('0') != std::string_view::npos;
    v = large ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
    return fail("invalid float literal");
  }
  return s[0] == '-' ? -v : v;
}

// Truncation toward zero that saturates at the 64-bit limits; NaN gives 0.
int64_t saturating_i64(double v) {
  if (std::isnan(v)) return 0;
  // The bound is 2^63, which a double holds exactly, while the largest int64_t is not
  // representable as a double. Converting a value at or above 2^63 would be undefined behaviour.
  if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// Wrapping 64-bit arithmetic, as the duration text format defines its sums and products.
int64_t wrap_add(int64_t a, int64_t b) {
  // Signed overflow is undefined in C++, unsigned overflow wraps, so the sum is formed in uint64_t
  // and converted back.
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t wrap_mul(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

std::string_view slice(std::string_view s, std::size_t from, std::size_t to) {
  // `to` is exclusive. `from` must not lie past the end of s, or substr throws std::out_of_range.
  return s.substr(from, to - from);
}

// The whole UTF-8 character that starts at `i`, for messages naming it.
std::string_view char_at(std::string_view s, std::size_t i) {
  // The cast to unsigned matters: where char is signed, a byte of 0x80 or more would be negative
  // and pass for ASCII in the next line.
  const auto lead = static_cast<unsigned char>(s[i]);
  // A stray continuation byte counts as one byte, so the result is never empty and a scan that
  // advances by its size makes progress. Position i must be inside s.
  std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return s.substr(i, n);
}

Result<CypherDate> make_date(int64_t y, int64_t m, int64_t d, std::string_view message,
                             std::string_view text) {
  // The caller supplies the start of the failure text, and the whole input follows it after a
  // colon, not just the field at fault.
  if (auto date = CypherDate::from_ymd(y, m, d)) return *date;
  return fail(fmt::format("{}: {}", message, text));
}

// The date of day `ordinal` (1-based) of year `y`, when it exists.
std::optional<CypherDate> ordinal_date(int64_t y, int64_t ordinal) {
  // The year is bounded before the calendar functions see it, and the ordinal is proved positive
  // and within the year before it is cast to unsigned.
  if (y < CypherDate::kMinYear || y > CypherDate::kMaxYear) return std::nullopt;
  if (ordinal < 1 || ordinal > calendar::days_in_year(y)) return std::nullopt;
  return CypherDate{
      static_cast<int32_t>(calendar::days_from_ordinal(y, static_cast<uint32_t>(ordinal)))};
}

Result<CypherDate> make_ordinal(int64_t y, int64_t ordinal, std::string_view text) {
  if (auto d = ordinal_date(y, ordinal)) return *d;
  return fail(fmt::format("invalid ordinal date: {}", text));
}

// The date of ISO week `week`, weekday `wd` (1..7) of week-based year `y`, when it exists.
std::optional<CypherDate> iso_week_date(int64_t y, int64_t week, int64_t wd) {
  // The week-based year may lie one outside the calendar years because the two differ around New
  // Year: 2024-12-30 belongs to week 1 of 2025.
  if (y < CypherDate::kMinYear - 1 || y > CypherDate::kMaxYear + 1) return std::nullopt;
  // Week 53 exists only in long ISO years, so 2020 accepts it and 2021 does not. The lower bounds
  // also keep negative input from wrapping in the unsigned casts below.
  if (week < 1 || week > calendar::iso_weeks_in_year(y) || wd < 1 || wd > 7) return std::nullopt;
  return CypherDate::from_days(
      calendar::days_from_iso_week(y, static_cast<uint32_t>(week), static_cast<uint32_t>(wd)));
}

// Where the offset of a time text begins (npos when it has none).
std::size_t offset_start(std::string_view s) {
  // A trailing Z is tested first; otherwise the last sign marks the offset, as at position 8 of
  // "10:00:00-05:00". A sign at position 0 is not counted, since no time would stand before it.
  if (!s.empty() && (s.back() == 'Z' || s.back() == 'z')) return s.size() - 1;
  std::size_t p = s.rfind('+');
  if (p != std::string_view::npos && p != 0) return p;
  p = s.rfind('-');
  if (p != std::string_view::npos && p != 0) return p;
  return std::string_view::npos;
}

Result<CypherLocalDateTime> split_date_time(std::string_view text, std::string_view* rest) {
  std::size_t t = text.find('T');
  if (t == std::string_view::npos) t = text.find('t');
  if (t == std::string_view::npos) return fail(fmt::format("expected 'T' separator in: {}", text));
  // Only the date is parsed here. The time is left at its default and *rest receives everything
  // after the separator, for the caller to parse and fill in. *rest is a view into text, so text
  // must outlive it.
  TRY_ASSIGN(CypherDate date, parse_date(text.substr(0, t)));
  *rest = text.substr(t + 1);
  return CypherLocalDateTime{date, {}};
}

}  // namespace

// ---- offsets and fractions ----

Result<int32_t> parse_offset(std::string_view text) {
  if (text == "Z" || text == "z") return 0;
  const auto invalid = [&] { return fail(fmt::format("invalid offset: {}", text)); };
  if (text.empty() || (text[0] != '+' && text[0] != '-')) return invalid();
  const int sign = text[0] == '+' ? 1 : -1;
  std::string_view hh, mm, ss;
  // The length alone selects the form: +HH, +HHMM, +HH:MM or +HH:MM:SS. Seven characters, as in
  // +HHMMSS, match no case and are refused.
  switch (text.size()) {
    case 3:
      hh = text.substr(1, 2);
      break;
    case 5:
      hh = text.substr(1, 2), mm = text.substr(3, 2);
      break;
    case 6:
      if (text[3] != ':') return invalid();
      hh = text.substr(1, 2), mm = text.substr(4, 2);
      break;
    case 9:
      if (text[3] != ':' || text[6] != ':') return invalid();
      hh = text.substr(1, 2), mm = text.substr(4, 2), ss = text.substr(7, 2);
      break;
    default:
      return invalid();
  }
  TRY_ASSIGN(const int32_t h, parse_int<int32_t>(hh));
  int32_t m = 0, s = 0;
  // An empty view means the chosen form has no such field, so it stays 0 and is not passed to
  // parse_int, which would fail on it.
  if (!mm.empty()) m = TRY(parse_int<int32_t>(mm));
  if (!ss.empty()) s = TRY(parse_int<int32_t>(ss));
  // The sign applies to the sum and not just to the hours: "-05:30" gives -(18000 + 1800) =
  // -19800.
  const int32_t total = sign * (h * 3600 + m * 60 + s);  // fields of two characters: no overflow
  // The limit is one second less than a day, so "+23:59:59" passes and "+24:00" fails.
  if (total < -86399 || total > 86399) return fail(fmt::format("offset out of range: {}", text));
  return total;
}

Result<uint32_t> parse_fraction_nanos(std::string_view digits) {
  char buf[9] = {'0', '0', '0', '0', '0', '0', '0', '0', '0'};
  // The digits are left-aligned in a buffer of zeros, which scales them to nanoseconds: "5"
  // becomes 500000000 and "000001" becomes 1000. Digits after the ninth are cut off, not rounded,
  // and an empty fraction gives 0.
  for (std::size_t i = 0; i < 9 && i < digits.size(); ++i) buf[i] = digits[i];
  auto r = parse_int<uint32_t>(std::string_view(buf, 9));
  if (!r) return fail("invalid digit found in string");
  return *r;
}

// ---- times ----

Result<CypherLocalTime> parse_local_time(std::string_view text) {
  uint32_t h = 0, m = 0, s = 0, ns = 0;
  // Without a colon the text is in compact form, HH, HHMM or HHMMSS, and its fields are found by
  // width.
  if (text.find(':') == std::string_view::npos) {
    const std::size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    if (whole.size() != 2 && whole.size() != 4 && whole.size() != 6) {
      return fail(fmt::format("invalid compact time: {}", text));
    }
    TRY_ASSIGN(h, parse_int<uint32_t>(whole.substr(0, 2)));
    if (whole.size() >= 4) m = TRY(parse_int<uint32_t>(whole.substr(2, 2)));
    if (whole.size() == 6) s = TRY(parse_int<uint32_t>(whole.substr(4, 2)));
    if (dot != std::string_view::npos) ns = TRY(parse_fraction_nanos(text.substr(dot + 1)));
  } else {
    const std::size_t c1 = text.find(':');
    const std::size_t c2 = text.find(':', c1 + 1);
    // In the colon form fields are bounded by separators, not by width, so "9:05" is accepted as
    // well as "09:05".
    TRY_ASSIGN(h, parse_int<uint32_t>(text.substr(0, c1)));
    // A fraction is looked for only in the seconds, so "10:30.5" fails here on its point.
    TRY_ASSIGN(m, parse_int<uint32_t>(slice(text, c1 + 1, std::min(c2, text.size()))));
    if (c2 != std::string_view::npos) {
      const std::size_t c3 = text.find(':', c2 + 1);
      const std::string_view third = slice(text, c2 + 1, std::min(c3, text.size()));
      const std::size_t dot = third.find('.');
      TRY_ASSIGN(s, parse_int<uint32_t>(third.substr(0, dot)));
      if (dot != std::string_view::npos) {
        ns = TRY(parse_fraction_nanos(third.substr(dot + 1)));
      }
    }
  }
  // The fields are unsigned, so upper bounds are enough. Second 60 is refused.
  if (h > 23 || m > 59 || s > 59) return fail(fmt::format("invalid time: {}", text));
  // The time is stored as seconds of the day plus nanoseconds: 10:30:05 becomes 36000 + 1800 + 5 =
  // 37805.
  return CypherLocalTime{h * 3600 + m * 60 + s, ns};
}

Result<CypherTime> parse_time(std::string_view text) {
  // When there is no offset, at is npos, so substr(0, at) below takes the whole text and the
  // offset stays 0, that is UTC.
  const std::size_t at = offset_start(text);
  TRY_ASSIGN(const CypherLocalTime local, parse_local_time(text.substr(0, at)));
  int32_t offset = 0;
  if (at != std::string_view::npos) offset = TRY(parse_offset(text.substr(at)));
  return CypherTime{local, offset};
}

// ---- dates ----

Result<CypherDate> parse_date(std::string_view text) {
  // A 'W' marks an ISO week date. Dropping the hyphens lets "2020-W10-3" and "2020W103" share the
  // fixed positions used below.
  if (text.find('W') != std::string_view::npos) {
    std::string compact;
    for (char c : text) {
      if (c != '-') compact += c;
    }
    const std::size_t w = compact.find('W');
    TRY_ASSIGN(const int32_t year, parse_int<int32_t>(std::string_view(compact).substr(0, w)));
    const std::string_view rest = std::string_view(compact).substr(w + 1);
    if (rest.size() < 2) return fail(fmt::format("invalid week date: {}", text));
    TRY_ASSIGN(const uint32_t week, parse_int<uint32_t>(rest.substr(0, 2)));
    // Without a weekday digit the date is day 1, the Monday of that week.
    uint32_t wd = 1;
    if (rest.size() >= 3) wd = TRY(parse_int<uint32_t>(rest.substr(2, 1)));
    // iso_week_date makes the same check, but this one comes first so that the message can name
    // the weekday.
    if (wd < 1 || wd > 7) return fail(fmt::format("invalid day of week {} in: {}", wd, text));
    if (auto d = iso_week_date(year, week, wd)) return *d;
    return fail(fmt::format("invalid week date: {}", text));
  }
  if (text.find('-') != std::string_view::npos) {
    const std::size_t d1 = text.find('-');
    const std::size_t d2 = text.find('-', d1 + 1);
    // The test for npos is needed because npos + 1 is 0: the search would restart at the
    // beginning, find the first hyphen again and refuse "2021-04".
    const std::size_t d3 = d2 == std::string_view::npos ? d2 : text.find('-', d2 + 1);
    if (d3 != std::string_view::npos) return fail(fmt::format("invalid date: {}", text));
    TRY_ASSIGN(const int32_t year, parse_int<int32_t>(text.substr(0, d1)));
    if (d2 == std::string_view::npos) {
      const std::string_view second = text.substr(d1 + 1);
      TRY_ASSIGN(const uint32_t n, parse_int<uint32_t>(second));
      // The width of the second field tells the two forms apart: "2021-045" is day 45, 14
      // February, while "2021-04" is a month and gives 1 April.
      if (second.size() == 3) return make_ordinal(year, n, text);
      return make_date(year, n, 1, "invalid date", text);
    }
    TRY_ASSIGN(const uint32_t month, parse_int<uint32_t>(slice(text, d1 + 1, d2)));
    TRY_ASSIGN(const uint32_t day, parse_int<uint32_t>(text.substr(d2 + 1)));
    return make_date(year, month, day, "invalid date", text);
  }
  const std::size_t n = text.size();
  // The accepted lengths are those of YYYY, YYYYMM, YYYYDDD and YYYYMMDD.
  if (n != 4 && n != 6 && n != 7 && n != 8) return fail(fmt::format("invalid date: {}", text));
  TRY_ASSIGN(const int32_t year, parse_int<int32_t>(text.substr(0, 4)));
  if (n == 7) {
    TRY_ASSIGN(const uint32_t ordinal, parse_int<uint32_t>(text.substr(4, 3)));
    return make_ordinal(year, ordinal, text);
  }
  uint32_t month = 1, day = 1;
  // Length 7 has already returned, so only 6 and 8 get here. A missing month or day stays 1, the
  // start of the period.
  if (n >= 6) month = TRY(parse_int<uint32_t>(text.substr(4, 2)));
  if (n == 8) day = TRY(parse_int<uint32_t>(text.substr(6, 2)));
  return make_date(year, month, day, "invalid date", text);
}

// ---- date-times ----

Result<CypherLocalDateTime> parse_local_datetime(std::string_view text) {
  std::string_view rest;
  TRY_ASSIGN(CypherLocalDateTime result, split_date_time(text, &rest));
  // split_date_time has filled in only the date, so the time must be set here before the result is
  // returned.
  TRY_ASSIGN(result.time, parse_local_time(rest));
  return result;
}

Result<CypherDateTime> parse_datetime(std::string_view text) {
  std::string_view rest;
  TRY_ASSIGN(CypherLocalDateTime local, split_date_time(text, &rest));
  std::optional<std::string> zone;
  // The bracketed zone is cut off before the offset is searched for, because names such as
  // "America/Port-au-Prince" contain a '-' that offset_start would take for the start of an
  // offset.
  if (const std::size_t bracket = rest.find('['); bracket != std::string_view::npos) {
    std::string_view name = rest.substr(bracket + 1);
    while (!name.empty() && name.back() == ']') name.remove_suffix(1);
    zone.emplace(name);
    rest = rest.substr(0, bracket);
  }
  const std::size_t at = offset_start(rest);
  TRY_ASSIGN(local.time, parse_local_time(rest.substr(0, at)));
  // With a written offset the zone name is stored as given and no zone lookup is made.
  if (at != std::string_view::npos) {
    TRY_ASSIGN(const int32_t offset, parse_offset(rest.substr(at)));
    return CypherDateTime{local, offset, std::move(zone)};
  }
  if (!zone) return fail(fmt::format("CypherDateTime requires an offset or timezone: {}", text));
  // With a zone name alone, the offset has to be worked out from the zone's rules at this local
  // date-time, so an unresolvable name fails here.
  TRY_ASSIGN(ZoneOffset resolved, resolve_zone_offset(*zone, local));
  return CypherDateTime{local, resolved.offset_seconds, std::move(resolved.name)};
}

// ---- durations ----

namespace {

// The average Gregorian month: 365.2425 days divided by 12.
constexpr double kDaysPerMonth = 30.436875;

// Adds nanoseconds, rounded, to the seconds and nanos.
void add_sub_second(double nanos, CypherDuration& d) {
  // Rounding happens once, on the total in nanoseconds. Division and remainder both truncate, so
  // the two parts share a sign: -1.5e9 adds -1 second and -500000000 nanos.
  const int64_t q = saturating_i64(std::round(nanos));
  d.seconds = wrap_add(d.seconds, q / kNanosPerSecond);
  d.nanos = wrap_add(d.nanos, q % kNanosPerSecond);
}

// Adds a fraction of a day, rounded to nanoseconds, to the seconds and nanos.
void spill_day_fraction(double g, CypherDuration& d) { add_sub_second(g * 86400e9, d); }

// Seconds text of the S designator: integer part exact, fraction through the fraction reader.
Result<void> add_seconds_text(std::string_view num, bool negative_fraction, CypherDuration& d) {
  const std::size_t dot = num.find('.');
  if (dot == std::string_view::npos) {
    // Whole seconds are parsed as an integer and not as a double, so counts above 2^53 stay exact.
    TRY_ASSIGN(const int64_t s, parse_int<int64_t>(num));
    d.seconds = wrap_add(d.seconds, s);
    return {};
  }
  const std::string_view whole = num.substr(0, dot);
  // In ".5" and "-.5" nothing but a possible sign stands before the point, which parse_int would
  // refuse, so the whole part is skipped.
  if (!whole.empty() && whole != "-") {
    TRY_ASSIGN(const int64_t s, parse_int<int64_t>(whole));
    d.seconds = wrap_add(d.seconds, s);
  }
  TRY_ASSIGN(const uint32_t ns, parse_fraction_nanos(num.substr(dot + 1)));
  // The sign comes in as a parameter because the whole part can lose it: "-0.5" parses to 0
  // seconds, and only negative_fraction makes the nanos -500000000.
  d.nanos = wrap_add(d.nanos, negative_fraction ? -static_cast<int64_t>(ns) : ns);
  return {};
}

// Lets parse_date_half tell a hyphenated date such as "2012-02-02" from designators with negative
// numbers such as "-1Y".
bool has_ascii_letter(std::string_view s) {
  for (char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  }
  return false;
}

// Scans one number of a designator half starting at `i`: an optional leading '-', then digits
// and points. Returns the end of the scan.
std::size_t scan_number(std::string_view s, std::size_t i) {
  // If no number starts at i, the result is i itself. The callers then pass an empty slice to the
  // number parsers, so "PY" fails and is not read as zero years.
  if (i < s.size() && s[i] == '-') ++i;
  while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.')) ++i;
  return i;
}

Result<void> parse_date_half(std::string_view half, CypherDuration& d) {
  // Date format: the fields are amounts, not a calendar date, so month 13 is not refused.
  // "2012-02-02" gives 12 * 2012 + 2 = 24146 months and 2 days.
  if (half.find('-') != std::string_view::npos && !has_ascii_letter(half)) {
    const std::size_t a = half.find('-');
    const std::size_t b = half.find('-', a + 1);
    // Exactly two hyphens are required.
    if (b == std::string_view::npos || half.find('-', b + 1) != std::string_view::npos) {
      return fail(fmt::format("invalid date-format duration: {}", half));
    }
    TRY_ASSIGN(const int64_t years, parse_int<int64_t>(half.substr(0, a)));
    TRY_ASSIGN(const int64_t months, parse_int<int64_t>(slice(half, a + 1, b)));
    TRY_ASSIGN(const int64_t days, parse_int<int64_t>(half.substr(b + 1)));
    d.months = wrap_add(d.months, wrap_add(wrap_mul(12, years), months));
    d.days = wrap_add(d.days, days);
    return {};
  }
  std::size_t i = 0;
  // Designators may come in any order and may repeat. Each one adds to the totals, so "P1D1D"
  // gives 2 days.
  while (i < half.size()) {
    const std::size_t end = scan_number(half, i);
    if (end == half.size()) break;  // a trailing number without designator adds nothing
    TRY_ASSIGN(const double v, parse_float(slice(half, i, end)));
    // Truncation gives both parts the sign of v, so a negative amount also spills a negative
    // fraction into the smaller units.
    const double w = std::trunc(v);
    const double f = v - w;
    switch (half[end]) {
      case 'Y':
      case 'y': {
        // The fraction of a year becomes months first and only the rest becomes days: 0.125 years
        // is 1.5 months, so 1 whole month and half a month for the split into days below.
        const double tm = std::trunc(12 * f);
        d.months =
            wrap_add(d.months, wrap_add(wrap_mul(12, saturating_i64(w)), saturating_i64(tm)));
        const double days = kDaysPerMonth * (12 * f - tm);
        d.days = wrap_add(d.days, saturating_i64(days));
        spill_day_fraction(days - std::trunc(days), d);
        break;
      }
      case 'M':
      case 'm': {
        d.months = wrap_add(d.months, saturating_i64(w));
        // Half a month is 15.2184375 days, which adds 15 days and, for the remaining 0.2184375
        // day, 18873 seconds.
        const double days = kDaysPerMonth * f;
        d.days = wrap_add(d.days, saturating_i64(days));
        spill_day_fraction(days - std::trunc(days), d);
        break;
      }
      case 'W':
      case 'w': {
        // Weeks have no field of their own. 1.5 weeks is 10.5 days, which adds 10 days and 43200
        // seconds.
        const double days = 7 * v;
        d.days = wrap_add(d.days, saturating_i64(days));
        spill_day_fraction(days - std::trunc(days), d);
        break;
      }
      case 'D':
      case 'd':
        // Only the whole days go into days. The fraction is counted in days of 86400 seconds, so
        // 1.5 adds 1 day and 43200 seconds.
        d.days = wrap_add(d.days, saturating_i64(w));
        spill_day_fraction(f, d);
        break;
      default:
        return fail(fmt::format("unexpected char '{}' in duration date part", char_at(half, end)));
    }
    i = end + char_at(half, end).size();
  }
  return {};
}

Result<void> parse_time_half(std::string_view half, CypherDuration& d) {
  // A colon selects the clock form. Hours and minutes are amounts without an upper bound: "25:90"
  // gives 90000 + 5400 = 95400 seconds.
  if (half.find(':') != std::string_view::npos) {
    const std::size_t a = half.find(':');
    const std::size_t b = half.find(':', a + 1);
    TRY_ASSIGN(const int64_t hours, parse_int<int64_t>(half.substr(0, a)));
    TRY_ASSIGN(const int64_t minutes,
               parse_int<int64_t>(slice(half, a + 1, std::min(b, half.size()))));
    d.seconds = wrap_add(d.seconds, wrap_add(wrap_mul(3600, hours), wrap_mul(60, minutes)));
    if (b != std::string_view::npos && half.find(':', b + 1) == std::string_view::npos) {
      const std::string_view third = half.substr(b + 1);
      const std::size_t dot = third.find('.');
      if (dot == std::string_view::npos) {
        TRY_ASSIGN(const int64_t s, parse_int<int64_t>(third));
        d.seconds = wrap_add(d.seconds, s);
      } else {
        // A point at the very start, as in ".5", leaves no whole seconds to parse.
        if (dot > 0) {
          TRY_ASSIGN(const int64_t s, parse_int<int64_t>(third.substr(0, dot)));
          d.seconds = wrap_add(d.seconds, s);
        }
        TRY_ASSIGN(const uint32_t ns, parse_fraction_nanos(third.substr(dot + 1)));
        d.nanos = wrap_add(d.nanos, ns);
      }
    }
    return {};
  }
  std::size_t i = 0;
  while (i < half.size()) {
    const std::size_t end = scan_number(half, i);
    // This check must come before half[end] is read, which would otherwise be past the end. As in
    // the date half, a number without a designator adds nothing.
    if (end == half.size()) break;
    const std::string_view num = slice(half, i, end);
    const char c = half[end];
    // M means minutes here and months in parse_date_half. The split at 'T' in parse_duration
    // decides which applies, as in "P1MT1M".
    if (c == 'H' || c == 'h' || c == 'M' || c == 'm') {
      TRY_ASSIGN(const double v, parse_float(num));
      const double w = std::trunc(v);
      const bool hours = c == 'H' || c == 'h';
      d.seconds = wrap_add(d.seconds, wrap_mul(hours ? 3600 : 60, saturating_i64(w)));
      // The whole part was added exactly above, so only the fraction goes through floating
      // nanoseconds: 1.5 hours adds 3600 seconds, then 1.8e12 nanoseconds, which is 1800 seconds.
      if (v - w != 0) add_sub_second((v - w) * (hours ? 3.6e12 : 6e10), d);
    } else if (c == 'S' || c == 's') {
      // Seconds are handed over as text, not through parse_float, to keep their digits exact.
      TRY(add_seconds_text(num, !num.empty() && num[0] == '-', d));
    } else {
      return fail(fmt::format("unexpected char '{}' in duration time part", char_at(half, end)));
    }
    i = end + char_at(half, end).size();
  }
  return {};
}

}  // namespace

Result<CypherDuration> parse_duration(std::string_view text) {
  // A sign before the 'P' is refused; negative durations carry their signs on the individual
  // numbers.
  if (text.empty() || (text[0] != 'P' && text[0] != 'p')) {
    return fail(fmt::format("duration must start with 'P': {}", text));
  }
  const std::string_view body = text.substr(1);
  std::size_t t = body.find('T');
  if (t == std::string_view::npos) t = body.find('t');
  // Both halves only add to d, so it has to start at its default value. "P" alone is accepted and
  // returns that default.
  CypherDuration d;
  TRY(parse_date_half(body.substr(0, t), d));
  if (t != std::string_view::npos) TRY(parse_time_half(body.substr(t + 1), d));
  return d;
}

// ---- component maps ----

namespace {

// The pointer refers into the map and is valid only as long as the entry stays there. A key that
// is present with an unsuitable value still gives a non-null pointer.
const Value* entry(const ValueMap& map, std::string_view key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

std::optional<int64_t> int_entry(const ValueMap& map, std::string_view key) {
  const Value* v = entry(map, key);
  if (v == nullptr) return std::nullopt;
  // A value of another type, such as the float 2.0, counts as absent: callers fall back to their
  // default and do not fail.
  if (auto* i = v->get_if<int64_t>()) return *i;
  return std::nullopt;
}

// The value under "first" when that key is present, else under "second", else null.
const Value* base_entry(const ValueMap& map, std::string_view first, std::string_view second) {
  // Presence decides, not the kind of value: a "date" entry that holds no date still hides
  // "datetime".
  if (const Value* v = entry(map, first)) return v;
  return entry(map, second);
}

std::optional<int32_t> offset_of(const Value& v) {
  if (auto* t = v.get_if<CypherTime>()) return t->offset_seconds;
  if (auto* t = v.get_if<CypherDateTime>()) return t->offset_seconds;
  return std::nullopt;
}

bool is_offset_text(std::string_view s) {
  // Tells offset texts from zone names. "UTC" and the empty string are not offsets and go to the
  // zone lookup.
  return s == "Z" || s == "z" || (!s.empty() && (s[0] == '+' || s[0] == '-'));
}

// The current UTC time in seconds since 1970-01-01T00:00Z.
int64_t now_utc_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// A dayOfWeek as the message shows it: a 32-bit value as unsigned, anything wider as given.
std::string day_of_week_text(int64_t v) {
  // Values in the negative 32-bit range are shown modulo 2^32, so -1 appears as 4294967295, while
  // 5000000000 is printed unchanged.
  if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<uint32_t>::max()) {
    return std::to_string(static_cast<uint32_t>(v));
  }
  return std::to_string(v);
}

std::optional<int32_t> map_base_offset(const ValueMap& map, const CypherLocalDateTime& local) {
  const Value* base = base_entry(map, "time", "datetime");
  if (base == nullptr) return std::nullopt;
  if (auto* t = base->get_if<CypherTime>()) return t->offset_seconds;
  if (auto* dt = base->get_if<CypherDateTime>()) {
    // For a named zone the offset is worked out again at `local`, because keys in the map may have
    // moved the date across a daylight saving change since the base value was built.
    if (!dt->tz_name) return dt->offset_seconds;
    auto r = resolve_zone_offset(*dt->tz_name, local);
    // A zone that cannot be resolved falls back to the stored offset, so this function does not
    // fail.
    return r ? r->offset_seconds : dt->offset_seconds;
  }
  return std::nullopt;
}

}  // namespace

// Components are taken whole as 64-bit integers and range-checked as such, so a year beyond 32
// bits is refused rather than reduced to its low bits.
Result<CypherDate> date_from_map(const ValueMap& map) {
  std::optional<CypherDate> base;
  if (const Value* v = base_entry(map, "date", "datetime")) base = date_of(*v);
  int64_t year = 0, month = 1, day = 1, week_year = 0, dow = 1;
  if (base) {
    const calendar::CivilDate c = calendar::civil_from_days(base->days);
    const calendar::IsoWeekDate w = calendar::iso_week_from_days(base->days);
    // week_year is kept apart from year because they can differ: a base of 2024-12-30 has year
    // 2024 but week year 2025, and the week branch needs the latter.
    year = c.year, month = c.month, day = c.day, week_year = w.year, dow = w.weekday;
  }
  const auto y = int_entry(map, "year");
  // The branches are tried in a fixed order: week, then ordinalDay, then quarter, then month and
  // day. The first key present decides the form.
  if (const auto week = int_entry(map, "week")) {
    if (const auto d = int_entry(map, "dayOfWeek")) dow = *d;
    if (dow < 1 || dow > 7) return fail("invalid dayOfWeek: " + day_of_week_text(dow));
    // Without a "year" key the week counts in the base's week year, and without "dayOfWeek" the
    // base's weekday is kept.
    if (auto r = iso_week_date(y.value_or(week_year), *week, dow)) return *r;
    return fail("invalid week date components");
  }
  if (const auto ordinal = int_entry(map, "ordinalDay")) {
    if (auto d = ordinal_date(y.value_or(year), *ordinal)) return *d;
    return fail("invalid ordinal date components");
  }
  if (const auto quarter = int_entry(map, "quarter")) {
    const int64_t yr = y.value_or(year);
    // The quarter is checked before it is multiplied, so a huge value cannot overflow. Quarter 3
    // starts in month 3 * 3 - 2 = 7.
    const bool quarter_ok = *quarter >= 1 && *quarter <= 4;
    const int64_t first_month = quarter_ok ? 3 * *quarter - 2 : 0;
    const auto first_day = quarter_ok ? CypherDate::from_ymd(yr, first_month, 1) : std::nullopt;
    if (const auto doq = int_entry(map, "dayOfQuarter")) {
      if (!first_day) return fail("invalid quarter");
      // dayOfQuarter can be any 64-bit number, so the sum is formed in 128 bits and checked before
      // it is narrowed. Day 1 is the first day itself, hence the - 1.
      const __int128 days = static_cast<__int128>(first_day->days) + *doq - 1;
      if (days < CypherDate::min_days() || days > CypherDate::max_days()) {
        return fail("dayOfQuarter out of range");
      }
      return CypherDate{static_cast<int32_t>(days)};
    }
    if (base) {
      const int64_t d = int_entry(map, "day").value_or(day);
      if (quarter_ok) {
        // The base month keeps its place within the quarter: May is the second month of its
        // quarter, (5 - 1) % 3 = 1, so quarter 3 gives 7 + 1, August. The day is not clamped.
        if (auto r = CypherDate::from_ymd(yr, first_month + (month - 1) % 3, d)) return *r;
      }
      return fail("invalid quarter date");
    }
    if (!first_day) return fail("invalid quarter");
    return *first_day;
  }
  // Each component is taken from its own key first, then from the base, and month and day
  // otherwise default to 1.
  if (auto r = CypherDate::from_ymd(y.value_or(year), int_entry(map, "month").value_or(month),
                                    int_entry(map, "day").value_or(day))) {
    return *r;
  }
  return fail("invalid date components");
}

Result<CypherLocalTime> local_time_from_map(const ValueMap& map) {
  std::optional<CypherLocalTime> base;
  if (const Value* v = base_entry(map, "time", "datetime")) base = time_of(*v);
  int64_t h = 0, m = 0, s = 0, ns = 0;
  if (base) {
    h = base->hour(), m = base->minute(), s = base->second();
    // A nanosecond count of a full second or more, which is accepted further down at second 59, is
    // reduced here to the part below one second.
    ns = base->nanosecond % kNanosPerSecond;
  }
  h = int_entry(map, "hour").value_or(h);
  m = int_entry(map, "minute").value_or(m);
  s = int_entry(map, "second").value_or(s);
  ns = int_entry(map, "nanosecond").value_or(ns);
  // These add to the nanoseconds and do not replace them: millisecond 1, microsecond 2 and
  // nanosecond 3 give 1002003.
  const int64_t ms = int_entry(map, "millisecond").value_or(0);
  const int64_t us = int_entry(map, "microsecond").value_or(0);
  // Exact sum: no component is cut to 32 bits, so no out-of-range input wraps into range.
  const __int128 nanos = static_cast<__int128>(ns) + static_cast<__int128>(ms) * 1'000'000 +
                         static_cast<__int128>(us) * 1'000;
  // A sum of one second or more is accepted only at second 59 and below two seconds, the form that
  // represents a leap second.
  if (nanos < 0 || nanos > 1'999'999'999 || (nanos >= kNanosPerSecond && s != 59)) {
    return fail("invalid time components");
  }
  if (auto t = CypherLocalTime::from_hmsn(h, m, s, static_cast<int64_t>(nanos))) return *t;
  return fail("invalid time components");
}

Result<CypherTime> time_from_map(const ValueMap& map) {
  TRY_ASSIGN(CypherLocalTime local, local_time_from_map(map));
  const Value* base = base_entry(map, "time", "datetime");
  // A plain pair rather than an optional: GCC misreads the optional as maybe uninitialised.
  const std::optional<int32_t> base_opt = base ? offset_of(*base) : std::nullopt;
  const bool has_base = base_opt.has_value();
  const int32_t base_offset = base_opt.value_or(0);
  const Value* tz = entry(map, "timezone");
  const std::string* tz_text = tz ? tz->get_if<std::string>() : nullptr;
  // Without a text under "timezone" the time keeps the base's offset, or gets UTC when the base
  // has none.
  if (tz_text == nullptr) return CypherTime{local, base_offset};
  int32_t offset;
  if (is_offset_text(*tz_text)) {
    offset = TRY(parse_offset(*tz_text));
  } else {
    const TimeZone* zone = find_zone(*tz_text);
    if (!zone) return fail(fmt::format("unknown timezone: {}", *tz_text));
    // A time has no date from which to choose between winter and summer offsets, so the zone's
    // current offset is used. The result for such a zone can therefore depend on when the call is
    // made.
    offset = zone_offset_at(*zone, now_utc_seconds());
  }
  // A base with an offset is converted so that it names the same moment: 23:00 at +01:00 moved to
  // +03:00 gives 82800 + 7200 = 90000, which wraps to 3600, or 01:00. Without a base offset the
  // clock reading stays as it is.
  if (has_base && base_offset != offset) {
    const int64_t sod = calendar::floor_mod(
        static_cast<int64_t>(local.seconds_of_day) + offset - base_offset, kSecondsPerDay);
    // After the shift the second need not be 59 any more, so a nanosecond count above one second
    // is cut back to its fraction.
    local = {static_cast<uint32_t>(sod), local.nanosecond % static_cast<uint32_t>(kNanosPerSecond)};
  }
  return CypherTime{local, offset};
}

Result<CypherLocalDateTime> local_datetime_from_map(const ValueMap& map) {
  // Both calls read the same map, so a single "datetime" entry can supply the date as well as the
  // time. The date goes first, and so does its failure.
  TRY_ASSIGN(const CypherDate date, date_from_map(map));
  TRY_ASSIGN(const CypherLocalTime time, local_time_from_map(map));
  return CypherLocalDateTime{date, time};
}

Result<CypherDateTime> datetime_from_map(const ValueMap& map) {
  TRY_ASSIGN(CypherLocalDateTime local, local_datetime_from_map(map));
  const Value* tz = entry(map, "timezone");
  if (const std::string* name = tz ? tz->get_if<std::string>() : nullptr) {
    const std::optional<int32_t> base_offset = map_base_offset(map, local);
    if (is_offset_text(*name)) {
      TRY_ASSIGN(const int32_t offset, parse_offset(*name));
      if (base_offset && *base_offset != offset) {
        // Same moment, new offset: 10:00 at +01:00 becomes 12:00 at +03:00. Unlike in
        // time_from_map the shift carries into the date, and it fails if the result cannot be
        // represented.
        TRY_ASSIGN(local,
                   local_datetime_from_seconds(local_seconds_of(local) + offset - *base_offset,
                                               local.time.nanosecond));
      }
      return CypherDateTime{local, offset, std::nullopt};
    }
    if (base_offset) {
      // With a known base offset the local time is first turned into an instant. The zone's offset
      // is then looked up at that instant, which avoids the gaps and overlaps of local time.
      const int64_t instant = local_seconds_of(local) - *base_offset;
      const TimeZone* zone = find_zone(*name);
      if (!zone) return fail(fmt::format("unknown timezone: {}", *name));
      const int32_t offset = zone_offset_at(*zone, instant);
      TRY_ASSIGN(local, local_datetime_from_seconds(instant + offset, local.time.nanosecond));
      return CypherDateTime{local, offset, *name};
    }
    // Without a base offset there is no instant to preserve, so the components are read as local
    // time in the named zone.
    TRY_ASSIGN(ZoneOffset resolved, resolve_zone_offset(*name, local));
    return CypherDateTime{local, resolved.offset_seconds, std::move(resolved.name)};
  }
  const Value* base = base_entry(map, "time", "datetime");
  if (base != nullptr) {
    if (auto* t = base->get_if<CypherTime>()) return CypherDateTime{local, t->offset_seconds, {}};
    if (auto* dt = base->get_if<CypherDateTime>()) {
      if (!dt->tz_name) return CypherDateTime{local, dt->offset_seconds, {}};
      // The base keeps its zone, but the offset is resolved again because the new components may
      // fall in another daylight saving period. Here a failed lookup is returned, whereas
      // map_base_offset falls back.
      TRY_ASSIGN(ZoneOffset resolved, resolve_zone_offset(*dt->tz_name, local));
      return CypherDateTime{local, resolved.offset_seconds, std::move(resolved.name)};
    }
  }
  return CypherDateTime{local, 0, std::nullopt};
}

CypherDuration duration_from_map(const ValueMap& map) {
  auto num = [&](std::string_view key) -> double {
    const Value* v = entry(map, key);
    if (v == nullptr) return 0;
    // Integers and floats are both accepted. A missing key or a value of another type counts as 0,
    // so building a duration cannot fail.
    if (auto* i = v->get_if<int64_t>()) return static_cast<double>(*i);
    if (auto* f = v->get_if<double>()) return *f;
    return 0;
  };
  // Fractions move downward only, from months to days to nanoseconds: 1.5 months gives 1 month, 15
  // days and 18873 seconds.
  const double m = 12 * num("years") + num("months");
  const double d = 7 * num("weeks") + num("days") + (m - std::trunc(m)) * kDaysPerMonth;
  const double n =
      std::round(((d - std::trunc(d)) * 24 + num("hours")) * 3.6e12 + 6e10 * num("minutes") +
                 1e9 * num("seconds") + 1e6 * num("milliseconds") + 1000 * num("microseconds") +
                 num("nanoseconds"));
  const int64_t nanos = saturating_i64(n);
  // Hours and smaller units are not carried up into days, so 36 hours stay 129600 seconds with 0
  // days. Seconds and nanos share the sign of the total.
  return CypherDuration{saturating_i64(m), saturating_i64(d), nanos / kNanosPerSecond,
                        nanos % kNanosPerSecond};
}

// ---- epochs ----

namespace {

const CypherDateTime kEpoch{};  // 1970-01-01T00:00Z

CypherDateTime utc_from_nanos(__int128 nanos) {
  // Division truncates toward zero, so a negative remainder takes one more off to get the floor.
  // For -1 nanosecond, secs is -1 and nano is 999999999, never negative.
  const __int128 secs = nanos / kNanosPerSecond - (nanos % kNanosPerSecond < 0);
  const auto nano = static_cast<uint32_t>(nanos - secs * kNanosPerSecond);
  // The same floor for days: second -1 falls on day -1 at second 86399, which is
  // 1969-12-31T23:59:59.
  const __int128 days = secs / kSecondsPerDay - (secs % kSecondsPerDay < 0);
  // The range check must come before the cast to 32 bits, which could otherwise bring a far-off
  // day back into range.
  if (days < CypherDate::min_days() || days > CypherDate::max_days()) return kEpoch;
  const auto sod = static_cast<uint32_t>(secs - days * kSecondsPerDay);
  return CypherDateTime{{CypherDate{static_cast<int32_t>(days)}, {sod, nano}}, 0, std::nullopt};
}

}  // namespace

// Computed exactly in 128 bits; an instant outside the calendar gives the epoch itself.
CypherDateTime datetime_from_epoch(int64_t seconds, int64_t nanoseconds) {
  // nanoseconds may be negative or exceed one second, since the two are summed before being split
  // again: 1 second and -1 nanosecond gives second 0 with 999999999 nanoseconds.
  return utc_from_nanos(static_cast<__int128>(seconds) * kNanosPerSecond + nanoseconds);
}

CypherDateTime datetime_from_epoch_millis(int64_t milliseconds) {
  // Scaling to nanoseconds reuses the same split, so 1500 gives second 1 with 500000000
  // nanoseconds, and -1 gives the last millisecond of 1969.
  return utc_from_nanos(static_cast<__int128>(milliseconds) * 1'000'000);
}

}  // namespace tessaryn
