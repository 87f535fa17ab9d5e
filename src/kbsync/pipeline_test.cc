#include "kbsync/syncer.h"

#include <gtest/gtest.h>

namespace kbsync {
namespace {

using namespace std::chrono_literals;

const std::string kNew = "sha256:new";
const std::string kOld = "sha256:old";
const TimePoint kMTime{1700000000s};

std::string verdictName(Verdict v) {
  switch (v) {
    case Verdict::Unchanged:
      return "unchanged";
    case Verdict::Adopt:
      return "adopt";
    case Verdict::AsBefore:
      return "as before";
    case Verdict::Read:
      return "read";
  }
  return "?";
}

// A row of this collection for the file /d/a.zip (or a member of it) as the
// last run left it.
Entry row(std::string name, std::string_view state, const std::string& digest, int chunks = 2) {
  Entry e;
  e.Gateway = "http://gw";
  e.Collection = "c1";
  e.Name = std::move(name);
  e.File = "/d/a.zip";
  e.Size = 10;
  e.MTime = kMTime;
  e.Digest = digest;
  e.State = std::string(state);
  e.Reason = state == kStateSent ? "" : "some reason";
  e.Chunks = state == kStateSent ? chunks : 0;
  return e;
}

TEST(DecideTest, WhatAFileNeeds) {
  const file f{"/d/a.zip", "a.zip", 10, kMTime};
  Entry touched = row("a.zip", kStateSent, kNew);
  touched.MTime = kMTime - 1s;
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::unordered_map<std::string, std::string> remote;
    bool retry;
    Verdict want;
  } cases[] = {
      {"a new file", {}, {}, false, Verdict::Read},
      {"sent before, row and manifest agree", {row("a.zip", kStateSent, kNew)}, {{"a.zip", kNew}}, false,
       Verdict::Unchanged},
      {"on the gateway, no row (another machine, a lost ledger)", {}, {{"a.zip", kNew}}, false, Verdict::Adopt},
      {"on the gateway, row of an older time", {touched}, {{"a.zip", kNew}}, false, Verdict::Adopt},
      {"on the gateway, row with another chunk count", {row("a.zip", kStateSent, kNew, 5)}, {{"a.zip", kNew}},
       false, Verdict::Adopt},
      {"on the gateway, row failed", {row("a.zip", kStateFailed, kNew)}, {{"a.zip", kNew}}, false,
       Verdict::Adopt},
      {"changed since it was sent", {row("a.zip", kStateSent, kOld)}, {{"a.zip", kOld}}, false, Verdict::Read},
      {"deleted on the gateway", {row("a.zip", kStateSent, kNew)}, {}, false, Verdict::Read},
      {"listed twice, the gateway with another digest", {row("a.zip", kStateSent, kNew)}, {{"a.zip", kOld}},
       false, Verdict::Read},
      {"skipped before", {row("a.zip", kStateSkipped, kNew)}, {}, false, Verdict::AsBefore},
      {"skipped before, retry", {row("a.zip", kStateSkipped, kNew)}, {}, true, Verdict::Read},
      {"skipped before, changed since", {row("a.zip", kStateSkipped, kOld)}, {}, false, Verdict::Read},
      {"failed before", {row("a.zip", kStateFailed, kNew)}, {}, false, Verdict::Read},
      {"members sent and skipped",
       {row("a.zip!/x.txt", kStateSent, kNew), row("a.zip!/y.bin", kStateSkipped, kNew)},
       {{"a.zip!/x.txt", kNew}},
       false,
       Verdict::AsBefore},
      {"members sent and skipped, retry",
       {row("a.zip!/x.txt", kStateSent, kNew), row("a.zip!/y.bin", kStateSkipped, kNew)},
       {{"a.zip!/x.txt", kNew}},
       true,
       Verdict::Read},
      {"a member gone from the gateway",
       {row("a.zip!/x.txt", kStateSent, kNew), row("a.zip!/z.txt", kStateSent, kNew)},
       {{"a.zip!/x.txt", kNew}},
       false,
       Verdict::Read},
      {"a member of an older digest",
       {row("a.zip!/x.txt", kStateSent, kNew), row("a.zip!/z.txt", kStateSkipped, kOld)},
       {{"a.zip!/x.txt", kNew}},
       false,
       Verdict::Read},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto chunks = c.remote.contains(f.name) ? 2 : 0;
    EXPECT_EQ(verdictName(decide(f, kNew, c.entries, c.remote, chunks, c.retry)), verdictName(c.want));
  }
}

}  // namespace
}  // namespace kbsync
