// The suite's table, JSON file and machine description (see report.h).
#include "suite/report.h"

#include <sqlite3.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>
#include <thread>

namespace tessaryn::bench::suite {

namespace {

// The value after "key:" on the first line of `path` that starts with `key`.
std::string proc_field(const char* path, std::string_view key) {
  // An unreadable file fails the first getline, so it gives the same empty string as a missing
  // key.
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // The key is matched as a prefix and the first match wins, so the entry that /proc/cpuinfo
    // repeats for each processor is read once.
    if (!line.starts_with(key)) continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const auto start = line.find_first_not_of(" \t", colon + 1);
    return start == std::string::npos ? std::string() : line.substr(start);
  }
  return {};
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // The escape takes six characters and a terminator, so eight bytes are enough.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

// Prefers the median that set_times stored. A figure without one falls back to the quotient of its
// two times, and to 0 when the floor has no time, which avoids a division by zero.
double ratio(const Figure& f) {
  if (f.ratio > 0) return f.ratio;
  return f.floor_us > 0 ? f.ours_us / f.floor_us : 0;
}

// The middle value (the mean of the middle two for an even count); 0 for none.
double median(std::vector<double> values) {
  // Without this test an empty vector would take the even branch and index mid - 1 with mid at 0.
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Four values 4, 1, 3, 2 sort to 1, 2, 3, 4 with mid = 2, so the result is (2 + 3) / 2 = 2.5.
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Whether the figure's ratio, as the table prints it (two decimals), is at or below its target.
bool target_met(const Figure& f) {
  // Both sides are rounded to whole hundredths so that the verdict never contradicts the printed
  // number. Against a target of 1.50, a ratio of 1.504 gives 150 <= 150 and is met, while 1.506
  // gives 151 and is not.
  return f.error.empty() && std::round(ratio(f) * 100) <= std::round(f.target * 100);
}

// "<=1.50 met" or "<=1.50 no" beside a figure with a target; blank without one.
std::string target_text(const Figure& f) {
  if (f.target <= 0) return "";
  char buf[32];
  std::snprintf(buf, sizeof buf, "<=%.2f %s", f.target, target_met(f) ? "met" : "no");
  return buf;
}

// Without a newline, find returns npos and substr keeps the whole text. This holds a failed row of
// the table to one line; the JSON file gets the full error.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

void set_times(Figure& f, const RunTimes& runs) {
  f.runs = runs.ours_us.size();
  f.ours_us = median(runs.ours_us);
  f.floor_us = median(runs.floor_us);
  f.ours_wall_us = median(runs.ours_wall_us);
  f.floor_wall_us = median(runs.floor_wall_us);
  std::vector<double> ratios;
  // Entry i of both vectors must come from the same run, since each ratio pairs them by index. A
  // run whose floor is 0 is left out of the ratios but still counts in f.runs.
  for (std::size_t i = 0; i < runs.ours_us.size() && i < runs.floor_us.size(); ++i) {
    if (runs.floor_us[i] > 0) ratios.push_back(runs.ours_us[i] / runs.floor_us[i]);
  }
  // This is the median of the ratios, not the ratio of the medians. With ours 10, 30, 20 and floor
  // 10, 10, 20 the ratios are 1, 3, 1 and the result is 1, while the medians 20 and 10 would give
  // 2.
  f.ratio = median(ratios);
  // On an empty range min_element and max_element return the end iterator, which must not be
  // dereferenced.
  f.ratio_low = ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end());
  f.ratio_high = ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end());
}

void read_load(double (&load)[3]) {
  // getloadavg may deliver fewer samples than asked for; then all three become -1, so a partial
  // reading is never mistaken for a real one.
  if (getloadavg(load, 3) != 3) load[0] = load[1] = load[2] = -1;
}

// Leaves load_after at zero; run_suite fills it once the workloads are done.
Machine read_machine() {
  Machine m;
  m.cpu = proc_field("/proc/cpuinfo", "model name");
  m.cores = std::thread::hardware_concurrency();
  // The kernel gives this value in kB and strtoull stops at the space before the unit: "16384000
  // kB" becomes 16000 MB. A missing field parses as 0, which cap_memory takes as unknown.
  m.memory_mb = std::strtoull(proc_field("/proc/meminfo", "MemTotal").c_str(), nullptr, 10) / 1024;
  utsname name{};
  if (uname(&name) == 0) m.kernel = std::string(name.sysname) + " " + name.release;
  // Asks the library for its version at run time, so it names the SQLite actually in use, not the
  // header compiled against.
  m.sqlite = sqlite3_libversion();
#if defined(__VERSION__)
  m.compiler = __VERSION__;
#endif
  read_load(m.load_before);
  return m;
}

void print_machine(const Machine& m, double scale, std::uint64_t seed, std::uint64_t persons,
                   std::uint64_t follows) {
  std::printf("machine: %s, %u cores, %llu MB, %s; SQLite %s; g++ %s\n", m.cpu.c_str(), m.cores,
              static_cast<unsigned long long>(m.memory_mb), m.kernel.c_str(), m.sqlite.c_str(),
              m.compiler.c_str());
  std::printf("scale %g (%llu persons, %llu FOLLOWS), seed %llu; load average %.2f %.2f %.2f\n",
              scale, static_cast<unsigned long long>(persons),
              static_cast<unsigned long long>(follows), static_cast<unsigned long long>(seed),
              m.load_before[0], m.load_before[1], m.load_before[2]);
}

void print_table(const std::vector<Figure>& figures) {
  // Starting at 1 keeps the wording about medians out of the table unless some figure really has
  // several runs.
  std::uint64_t most_runs = 1;
  for (const Figure& f : figures) most_runs = std::max(most_runs, f.runs);
  std::printf("\nCPU time per operation (best round of a run); ratio = ours / floor%s\n",
              most_runs > 1 ? ", the median of the runs' ratios, their range beside it" : "");
  // The column widths here are repeated in the two row formats below; change them together or the
  // columns no longer line up.
  std::printf("%-40s %-5s %7s %4s %11s %11s %7s %13s %11s %9s %13s\n", "workload", "pipe", "ops",
              "runs", "ours us", "floor us", "ratio", "range", "target", "rows/op", "SQL/op");
  bool refused = false;
  for (const Figure& f : figures) {
    const bool mark = f.pipeline == "slot" && !f.slot_accepted;
    refused = refused || mark;
    // Stays blank when the statements were not counted, rather than showing 0.0 / 0.0.
    char statements[32] = "";
    if (f.ours_statements > 0) {
      std::snprintf(statements, sizeof statements, "%.1f / %.1f", f.ours_statements,
                    f.floor_statements);
    }
    const std::string pipe = f.pipeline + (mark ? "*" : "");
    // A failed workload still shows its floor time, but a dash stands for ours and the error takes
    // the place of the remaining columns.
    if (!f.error.empty()) {
      std::printf("%-40s %-5s %7llu %4llu %11s %11.1f  fails: %s\n", f.workload.c_str(),
                  pipe.c_str(), static_cast<unsigned long long>(f.ops),
                  static_cast<unsigned long long>(f.runs), "-", f.floor_us,
                  first_line(f.error).c_str());
      continue;
    }
    char range[32] = "";
    // With a single run there is no spread to show, so the column stays blank.
    if (f.runs > 1) std::snprintf(range, sizeof range, "%.2f-%.2f", f.ratio_low, f.ratio_high);
    std::printf("%-40s %-5s %7llu %4llu %11.1f %11.1f %7.2f %13s %11s %9.1f %13s%s\n",
                f.workload.c_str(), pipe.c_str(), static_cast<unsigned long long>(f.ops),
                static_cast<unsigned long long>(f.runs), f.ours_us, f.floor_us, ratio(f), range,
                target_text(f).c_str(), f.rows_per_op, statements,
                f.answers_agree ? "" : "  ANSWERS DIFFER");
  }
  std::printf("SQL/op: SQL statements run per operation, ours / floor (one untimed pass)\n");
  std::printf("target: the ratio to reach; met when the ratio is at or below it\n");
  if (most_runs > 1)
    std::printf("runs: the bulk loads run once, every other workload %llu times\n",
                static_cast<unsigned long long>(most_runs));
  if (refused)
    std::printf("* the slot pipeline does not accept the plan: it runs on the row executor\n");
}

void write_json(const std::string& path, const Machine& m, double scale, std::uint64_t seed,
                std::uint64_t persons, std::uint64_t follows, const std::vector<Figure>& figures) {
  // Mode "w" replaces an earlier file at this path. If it cannot be opened, the function reports
  // that on stderr and returns, and the caller gets no status.
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return;
  }
  std::fprintf(out, "{\n  \"machine\": {\"cpu\": %s, \"cores\": %u, \"memory_mb\": %llu, ",
               json_string(m.cpu).c_str(), m.cores, static_cast<unsigned long long>(m.memory_mb));
  std::fprintf(out, "\"kernel\": %s, \"sqlite\": %s, \"compiler\": %s,\n",
               json_string(m.kernel).c_str(), json_string(m.sqlite).c_str(),
               json_string(m.compiler).c_str());
  // A load that could not be read appears here as -1.00. This line also closes the machine object
  // opened above.
  std::fprintf(out,
               "    \"load_before\": [%.2f, %.2f, %.2f], \"load_after\": [%.2f, %.2f, %.2f]},\n",
               m.load_before[0], m.load_before[1], m.load_before[2], m.load_after[0],
               m.load_after[1], m.load_after[2]);
  std::fprintf(out, "  \"scale\": %g, \"seed\": %llu, \"persons\": %llu, \"follows\": %llu,\n",
               scale, static_cast<unsigned long long>(seed),
               static_cast<unsigned long long>(persons), static_cast<unsigned long long>(follows));
  std::fprintf(out, "  \"unit\": \"CPU microseconds per operation\",\n  \"workloads\": [\n");
  for (std::size_t i = 0; i < figures.size(); ++i) {
    const Figure& f = figures[i];
    // Kept as text so that the field can hold either a number or a bare null; target_met below is
    // null in the same case.
    char target[32] = "null";
    if (f.target > 0) std::snprintf(target, sizeof target, "%.2f", f.target);
    // The strings made by json_string are temporaries that live until the end of this full
    // expression, so their c_str pointers stay valid for the whole call. The final argument puts a
    // comma after every entry but the last, as JSON allows no trailing comma: of three figures, i
    // = 0 and 1 get one.
    std::fprintf(
        out,
        "    {\"workload\": %s, \"pipeline\": %s, \"ops\": %llu, \"ours_us\": %.3f, "
        "\"floor_us\": %.3f, \"ratio\": %.3f, \"ours_wall_us\": %.3f, "
        "\"floor_wall_us\": %.3f, \"rows_per_op\": %.3f, \"ours_statements\": %.2f, "
        "\"floor_statements\": %.2f, \"answers_agree\": %s, "
        "\"slot_accepted\": %s, \"runs\": %llu, \"ratio_low\": %.3f, \"ratio_high\": %.3f, "
        "\"target\": %s, \"target_met\": %s, \"error\": %s}%s\n",
        json_string(f.workload).c_str(), json_string(f.pipeline).c_str(),
        static_cast<unsigned long long>(f.ops), f.ours_us, f.floor_us, ratio(f), f.ours_wall_us,
        f.floor_wall_us, f.rows_per_op, f.ours_statements, f.floor_statements,
        f.answers_agree ? "true" : "false", f.slot_accepted ? "true" : "false",
        static_cast<unsigned long long>(f.runs), f.ratio_low, f.ratio_high, target,
        f.target <= 0 ? "null" : (target_met(f) ? "true" : "false"),
        f.error.empty() ? "null" : json_string(f.error).c_str(), i + 1 < figures.size() ? "," : "");
  }
  std::fprintf(out, "  ]\n}\n");
  std::fclose(out);
}

}  // namespace tessaryn::bench::suite
