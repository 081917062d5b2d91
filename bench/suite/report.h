// The suite's figures: one line per workload (ours beside its floor, with the rows of the
// answer), the machine they were taken on, the printed table and the JSON file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessaryn::bench::suite {

struct Figure {
  std::string workload;
  // "slot", "row" (forced onto the row executor), "write" (a single statement), "batch" (the
  // batch methods) or "stmt" (the UNWIND statements of the batch methods)
  std::string pipeline;
  std::uint64_t ops = 0;
  double ours_us = 0;   // CPU microseconds per operation
  double floor_us = 0;  // the same for the hand-written SQL
  double ours_wall_us = 0;
  double floor_wall_us = 0;
  double rows_per_op = 0;  // rows of the answer
  // SQL statements run per operation, counted on a separate untimed pass (0: not counted).
  double ours_statements = 0;
  double floor_statements = 0;
  bool answers_agree = true;
  // The error that stopped the statement (a limit, for a read on the user's limits); empty when
  // it answered. A failed side has no times.
  std::string error{};
  // For "slot": whether the slot pipeline accepts the plan (else it runs on the row executor).
  bool slot_accepted = true;
  // The ratio ours / floor that the workload is to reach or beat (0: none set).
  double target = 0;
  // Measurements taken of the workload, each with both sides; with more than one, ours_us,
  // floor_us and the wall times are medians, and `ratio` the median of the runs' ratios.
  std::uint64_t runs = 1;
  double ratio = 0;
  double ratio_low = 0;  // the least and greatest of the runs' ratios
  double ratio_high = 0;
};

// The times of each run of a workload, per operation.
struct RunTimes {
  std::vector<double> ours_us, floor_us, ours_wall_us, floor_wall_us;
};
// Sets the figure's times, ratio, range and run count from the runs.
void set_times(Figure& f, const RunTimes& runs);

struct Machine {
  std::string cpu;
  unsigned cores = 0;
  std::uint64_t memory_mb = 0;
  std::string kernel;
  std::string sqlite;
  std::string compiler;
  double load_before[3] = {0, 0, 0};
  double load_after[3] = {0, 0, 0};
};

Machine read_machine();
void read_load(double (&load)[3]);
void print_machine(const Machine& machine, double scale, std::uint64_t seed, std::uint64_t persons,
                   std::uint64_t follows);
void print_table(const std::vector<Figure>& figures);
void write_json(const std::string& path, const Machine& machine, double scale, std::uint64_t seed,
                std::uint64_t persons, std::uint64_t follows, const std::vector<Figure>& figures);

}  // namespace tessaryn::bench::suite
