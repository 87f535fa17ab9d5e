// Computational notebooks: a JSON document of cells. Only the cells' types
// and sources and the kernel's language are read, from the parser's event
// stream: no document tree is built, each cell is written out as it closes,
// and no depth of nesting reaches the call stack (the parser keeps its
// nesting in a bit vector; what this reader skips is counted, not stored).
// Memory stays within a small multiple of the text written, whatever the
// shape of the input.

#include "base/text.h"
#include "base/utf8.h"
#include "extract/readers.h"
#include "extract/text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace extract {
namespace {

using Json = nlohmann::json;

// One cell source as its events arrive: a string, or a list of strings
// (lines that carry their own line ends) joined as they come. Any other value,
// a list holding one included, has no text.
class Source {
 public:
  static Source fromString(std::string s) { return Source(std::move(s), true); }
  static Source other() { return Source({}, false); }
  static Source emptyList() { return Source({}, true); }
  // The next element of a list.
  void element(const std::string* s) {
    if (!text_ok_) return;
    if (s == nullptr) {
      *this = other();
    } else {
      text_ += *s;
    }
  }
  std::string take() && { return text_ok_ ? std::move(text_) : std::string(); }

 private:
  Source(std::string text, bool ok) : text_(std::move(text)), text_ok_(ok) {}
  std::string text_;
  bool text_ok_;
};

// The text of one cell source.
std::string jsonText(Source raw) { return std::move(raw).take(); }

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

// Cells written out as they close. The kernel's language may come after the
// cells, so each code fence remembers where its language goes; a fence costs
// 8 bytes, its cell's own language (older format) only when it has one.
class Rendered {
 public:
  // `type` is "code", "markdown", "raw", or in the older format "heading"
  // (with `level`); `language` is the older format's language of a code cell.
  void cell(std::string_view type, std::string_view text, std::string language, std::int64_t level) {
    if (base::TrimSpace(text).empty()) return;
    while (text.ends_with('\n')) text.remove_suffix(1);
    if (type == "code") {
      text_ += "```";
      if (!language.empty()) cell_languages_.push_back({fences_.size(), std::move(language)});
      fences_.push_back(text_.size());
      text_ += '\n';
      text_ += text;
      text_ += "\n```\n\n";
      return;
    }
    if (type == "heading") {
      text_.append(static_cast<std::size_t>(std::clamp<std::int64_t>(level, 1, 6)), '#');
      text_ += ' ';
    }
    text_ += text;
    text_ += "\n\n";
  }
  void append(Rendered&& more) {
    for (auto& [fence, language] : more.cell_languages_) {
      cell_languages_.push_back({fences_.size() + fence, std::move(language)});
    }
    for (const std::size_t at : more.fences_) fences_.push_back(text_.size() + at);
    text_ += more.text_;
  }
  // The text with the kernel's language after every opening fence, or each
  // cell's own when the kernel names none.
  std::string finish(std::string_view kernel_language) && {
    if (fences_.empty() || (kernel_language.empty() && cell_languages_.empty())) return std::move(text_);
    std::string out;
    out.reserve(text_.size() + fences_.size() * kernel_language.size());
    std::size_t from = 0;
    auto own = cell_languages_.begin();
    for (std::size_t i = 0; i < fences_.size(); ++i) {
      out.append(text_, from, fences_[i] - from);
      from = fences_[i];
      const bool has_own = own != cell_languages_.end() && own->first == i;
      if (!kernel_language.empty()) {
        out += kernel_language;
      } else if (has_own) {
        out += own->second;
      }
      if (has_own) ++own;
    }
    out.append(text_, from);
    return out;
  }

 private:
  std::string text_;
  std::vector<std::size_t> fences_;                                  // offsets in text_ just after "```"
  std::vector<std::pair<std::size_t, std::string>> cell_languages_;  // by index in fences_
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
  // The text, once the parse succeeded: the notebook's "cells", or the cells
  // of all its worksheets when it has none.
  std::string text() {
    auto cells = cells_.take();
    if (!cells) cells = worksheets_.take();
    if (!cells) return {};
    return std::move(*cells).finish(language_.take().value_or(""));
  }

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

  CancelCheck check_;
  base::Error error_;
  std::vector<Frame> frames_;  // at most six deep
  std::size_t ignored_ = 0;    // depth inside a container that is skipped
  Slot slot_ = Slot::None;
  bool slot_exact_ = false;

  Pick<Rendered> cells_;
  Pick<Rendered> worksheets_;
  Pick<std::string> language_;  // from "metadata"

  Rendered cur_worksheets_;  // cells of the worksheets read so far
  Pick<Rendered> cur_worksheet_;
  Rendered cur_cells_;
  Pick<std::string> cur_type_;
  Pick<Source> cur_source_;
  Pick<Source> cur_input_;
  Pick<std::string> cur_cell_language_;
  Pick<std::int64_t> cur_level_;
  Pick<Source>* source_target_ = nullptr;  // the field a source list fills
  Source source_list_ = Source::other();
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
      source_list_.element(kind == Kind::String ? s : nullptr);
      return true;
    default:
      break;
  }
  const Slot slot = std::exchange(slot_, Slot::None);
  if (slot == Slot::Source || slot == Slot::Input) {
    (slot == Slot::Source ? cur_source_ : cur_input_)
        .set(slot_exact_, kind == Kind::String ? Source::fromString(std::move(*s)) : Source::other());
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
      source_list_.element(nullptr);
      return ignore();
    default:
      break;
  }
  const Slot slot = std::exchange(slot_, Slot::None);
  switch (slot) {
    case Slot::Cells:
      if (kind != Kind::List) return shape("\"cells\"", kind, "a list");
      cur_cells_ = {};
      return push(Role::Cells, slot_exact_);
    case Slot::Worksheets:
      if (kind != Kind::List) return ignore();
      cur_worksheets_ = {};
      return push(Role::Worksheets, slot_exact_);
    case Slot::Source:
    case Slot::Input:
      source_target_ = slot == Slot::Source ? &cur_source_ : &cur_input_;
      if (kind == Kind::List) {
        source_list_ = Source::emptyList();
        return push(Role::Source, slot_exact_);
      }
      source_target_->set(slot_exact_, Source::other());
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
      cur_worksheets_ = {};
      break;
    case Role::Worksheet:
      if (auto cells = cur_worksheet_.take()) cur_worksheets_.append(std::move(*cells));
      break;
    case Role::Cells:
      (frames_.back().role == Role::Worksheet ? cur_worksheet_ : cells_).set(f.exact, std::move(cur_cells_));
      cur_cells_ = {};
      break;
    case Role::Cell: {
      auto source = cur_source_.take();
      if (!source) source = cur_input_.take();
      cur_cells_.cell(cur_type_.take().value_or(""), jsonText(source ? std::move(*source) : Source::other()),
                      cur_cell_language_.take().value_or(""), cur_level_.take().value_or(1));
      break;
    }
    case Role::Source:
      source_target_->set(f.exact, std::move(source_list_));
      source_list_ = Source::other();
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

}  // namespace

base::Result<std::string> notebookText(const Input& in) {
  TKB_TRY(in.ctx.Err());
  // The JSON parser refuses bytes that are not UTF-8 inside strings; a
  // notebook saved by a careless tool still has its text, so such bytes
  // become U+FFFD first.
  std::string fixed;
  const std::string_view data = base::ReplaceInvalidUTF8(in.data, fixed);
  NotebookEvents events(in.ctx);
  if (!Json::sax_parse(data.begin(), data.end(), &events)) return base::Fail(events.error());

  return events.text();
}

}  // namespace extract
