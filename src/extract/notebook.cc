// Computational notebooks: a JSON document of cells. Only the cells' types
// and sources and the kernel's language are read, from the parser's event
// stream, so outputs (often most of the file) are never built in memory and
// no depth of nesting reaches the call stack: the parser keeps its nesting
// in a bit vector and everything this reader does not need is counted, not
// stored.

#include "base/text.h"
#include "extract/charsets_internal.h"
#include "extract/readers.h"
#include "extract/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace extract {
namespace {

using Json = nlohmann::json;

// The text of one cell source: a string, or a list of strings (lines that
// carry their own line ends) joined; any other value has no text.
std::string jsonText(Json raw) {
  if (raw.is_string()) return std::move(raw.get_ref<std::string&>());
  if (!raw.is_array() || !std::ranges::all_of(raw, [](const Json& v) { return v.is_string(); })) return {};
  std::string text;
  for (Json& line : raw) text += line.get_ref<const std::string&>();
  return text;
}

// A field's value as the keys matched it: a key spelled exactly wins over
// one that matches only without regard to case, and among either kind the
// last one wins, as when an object is decoded in order.
template <class T>
struct Pick {
  std::optional<T> exact;
  std::optional<T> folded;
  void set(bool is_exact, T v) { (is_exact ? exact : folded) = std::move(v); }
  std::optional<T> take() { return exact ? std::move(exact) : std::move(folded); }
};

struct Cell {
  std::string type;  // "code", "markdown", "raw"; "heading" in the older format
  std::string text;
  std::string language;    // the older format's language of a code cell
  std::int64_t level = 1;  // the older format's level of a heading cell
};

// JSON values by kind, named for messages.
enum class Kind { Null, Boolean, Number, String, Object, List };

std::string_view kindName(Kind kind) {
  switch (kind) {
    case Kind::Null:
      return "null";
    case Kind::Boolean:
      return "a boolean";
    case Kind::Number:
      return "a number";
    case Kind::String:
      return "a string";
    case Kind::Object:
      return "an object";
    case Kind::List:
      return "a list";
  }
  return "a value";
}

// Turns the parser's events into the cells and the language. Every event
// answers false to stop the parse, after setting error_.
//
// Besides the cells of the current format, the older format's are read too:
// cells in "worksheets", code in "input", a language per cell and heading
// cells with a level. Those keys never fail the parse; a value of the wrong
// kind there is passed over.
class NotebookEvents {
 public:
  explicit NotebookEvents(const base::Context& ctx) : check_(ctx) {}

  bool null() { return scalar(Kind::Null); }
  bool boolean(bool) { return scalar(Kind::Boolean); }
  bool number_integer(Json::number_integer_t n) { return scalar(Kind::Number, nullptr, n); }
  bool number_unsigned(Json::number_unsigned_t n) {
    constexpr Json::number_unsigned_t kMax = std::numeric_limits<std::int64_t>::max();
    return scalar(Kind::Number, nullptr, static_cast<std::int64_t>(std::min(n, kMax)));
  }
  bool number_float(Json::number_float_t, const std::string&) { return scalar(Kind::Number); }
  bool string(std::string& s) { return scalar(Kind::String, &s); }
  bool binary(Json::binary_t&) { return scalar(Kind::Null); }  // not in JSON text
  bool start_object(std::size_t) { return open(Kind::Object); }
  bool start_array(std::size_t) { return open(Kind::List); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& k);
  bool parse_error(std::size_t, const std::string&, const Json::exception& e);

  const base::Error& error() const { return error_; }
  // The result, once the parse succeeded: the notebook's "cells", or the
  // cells of all its worksheets when it has none.
  std::vector<Cell> cells() {
    auto cells = cells_.take();
    if (!cells) cells = worksheets_.take();
    return cells ? std::move(*cells) : std::vector<Cell>{};
  }
  std::string language() { return language_.take().value_or(""); }

