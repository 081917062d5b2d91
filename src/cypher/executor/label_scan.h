// The nodes of a label read as a scan reads them: a part at a time in ascending id order, handed
// out one at a time. The one reader of the scan operators of both executors, and of a lookup that
// reads the scan it stands for in its place.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error.h"
#include "storage/node.h"
#include "storage/sqlite.h"

namespace tessaryn::cypher {

// Holds one part (`kNodeScanPart` rows) at a time, never the label. Of each node, the whole
// record where `keys` is none, else only the properties it names (ascending by bytes, distinct),
// the others stepped over undecoded. With `other_labels`, only the nodes carrying every one of
// them are handed out. The label and the spans are borrowed for the reader's life.
class LabelScan {
 public:
  // `first_part`: the rows of the first part, where fewer than a part's usually answer (the
  // first node of a label).
  LabelScan(std::string_view label, std::optional<std::span<const std::string>> keys,
            std::span<const std::string> other_labels = {}, std::size_t first_part = kNodeScanPart)
      : label_(label), keys_(keys), other_labels_(other_labels), count_(first_part) {}

  // The next node, the caller's to empty; null once the label's last part has been read.
  Result<Node*> next(sqlite::Connection& conn);

 private:
  std::string_view label_;
  std::optional<std::span<const std::string>> keys_;
  std::span<const std::string> other_labels_;
  std::size_t count_;  // the rows of the next part
  NodeScanPart part_;
  std::size_t position_ = 0;
};

}  // namespace tessaryn::cypher
