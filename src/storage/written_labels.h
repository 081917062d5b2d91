// Which labels' nodes a connection has written, as stamps of one clock that only moves forward.
// A reader that keeps what it read of a label's nodes for later reads in the same statement (a
// probe's table of the label, its count: cypher/executor/correlated_probe.h) notes the label's
// stamp when it reads, and what it kept holds only while the stamp stays: the statement's writes
// between two rows move it.
//
// Every node write of a statement goes through `cypher::NodeUpkeep`, which moves the stamps (batch
// creation through `cypher::LabelBlockUpkeep`). A rollback leaves them as they are: a stamp that
// moves without a change costs a reader one read more, never a wrong answer.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace tessaryn {

class WrittenLabels {
 public:
  // The stamp of the last write to a node carrying `label`, or to any node when `label` is
  // empty; 0 before the first.
  std::uint64_t stamp(std::string_view label) const {
    if (label.empty()) return clock_;
    const auto found = labels_.find(label);
    return found == labels_.end() ? 0 : found->second;
  }

  // A node carrying `labels` was created, deleted, or had its properties written, or gained or
  // lost one of `labels`.
  void wrote(std::span<const std::string> labels) {
    ++clock_;
    for (const std::string& label : labels) stamp_label(label);
  }
  void wrote(std::string_view label) {
    ++clock_;
    stamp_label(label);
  }

 private:
  void stamp_label(std::string_view label) {
    const auto found = labels_.find(label);
    if (found != labels_.end()) {
      found->second = clock_;
    } else {
      labels_.emplace(std::string(label), clock_);
    }
  }

  std::uint64_t clock_ = 0;
  // Every label written since the connection opened: no more than the file has had.
  std::map<std::string, std::uint64_t, std::less<>> labels_;
};

}  // namespace tessaryn
