// The nodes of a label read a part at a time, as a scan reads them.
#include "cypher/executor/label_scan.h"

#include "cypher/executor/read.h"

namespace tessaryn::cypher {

Result<Node*> LabelScan::next(sqlite::Connection& conn) {
  while (true) {
    while (position_ == part_.nodes.size()) {
      if (part_.done) return nullptr;
      if (keys_) {
        TRY_ASSIGN(part_, scan_nodes_from_keys(conn, label_, part_.next, count_, *keys_));
      } else {
        TRY_ASSIGN(part_, scan_nodes_from(conn, label_, part_.next, count_));
      }
      position_ = 0;
      count_ = kNodeScanPart;
    }
    Node& node = part_.nodes[position_++];
    if (carries_labels(node, other_labels_)) return &node;
  }
}

}  // namespace tessaryn::cypher
