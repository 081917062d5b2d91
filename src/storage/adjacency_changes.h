// The adjacency-set changes of one statement, gathered in memory and written once per touched
// set: a statement that adds k relationships at one node rewrites that node's set once, not k
// times (each rewrite encodes the whole set). Every reader and writer of the adjacency tables
// goes through storage/edge.cpp, which looks here first, so the statement sees its own changes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "error.h"
#include "node_id.h"
#include "storage/connection_state.h"
#include "storage/kv.h"
#include "storage/sqlite.h"

namespace tessaryn {

class AdjacencyChanges {
 public:
  // The set under `key` in `table` (adj_out or adj_in) when it is gathered here; else null.
  const std::vector<NodeId>* find(std::string_view table, ByteView key) const;
  // The set under `key`, gathered from storage first if need be, for the caller to change; the
  // set is written at the next `flush` (deleted when empty). Holding more sets than a bound,
  // it writes them all first, so that memory stays bounded; the pointer is valid until the next
  // call of `change`.
  Result<std::vector<NodeId>*> change(sqlite::Connection& conn, std::string_view table,
                                      ByteView key);
  // The set under `key` as the statement has left it, read from storage and held, unchanged, when
  // not gathered yet, so that a change after the read reads it no more; a set held unchanged is
  // not written. The pointer is valid until the next call of `change` or `read`.
  Result<const std::vector<NodeId>*> read(sqlite::Connection& conn, std::string_view table,
                                          ByteView key);
  // Gathers the stored sets under `keys` (in any order, repeats allowed) ahead of their changes,
  // read together in key order instead of one at a time: as many as the bound leaves room for.
  Result<void> prefetch(sqlite::Connection& conn, std::string_view table, std::vector<Bytes> keys);
  // Brings the stored sets `rows` of one node (keys beginning with `prefix`, ascending) to their
  // gathered form: changed sets replace or join them, emptied ones leave.
  void overlay(std::string_view table, ByteView prefix,
               std::vector<std::pair<Bytes, std::vector<NodeId>>>& rows) const;
  // Writes every gathered set and forgets them.
  Result<void> flush(sqlite::Connection& conn);
  // True when no set is changed: the tables hold the statement's adjacency as it stands.
  bool empty() const { return out_.size() + in_.size() == unchanged_.size(); }

 private:
  // Byte order. A key is a node id's 8 big-endian bytes and then the type's, so two keys of
  // different nodes compare as the two numbers, without a byte-by-byte compare.
  struct ByteLess {
    using is_transparent = void;
    bool operator()(ByteView a, ByteView b) const {
      if (a.size() >= 8 && b.size() >= 8) {
        const std::uint64_t x = be_to_u64(a);
        const std::uint64_t y = be_to_u64(b);
        if (x != y) return x < y;
        a = a.subspan(8);
        b = b.subspan(8);
      }
      return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    }
  };
  using Sets = std::map<Bytes, std::vector<NodeId>, ByteLess>;
  Sets& sets_of(std::string_view table);
  const Sets& sets_of(std::string_view table) const;

  Sets out_;
  Sets in_;
  // The sets held as `read` found them, by table and key: not written unless changed.
  std::set<std::pair<std::string_view, Bytes>> unchanged_;
};

// Gathers the connection's adjacency changes while it lives; `finish` writes them.
using GatheredAdjacency = GatheredChanges<AdjacencyChanges, &ConnectionState::adjacency>;

}  // namespace tessaryn
