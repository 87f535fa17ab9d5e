// Workbooks: every sheet under a level-2 heading of its name, one line per
// row, the cells that hold a value separated by tabs. Values are written as
// the workbook stores them: shared strings looked up, numbers, booleans,
// dates and formula results as their stored text.

#include "extract/package/xlsx.h"

#include "base/text.h"
#include "extract/builder.h"
#include "base/numbers.h"
#include "extract/readers.h"

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

namespace extract {
namespace {

constexpr std::string_view kWorkbook = "xl/workbook.xml";

// Walks `xml`, handing each event to `handler`; a syntax error only ends the
// walk, while cancellation and refusals come back.
template <class Handler>
base::Status walkLeniently(std::string_view xml, Handler&& handler) {
  auto walked = walkXML(xml, std::forward<Handler>(handler));
  if (!walked && stopsDocument(walked.error())) return walked;
  return {};
}

// The cells of one sheet. The state is fresh for every sheet.
class SheetWalk {
 public:
  SheetWalk(out& b, const SharedStrings& shared, TextGuard& guard) : b_(b), shared_(shared), guard_(guard) {}

  base::Status operator()(const xmlEvent& ev) {
    if (ev.start) {
      if (ev.name == "row") {
        row_start_ = true;
      } else if (ev.name == "c") {
        shared_cell_ = ev.get("t") == "s";
        cell_.clear();
      } else if (ev.name == "v") {
        in_value_ = true;
      } else if (ev.name == "is") {
        in_inline_ = true;
      }
    } else if (ev.end) {
      if (ev.name == "row") {
        b_.newline();
      } else if (ev.name == "c") {
        writeCell();
      } else if (ev.name == "v") {
        in_value_ = false;
      } else if (ev.name == "is") {
        in_inline_ = false;
      }
    } else if (in_value_ || in_inline_) {
      cell_.append(ev.text);
    }
    return guard_(b_);
  }

 private:
  // Cells go out in document order whatever their references say, so a
  // missing cell leaves no gap; an empty one leaves no tab either.
  void writeCell() {
    std::string_view value = cell_;
    if (shared_cell_) {
      const auto index = base::ParseXMLInteger<std::int64_t>(base::TrimSpace(value));
      if (index && *index >= 0 && static_cast<std::uint64_t>(*index) < shared_.size()) {
        value = shared_[static_cast<std::size_t>(*index)];
      }
    }
    // Line feeds inside the value would be blanks: text() collapses them.
    value = base::TrimSpace(value);
    if (value.empty()) return;
    if (!row_start_) b_.tab();
    b_.text(value);
    row_start_ = false;
  }

  out& b_;
  const SharedStrings& shared_;
  TextGuard& guard_;
  std::string cell_;
  bool shared_cell_ = false;
  bool in_value_ = false;
  bool in_inline_ = false;
  bool row_start_ = true;
};

}  // namespace

// The workbook part is walked before its relationships, unlike the obvious
// order, so that only the relationships its sheets name are kept: a
// relationships part of millions of entries then costs nothing.
base::Result<std::vector<sheetRef>> xlsxSheets(Package& pkg, const base::Context& ctx) {
  auto workbook = member(pkg, kWorkbook);
  if (!workbook || !*workbook) return base::Fail(base::Errorf("not a workbook: no {}", kWorkbook));

  struct Named {
    std::string name;
    std::string id;
  };
  std::vector<Named> named;
  CancelCheck cancel(ctx);
  const auto list = [&](const xmlEvent& ev) -> base::Status {
    TKB_TRY(cancel());
    if (!ev.start || ev.name != "sheet") return {};
    if (named.size() == kMaxSheets) {
      return base::Fail(unsupported(fmt::format("the workbook names more than {} sheets", kMaxSheets)));
    }
    named.push_back(Named{std::string(ev.get("name")), std::string(ev.relID())});
    return {};
  };
  TKB_TRY(walkLeniently(**workbook, list));
  workbook->reset();

  std::unordered_map<std::string, std::string> targets;
  for (const Named& n : named) targets.emplace(n.id, std::string());
  if (auto workbook_rels = member(pkg, "xl/_rels/workbook.xml.rels"); workbook_rels && *workbook_rels) {
    const auto resolve = [&](const xmlEvent& ev) -> base::Status {
      TKB_TRY(cancel());
      if (!ev.start || ev.name != "Relationship") return {};
      // A later relationship with the same id replaces an earlier one.
      if (const auto it = targets.find(std::string(ev.get("Id"))); it != targets.end()) {
        it->second = ev.get("Target");
      }
      return {};
    };
    TKB_TRY(walkLeniently(**workbook_rels, resolve));
  }

  std::vector<sheetRef> sheets;
  for (Named& n : named) {
    const std::string& target = targets.at(n.id);
    if (target.empty()) continue;
    sheets.push_back(sheetRef{std::move(n.name), resolveTarget("xl", target)});
  }
  return sheets;
}

SharedStrings xlsxShared(Package& pkg, const base::Context& ctx) {
  SharedStrings table;
  auto part = member(pkg, "xl/sharedStrings.xml");
  if (!part || !*part) return table;

  // The string being collected is chars_[begin, end of chars_); strings
  // already in the table end at or before `committed`.
  std::size_t begin = 0;
  std::size_t committed = 0;
  std::int64_t phonetic = 0;
  bool in_text = false;
  CancelCheck cancel(ctx);
  (void)walkXML(**part, [&](const xmlEvent& ev) -> base::Status {
    TKB_TRY(cancel());
    if (ev.start) {
      if (ev.name == "si") {
        table.chars_.resize(committed);
        begin = committed;
      } else if (ev.name == "rPh") {
        ++phonetic;
      } else if (ev.name == "t") {
        in_text = true;
      }
    } else if (ev.end) {
      if (ev.name == "si") {
        // Also an empty string, so that the indexes after it stay aligned.
        table.spans_.push_back(
            {static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(table.chars_.size())});
        committed = table.chars_.size();
      } else if (ev.name == "rPh") {
        --phonetic;
      } else if (ev.name == "t") {
        in_text = false;
      }
    } else if (in_text && phonetic == 0) {
      if (table.chars_.size() + ev.text.size() > std::numeric_limits<std::uint32_t>::max()) {
        return base::Fail(base::MakeError("the shared strings pass 4 GiB"));
      }
      table.chars_.append(ev.text);
    }
    return {};
  });
  table.chars_.resize(committed);
  return table;
}

base::Result<std::string> xlsxText(const Input& in) {
  TKB_TRY(in.ctx.Err());
  auto pkg = openZip(in);
  if (!pkg) return base::Fail(std::move(pkg.error()));
  // The sheet list first: a package that is no workbook costs no walk of
  // its shared strings.
  auto sheets = xlsxSheets(*pkg, in.ctx);
  if (!sheets) return base::Fail(std::move(sheets.error()));
  const SharedStrings shared = xlsxShared(*pkg, in.ctx);
  TKB_TRY(in.ctx.Err());

  out b;
  TextGuard guard(in);
  for (const sheetRef& sheet : *sheets) {
    TKB_TRY(guard(b));
    // A sheet that is missing, too large or damaged is left out, heading
    // and all.
    auto content = member(*pkg, sheet.path);
    if (!content || !*content) continue;
    b.heading(2);
    b.text(sheet.name);
    b.para();
    TKB_TRY(walkLeniently(**content, SheetWalk(b, shared, guard)));
    b.para();
  }
  b.newline();
  return b.String();
}

}  // namespace extract
