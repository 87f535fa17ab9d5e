/*
 * Runs small JSON notebooks through notebookText and checks either the whole rendered text or the
 * start of the error message. The tests are tables of rows, apart from one that cuts a single
 * notebook at every length, and they reach the reader through one helper, so they cover the
 * parser, the event handler and the final rendering together. No state passes from one row to the
 * next, since each call parses its document from the start.
 */
#include "base/context.h"
#include "base/text.h"
#include "extract/readers.h"

#include <gtest/gtest.h>

#include <string>

namespace extract {
namespace {

using namespace std::string_literals;

// Calls notebookText directly, without choosing a reader by file extension. That function reads
// only the context and the data, so the name and the default options do not affect the outcome.
// The result owns its string, so it does not depend on `data` after the return.
base::Result<std::string> readNotebook(std::string_view data) {
  const Options options;
  const Input in{.ctx = base::Context::Background(), .name = "f.ipynb", .data = data, .options = options};
  return notebookText(in);
}

struct NotebookCase {
  const char* what;
  std::string json;
  // The complete output, including the blank line that ends each cell. An empty string here means
  // a successful parse that wrote no cell, not an error.
  std::string want;
};

TEST(NotebookTest, Text) {
  // Two rows need tracing. In the older-format row, level 9 is clamped to six '#', while a missing
  // level and the level "x" both fall back to 1; the stray 3 and the worksheet with null cells add
  // nothing. In the row with cell languages across worksheets, the second worksheet's fences 0 and
  // 1 become 1 and 2 once appended after the first one's single fence, so "a" stays bare and "r"
  // and "py" land on "b" and "c".
  const NotebookCase cases[] = {
      {"a code cell is fenced with the kernel's language",
       R"({"cells":[{"cell_type":"code","source":["import os\n","print(1)\n"],"outputs":[]}],
           "metadata":{"kernelspec":{"language":"python","name":"python3"}}})",
       "```python\nimport os\nprint(1)\n```\n\n"},
      {"the language may come before the cells",
       R"({"metadata":{"kernelspec":{"language":"r"}},"cells":[{"cell_type":"code","source":"x <- 1"}]})",
       "```r\nx <- 1\n```\n\n"},
      {"no kernel language", R"({"cells":[{"cell_type":"code","source":"x = 1"}],"metadata":{}})",
       "```\nx = 1\n```\n\n"},
      {"a markdown cell keeps its markup", R"({"cells":[{"cell_type":"markdown","source":"# Title"}]})",
       "# Title\n\n"},
      {"raw cells and cells of no type are text",
       R"({"cells":[{"cell_type":"raw","source":"a"},{"source":"b"},{"cell_type":"Code","source":"c"}]})",
       "a\n\nb\n\nc\n\n"},
      {"trailing line ends go, spaces and CR stay",
       R"({"cells":[{"cell_type":"markdown","source":["a  \n","\n","\n"]},{"cell_type":"markdown","source":"b\r\n"}]})",
       "a  \n\nb\r\n\n"},
      {"empty and blank sources are skipped",
       R"({"cells":[{"cell_type":"code","source":[]},{"cell_type":"markdown","source":" \n\t"},)"
       R"({"cell_type":"code","source":""},{"cell_type":"markdown","source":"kept"}]})",
       "kept\n\n"},
      {"sources that are not text are skipped",
       R"({"cells":[{"source":42},{"source":true},{"source":null},{"source":{"a":"b"}},)"
       R"({"source":["a",1]},{"source":["a",["b"]]},{"source":["a",{"b":"c"}]},{"source":"kept"}]})",
       "kept\n\n"},
      {"outputs and attachments are not read",
       R"({"cells":[{"cell_type":"code","source":"1+1","outputs":[{"text":["2\n"]}],"execution_count":3,)"
       R"("attachments":{"a.png":{"image/png":"AAAA"}}}]})",
       "```\n1+1\n```\n\n"},
      {"keys match without regard to case",
       R"({"Cells":[{"CELL_TYPE":"code","Source":"x"}],"METADATA":{"KernelSpec":{"Language":"julia"}}})",
       "```julia\nx\n```\n\n"},
      {"an exact key wins over a folded one, before or after it",
       R"({"cells":[{"source":"exact"}],"CELLS":[{"source":"folded"}]})", "exact\n\n"},
      {"an exact key wins over a folded one after it",
       R"({"CELLS":[{"source":"folded"}],"cells":[{"source":"exact"}]})", "exact\n\n"},
      {"the last of two exact keys wins", R"({"cells":[{"source":"first"}],"cells":[{"source":"second"}]})",
       "second\n\n"},
      {"an exact source key wins inside a cell", R"({"cells":[{"Source":"folded","source":"exact"}]})",
       "exact\n\n"},
      {"null leaves fields empty", R"({"cells":[null,{"cell_type":null,"source":"x"}],"metadata":null})",
       "x\n\n"},
      {"the older format: worksheets, input, a language per cell and heading levels",
       R"({"metadata":{"name":""},"nbformat":3,"worksheets":[)"
       R"({"cells":[{"cell_type":"heading","level":2,"source":["Results"]},)"
       R"j({"cell_type":"code","input":["print(1)"],"language":"python","outputs":[]}]},)j"
       R"({"cells":[{"cell_type":"heading","level":9,"source":"Deep"},{"cell_type":"heading","source":"Top"},)"
       R"({"cell_type":"heading","level":"x","source":"Odd"},{"cell_type":"markdown","source":"text"}]},)"
       R"(3,{"cells":null}]})",
       "## Results\n\n```python\nprint(1)\n```\n\n###### Deep\n\n# Top\n\n# Odd\n\ntext\n\n"},
      {"cell languages across worksheets",
       R"({"worksheets":[{"cells":[{"cell_type":"code","input":"a"}]},)"
       R"({"cells":[{"cell_type":"code","input":"b","language":"r"},{"cell_type":"code","input":"c","language":"py"}]}]})",
       "```\na\n```\n\n```r\nb\n```\n\n```py\nc\n```\n\n"},
      {"the kernel's language wins over a cell's",
       R"({"metadata":{"kernelspec":{"language":"python"}},"cells":[{"cell_type":"code","language":"r","source":"x"}]})",
       "```python\nx\n```\n\n"},
      {"a source wins over an input", R"({"cells":[{"input":"old","source":"new"}]})", "new\n\n"},
      {"cells win over worksheets",
       R"({"worksheets":[{"cells":[{"source":"old"}]}],"cells":[{"source":"new"}]})", "new\n\n"},
      {"worksheets of the wrong kind are passed over", R"({"worksheets":{"cells":[{"source":"x"}]}})", ""},
      {"a null document", "null", ""},
      {"no cells", R"({"nbformat":4})", ""},
      {"null cells", R"({"cells":null})", ""},
      {"bytes that are not UTF-8 become U+FFFD", "{\"cells\":[{\"source\":\"caf\xe9\"}]}", "caf\ufffd\n\n"},
      {"a byte-order mark", "\xEF\xBB\xBF{\"cells\":[{\"source\":\"x\"}]}", "x\n\n"},
  };
  for (const auto& c : cases) {
    // The JSON is part of the trace because several rows differ only in key order or spelling.
    SCOPED_TRACE(std::string(c.what) + ": " + c.json);
    auto got = readNotebook(c.json);
    // Must be fatal: the next line dereferences the result, which holds no text after a failure.
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(*got, c.want);
  }
}