 private:
  // The containers this reader looks into; all others are skipped.
  enum class Role { Notebook, Worksheets, Worksheet, Cells, Cell, Source, Metadata, Kernelspec };
  // The field that the value after a key fills.
  enum class Slot {
    None,
    Cells,
    Worksheets,
    CellType,
    Source,
    Input,
    CellLanguage,
    Level,
    Metadata,
    Kernelspec,
    Language,
  };
  struct Frame {
    Role role;
    bool exact;  // opened by an exactly spelled key
  };

  bool scalar(Kind kind, std::string* s = nullptr, std::int64_t number = 0);
  bool open(Kind kind);
  bool close();
  bool tick();
  bool shape(std::string_view what, Kind got, std::string_view want);
  Slot slotFor(Role role, std::string_view key, bool& exact) const;
  void spoilSource() {
    source_list_ = Json::array({nullptr});
    source_list_bad_ = true;
  }

  CancelCheck check_;
  base::Error error_;
  std::vector<Frame> frames_;  // at most six deep
  std::size_t ignored_ = 0;    // depth inside a container that is skipped
  Slot slot_ = Slot::None;
  bool slot_exact_ = false;

  Pick<std::vector<Cell>> cells_;
  Pick<std::vector<Cell>> worksheets_;
  Pick<std::string> language_;  // from "metadata"

