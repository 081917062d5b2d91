// The node records a write operator's own input read, kept while the operator runs so that its
// writes take the record the match read instead of reading it again. Every write of a node's row
// goes through storage/node.cpp, which drops the node's entry, so an entry is the stored record
// for as long as the memo is open; the memo opens and closes within one operator's run, inside
// one statement, so no rollback falls within its life.
#pragma once

#include <cstddef>
#include <vector>

#include "storage/sqlite.h"
#include "types.h"

namespace tessaryn {

class NodeMemo {
 public:
  // The last few records kept: a write's input names its nodes just before the write takes them
  // when it writes a few rows; a longer input only cycles through the entries.
  static constexpr std::size_t kCapacity = 8;

  const Node* find(NodeId id) const;
  void keep(const Node& node);
  void drop(NodeId id);

 private:
  std::vector<Node> entries_;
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

}  // namespace tessaryn
