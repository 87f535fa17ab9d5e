// The gateway's identity in the ledger when its address carries user
// information: the secret stays out, and rows stored under the full address
// by earlier versions are still found.

#include "kbsync/sync.h"

#include "base/paths.h"
#include "testing/local_server.h"
#include "kbsync/ledger.h"
#include "kbsync/sync_test_events.h"
#include "kbsync/walk.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>

#include <mutex>

namespace kbsync {
namespace {

const base::Context& bg() {
  static const base::Context ctx = base::Context::Background();
  return ctx;
}

TEST(SyncIdentityTest, AddressUserInformationStaysOutOfTheLedger) {
  struct Case {
    std::string user_info;
    std::string base_suffix;
  } cases[] = {
      {"user:hunter2@", ""},
      {"user:pa%2Fhunter2@", "//"},
      {"tkb_hunter2@", "/"},  // a token as the user name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user_info + c.base_suffix);
    Client cl;
    cl.Base = "https://" + c.user_info + "gw.example:8443" + c.base_suffix;
    EXPECT_EQ(cl.Identity(), "https://gw.example:8443");
    EXPECT_EQ(cl.FormerIdentity(), "https://" + c.user_info + "gw.example:8443");
  }
  Client plain;
  plain.Base = "https://gw.example//";
  EXPECT_EQ(plain.Identity(), "https://gw.example");
  EXPECT_EQ(plain.FormerIdentity(), "");
}

TEST(SyncIdentityTest, RowsStoredUnderTheFullAddressAreMovedAndStillCount) {
  // Symptom: the ledger's gateway column held the address's password; a fix
  // that merely changed the key would lose track of what was sent before.
  testing_util::TempDir tmp;
  tmp.Write("docs/kept.txt", "a note that was sent before\n");
  const std::string digest = "sha256:" + std::string(64, 'a');

  std::mutex mu;
  std::vector<std::string> requests;
  testing_util::LocalServer server;
  server->Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::scoped_lock lock(mu);
      requests.push_back(req.method + " " + req.path);
    }
    res.set_content(R"({"collection": {"id": "c1", "name": "docs", "writable": true, "server_embeds": true},
                        "documents": [{"name": "kept.txt", "digest": ")" +
                        digest + R"(", "chunks": 1}, {"name": "gone.txt", "digest": ")" + digest +
                        R"(", "chunks": 1}]})",
                    "application/json");
  });
  server->Delete(".*", [&](const httplib::Request& req, httplib::Response&) {
    std::scoped_lock lock(mu);
    requests.push_back(req.method + " " + req.path + "?name=" + req.get_param_value("name"));
  });
  server.Start();

  Client cl;
  const std::string address = server.URL();  // http://127.0.0.1:PORT
  cl.Base = "http://user:hunter2@" + address.substr(7) + "/";
  cl.Key = "k";
  auto http = NewHTTP("");
  ASSERT_TRUE(http) << http.error().message;
  cl.HTTP = *http;
  const std::string former = "http://user:hunter2@" + address.substr(7);
  ASSERT_EQ(cl.Identity(), address);

  auto walked = walk(nullptr, {(tmp.path() / "docs").string()}, {}, {}, false);
  ASSERT_TRUE(walked) << walked.error().message;
  ASSERT_EQ(walked->files.size(), 1u);
  const file& kept = walked->files[0];

  const auto ledger_path = tmp.path() / "ledger.db";
  auto ledger = OpenLedger(bg(), ledger_path);
  ASSERT_TRUE(ledger) << ledger.error().message;
  // What an earlier version stored: one file that is still there, one whose
  // file is gone, and a run.
  Entry e;
  e.Gateway = former;
  e.Collection = "c1";
  e.Name = "kept.txt";
  e.File = kept.abs;
  e.Size = kept.size;
  e.MTime = kept.mtime;
  e.Digest = digest;
  e.State = RowState::Sent;
  e.Chunks = 1;
  ASSERT_TRUE((*ledger)->Put(bg(), e));
  e.Name = "gone.txt";
  // As the walk writes paths: with the system's own separators.
  e.File = base::PathText(tmp.path() / "docs" / "gone.txt");
  ASSERT_TRUE((*ledger)->Put(bg(), e));
  ASSERT_TRUE((*ledger)->StartRun(bg(), former, "c1"));

  Options o;
  o.Collection = "docs";
  o.Roots = {base::PathText(tmp.path() / "docs")};
  o.Delete = true;
  o.Workers = 1;
  std::vector<std::string> events;
  auto [report, status] = Sync(
      bg(), cl, **ledger, [&](const Event& ev) { events.push_back(std::string(kbsync_test::kindWord(ev.Kind)) + " " + ev.Name); }, o);
  ASSERT_TRUE(status) << status.error().message;
  // Found as sent before: not read again; and known to be this machine's,
  // so --delete removes the document whose file is gone.
  EXPECT_EQ(events, (std::vector<std::string>{"unchanged kept.txt", "deleted gone.txt"}));
  EXPECT_EQ(requests.back(), "DELETE /v1/kb/collections/c1/documents?name=gone.txt");

  auto now = (*ledger)->Entries(bg(), address, "c1");
  ASSERT_TRUE(now) << now.error().message;
  ASSERT_EQ(now->size(), 1u);
  EXPECT_EQ(now->front().Name, "kept.txt");
  auto runs = (*ledger)->Runs(bg(), 20);
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->size(), 2u);
  for (const auto& r : *runs) EXPECT_EQ(r.Gateway, address);
  ASSERT_TRUE((*ledger)->Close());
  EXPECT_EQ(testing_util::ReadFile(ledger_path).find("hunter2"), std::string::npos);
  EXPECT_EQ(testing_util::ReadFile(ledger_path.string() + "-wal").find("hunter2"), std::string::npos);
}

}  // namespace
}  // namespace kbsync
