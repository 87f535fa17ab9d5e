/*
 * Runs the tool against a local gateway and checks exit codes, output and the saved file. The
 * first test makes a certificate for the gateway and repeats one command with differing CA
 * options; the second pipes answers into `login`. There the runs share one configuration directory
 * and must keep their order: a refused login, a successful one, one that keeps its values, then a
 * command relying on them.
 */
#include <gtest/gtest.h>

#include "local_gateway.h"
#include "testing/temp_dir.h"

namespace e2e {
namespace {

TEST(TlsTest, CollectionsOverHttpsWithTheCaOption) {
  testing_util::TempDir dir;
  std::string cert, key;
  if (!MakeCertificate(dir.path().string(), &cert, &key)) GTEST_SKIP() << "openssl could not make a certificate";
  GatewayOptions opts;
  opts.cert = cert;
  opts.key = key;
  LocalGateway gw(opts);
  ASSERT_TRUE(gw.ok());
  std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", (dir.path() / "cfg").string()},
                                             {"TOLVO_URL", gw.url()},
                                             {"TOLVO_API_KEY", gw.key()}};
  // The environment matches the next run's, so the missing --ca alone must account for this
  // failure.
  auto untrusted = RunProgram(Tool(), {"collections"}, {env, ""});
  EXPECT_EQ(untrusted.exit_code, 1);
  EXPECT_TRUE(untrusted.err.starts_with("error: ")) << untrusted.err;

  auto trusted = RunProgram(Tool(), {"collections", "--ca", cert}, {env, ""});
  ASSERT_EQ(trusted.exit_code, 0) << trusted.err;
  EXPECT_EQ(trusted.out.substr(0, trusted.out.find('\n')), "NAME  ACCESS       OWNER      EMBEDDED BY");
  EXPECT_NE(trusted.out.find("demo  read, write  "), std::string::npos) << trusted.out;

  // The file is readable but holds no certificate; comparing the whole of stderr also rules out
  // any further message.
  auto empty_ca = dir.Write("empty.pem", "no certificates here\n");
  auto bad = RunProgram(Tool(), {"collections", "--ca", empty_ca.string()}, {env, ""});
  EXPECT_EQ(bad.err, "error: no certificate in " + empty_ca.string() + "\n");
}

TEST(LoginTest, ReadsAnswersFromAPipeAndSavesPrivately) {
  testing_util::TempDir dir;
  LocalGateway gw;
  ASSERT_TRUE(gw.ok());
  std::map<std::string, std::string> env = {{"XDG_CONFIG_HOME", (dir.path() / "cfg").string()}};
  auto refused = RunProgram(Tool(), {"login"}, {env, gw.url() + "\nwrong-key\n\n"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(refused.err.starts_with("error: the gateway refused: 401: ")) << refused.err;
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "cfg/tolvo-kb/config.json"));

  // The slashes after the address must be gone from the file compared below, which is matched
  // whole, down to the lack of a final newline.
  auto o = RunProgram(Tool(), {"login"}, {env, gw.url() + "///\n" + gw.key() + "\n\n"});
  ASSERT_EQ(o.exit_code, 0) << o.out << o.err;
  auto path = dir.path() / "cfg/tolvo-kb/config.json";
  EXPECT_NE(o.out.find("Saved in " + path.string() + ". This key reaches 1 collection(s)"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find(gw.key()), std::string::npos) << "the key was shown";
  EXPECT_EQ(testing_util::ReadFile(path), "{\n  \"gateway\": \"" + gw.url() + "\",\n  \"key\": \"" + gw.key() + "\"\n}");
  // Masking with perms::all leaves the nine rwx bits, so the file must be exactly 0600 and its
  // directory 0700.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::filesystem::status(path.parent_path()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);

  // Enter at every prompt keeps what was saved.
  auto again = RunProgram(Tool(), {"login"}, {env, "\n\n\n"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.out.find("Gateway address (https://…) [" + gw.url() + "]: "), std::string::npos) << again.out;
  EXPECT_NE(testing_util::ReadFile(path).find(gw.key()), std::string::npos);
  // This environment carries neither TOLVO_URL nor TOLVO_API_KEY, so address and key must come
  // from what login saved.
  auto cols = RunProgram(Tool(), {"collections"}, {env, ""});
  EXPECT_EQ(cols.exit_code, 0) << cols.err;
}

}  // namespace
}  // namespace e2e
