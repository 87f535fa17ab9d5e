#include "extract/extract.h"
#include "extract/formats.h"
#include "extract/readers.h"
#include "testing/corpus.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace extract {
namespace {

// Real documents of the packaged office formats listed in the corpus's
// expectations, the hostile ones under broken/ included: each expected
// string must appear within one line, and a "skip" row must fail with a
// reason.
TEST(OfficeCorpusTest, ExpectedText) {
  const auto docs = testing_util::CorpusDocs();
  if (!docs) GTEST_SKIP() << "no corpus";
  const TextReader readers[] = {docxText, pptxText};
  int checked = 0;
  for (const testing_util::CorpusDoc& doc : *docs) {
    const Format* format = formatIndex().find(Ext(doc.file));
    if (format == nullptr ||
        std::find(std::begin(readers), std::end(readers), format->read) == std::end(readers)) {
      continue;
    }
    SCOPED_TRACE(doc.file);
    ++checked;
    auto parts = File(base::Context::Background(), doc.path, Options{});
    if (!doc.readable) {
      ASSERT_FALSE(parts);
      EXPECT_FALSE(parts.error().message.empty());
      continue;
    }
    ASSERT_TRUE(parts) << parts.error().message;
    std::string text;
    for (const auto& p : *parts) text += p.Text;
    EXPECT_TRUE(testing_util::HoldsEachOnOneLine(text, doc.expected));
  }
  EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace extract
