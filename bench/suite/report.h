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
};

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
