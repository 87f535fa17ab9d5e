/*
 * Checks how file, environment and options combine into one Config, how bad config files are
 * reported, and how sizes and word lists are formatted. The fixture gives each of its tests a
 * temporary configuration folder and clears three variables, so loadConfig and client see what the
 * test itself put there. Its tests then write config.json, set variables and compare values or
 * error text. Those without the fixture work on plain values and touch neither files nor the
 * environment.
 */
#include "cli/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/paths.h"
#include "cli/show.h"
#include "testing/temp_dir.h"

namespace cli {
namespace {

// Points the configuration folder and the TOLVO_* variables at a test's own
// values, restoring nothing: each test sets every variable it relies on.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_util::SetEnv(testing_util::kConfigHomeVar, dir_.path().string());
    // Variables belong to the whole process, so one left by an earlier test would otherwise supply
    // the gateway or key that a later test expects to be absent.
    for (const char* v : {"TOLVO_URL", "TOLVO_API_KEY", "TOLVO_PROJECT"}) testing_util::UnsetEnv(v);
  }
  // The relative path must match where loadConfig looks below the configuration folder. Tests that
  // call this repeatedly rely on the new text replacing the old.
  void writeConfig(std::string_view json) { dir_.Write("tolvo-kb/config.json", json); }
  testing_util::TempDir dir_;
};

TEST_F(SettingsTest, EnvironmentOverridesTheFileAndIsTrimmed) {
  writeConfig(R"({"gateway":" https://file ","key":"k1","project":"p1","ca":"/c.pem","other":1})");
  auto c = loadConfig();
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->Gateway, " https://file ");  // values from the file are never trimmed
  EXPECT_EQ(c->CA, "/c.pem");

  testing_util::SetEnv("TOLVO_URL", "   ");               // blanks only: no override
  testing_util::SetEnv("TOLVO_API_KEY", "  k2\t");         // trimmed
  testing_util::SetEnv("TOLVO_PROJECT", "");               // empty: no override
  c = loadConfig();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Gateway, " https://file ");
  EXPECT_EQ(c->Key, "k2");
  EXPECT_EQ(c->Project, "p1");

  // Letters outside the ANSI code page of Western Windows arrive whole.
  testing_util::SetEnv("TOLVO_PROJECT", " \u015eirket \u0130\u015fleri ");
  // The blanks at both ends go, while the multi-byte letters next to them stay intact.
  c = loadConfig();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Project, "\u015eirket \u0130\u015fleri");
}

// "Key" and "key" name the same field, so the later one in the text wins and k2 remains.
TEST_F(SettingsTest, KeysMatchWithoutRegardToCase) {
  auto c = parseConfig(R"({"GATEWAY":"g","Key":"k","key":"k2"})");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Gateway, "g");
  EXPECT_EQ(c->Key, "k2");
}

// Covers broken syntax, an empty file, JSON that is not an object and a setting that is not a
// string.
TEST_F(SettingsTest, BadFilesFailWithThePathEvenWhenTheEnvironmentHasEverything) {
  testing_util::SetEnv("TOLVO_URL", "https://env");
  testing_util::SetEnv("TOLVO_API_KEY", "k");
  for (std::string_view bad : {"{not json", "", "[1,2]", R"({"gateway": 5})"}) {
    SCOPED_TRACE(bad);
    writeConfig(bad);
    auto c = loadConfig();
    ASSERT_FALSE(c);
    EXPECT_TRUE(c.error().message.starts_with(base::PathText(dir_.path() / "tolvo-kb" / "config.json") + ": "))
        << c.error().message;
    // With the key in the environment and the gateway given as an option, nothing needed is
    // missing, yet client must still report the file's error unchanged.
    GlobalFlags flags;
    flags.gateway = "https://opt";
    auto cl = client(flags);
    ASSERT_FALSE(cl);
    EXPECT_EQ(cl.error().message, c.error().message);
  }
}

TEST_F(SettingsTest, DamagedFileNamesThePlaceButNeverTheKey) {
  // Symptom: a trailing comma or a raw tab in the key's text made the error
  // quote the text around the fault, and the key with it.
  struct Case {
    // Columns count bytes from 1. In the first case the stray comma is byte 43, and the fault is
    // reported at the brace after it, 44. Text that ends too early is reported one past its last
    // byte: 20 bytes give column 21. A misplaced or out-of-range token is reported at its last
    // byte, so 1e999 in columns 25 to 29 gives 29.
    std::string json;
    std::string want_prefix;  // after the path
  } cases[] = {
      {R"({"gateway":"https://g","key":"sk-SECRET-1",})", "line 1, column 44: "},
      {"{\n  \"key\": \"sk-SEC\tRET-1\"\n}", "line 2, column 17, in the value of \"key\": "},
      {"{\"gateway\": \"g\",\n \"Key\": \"sk-SEC\nRET\"}", "line 2, column 16, in the value of \"key\": "},
      {"{\"key\": \"sk-SECRET\xff\"}", "line 1, column 19, in the value of \"key\": "},
      {R"({"key": "sk-SECRET-1)", "line 1, column 21, in the value of \"key\": "},
      {"", "line 1, column 1: "},
      {R"({"key": "sk-SECRET-1" "gateway": "g"})", "line 1, column 31: "},
      {R"({"key": ["sk-SECRET-1", })", "line 1, column 25, in the value of \"key\": "},
      {R"({"project": "p", "key": 1e999})", "line 1, column 29, in the value of \"key\": "},
      {R"({"key": "sk-SECRET-1"} trailing)", "line 1, column 26: "},
  };
  const std::string path = base::PathText(dir_.path() / "tolvo-kb" / "config.json");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    writeConfig(c.json);
    auto cfg = loadConfig();
    ASSERT_FALSE(cfg);
    const std::string& msg = cfg.error().message;
    EXPECT_TRUE(msg.starts_with(path + ": " + c.want_prefix)) << msg;
    // The 2 stands for the ": " after the path; the message must be longer than the expected
    // prefix, so a bare position is not enough.
    EXPECT_GT(msg.size(), path.size() + 2 + c.want_prefix.size()) << "no description of the fault: " << msg;
    // "SEC" comes before the tab or line break that splits some of the keys, so this one search
    // also catches a partly quoted key.
    EXPECT_EQ(msg.find("SEC"), std::string::npos) << msg;
    EXPECT_EQ(msg.find("last read"), std::string::npos) << msg;
  }
}