// Two kinds of refusal are covered: text that is not valid JSON, including extra characters after
// a complete document, and valid JSON in which a field the reader uses has the wrong kind. The
// second kind stops the parse from inside an event.
TEST(NotebookTest, Refuses) {
  const struct {
    std::string json;
    std::string want;  // the message, or how the parser's message begins
  } cases[] = {
      {"", "not a notebook: parse error"},
      {"print('not JSON')", "not a notebook: parse error"},
      {R"({"cells":[]} x)", "not a notebook: parse error"},
      {R"({"cells":[{"source":"x"}],})", "not a notebook: parse error"},
      {R"([{"cells":[]}])", "not a notebook: the document is a list, not an object"},
      {R"("cells")", "not a notebook: the document is a string, not an object"},
      {R"({"cells":{"0":{"source":"x"}}})", "not a notebook: \"cells\" is an object, not a list"},
      {R"({"cells":"x"})", "not a notebook: \"cells\" is a string, not a list"},
      {R"({"cells":[{"source":"x"},1]})", "not a notebook: a cell is a number, not an object"},
      {R"({"cells":[["x"]]})", "not a notebook: a cell is a list, not an object"},
      {R"({"cells":[{"cell_type":3}]})", "not a notebook: \"cell_type\" is a number, not a string"},
      {R"({"cells":[{"cell_type":["code"]}]})", "not a notebook: \"cell_type\" is a list, not a string"},
      {R"({"metadata":[]})", "not a notebook: \"metadata\" is a list, not an object"},
      {R"({"metadata":{"kernelspec":"python"}})",
       "not a notebook: \"kernelspec\" is a string, not an object"},
      {R"({"metadata":{"kernelspec":{"language":{}}}})",
       "not a notebook: \"language\" is an object, not a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = readNotebook(c.json);
    ASSERT_FALSE(got);
    // Only the beginning is compared, because the parser goes on to give details of its own after
    // "parse error". The wrong-kind rows spell out their message in full.
    EXPECT_TRUE(got.error().message.starts_with(c.want)) << got.error().message;
    // The library puts a bracketed tag before its message, and the reader strips it; this catches
    // the tag leaking through.
    EXPECT_FALSE(got.error().message.contains("json.exception")) << got.error().message;
  }
}

// Cut short anywhere, a notebook is an error, never a crash or a success
// with half its text.
TEST(NotebookTest, TruncatedAtEveryLength) {
  // The source line holds escaped quotes, brackets and a brace, so some cuts fall inside a string
  // or right after a backslash, and others between nested containers.
  const std::string nb =
      R"({"cells":[{"cell_type":"code","source":["a = [1, {\"b\": 2}]\n"],"outputs":[{"data":{"text/plain":["x"]}}]}],)"
      R"("metadata":{"kernelspec":{"language":"python"}},"nbformat":4})";
  // The whole notebook has to be accepted first, or the failures below would prove nothing about
  // the cuts.
  ASSERT_TRUE(readNotebook(nb));
  // Starts with the empty document and stops one byte short of the full text, so every prefix
  // lacks at least the final closing brace.
  for (std::size_t n = 0; n < nb.size(); ++n) {
    SCOPED_TRACE(nb.substr(0, n));
    auto got = readNotebook(nb.substr(0, n));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message.starts_with("not a notebook: parse error")) << got.error().message;
  }
}