  std::vector<Cell> cur_worksheets_;  // cells of the worksheets read so far
  Pick<std::vector<Cell>> cur_worksheet_;
  std::vector<Cell> cur_cells_;
  Pick<std::string> cur_type_;
  Pick<Json> cur_source_;
  Pick<Json> cur_input_;
  Pick<std::string> cur_cell_language_;
  Pick<std::int64_t> cur_level_;
  Pick<Json>* source_target_ = nullptr;  // the field a source list fills
  Json source_list_;
  bool source_list_bad_ = false;      // holds something that is not a string
  Pick<std::string> cur_kernelspec_;  // the language of "kernelspec"
  Pick<std::string> cur_language_;
};

bool NotebookEvents::tick() {
  if (auto status = check_(); !status) {
    error_ = std::move(status.error());
    return false;
  }
  return true;
}

bool NotebookEvents::shape(std::string_view what, Kind got, std::string_view want) {
  error_ = base::MakeError(fmt::format("not a notebook: {} is {}, not {}", what, kindName(got), want));
  return false;
}

bool NotebookEvents::parse_error(std::size_t, const std::string&, const Json::exception& e) {
  // The parser's text opens with its own tag, "[json.exception.parse_error.101] ".
  std::string_view what = e.what();
  if (what.starts_with('[')) {
    if (const auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  error_ = base::MakeError(fmt::format("not a notebook: {}", what));
  return false;
}

NotebookEvents::Slot NotebookEvents::slotFor(Role role, std::string_view key, bool& exact) const {
  const auto match = [&](std::string_view name) {
    if (key == name) return exact = true;
    exact = false;
    return base::EqualFoldAscii(key, name);
  };
  switch (role) {
    case Role::Notebook:
      if (match("cells")) return Slot::Cells;
      if (match("metadata")) return Slot::Metadata;
      if (match("worksheets")) return Slot::Worksheets;
      break;
    case Role::Worksheet:
      if (match("cells")) return Slot::Cells;
      break;
    case Role::Cell:
      if (match("cell_type")) return Slot::CellType;
      if (match("source")) return Slot::Source;
      if (match("input")) return Slot::Input;
      if (match("language")) return Slot::CellLanguage;
      if (match("level")) return Slot::Level;
      break;
    case Role::Metadata:
      if (match("kernelspec")) return Slot::Kernelspec;
      break;
    case Role::Kernelspec:
      if (match("language")) return Slot::Language;
      break;
    default:
      break;
  }
  return Slot::None;
}

bool NotebookEvents::key(std::string& k) {
  if (!tick()) return false;
  if (ignored_ == 0) slot_ = slotFor(frames_.back().role, k, slot_exact_);
  return true;
}

bool NotebookEvents::scalar(Kind kind, std::string* s, std::int64_t number) {
  if (!tick()) return false;
  if (ignored_ > 0) return true;
  if (frames_.empty()) return kind == Kind::Null || shape("the document", kind, "an object");
  switch (frames_.back().role) {
    case Role::Cells:
      return kind == Kind::Null || shape("a cell", kind, "an object");
    case Role::Worksheets:
      return true;
    case Role::Source:
      if (source_list_bad_) return true;
      if (kind == Kind::String) {
        source_list_.push_back(std::move(*s));
      } else {
        // One element that is not a string leaves the list without text;
        // keep only the proof of that, not the rest of the list.
        spoilSource();
      }
      return true;
    default:
      break;
  }
  const Slot slot = std::exchange(slot_, Slot::None);
  if (slot == Slot::Source || slot == Slot::Input) {
    (slot == Slot::Source ? cur_source_ : cur_input_)
        .set(slot_exact_, kind == Kind::String ? Json(std::move(*s)) : Json(nullptr));
    return true;
  }
  // A null leaves a field as it was.
  if (slot == Slot::None || kind == Kind::Null) return true;
  switch (slot) {
    case Slot::CellType:
      if (kind != Kind::String) return shape("\"cell_type\"", kind, "a string");
      cur_type_.set(slot_exact_, std::move(*s));
      return true;
    case Slot::Language:
      if (kind != Kind::String) return shape("\"language\"", kind, "a string");
      cur_language_.set(slot_exact_, std::move(*s));
      return true;
    case Slot::CellLanguage:
      if (kind == Kind::String) cur_cell_language_.set(slot_exact_, std::move(*s));
      return true;
    case Slot::Level:
      if (kind == Kind::Number) cur_level_.set(slot_exact_, number);
      return true;
    case Slot::Cells:
      return shape("\"cells\"", kind, "a list");
    case Slot::Metadata:
      return shape("\"metadata\"", kind, "an object");
    case Slot::Kernelspec:
      return shape("\"kernelspec\"", kind, "an object");
    default:
      return true;
  }
}

bool NotebookEvents::open(Kind kind) {
  if (!tick()) return false;
  if (ignored_ > 0) {
    ++ignored_;
    return true;
  }
  const auto push = [&](Role role, bool exact) {
    frames_.push_back({role, exact});
    return true;
  };
  const auto ignore = [&] {
    ignored_ = 1;
    return true;
  };
  if (frames_.empty())
    return kind == Kind::Object ? push(Role::Notebook, true) : shape("the document", kind, "an object");
  switch (frames_.back().role) {
    case Role::Cells:
      if (kind != Kind::Object) return shape("a cell", kind, "an object");
      cur_type_ = {};
      cur_source_ = {};
      cur_input_ = {};
      cur_cell_language_ = {};
      cur_level_ = {};
      return push(Role::Cell, true);
    case Role::Worksheets:
      if (kind != Kind::Object) return ignore();
      cur_worksheet_ = {};
      return push(Role::Worksheet, true);
    case Role::Source:
      spoilSource();
      return ignore();
    default:
      break;
  }
  const Slot slot = std::exchange(slot_, Slot::None);
  switch (slot) {
    case Slot::Cells:
      if (kind != Kind::List) return shape("\"cells\"", kind, "a list");
      cur_cells_.clear();
      return push(Role::Cells, slot_exact_);
    case Slot::Worksheets:
      if (kind != Kind::List) return ignore();
      cur_worksheets_.clear();
      return push(Role::Worksheets, slot_exact_);
    case Slot::Source:
    case Slot::Input:
      source_target_ = slot == Slot::Source ? &cur_source_ : &cur_input_;
      if (kind == Kind::List) {
        source_list_ = Json::array();
        source_list_bad_ = false;
        return push(Role::Source, slot_exact_);
      }
      source_target_->set(slot_exact_, Json::object());
      return ignore();
    case Slot::Metadata:
      if (kind != Kind::Object) return shape("\"metadata\"", kind, "an object");
      cur_kernelspec_ = {};
      return push(Role::Metadata, slot_exact_);
    case Slot::Kernelspec:
      if (kind != Kind::Object) return shape("\"kernelspec\"", kind, "an object");
      cur_language_ = {};
      return push(Role::Kernelspec, slot_exact_);
    case Slot::CellType:
      return shape("\"cell_type\"", kind, "a string");
    case Slot::Language:
      return shape("\"language\"", kind, "a string");
    case Slot::None:
    case Slot::CellLanguage:
    case Slot::Level:
      return ignore();
  }
  return ignore();
}

bool NotebookEvents::close() {
  if (!tick()) return false;
  if (ignored_ > 0) {
    --ignored_;
    return true;
  }
  const Frame f = frames_.back();
  frames_.pop_back();
  switch (f.role) {
    case Role::Notebook:
      break;
    case Role::Worksheets:
      worksheets_.set(f.exact, std::move(cur_worksheets_));
      cur_worksheets_.clear();
      break;
    case Role::Worksheet:
      if (auto cells = cur_worksheet_.take()) {
        std::ranges::move(*cells, std::back_inserter(cur_worksheets_));
      }
      break;
    case Role::Cells:
      (frames_.back().role == Role::Worksheet ? cur_worksheet_ : cells_).set(f.exact, std::move(cur_cells_));
      cur_cells_.clear();
      break;
    case Role::Cell: {
      auto source = cur_source_.take();
      if (!source) source = cur_input_.take();
      cur_cells_.push_back({.type = cur_type_.take().value_or(""),
                            .text = jsonText(source ? std::move(*source) : Json()),
                            .language = cur_cell_language_.take().value_or(""),
                            .level = cur_level_.take().value_or(1)});
      break;
    }
    case Role::Source:
      source_target_->set(f.exact, std::move(source_list_));
      source_list_ = Json();
      break;
    case Role::Metadata:
      language_.set(f.exact, cur_kernelspec_.take().value_or(""));
      break;
    case Role::Kernelspec:
      cur_kernelspec_.set(f.exact, cur_language_.take().value_or(""));
      break;
  }
  return true;
}

// The JSON parser refuses bytes that are not UTF-8 inside strings; a
// notebook saved by a careless tool still has its text, so such bytes become
// U+FFFD first.
std::string replaceInvalidUTF8(std::string_view data) {
  std::string fixed;
  fixed.reserve(data.size() + data.size() / 8);
  for (std::size_t i = 0; i < data.size();) {
    char32_t cp;
    const std::size_t len = decodeUTF8(data, i, cp);
    if (len == 0) {
      appendUTF8(fixed, kReplacementChar);
      ++i;
    } else {
      fixed.append(data.substr(i, len));
      i += len;
    }
  }
  return fixed;
}

}  // namespace

base::Result<std::string> notebookText(const Input& in) {
  TKB_TRY(in.ctx.Err());
  std::string fixed;
  std::string_view data = in.data;
  if (!validUTF8(data)) {
    fixed = replaceInvalidUTF8(data);
    data = fixed;
  }
  NotebookEvents events(in.ctx);
  if (!Json::sax_parse(data.begin(), data.end(), &events)) return base::Fail(events.error());

  const std::string language = events.language();
  std::string text;
  for (Cell& cell : events.cells()) {
    if (base::TrimSpace(cell.text).empty()) continue;
    std::string_view body = cell.text;
    while (body.ends_with('\n')) body.remove_suffix(1);
    if (cell.type == "code") {
      text += "```";
      text += language.empty() ? cell.language : language;
      text += '\n';
      text += body;
      text += "\n```\n\n";
    } else if (cell.type == "heading") {
      text.append(static_cast<std::size_t>(std::clamp<std::int64_t>(cell.level, 1, 6)), '#');
      text += ' ';
      text += body;
      text += "\n\n";
    } else {
      text += body;
      text += "\n\n";
    }
  }
  return text;
}

}  // namespace extract
