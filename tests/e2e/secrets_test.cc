// Secrets in the gateway's address: a password or a token in its user
// information is never printed and never stored in the ledger.

#include <gtest/gtest.h>

#include "local_gateway.h"
#include "testing/temp_dir.h"

namespace e2e {
namespace {

class SecretsTest : public ::testing::Test {
 protected:
  Output tool(std::vector<std::string> args, std::map<std::string, std::string> env, std::string in = "") const {
    env.emplace("XDG_CONFIG_HOME", (dir_.path() / "config").string());
    return RunProgram(Tool(), args, {env, in});
  }
  testing_util::TempDir dir_;
};

TEST_F(SecretsTest, AddressCredentialsAreNeverPrinted) {
  // Symptom: a token given as the user name of the address was printed in
  // errors, and login showed a saved password as the prompt's default.
  // Port 1 on the loopback refuses at once.
  for (std::string address : {"http://user:hunter2@127.0.0.1:1", "http://tkb_hunter2@127.0.0.1:1/",
                              "http://user:pa%2Fhunter2@127.0.0.1:1", "http://user:pa/hunter2@127.0.0.1:1"}) {
    SCOPED_TRACE(address);
    auto collections = tool({"collections"}, {{"TOLVO_URL", address}, {"TOLVO_API_KEY", "k"}});
    EXPECT_EQ(collections.exit_code, 1);
    EXPECT_TRUE(collections.err.starts_with("error: GET http://xxxxx@127.0.0.1:1/v1/kb/collections: "))
        << collections.err;
    EXPECT_EQ(collections.err.find("hunter2"), std::string::npos) << collections.err;

    auto sync = tool({"sync", "demo", dir_.path().string(), "--ledger", (dir_.path() / "l.db").string()},
                     {{"TOLVO_URL", address}, {"TOLVO_API_KEY", "k"}});
    EXPECT_EQ(sync.exit_code, 1);
    EXPECT_TRUE(sync.err.starts_with("error: reading collection demo: GET http://xxxxx@127.0.0.1:1/")) << sync.err;
    EXPECT_EQ(sync.err.find("hunter2"), std::string::npos) << sync.err;

    dir_.Write("config/tolvo-kb/config.json", R"({"gateway": ")" + address + R"(", "key": "k"})");
    auto login = tool({"login"}, {}, "\n\n\n");  // keep every saved answer
    EXPECT_EQ(login.exit_code, 1);
    EXPECT_TRUE(login.out.starts_with("Gateway address (https://…) [http://xxxxx@127.0.0.1:1")) << login.out;
    EXPECT_TRUE(login.err.starts_with("error: the gateway refused: GET http://xxxxx@127.0.0.1:1/")) << login.err;
    EXPECT_EQ(login.out.find("hunter2"), std::string::npos) << login.out;
    EXPECT_EQ(login.err.find("hunter2"), std::string::npos) << login.err;
    // Nothing is saved on a refusal: the address is still the one given.
    EXPECT_NE(testing_util::ReadFile(dir_.path() / "config/tolvo-kb/config.json").find(address), std::string::npos);
  }
}

TEST_F(SecretsTest, AddressCredentialsStayOutOfTheLedger) {
  LocalGateway gateway;
  ASSERT_TRUE(gateway.ok()) << "the local gateway did not start";
  dir_.Write("docs/a.txt", "a note\n");
  const std::string ledger = (dir_.path() / "ledger.db").string();
  const std::string address = "http://user:hunter2@" + gateway.url().substr(7) + "/";
  std::map<std::string, std::string> env = {{"TOLVO_URL", address}, {"TOLVO_API_KEY", gateway.key()}};

  auto sync = tool({"sync", "demo", (dir_.path() / "docs").string(), "--ledger", ledger}, env);
  ASSERT_EQ(sync.exit_code, 0) << sync.out << sync.err;
  EXPECT_NE(sync.out.find("  sent     a.txt"), std::string::npos) << sync.out;
  // The same gateway without the user information shares the rows.
  auto again = tool({"sync", "demo", (dir_.path() / "docs").string(), "--ledger", ledger},
                    {{"TOLVO_URL", gateway.url()}, {"TOLVO_API_KEY", gateway.key()}});
  EXPECT_NE(again.out.find("1 unchanged"), std::string::npos) << again.out;
  auto status = tool({"status", "demo", "--ledger", ledger}, env);
  EXPECT_NE(status.out.find("from this machine 1 sent"), std::string::npos) << status.out << status.err;

  for (const auto& o : {sync, again, status, tool({"history", "--ledger", ledger}, env)}) {
    EXPECT_EQ(o.out.find("hunter2"), std::string::npos) << o.out;
    EXPECT_EQ(o.err.find("hunter2"), std::string::npos) << o.err;
  }
  EXPECT_EQ(testing_util::ReadFile(ledger).find("hunter2"), std::string::npos);
}

}  // namespace
}  // namespace e2e
