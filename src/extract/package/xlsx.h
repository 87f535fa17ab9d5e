#pragma once

// The pieces of the workbook reader that its tests reach one by one. Only
// code in this folder includes this header.

#include "base/context.h"
#include "base/error.h"
#include "extract/package/package.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace extract {

// A workbook naming more sheets than this is refused: every name costs
// memory before a single cell is read, and twenty bytes of XML, compressed a
// thousandfold, can name one sheet.
inline constexpr std::size_t kMaxSheets = 10000;

// One sheet of the workbook, in workbook order.
struct sheetRef {
  std::string name;  // as the workbook gives it
  std::string path;  // the member holding its cells
};

// The shared-strings table, indexed from 0 in the order of its `si`
// elements. One buffer holds every string, so a table of millions of short
// strings costs about what its XML does.
class SharedStrings {
 public:
  std::size_t size() const { return spans_.size(); }
  std::string_view operator[](std::size_t i) const {
    return std::string_view(chars_).substr(spans_[i].begin, spans_[i].end - spans_[i].begin);
  }

 private:
  friend SharedStrings xlsxShared(Package& pkg, const base::Context& ctx);
  // Offsets into chars_; a member inflates to at most 512 MiB, and its text
  // after any character-set conversion to less than 4 GiB.
  struct Span {
    std::uint32_t begin;
    std::uint32_t end;
  };
  std::string chars_;
  std::vector<Span> spans_;
};

// The sheets named by xl/workbook.xml that its relationships resolve, in
// workbook order. Errors: "not a workbook: no xl/workbook.xml" when that part
// is absent or unreadable; more than kMaxSheets sheets; cancellation. XML
// that breaks off keeps the sheets named before the break.
base::Result<std::vector<sheetRef>> xlsxSheets(Package& pkg, const base::Context& ctx);

// The shared strings of xl/sharedStrings.xml: each the text of its `t`
// elements outside phonetic runs. Never fails: a missing or unreadable part
// gives an empty table, a broken one the strings before the break, and a
// cancelled context stops the walk early (the caller checks the context).
SharedStrings xlsxShared(Package& pkg, const base::Context& ctx);

}  // namespace extract