TEST_F(SettingsTest, UnreadableFileCountsAsNoFile) {
  // A folder in the file's place makes reading fail whatever rights the test runs with, which
  // removing read permission would not do for an administrator.
  std::filesystem::create_directories(dir_.path() / "tolvo-kb/config.json");  // a folder, not a file
  testing_util::SetEnv("TOLVO_URL", "https://env");
  auto c = loadConfig();
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->Gateway, "https://env");
}

// First no layer supplies anything, then all three do: the option beats the environment for the
// gateway, while key and project come from the file.
TEST_F(SettingsTest, ClientNeedsGatewayAndKey) {
  GlobalFlags flags;
  auto cl = client(flags);
  ASSERT_FALSE(cl);
  EXPECT_EQ(cl.error().message, "no gateway or key: run `tolvo-kb login`, or set TOLVO_URL and TOLVO_API_KEY");

  writeConfig(R"({"gateway":"https://file/","key":"fk","project":"fp"})");
  testing_util::SetEnv("TOLVO_URL", "https://env");
  flags.gateway = "https://opt//";
  cl = client(flags);
  ASSERT_TRUE(cl) << cl.error().message;
  EXPECT_EQ(cl->Base, "https://opt//");  // kept as resolved; users of it strip slashes
  EXPECT_EQ(cl->Key, "fk");
  EXPECT_EQ(cl->Project, "fp");

  // The CA file is needed when the client is built, so a missing one fails here, before a request
  // is made, and the message must name it.
  flags.ca = (dir_.path() / "missing.pem").string();
  cl = client(flags);
  ASSERT_FALSE(cl);
  EXPECT_NE(cl.error().message.find("missing.pem"), std::string::npos) << cl.error().message;
}

// A colon alone does not make a scheme: a port or a password can follow one too. The expected text
// is fixed, so it repeats no part of the address, including a password.
TEST_F(SettingsTest, AnAddressWithoutASchemeSaysWhatToAdd) {
  for (const char* address : {"gw.example.com", "127.0.0.1:8080/", "user:pw@gw.example"}) {
    SCOPED_TRACE(address);
    Config c;
    c.Gateway = address;
    c.Key = "k";
    auto cl = clientFor(c);
    ASSERT_FALSE(cl);
    EXPECT_EQ(cl.error().message, "the gateway address needs https:// (or http:// for a local gateway)");
  }
}

TEST(ConfigFileTest, SerialisesInTableOrderLeavingOutEmptyFields) {
  EXPECT_EQ(serializeConfig({"https://g", "k", "", ""}), "{\n  \"gateway\": \"https://g\",\n  \"key\": \"k\"\n}");
  EXPECT_EQ(serializeConfig({"g", "k", "p", "/ca.pem"}),
            "{\n  \"gateway\": \"g\",\n  \"key\": \"k\",\n  \"project\": \"p\",\n  \"ca\": \"/ca.pem\"\n}");
  // A quote and a backslash need escaping in JSON; the round trip shows that writer and reader
  // agree on it.
  auto back = parseConfig(serializeConfig({"g", "k\"\\", "p", "c"}));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Key, "k\"\\");
}

// 1536 bytes are 1.5 KiB and 2560 are 2.5, and both round to the even 2. The unit is chosen before
// rounding, so 1048575 gives 1024 KiB, not 1.0 MiB. The last case lies just above 10.05 MiB and so
// rounds up.
TEST(SizeTest, UsesBinaryUnitsWithHalvesToEven) {
  struct Case {
    std::int64_t bytes;
    const char* want;
  } cases[] = {{0, "0 B"},          {1023, "1023 B"},       {1024, "1 KiB"},        {1536, "2 KiB"},
               {2560, "2 KiB"},     {1048575, "1024 KiB"},  {1048576, "1.0 MiB"},   {1572864, "1.5 MiB"},
               {10 * 1048576 + 52429, "10.1 MiB"}};
  for (const auto& c : cases) EXPECT_EQ(size(c.bytes), c.want) << c.bytes;
}

}  // namespace
}  // namespace cli

namespace cli {
namespace {

TEST(WrapTest, BreaksBeforeAWordThatWouldPassColumn78) {
  EXPECT_EQ(wrap({"txt", "md"}), "  txt md");
  // 2 + 75 = 77 bytes, then " ab" would make 80.
  std::string long_word(75, 'x');
  EXPECT_EQ(wrap({long_word, "ab"}), "  " + long_word + "\n  ab");
  // Exactly 78 bytes still fits.
  std::string word74(74, 'y');
  EXPECT_EQ(wrap({word74, "z"}), "  " + word74 + " z");
  // Without words there is no line, so not even the indent is written.
  EXPECT_EQ(wrap({}), "");
}

}  // namespace
}  // namespace cli
