/*
 * Runs `status` against a local server that answers each GET with a fixed manifest, and a ledger
 * file filled beforehand with made-up rows. One test covers the merging of rows kept under two
 * identities, the other what --explain says of single documents. Rows reach the command only
 * through the file: a test puts them in, closes the ledger and then runs the command on the same
 * path. The collection ID c1 in the rows has to match the served manifest, or they would not be
 * found.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "cli/app.h"
#include "testing/local_server.h"
#include "kbsync/ledger.h"
#include "testing/temp_dir.h"

namespace cli {
namespace {

const base::Context& bg() {
  static const base::Context ctx = base::Context::Background();
  return ctx;
}

// The digest is the same in each row, so a manifest that repeats it appears to hold the very
// version that was sent.
kbsync::Entry row(std::string gateway, std::string name, kbsync::RowState state, std::string reason = "") {
  kbsync::Entry e;
  e.Gateway = std::move(gateway);
  e.Collection = "c1";
  e.Name = std::move(name);
  // Built from e.Name because `name` has already been moved from.
  e.File = "/docs/" + e.Name;
  e.Digest = "sha256:" + std::string(64, 'a');
  e.State = state;
  e.Reason = std::move(reason);
  e.Chunks = e.State == kbsync::RowState::Sent ? 1 : 0;
  return e;
}

// No settings but a key and a configuration folder of the test's own.
void settingsIn(const testing_util::TempDir& tmp) {
  testing_util::SetEnv(testing_util::kConfigHomeVar, tmp.path().string());
  // Unset so that the shell running the tests cannot supply a gateway or project of its own.
  testing_util::UnsetEnv("TOLVO_URL");
  testing_util::UnsetEnv("TOLVO_PROJECT");
  testing_util::SetEnv("TOLVO_API_KEY", "k");
}

TEST(StatusTest, FindsRowsKeptUnderTheAddressWithItsUserInformation) {
  // Symptom: the ledger keyed rows by the whole address, password included;
  // once the key left it out, rows from before were no longer shown.
  testing_util::TempDir tmp;
  settingsIn(tmp);

  testing_util::LocalServer server;
  server->Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"collection": {"id": "c1", "name": "docs"},
                        "documents": [{"name": "a.txt"}, {"name": "b.txt"}, {"name": "c.txt"}]})",
                    "application/json");
  });
  server.Start();
  const std::string host = server.URL().substr(7);  // after "http://"
  const std::string former = "http://user:hunter2@" + host;
  const auto ledger_path = tmp.path() / "ledger.db";
  {
    auto l = kbsync::OpenLedger(bg(), ledger_path);
    ASSERT_TRUE(l) << l.error().message;
    // a.txt is stored under both identities with different states, so the output tells which row
    // won. c.txt exists only under the former one, so it shows that those rows are read at all.
    ASSERT_TRUE((*l)->Put(bg(), row(former, "a.txt", kbsync::RowState::Skipped, "no text in it")));
    ASSERT_TRUE((*l)->Put(bg(), row(former, "c.txt", kbsync::RowState::Sent)));
    // Written since under the new identity: these win over the older rows.
    ASSERT_TRUE((*l)->Put(bg(), row(server.URL(), "a.txt", kbsync::RowState::Failed, "400: refused")));
    ASSERT_TRUE((*l)->Put(bg(), row(server.URL(), "b.txt", kbsync::RowState::Sent)));
    ASSERT_TRUE((*l)->Close());
  }

  GlobalFlags flags;
  auto tree = root(flags);
  std::ostringstream out;
  tree->SetOutput(&out);
  // The address is given with user information and a trailing slash, and still has to lead to the
  // rows under both identities, which are stored without the slash.
  auto st = Execute(bg(), *tree,
                    {"status", "docs", "--all", "--gateway", former + "/", "--ledger", ledger_path.string()});
  ASSERT_TRUE(st) << st.error().message;
  const std::string text = out.str();
  auto failed = text.find("\nfailed  a.txt ");
  auto sent_b = text.find("\nsent    b.txt ");
  auto sent_c = text.find("\nsent    c.txt ");
  EXPECT_NE(failed, std::string::npos) << text;
  EXPECT_LT(failed, sent_b) << text;
  EXPECT_LT(sent_b, sent_c) << text;
  // This is the reason in the older a.txt row; its absence shows that the row was dropped, not
  // listed a second time.
  EXPECT_EQ(text.find("no text in it"), std::string::npos) << text;
  // b.txt and c.txt make the 2 sent; a.txt counts as failed and not also as skipped.
  EXPECT_NE(text.find("docs holds 3 documents; from this machine 2 sent, 0 skipped, 1 failed.\n"),
            std::string::npos)
      << text;

  // status changes nothing: the rows stay where they are until a sync.
  auto l = kbsync::OpenLedger(bg(), ledger_path);
  ASSERT_TRUE(l) << l.error().message;
  auto kept = (*l)->Entries(bg(), former, "c1");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 2u);
  ASSERT_TRUE((*l)->Close());
}

TEST(StatusTest, ExplainsOneDocument) {
  testing_util::TempDir tmp;
  settingsIn(tmp);
  const std::string digest = "sha256:" + std::string(64, 'a');
  testing_util::LocalServer server;
  server->Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    // The raw string is closed in the middle of a JSON value to splice in the digest, then opened
    // again.
    res.set_content(R"({"collection": {"id": "c1", "name": "docs"},
                        "documents": [{"name": "notes/a.txt", "digest": ")" + digest + R"(", "chunks": 2}]})",
                    "application/json");
  });
  server.Start();
  const auto ledger_path = tmp.path() / "ledger.db";
  const auto old_doc = tmp.Write("notes/old.doc", "not read");
  {
    auto l = kbsync::OpenLedger(bg(), ledger_path);
    ASSERT_TRUE(l) << l.error().message;
    auto skipped = row(server.URL(), "notes/old.doc", kbsync::RowState::Skipped,
                       "unsupported: a .doc file needs LibreOffice, which is not installed here");
    skipped.File = old_doc.string();
    // Equal to the 8 bytes of "not read", so the size is not what makes the file count as changed.
    skipped.Size = 8;
    auto sent = row(server.URL(), "notes/a.txt", kbsync::RowState::Sent);
    // No file is written at this path, so the explanation has to report it as gone.
    sent.File = (tmp.path() / "notes" / "gone.txt").string();
    ASSERT_TRUE((*l)->Put(bg(), skipped));
    ASSERT_TRUE((*l)->Put(bg(), sent));
    ASSERT_TRUE((*l)->Close());
  }
  // Runs one command on a fresh tree and replaces *text with what it printed, on failure too, so
  // that the output of a refusal can be checked.
  auto explain = [&](const std::string& name, std::string* text) {
    GlobalFlags flags;
    auto tree = root(flags);
    std::ostringstream out;
    tree->SetOutput(&out);
    auto st = Execute(bg(), *tree,
                      {"status", "docs", "--explain", name, "--gateway", server.URL(), "--ledger", ledger_path.string()});
    *text = out.str();
    return st;
  };

  std::string text;
  auto st = explain("notes/old.doc", &text);
  ASSERT_TRUE(st) << st.error().message;
  // Compared in pieces because the modification time that follows "modified " differs from run to
  // run.
  for (const std::string& line : std::vector<std::string>{
           "document  notes/old.doc\n",
           "file      " + old_doc.string() + "\n          changed since: now 8 B, modified ",
           "reader    a helper program, by its format (the ledger does not record which reader ran)\n",
           "reason    unsupported: a .doc file needs LibreOffice, which is not installed here\n",
           "gateway   does not hold a document of this name\n",
           "to do     the file changed since: the next sync reads it again\n"
           "          install LibreOffice, then run sync with --retry\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
  }

  st = explain("notes/a.txt", &text);
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_NE(text.find("\n          gone\n"), std::string::npos) << text;
  // The digests agree, hence "this version". The 2 is the manifest's count, as the row itself has
  // 1 chunk.
  EXPECT_NE(text.find("gateway   holds this version, 2 chunks\n"), std::string::npos) << text;

  st = explain("old.doc", &text);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, R"(this machine has no record of "old.doc" in docs; did you mean "notes/old.doc"?)");
  EXPECT_EQ(text, "");
}

}  // namespace
}  // namespace cli