// Nesting lives in the parser's bit vector and a counter, never on the call
// stack, wherever it stands.
TEST(NotebookTest, MillionNestedLists) {
  constexpr std::size_t kDepth = 1'000'000;
  // Balanced brackets, two million bytes in all.
  const std::string deep = std::string(kDepth, '[') + std::string(kDepth, ']');
  const struct {
    const char* what;
    std::string json;
    bool ok;
    // Compared only when `ok` is true, so refused rows leave it empty.
    std::string want;
  } cases[] = {
      {"in an output", R"({"cells":[{"source":"x","outputs":)" + deep + "}]}", true, "x\n\n"},
      {"in a source", R"({"cells":[{"source":["a",)" + deep + R"(]},{"source":"y"}]})", true, "y\n\n"},
      {"as a source", R"({"cells":[{"source":)" + deep + "}]}", true, ""},
      {"as the document", deep, false, ""},
      {"unclosed", std::string(kDepth, '['), false, ""},
  };
  // In the "in a source" row the nested list is an element that is not a string, so the whole
  // source loses its text, "a" included; reading "y" afterwards shows that the skip counter came
  // back to zero. In "as a source" the outermost list is the source itself and the other 999,999
  // levels are counted. The last two rows are refused at their first bracket, since a document
  // must be an object.
  for (const auto& c : cases) {
    // Names the row only, as the JSON would flood the log.
    SCOPED_TRACE(c.what);
    auto got = readNotebook(c.json);
    ASSERT_EQ(got.has_value(), c.ok) << (got ? *got : got.error().message);
    if (c.ok) {
      EXPECT_EQ(*got, c.want);
    }
  }
}

}  // namespace
}  // namespace extract
