// What a connection has written of each label's nodes, as stamps of one clock that only moves
// forward: which nodes carry the label (a node created or deleted, a label gained or lost), and
// what they hold under each property; and which nodes were written, in write order. A reader that
// keeps what it read of a label's nodes for later reads in the same statement (a probe's table of
// the label by a property: cypher/executor/correlated_probe.h) holds a `Reader` from its first
// read on, and notes the clock and the count of nodes written when it reads; what it kept holds
// while no stamp of the label and of the properties it read moves past that, and once one has, it
// holds again after the reader reads the nodes written since (`written_since`) instead of the
// label. Writes are stamped only while a reader is held: one made before a reader's first read is
// in what it reads.
//
// Storage stamps every write of a node's row as it makes it (storage/node.cpp), so no writer can
// leave one out. A rollback leaves them as they are: a reader reads the nodes written as stored
// then, so a write undone costs it a read more, never a wrong answer. No reader keeps what it read
// past its statement's run, so each run starts with no stamps (`forget`), and they hold no more
// labels and properties than one statement wrote.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "node_id.h"

namespace tessaryn {

class WrittenLabels {
 public:
  // Held by a reader from its first read until it keeps nothing it read.
  class Reader {
   public:
    explicit Reader(WrittenLabels& written) : written_(&written) { ++written.readers_; }
    Reader(Reader&& other) noexcept : written_(std::exchange(other.written_, nullptr)) {}
    Reader& operator=(Reader&& other) noexcept {
      if (this != &other) {
        release();
        written_ = std::exchange(other.written_, nullptr);
      }
      return *this;
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader() { release(); }

   private:
    void release() {
      if (written_ != nullptr) --written_->readers_;
    }

    WrittenLabels* written_;  // null once moved from
  };

  // Whether writes are stamped now: a reader is held.
  bool stamping() const { return readers_ != 0; }

  // The time of the last write stamped; 0 before the first.
  std::uint64_t clock() const { return clock_; }

  // The time of the last write that changed which nodes carry `label`, or what one of them holds
  // under one of `properties`; for an empty `label`, of any node. 0 before any.
  template <class Properties>
  std::uint64_t stamp(std::string_view label, const Properties& properties) const {
    const auto found = labels_.find(label);
    if (found == labels_.end()) return any_;
    std::uint64_t last = std::max(any_, found->second.members);
    for (const auto& property : properties) {
      const auto value = found->second.values.find(std::string_view(property));
      if (value != found->second.values.end()) last = std::max(last, value->second);
    }
    return last;
  }

  // How many node writes were stamped; a reader notes it when it reads.
  std::uint64_t written() const { return written_base_ + written_.size(); }

  // The ids of the nodes written since `from` (a count `written` gave), in write order, each as
  // often as it was written; none when so many were written since that they are no longer held.
  std::optional<std::span<const NodeId>> written_since(std::uint64_t from) const {
    if (from < written_base_ || from > written()) return std::nullopt;
    return std::span<const NodeId>(written_).subspan(from - written_base_);
  }

  // Forgets every stamp and keeps the clock: at the start of a statement's run, when no reader
  // holds anything it read before.
  void forget() {
    labels_.clear();
    any_ = 0;
    written_base_ += written_.size();
    written_.clear();
  }

  // Node `id`, carrying `labels` before or after, was created or deleted, or gained or lost these
  // labels. Nothing is stamped while no reader is held, here and below.
  void members_changed(NodeId id, std::span<const std::string> labels) {
    if (!stamping()) return;
    note(id);
    stamp_members(labels);
  }
  void members_changed(NodeId id, std::string_view label) {
    if (!stamping()) return;
    note(id);
    stamp_members(std::span(&label, 1));
  }

  // Node `id`, carrying `labels`, had what it holds under `keys` written.
  void values_changed(NodeId id, std::span<const std::string> labels,
                      std::span<const std::string_view> keys) {
    if (!stamping() || keys.empty()) return;
    note(id);
    stamp_values({}, keys);
    for (const std::string& label : labels) stamp_values(label, keys);
  }

  // Node `id` was written in a way not told: it may have changed under any label and property.
  void anything_changed(NodeId id) {
    if (!stamping()) return;
    note(id);
    any_ = clock_;
  }

 private:
  struct Stamps {
    std::uint64_t members = 0;
    std::map<std::string, std::uint64_t, std::less<>> values;
  };

  // The written nodes held: a reader further behind reads its label again, which costs it no more
  // than reading so many nodes.
  static constexpr std::size_t kMaxWritten = std::size_t{1} << 16;

  // Ticks the clock for one write of node `id`.
  void note(NodeId id) {
    ++clock_;
    if (written_.size() == kMaxWritten) {
      // The older half goes: moving the rest costs each write one move.
      written_.erase(written_.begin(), written_.begin() + kMaxWritten / 2);
      written_base_ += kMaxWritten / 2;
    }
    written_.push_back(id);
  }

  template <class Labels>
  void stamp_members(const Labels& labels) {
    at({}).members = clock_;
    for (const auto& label : labels) at(label).members = clock_;
  }

  Stamps& at(std::string_view label) {
    const auto found = labels_.find(label);
    if (found != labels_.end()) return found->second;
    return labels_.emplace(std::string(label), Stamps()).first->second;
  }

  void stamp_values(std::string_view label, std::span<const std::string_view> keys) {
    Stamps& stamps = at(label);
    for (const std::string_view key : keys) {
      const auto found = stamps.values.find(key);
      if (found != stamps.values.end()) {
        found->second = clock_;
      } else {
        stamps.values.emplace(std::string(key), clock_);
      }
    }
  }

  std::uint64_t clock_ = 0;
  std::uint64_t readers_ = 0;
  std::uint64_t any_ = 0;  // the last write not told (`anything_changed`)
  // The last nodes written, and how many were written before the first of them.
  std::vector<NodeId> written_;
  std::uint64_t written_base_ = 0;
  // Under "" what was written of any node.
  std::map<std::string, Stamps, std::less<>> labels_;
};

}  // namespace tessaryn
