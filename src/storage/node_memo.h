// The node records a write operator's own input read, kept while the operator runs so that its
// writes take the record the match read instead of reading it again. Every write of a node's row
// goes through storage/node.cpp, which drops the node's entry, so an entry is the stored record
// for as long as the memo is open; the memo opens and closes within one operator's run, inside
// one statement, so no rollback falls within its life.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "storage/sqlite.h"
#include "types.h"

namespace tessaryn {

class NodeMemo {
 public:
  // The last few records kept: a write's input names its nodes just before the write takes them
  // when it writes a few rows; a longer input only cycles through the entries.
  static constexpr std::size_t kCapacity = 8;

  // At most this many nodes are noted as stored; later ones are not.
  static constexpr std::size_t kStoredCapacity = 1 << 18;

  const Node* find(NodeId id) const;
  void keep(const Node& node);
  void drop(NodeId id);
  // Notes a node that a read found stored, so that a writer need not probe it again; `drop`
  // forgets it, as it does a kept record.
  void note_stored(NodeId id);
  bool known_stored(NodeId id) const { return stored_.contains(id.value); }

 private:
  std::vector<Node> entries_;
  std::unordered_set<std::uint64_t> stored_;
  std::size_t next_ = 0;  // the entry the next `keep` replaces once full
};

// Keeps the connection's node reads in a memo while it lives. Opened while another is open, it
// leaves that one in charge.
class KeptNodeReads {
 public:
  explicit KeptNodeReads(sqlite::Connection& conn);
  KeptNodeReads(const KeptNodeReads&) = delete;
  KeptNodeReads& operator=(const KeptNodeReads&) = delete;
  ~KeptNodeReads();

 private:
  sqlite::Connection& conn_;
  NodeMemo memo_;
  bool owner_ = false;
};

// The properties that reads of nodes found absent, by node, while one statement runs: a row that
// binds a node whole holds a column for each property it has, so a property without a column is
// read from storage; once read absent it is known absent without another read. As the memo above,
// every write of a node's row drops the node's entries (storage/node.cpp), and the set lives
// within one statement's run, so no rollback falls within its life.
class AbsentProperties {
 public:
  // At most this many properties are noted; later ones are not.
  static constexpr std::size_t kCapacity = std::size_t{1} << 16;

  bool known_absent(NodeId id, std::string_view key) const;
  void note_absent(NodeId id, std::string_view key);
  void drop(NodeId id);

 private:
  std::unordered_map<std::uint64_t, std::vector<std::string>> absent_;
  std::size_t noted_ = 0;
};

// Notes the properties the connection's node reads find absent while it lives (see
// AbsentProperties). Opened while another is open, it leaves that one in charge.
class KnownAbsentProperties {
 public:
  explicit KnownAbsentProperties(sqlite::Connection& conn);
  KnownAbsentProperties(const KnownAbsentProperties&) = delete;
  KnownAbsentProperties& operator=(const KnownAbsentProperties&) = delete;
  ~KnownAbsentProperties();

 private:
  sqlite::Connection& conn_;
  AbsentProperties absent_;
  bool owner_ = false;
};

}  // namespace tessaryn
