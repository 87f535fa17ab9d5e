#include "cli/man_page.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "base/process.h"
#include "cli/app.h"
#include "testing/temp_dir.h"

namespace cli {
namespace {

// The page of the real tree, as the build writes it, read by roff itself
// with every warning on: a fault in the page would show as garbled text
// in `man tolvo-kb`.
TEST(ManPageTest, RoffReadsTheProgramsPageWithoutAWarning) {
  const std::filesystem::path groff = "/usr/bin/groff";
  if (!std::filesystem::exists(groff)) GTEST_SKIP() << "groff is not installed";
  GlobalFlags flags;
  auto tree = root(flags);
  std::ostringstream out;
  tree->SetOutput(&out);
  ASSERT_TRUE(Execute(base::Context::Background(), *tree, {"__man"}));
  const std::string page = out.str();
  for (const char* command : {"sync COLLECTION PATH...", "status COLLECTION", "show FILE...", "formats"}) {
    EXPECT_NE(page.find(std::string(".SS \"tolvo\\-kb ") + command + "\"\n"), std::string::npos) << command;
  }
  testing_util::TempDir dir;
  const auto file = dir.Write("tolvo-kb.1", page);
  auto r = base::RunCommand(base::Context::Background(),
                            base::Command{.program = groff, .args = {"-man", "-Tutf8", "-ww", "-z", file.string()}});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->status.Success()) << r->status.Text();
  EXPECT_EQ(r->err, "");
}

}  // namespace
}  // namespace cli
