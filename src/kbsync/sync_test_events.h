#pragma once

// Events as the tests of the engine compare them: "kind name: detail", with
// the kinds in words of their own (the command's printer has its own).

#include "kbsync/sync.h"

#include <string>
#include <string_view>

namespace kbsync_test {

inline std::string_view kindWord(kbsync::EventKind kind) {
  using kbsync::EventKind;
  switch (kind) {
    case EventKind::Sent:
      return "sent";
    case EventKind::WouldSend:
      return "would-send";
    case EventKind::Unchanged:
      return "unchanged";
    case EventKind::Skipped:
      return "skipped";
    case EventKind::Failed:
      return "failed";
    case EventKind::Deleted:
      return "deleted";
    case EventKind::WouldDelete:
      return "would-delete";
    case EventKind::Warning:
      break;
  }
  return "warning";
}

// "kind name: detail".
inline std::string eventText(const kbsync::Event& e) {
  return std::string(kindWord(e.Kind)) + " " + e.Name + ": " + e.Detail;
}

}  // namespace kbsync_test
