#pragma once

#include <string>
#include <unordered_set>

namespace extract {

// Names given to a container's parts so far. Two members can arrive under one
// name (two entries that clean to "f1.txt", two attachments both called
// "report.pdf", two forwarded messages); the later one gets a number before
// its extension, "f1 (2).txt", so that its document does not replace the
// other's. Names are compared, and returned, in the form documents are
// named by (base/doc_name.h).
class PartNames {
 public:
  std::string claim(std::string name);

 private:
  std::unordered_set<std::string> used_;
};

}  // namespace extract
