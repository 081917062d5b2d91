// What a connection has written of each label's nodes, as stamps of one clock that only moves
// forward: which nodes carry the label (a node created or deleted, a label gained or lost), and
// what they hold under each property. A reader that keeps what it read of a label's nodes for
// later reads in the same statement (a probe's table of the label by a property, the label's
// count: cypher/executor/correlated_probe.h) holds a `Reader` from its first read on, and notes
// the clock when it reads; what it kept holds while no stamp of the label and of the properties
// it read moves past that. Writes are stamped only while a reader is held: one made before a
// reader's first read is in what it reads.
//
// Every node write of a statement goes through `cypher::NodeUpkeep`, which moves the stamps (batch
// creation through `cypher::LabelBlockUpkeep`). A rollback leaves them as they are: a stamp that
// moved without a change costs a reader one read more, never a wrong answer. No reader keeps what
// it read past its statement's run, so each run starts with no stamps (`forget`), and they hold
// no more labels and properties than one statement wrote.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>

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
    if (found == labels_.end()) return 0;
    std::uint64_t last = found->second.members;
    for (const auto& property : properties) {
      const auto value = found->second.values.find(std::string_view(property));
      if (value != found->second.values.end()) last = std::max(last, value->second);
    }
    return last;
  }

  // Forgets every stamp and keeps the clock: at the start of a statement's run, when no reader
  // holds anything it read before.
  void forget() { labels_.clear(); }

  // Nodes carrying `labels` were created or deleted, or gained or lost these labels. Nothing is
  // stamped while no reader is held, here and below.
  void members_changed(std::span<const std::string> labels) { stamp_members(labels); }
  void members_changed(std::string_view label) { stamp_members(std::span(&label, 1)); }

  // A node carrying `labels` had what it holds under `keys` written.
  void values_changed(std::span<const std::string> labels, std::span<const std::string_view> keys) {
    if (!stamping() || keys.empty()) return;
    ++clock_;
    stamp_values({}, keys);
    for (const std::string& label : labels) stamp_values(label, keys);
  }

 private:
  struct Stamps {
    std::uint64_t members = 0;
    std::map<std::string, std::uint64_t, std::less<>> values;
  };

  template <class Labels>
  void stamp_members(const Labels& labels) {
    if (!stamping()) return;
    ++clock_;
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
  // Under "" what was written of any node.
  std::map<std::string, Stamps, std::less<>> labels_;
};

}  // namespace tessaryn
