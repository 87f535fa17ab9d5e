/*
 * Splits HTML text into tags, comments, doctypes and pieces of text by running the HTML standard's
 * tokenizer state machine. run() moves step_ through the input and gathers text until another kind
 * of token is pending or the text reaches kTextChunk; next() hands out that text first and the
 * pending token on the following call. Token contents are views of members that later calls
 * overwrite, so use a token before calling next() again. With raw_text_elements on, start tags
 * such as script switch the content state themselves; otherwise that is left to setState.
 */
#include "extract/html/html_tokenizer.h"

#include "base/utf8.h"
#include "extract/html/html_entities.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>

namespace extract {

// The states of the standard's tokenizer, in its order.
enum class HTMLTokenizer::Step : std::uint8_t {
  Data,
  RCDATA,
  RAWTEXT,
  ScriptData,
  PLAINTEXT,
  TagOpen,
  EndTagOpen,
  TagName,
  // The steps from here to ScriptDoubleEscapeEnd exist because these contents are not markup: a
  // "<" in them matters only if it begins the end tag of the open element or, in a script, one of
  // the comment-like escapes.
  RCDATALessThan,
  RCDATAEndTagOpen,
  RCDATAEndTagName,
  RAWTEXTLessThan,
  RAWTEXTEndTagOpen,
  RAWTEXTEndTagName,
  ScriptLessThan,
  ScriptEndTagOpen,
  ScriptEndTagName,
  ScriptEscapeStart,
  ScriptEscapeStartDash,
  ScriptEscaped,
  ScriptEscapedDash,
  ScriptEscapedDashDash,
  ScriptEscapedLessThan,
  ScriptEscapedEndTagOpen,
  ScriptEscapedEndTagName,
  ScriptDoubleEscapeStart,
  ScriptDoubleEscaped,
  ScriptDoubleEscapedDash,
  ScriptDoubleEscapedDashDash,
  ScriptDoubleEscapedLessThan,
  ScriptDoubleEscapeEnd,
  BeforeAttributeName,
  AttributeName,
  AfterAttributeName,
  BeforeAttributeValue,
  AttributeValueDouble,
  AttributeValueSingle,
  AttributeValueUnquoted,
  AfterAttributeValueQuoted,
  SelfClosingStartTag,
  BogusComment,
  MarkupDeclarationOpen,
  CommentStart,
  CommentStartDash,
  Comment,
  CommentLessThan,
  CommentLessThanBang,
  CommentLessThanBangDash,
  CommentLessThanBangDashDash,
  CommentEndDash,
  CommentEnd,
  CommentEndBang,
  Doctype,
  BeforeDoctypeName,
  DoctypeName,
  AfterDoctypeName,
  AfterDoctypePublicKeyword,
  BeforeDoctypePublicId,
  DoctypePublicIdDouble,
  DoctypePublicIdSingle,
  AfterDoctypePublicId,
  BetweenDoctypePublicAndSystemIds,
  AfterDoctypeSystemKeyword,
  BeforeDoctypeSystemId,
  DoctypeSystemIdDouble,
  DoctypeSystemIdSingle,
  AfterDoctypeSystemId,
  BogusDoctype,
  CDATASection,
  CDATASectionBracket,
  CDATASectionEnd,
  // The reference steps serve both text and attribute values. Whoever enters CharacterReference
  // must set return_step_ first, since it decides where the result goes and which step resumes.
  CharacterReference,
  NamedCharacterReference,
  AmbiguousAmpersand,
  NumericCharacterReference,
  HexReferenceStart,
  DecimalReferenceStart,
  HexReference,
  DecimalReference,
};

namespace {

// Text is handed out in pieces of about this size, so that a page of one
// huge paragraph does not hold a second copy of itself.
constexpr std::size_t kTextChunk = 64 << 10;

// Past this many attributes on one tag, duplicates are found through a set.
constexpr std::size_t kLinearAttributeCheck = 16;

using Stops = std::array<bool, 256>;

// Turns a list of bytes into a lookup table, built at compile time where the result is constexpr.
// The cast matters because a plain char may be negative for bytes of 0x80 and above.
constexpr Stops stops(std::string_view bytes) {
  Stops t{};
  for (const char c : bytes) t[static_cast<unsigned char>(c)] = true;
  return t;
}

using namespace std::string_view_literals;
// The bytes that end a run of ordinary characters in each state.
constexpr std::string_view kDataStops = "<&\0"sv;
// The sv suffix keeps the trailing NUL in these literals: a conversion from a plain C string would
// end before it, and NUL bytes would then slip through as ordinary text. Each byte listed in a set
// given to contentRunEnd also needs its own slot in slotOf.
constexpr std::string_view kRawStops = "<\0"sv;
constexpr std::string_view kPlainStops = "\0"sv;
constexpr std::string_view kEscapedStops = "-<\0"sv;
constexpr std::string_view kCommentStops = "<-\0"sv;
constexpr std::string_view kDoubleQuotedStops = "\"&\0"sv;
constexpr std::string_view kSingleQuotedStops = "'&\0"sv;
// Tag names use a table and not nextOf, since they are short and a memchr for each stop byte could
// look far beyond them.
constexpr Stops kTagNameStops = stops("\t\n\f />\0"sv);

constexpr std::string_view kReplacement = base::kReplacementUTF8;

// Carriage return is missing because the constructor has already turned it into a line feed. These
// helpers take an int so that the result of get(), kEOF included, can be passed straight in.
bool isSpace(int c) { return c == '\t' || c == '\n' || c == '\f' || c == ' '; }
bool isUpper(int c) { return c >= 'A' && c <= 'Z'; }
bool isLower(int c) { return c >= 'a' && c <= 'z'; }
bool isAlpha(int c) { return isUpper(c) || isLower(c); }
bool isDigit(int c) { return c >= '0' && c <= '9'; }
bool isAlnum(int c) { return isAlpha(c) || isDigit(c); }
bool isHex(int c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(int c) { return static_cast<char>(isUpper(c) ? c + ('a' - 'A') : c); }

// The caller must have checked isHex. Setting bit 0x20 folds upper case to lower: 'F' (0x46)
// becomes 'f' (0x66), which gives 5 + 10 = 15.
int hexValue(int c) {
  if (isDigit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// Only `s` is folded, so `prefix` must be given in lower case or it can't match.
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

// A run that reaches `limit` without a stop ends on a character boundary
// instead, unless it is nothing but continuation bytes.
std::size_t cutRun(std::string_view in, std::size_t pos, std::size_t end, std::size_t limit) {
  // A run that ended at a stop byte or at the end of the input needs no cut. Otherwise in[end] is
  // a valid index, which the loop below relies on.
  if (end != limit || limit == in.size()) return end;
  std::size_t cut = end;
  while (cut > pos && (static_cast<unsigned char>(in[cut]) & 0xC0) == 0x80) --cut;
  // With "é" (C3 A9) at offsets 65535 and 65536 and a limit of 65536, in[65536] is a continuation
  // byte, so the run ends at 65535 and the next one starts with the whole character. Falling back
  // to `end` when the cut reaches `pos` guarantees progress; an empty run would make the callers
  // treat an ordinary byte as a stop.
  return cut > pos ? cut : end;
}

// The end of the run of bytes from `pos` that are not in `stop`, at most
// kTextChunk long. For the short runs of names.
std::size_t runEnd(std::string_view in, std::size_t pos, const Stops& stop) {
  const std::size_t limit = std::min(in.size(), pos + kTextChunk);
  std::size_t end = pos;
  while (end < limit && !stop[static_cast<unsigned char>(in[end])]) ++end;
  return cutRun(in, pos, end, limit);
}

// Gives each stop byte its own entry in found_. The single quote is the default, so a new stop
// byte without a case here would share its entry, and nextOf would return the position of the
// wrong byte.
int slotOf(char c) {
  switch (c) {
    case '<':
      return 0;
    case '&':
      return 1;
    case '\0':
      return 2;
    case '-':
      return 3;
    case '"':
      return 4;
    default:
      return 5;  // '\''
  }
}

// The longest named reference that `s` begins with, or null. Entries that
// share a prefix are adjacent and the shorter sorts first, so the candidates
// narrow to a range, one character at a time.
const NamedReference* longestNamedReference(std::string_view s, std::size_t& length) {
  // Relies on the table being sorted by name. For "notit;" the range narrows through "n", "no" and
  // "not", where a whole name ends and is remembered with length 3; later characters leave no
  // candidate, so "not" is the answer and "it;" stays text.
  const NamedReference* table = kNamedReferences;
  std::size_t lo = 0;
  std::size_t hi = kNamedReferenceCount;
  const NamedReference* best = nullptr;
  for (std::size_t k = 0; k < s.size() && lo < hi; ++k) {
    const char c = s[k];
    while (lo < hi && table[lo].name.size() == k) ++lo;
    // The first search moves `lo` to the names whose character k is not below `c`, the second ends
    // the range after those equal to it. Names that end at k were skipped just before, as
    // r.name[k] would be out of their bounds.
    lo = static_cast<std::size_t>(
        std::partition_point(table + lo, table + hi, [&](const NamedReference& r) { return r.name[k] < c; }) -
        table);
    hi = static_cast<std::size_t>(
        std::partition_point(table + lo, table + hi,
                             [&](const NamedReference& r) { return r.name[k] == c; }) -
        table);
    // The shortest name of the range comes first, so only table[lo] can end exactly here. The
    // search goes on, because a longer match overrides this one.
    if (lo < hi && table[lo].name.size() == k + 1) {
      best = &table[lo];
      length = k + 1;
    }
  }
  return best;
}

// What numeric references to the C1 controls mean: the characters that
// windows-1252 puts at those bytes. 0 where the control stays.
constexpr char16_t kC1Replacements[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// The content state that the tree builder switches to after a start tag
// of `name` in HTML content, or Data.
HTMLTokenizer::State contentAfter(std::string_view name) {
  using State = HTMLTokenizer::State;
  // These two may contain character references but no tags, so "a &lt;b&gt;" in a title is decoded
  // while a literal "<p>" in a textarea stays text.
  if (name == "title" || name == "textarea") return State::RCDATA;
  // In this group references stay undecoded too. Taking noscript as raw text is what the standard
  // does when scripting is enabled.
  if (name == "style" || name == "xmp" || name == "iframe" || name == "noembed" || name == "noframes" ||
      name == "noscript") {
    return State::RAWTEXT;
  }
  if (name == "script") return State::ScriptData;
  if (name == "plaintext") return State::PLAINTEXT;
  return State::Data;
}

}  // namespace

// Without a carriage return in_ stays a view of the caller's text, which must then outlive the
// tokenizer and the tokens' views; otherwise in_ views the rewritten copy in storage_.
HTMLTokenizer::HTMLTokenizer(std::string_view text, Options options)
    : in_(text), options_(options), step_(Step::Data), return_step_(Step::Data) {
  // The standard's preprocessing: every CR LF pair and every lone CR is LF.
  if (text.find('\r') != std::string_view::npos) {
    storage_.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\r') {
        storage_.push_back(text[i]);
        continue;
      }
      storage_.push_back('\n');
      // Skips the line feed of a pair, so "a\r\nb\rc" becomes "a\nb\nc" with one line feed for
      // each break.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
    in_ = storage_;
  }
}

// For a caller that drives the content state itself. `last_start_tag` names the element whose end
// tag closes RCDATA, RAWTEXT or script content; with an empty name no end tag is accepted there.
void HTMLTokenizer::setState(State state, std::string_view last_start_tag) {
  enterState(state);
  last_start_tag_ = last_start_tag;
}

// Changes only step_, so emitTag can call it without disturbing the last start tag it has just
// recorded.
void HTMLTokenizer::enterState(State state) {
  switch (state) {
    case State::Data:
      step_ = Step::Data;
      break;
    case State::RCDATA:
      step_ = Step::RCDATA;
      break;
    case State::RAWTEXT:
      step_ = Step::RAWTEXT;
      break;
    case State::ScriptData:
      step_ = Step::ScriptData;
      break;
    case State::PLAINTEXT:
      step_ = Step::PLAINTEXT;
      break;
    case State::CDATASection:
      step_ = Step::CDATASection;
      break;
  }
}

HTMLToken HTMLTokenizer::next() {
  // Clearing waits until this call because the previous token's data may be a view of text_.
  if (text_handed_out_) {
    text_.clear();
    view_ = {};
    text_handed_out_ = false;
  }
  // A token left pending from the last call, behind its text, must go out before more input is
  // read. For "a<b>" the first call returns "a" and keeps the tag, the second returns the tag
  // without running, and the third runs again.
  if (pending_ == HTMLTokenKind::Text && !ended_) run();
  HTMLToken token;
  if (gathered() != 0) {
    text_handed_out_ = true;
    token.kind = HTMLTokenKind::Text;
    // Text that is one contiguous piece of the input is handed out as a view without copying;
    // text_ is used once pieces had to be joined or replaced.
    token.data = view_.empty() ? std::string_view(text_) : view_;
    return token;
  }
  token.kind = pending_;
  switch (pending_) {
    case HTMLTokenKind::StartTag:
      token.self_closing = self_closing_;
      // The span is limited to attribute_count_, since attributes_ may hold more entries, kept
      // from earlier tags for reuse.
      token.attributes = std::span<const HTMLAttribute>(attributes_.data(), attribute_count_);
      [[fallthrough]];
    case HTMLTokenKind::EndTag:
      token.data = tag_name_;
      break;
    case HTMLTokenKind::Comment:
      token.data = comment_;
      break;
    case HTMLTokenKind::Doctype:
      token.data = doctype_name_;
      token.has_name = has_doctype_name_;
      // The identifiers are set only when the doctype had them, so an empty quoted identifier can
      // be told from a missing one.
      if (has_public_id_) token.public_id = public_id_;
      if (has_system_id_) token.system_id = system_id_;
      token.force_quirks = force_quirks_;
      break;
    case HTMLTokenKind::Text:
    case HTMLTokenKind::End:
      break;
  }
  // End stays pending, so further calls keep returning End instead of running past the input.
  if (pending_ != HTMLTokenKind::End) pending_ = HTMLTokenKind::Text;
  return token;
}

// The byte goes through unsigned char so that values from 0x80 up arrive as 128 to 255 and not as
// negative numbers that could be confused with kEOF.
int HTMLTokenizer::get() { return pos_ < in_.size() ? static_cast<unsigned char>(in_[pos_++]) : kEOF; }

// Reading kEOF did not move pos_, so stepping back for it would deliver the last byte a second
// time.
void HTMLTokenizer::unget(int c) {
  if (c != kEOF) --pos_;
}

void HTMLTokenizer::emitReplacement() { emit(kReplacement); }

// The cached position holds as long as `from` lies between the start of the last search and the
// hit. After a miss the input size is stored, so a byte that occurs nowhere further on is not
// searched for again.
std::size_t HTMLTokenizer::nextOf(char c, std::size_t from) {
  // Each byte is searched for with memchr from where it was last found, so
  // the input is scanned once per byte value however the runs fall.
  Found& f = found_[slotOf(c)];
  if (from < f.searched_from || f.at < from) {
    const void* hit = std::memchr(in_.data() + from, c, in_.size() - from);
    f.searched_from = from;
    f.at = hit == nullptr ? in_.size() : static_cast<std::size_t>(static_cast<const char*>(hit) - in_.data());
  }
  return f.at;
}

// Takes the nearest of the stop bytes, at most kTextChunk away. An empty result means that pos_ is
// at a stop byte or at the end of the input, which is why the steps that use it then call get()
// and need no case for ordinary bytes.
std::size_t HTMLTokenizer::contentRunEnd(std::string_view stop) {
  const std::size_t limit = std::min(in_.size(), pos_ + kTextChunk);
  std::size_t end = limit;
  for (const char c : stop) end = std::min(end, nextOf(c, pos_));
  return cutRun(in_, pos_, end, limit);
}

// Moves the viewed piece into text_, so that text which does not follow it directly in the input
// can be added behind it.
void HTMLTokenizer::spill() {
  if (view_.empty()) return;
  text_.assign(view_);
  view_ = {};
}

void HTMLTokenizer::emitRun(std::size_t from, std::size_t to) {
  if (text_.empty()) {
    if (view_.empty()) {
      view_ = in_.substr(from, to - from);
      return;
    }
    // A run that begins where the view ends just lengthens the view: 0 to 5 followed by 5 to 9
    // becomes 0 to 9. A gap, as after a decoded reference, needs the pieces to be joined by emit.
    const std::size_t view_start = static_cast<std::size_t>(view_.data() - in_.data());
    if (view_start + view_.size() == from) {
      view_ = in_.substr(view_start, to - view_start);
      return;
    }
  }
  emit(in_.substr(from, to - from));
}

void HTMLTokenizer::startTag(bool end) {
  end_tag_ = end;
  self_closing_ = false;
  // Strings and attribute entries are emptied or uncounted but not freed, so their memory serves
  // the next tag. The set is cleared only if the last tag used it.
  tag_name_.clear();
  attribute_count_ = 0;
  attribute_duplicate_ = false;
  if (seen_active_) {
    seen_.clear();
    seen_active_ = false;
  }
}

void HTMLTokenizer::emitTag() {
  // A duplicate is normally dropped when the next attribute starts; the last attribute of a tag
  // has no successor, so it is dropped here.
  dropDuplicateAttribute();
  step_ = Step::Data;
  if (end_tag_) {
    pending_ = HTMLTokenKind::EndTag;
    // End tags go through the same attribute steps, but what they gathered is discarded.
    attribute_count_ = 0;
    return;
  }
  pending_ = HTMLTokenKind::StartTag;
  // Recorded for start tags only: it is the name that appropriateEndTag compares against when raw
  // content looks for its end.
  last_start_tag_ = tag_name_;
  // Must come after step_ was set to Data, which it may replace. A self-closing tag such as
  // "<title/>" leaves the content in Data, so the text after it is not taken as the title.
  if (options_.raw_text_elements && !self_closing_) enterState(contentAfter(tag_name_));
}

void HTMLTokenizer::emitComment() { pending_ = HTMLTokenKind::Comment; }

void HTMLTokenizer::emitDoctype() { pending_ = HTMLTokenKind::Doctype; }

// ended_ stops next() from entering run() again. Text gathered before the end still goes out
// first, as next() looks at it before the pending End.
void HTMLTokenizer::emitEnd() {
  pending_ = HTMLTokenKind::End;
  ended_ = true;
}

void HTMLTokenizer::newDoctype() {
  doctype_name_.clear();
  public_id_.clear();
  system_id_.clear();
  has_doctype_name_ = has_public_id_ = has_system_id_ = force_quirks_ = false;
}

// In "<a x=1 x=2 y=3>" the second x is marked when its name ends, but its value still has to be
// read into its entry. Starting y drops that entry and reuses it, so the tag ends with x=1 and
// y=3.
void HTMLTokenizer::startAttribute() {
  dropDuplicateAttribute();
  if (!options_.attributes) return;
  if (attribute_count_ == attributes_.size()) attributes_.emplace_back();
  HTMLAttribute& a = attributes_[attribute_count_++];
  a.name.clear();
  a.value.clear();
}

// Must run when the name is complete and before its value: only then can it be compared with the
// earlier names. The first attribute of a name wins.
void HTMLTokenizer::finishAttributeName() {
  if (!options_.attributes || attribute_count_ == 0) return;
  const std::string& name = attributes_[attribute_count_ - 1].name;
  if (!seen_active_ && attribute_count_ <= kLinearAttributeCheck) {
    for (std::size_t i = 0; i + 1 < attribute_count_; ++i) {
      if (attributes_[i].name == name) {
        attribute_duplicate_ = true;
        return;
      }
    }
    return;
  }
  // Many attributes: a set keeps a hostile tag with thousands of them linear.
  if (!seen_active_) {
    // At the 17th attribute the set is filled with the 16 names so far. From then on one insert
    // both tests and records a name, and seen_active_ keeps the set in use even if dropping a
    // duplicate brings the count back to 16.
    for (std::size_t i = 0; i + 1 < attribute_count_; ++i) seen_.insert(attributes_[i].name);
    seen_active_ = true;
  }
  attribute_duplicate_ = !seen_.insert(name).second;
}

// Resetting the flag keeps one duplicate from removing two entries.
void HTMLTokenizer::dropDuplicateAttribute() {
  if (attribute_duplicate_ && attribute_count_ > 0) --attribute_count_;
  attribute_duplicate_ = false;
}

// Needs a startAttribute before it. With the attributes option off no entry exists, and the index
// attribute_count_ - 1 would wrap around, so the check is more than a saving.
void HTMLTokenizer::appendToName(char c) {
  if (options_.attributes) attributes_[attribute_count_ - 1].name.push_back(c);
}

void HTMLTokenizer::appendToValue(char c) {
  if (options_.attributes) attributes_[attribute_count_ - 1].value.push_back(c);
}

void HTMLTokenizer::appendToValue(std::string_view s) {
  if (options_.attributes) attributes_[attribute_count_ - 1].value.append(s);
}

// tag_name_ is in lower case by now, so "</TITLE>" closes a title. In a title "</b>" is not
// appropriate and comes out as text.
bool HTMLTokenizer::appropriateEndTag() const {
  return !last_start_tag_.empty() && tag_name_ == last_start_tag_;
}

// Tells by the step to return to whether a reference stands in an attribute value, as step_ itself
// has already moved on to a reference step.
bool HTMLTokenizer::inAttribute() const {
  return return_step_ == Step::AttributeValueDouble || return_step_ == Step::AttributeValueSingle ||
         return_step_ == Step::AttributeValueUnquoted;
}

void HTMLTokenizer::flushReference(std::string_view s) {
  if (inAttribute()) {
    appendToValue(s);
  } else {
    emit(s);
  }
}

// The character takes the same path as literal text, so a decoded "<" is never read again as the
// start of a tag.
void HTMLTokenizer::appendCodePoint(char32_t cp) {
  std::string utf8;
  base::AppendUTF8(utf8, cp);
  flushReference(utf8);
}

void HTMLTokenizer::namedReference() {
  std::size_t length = 0;
  // pos_ is at the first byte of the name: the "&" has been consumed and the byte after it put
  // back.
  const NamedReference* ref = longestNamedReference(in_.substr(pos_), length);
  // No name matches, so the "&" becomes literal and AmbiguousAmpersand passes on the letters and
  // digits after it.
  if (ref == nullptr) {
    flushReference("&");
    step_ = Step::AmbiguousAmpersand;
    return;
  }
  const std::string_view consumed = in_.substr(pos_, length);
  pos_ += length;
  step_ = return_step_;
  // In attribute values "&copy=1" stays as written: a legacy name without
  // ";" followed by "=" or an alphanumeric is part of a query string.
  if (inAttribute() && consumed.back() != ';' && pos_ < in_.size() &&
      (in_[pos_] == '=' || isAlnum(static_cast<unsigned char>(in_[pos_])))) {
    flushReference("&");
    flushReference(consumed);
    return;
  }
  appendCodePoint(ref->first);
  // Some names stand for two code points; a zero in second means there is just one.
  if (ref->second != 0) appendCodePoint(ref->second);
}

void HTMLTokenizer::numericReferenceEnd() {
  char32_t cp = char_ref_code_;
  // Zero, values beyond Unicode and surrogates have no valid character, so U+FFFD takes their
  // place.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    cp = base::kReplacementChar;
  } else if (cp >= 0x80 && cp <= 0x9F && kC1Replacements[cp - 0x80] != 0) {
    // For "&#150;" the value is 0x96, the index 0x96 - 0x80 = 22, and the entry 0x2013, an en
    // dash.
    cp = kC1Replacements[cp - 0x80];
  }
  appendCodePoint(cp);
  step_ = return_step_;
}

// One step of the standard's state machine per turn, with fast paths that
// take runs of ordinary bytes at once. Returns when a token other than text
// is finished or the gathered text has grown to a chunk.
void HTMLTokenizer::run() {
  // Finishing a tag, comment or doctype sets pending_ and so ends the loop. The early returns for
  // a full chunk leave pending_ and step_ as they are, so the next call carries on in the same
  // content state.
  while (pending_ == HTMLTokenKind::Text) {
    int c;
    switch (step_) {
      // Content states.
      case Step::Data: {
        const std::size_t end = contentRunEnd(kDataStops);
        if (end > pos_) {
          emitRun(pos_, end);
          pos_ = end;
          if (gathered() >= kTextChunk) return;
          continue;
        }
        c = get();
        if (c == '&') {
          // Set before entering the reference steps, which have no other record of where they came
          // from.
          return_step_ = Step::Data;
          step_ = Step::CharacterReference;
        } else if (c == '<') {
          step_ = Step::TagOpen;
        } else if (c == kEOF) {
          emitEnd();
        } else {
          emit(static_cast<char>(c));  // NUL stays in the data state
        }
        break;
      }
      case Step::RCDATA: {
        const std::size_t end = contentRunEnd(kDataStops);
        if (end > pos_) {
          emitRun(pos_, end);
          pos_ = end;
          if (gathered() >= kTextChunk) return;
          continue;
        }
        c = get();
        if (c == '&') {
          return_step_ = Step::RCDATA;
          step_ = Step::CharacterReference;
        } else if (c == '<') {
          step_ = Step::RCDATALessThan;
        } else if (c == kEOF) {
          emitEnd();
        } else {
          // Of the stop bytes only NUL is left here. In RCDATA it becomes U+FFFD, unlike in the
          // Data step.
          emitReplacement();
        }
        break;
      }
      case Step::RAWTEXT:
      case Step::ScriptData: {
        const std::size_t end = contentRunEnd(kRawStops);
        if (end > pos_) {
          emitRun(pos_, end);
          pos_ = end;
          if (gathered() >= kTextChunk) return;
          continue;
        }
        c = get();
        if (c == '<') {
          // RAWTEXT and script data differ only after a "<", where a script may begin an escape.
          step_ = step_ == Step::RAWTEXT ? Step::RAWTEXTLessThan : Step::ScriptLessThan;
        } else if (c == kEOF) {
          emitEnd();
        } else {
          emitReplacement();
        }
        break;
      }
      case Step::PLAINTEXT: {
        const std::size_t end = contentRunEnd(kPlainStops);
        if (end > pos_) {
          emitRun(pos_, end);
          pos_ = end;
          if (gathered() >= kTextChunk) return;
          continue;
        }
        c = get();
        if (c == kEOF) {
          emitEnd();
        } else {
          emitReplacement();
        }
        break;
      }

      // Tags.
      case Step::TagOpen:
        c = get();
        if (c == '!') {
          step_ = Step::MarkupDeclarationOpen;
        } else if (c == '/') {
          step_ = Step::EndTagOpen;
        } else if (isAlpha(c)) {
          startTag(false);
          // The letter is put back so that TagName reads the whole name, its first letter
          // included, in one run.
          unget(c);
          step_ = Step::TagName;
        } else if (c == '?') {
          // "<?" opens no tag in HTML: the text up to the next ">" becomes a comment that includes
          // the "?".
          comment_.clear();
          unget(c);
          step_ = Step::BogusComment;
        } else {
          // A "<" not followed by a tag, as in "a < b", is text, and the byte after it is read
          // again as content.
          emit('<');
          unget(c);
          step_ = Step::Data;
        }
        break;
      case Step::EndTagOpen:
        c = get();
        if (isAlpha(c)) {
          startTag(true);
          unget(c);
          step_ = Step::TagName;
        } else if (c == '>') {
          // "</>" vanishes without a token.
          step_ = Step::Data;
        } else if (c == kEOF) {
          emit("</");
          step_ = Step::Data;
        } else {
          comment_.clear();
          // Something like "</3>" is no end tag but a comment holding "3".
          unget(c);
          step_ = Step::BogusComment;
        }
        break;
      case Step::TagName: {
        const std::size_t end = runEnd(in_, pos_, kTagNameStops);
        if (end > pos_) {
          const std::size_t from = tag_name_.size();
          tag_name_.append(in_.substr(pos_, end - pos_));
          // Only the new part is folded, since the name may come in several runs, split by a NUL
          // or by the chunk limit.
          for (std::size_t i = from; i < tag_name_.size(); ++i) tag_name_[i] = lower(tag_name_[i]);
          pos_ = end;
          continue;
        }
        c = get();
        if (isSpace(c)) {
          step_ = Step::BeforeAttributeName;
        } else if (c == '/') {
          step_ = Step::SelfClosingStartTag;
        } else if (c == '>') {
          emitTag();
        } else if (c == 0) {
          tag_name_.append(kReplacement);
        } else {
          emitEnd();  // a tag cut off by the end of the input is dropped
        }
        break;
      }

      // End tags inside RCDATA, RAWTEXT and script data.
      case Step::RCDATALessThan:
      case Step::RAWTEXTLessThan: {
        const bool rcdata = step_ == Step::RCDATALessThan;
        c = get();
        if (c == '/') {
          // temp_ will hold the name as written, in case the end tag turns out to be mere text.
          temp_.clear();
          step_ = rcdata ? Step::RCDATAEndTagOpen : Step::RAWTEXTEndTagOpen;
        } else {
          emit('<');
          unget(c);
          step_ = rcdata ? Step::RCDATA : Step::RAWTEXT;
        }
        break;
      }
      case Step::RCDATAEndTagOpen:
      case Step::RAWTEXTEndTagOpen:
      case Step::ScriptEndTagOpen:
      case Step::ScriptEscapedEndTagOpen: {
        // Four steps share this code; they differ in the step that reads the name and in the
        // content step to fall back to.
        Step name_step, back;
        switch (step_) {
          case Step::RCDATAEndTagOpen:
            name_step = Step::RCDATAEndTagName, back = Step::RCDATA;
            break;
          case Step::RAWTEXTEndTagOpen:
            name_step = Step::RAWTEXTEndTagName, back = Step::RAWTEXT;
            break;
          case Step::ScriptEndTagOpen:
            name_step = Step::ScriptEndTagName, back = Step::ScriptData;
            break;
          default:
            name_step = Step::ScriptEscapedEndTagName, back = Step::ScriptEscaped;
            break;
        }
        c = get();
        if (isAlpha(c)) {
          startTag(true);
          unget(c);
          step_ = name_step;
        } else {
          emit("</");
          // The byte after "</" is not consumed, since it may itself be a "<" that begins the real
          // end tag.
          unget(c);
          step_ = back;
        }
        break;
      }
      case Step::RCDATAEndTagName:
      case Step::RAWTEXTEndTagName:
      case Step::ScriptEndTagName:
      case Step::ScriptEscapedEndTagName: {
        Step back;
        switch (step_) {
          case Step::RCDATAEndTagName:
            back = Step::RCDATA;
            break;
          case Step::RAWTEXTEndTagName:
            back = Step::RAWTEXT;
            break;
          case Step::ScriptEndTagName:
            back = Step::ScriptData;
            break;
          default:
            back = Step::ScriptEscaped;
            break;
        }
        c = get();
        // A name counts as ended only if it is the open element's. Otherwise the delimiter falls
        // through to the last branch, which gives everything back as text.
        if (isSpace(c) && appropriateEndTag()) {
          step_ = Step::BeforeAttributeName;
        } else if (c == '/' && appropriateEndTag()) {
          step_ = Step::SelfClosingStartTag;
        } else if (c == '>' && appropriateEndTag()) {
          emitTag();
        } else if (isAlpha(c)) {
          // Two copies are kept: the lower-case one for comparing and the original for giving
          // back, so "</B>" in a title keeps its capital.
          tag_name_.push_back(lower(c));
          temp_.push_back(static_cast<char>(c));
        } else {
          emit("</");
          emit(temp_);
          unget(c);
          step_ = back;
        }
        break;
      }

      // Script data and its escapes.
      case Step::ScriptLessThan:
        c = get();
        if (c == '/') {
          temp_.clear();
          step_ = Step::ScriptEndTagOpen;
        } else if (c == '!') {
          // "<!" is script text whatever follows, so it goes out at once; the next steps only
          // track whether a "<!--" escape opens.
          emit("<!");
          step_ = Step::ScriptEscapeStart;
        } else {
          emit('<');
          unget(c);
          step_ = Step::ScriptData;
        }
        break;
      case Step::ScriptEscapeStart:
      case Step::ScriptEscapeStartDash:
        c = get();
        if (c == '-') {
          // After the second dash the step is ScriptEscapedDashDash and not ScriptEscaped, so that
          // "<!-->" closes the escape immediately.
          emit('-');
          step_ =
              step_ == Step::ScriptEscapeStart ? Step::ScriptEscapeStartDash : Step::ScriptEscapedDashDash;
        } else {
          unget(c);
          step_ = Step::ScriptData;
        }
        break;
      case Step::ScriptEscaped: {
        const std::size_t end = contentRunEnd(kEscapedStops);
        if (end > pos_) {
          emitRun(pos_, end);
          pos_ = end;
          if (gathered() >= kTextChunk) return;
          continue;
        }
        c = get();
        if (c == '-') {
          emit('-');
          step_ = Step::ScriptEscapedDash;
        } else if (c == '<') {
          step_ = Step::ScriptEscapedLessThan;
        } else if (c == kEOF) {
          emitEnd();
        } else {
          emitReplacement();
        }
        break;
      }
      case Step::ScriptEscapedDash:
      case Step::ScriptEscapedDashDash:
        c = get();
        if (c == '-') {
          emit('-');
          step_ = Step::ScriptEscapedDashDash;
        } else if (c == '<') {
          // In this escape an appropriate "</script>" still ends the element, so the "<" is held
          // back until the next byte decides.
          step_ = Step::ScriptEscapedLessThan;
        } else if (c == '>' && step_ == Step::ScriptEscapedDashDash) {
          emit('>');
          step_ = Step::ScriptData;
        } else if (c == 0) {
          emitReplacement();
          step_ = Step::ScriptEscaped;
        } else if (c == kEOF) {
          emitEnd();
        } else {
          emit(static_cast<char>(c));
          step_ = Step::ScriptEscaped;
        }
        break;
      case Step::ScriptEscapedLessThan:
        c = get();
        if (c == '/') {
          temp_.clear();
          step_ = Step::ScriptEscapedEndTagOpen;
        } else if (isAlpha(c)) {
          temp_.clear();
          // A letter may begin a nested "<script". The "<" goes out now, and the letters are both
          // emitted and gathered in temp_ for comparison.
          emit('<');
          unget(c);
          step_ = Step::ScriptDoubleEscapeStart;
        } else {
          emit('<');
          unget(c);
          step_ = Step::ScriptEscaped;
        }
        break;
      case Step::ScriptDoubleEscapeStart:
      case Step::ScriptDoubleEscapeEnd: {
        const bool start = step_ == Step::ScriptDoubleEscapeStart;
        c = get();
        if (isSpace(c) || c == '/' || c == '>') {
          // In "<!--<script>" the name matches, and the double escape begins, in which "</script>"
          // no longer ends the element; it only leads back to the single escape. With a name such
          // as "b" the state stays as it was.
          const bool script = temp_ == "script";
          if (start) {
            step_ = script ? Step::ScriptDoubleEscaped : Step::ScriptEscaped;
          } else {
            step_ = script ? Step::ScriptEscaped : Step::ScriptDoubleEscaped;
          }
          emit(static_cast<char>(c));
        } else if (isAlpha(c)) {
          temp_.push_back(lower(c));
          emit(static_cast<char>(c));
        } else {
          // A byte that can't belong to the name, such as a digit, rules out "script", so the step
          // returns to where it started.
          unget(c);
          step_ = start ? Step::ScriptEscaped : Step::ScriptDoubleEscaped;
        }
        break;
      }
      case Step::ScriptDoubleEscaped: {
        const std::size_t end = contentRunEnd(kEscapedStops);
        if (end > pos_) {
          emitRun(pos_, end);
          pos_ = end;
          if (gathered() >= kTextChunk) return;
          continue;
        }
        c = get();
        if (c == '-') {
          emit('-');
          step_ = Step::ScriptDoubleEscapedDash;
        } else if (c == '<') {
          // Emitted at once, unlike in ScriptEscaped, because no real end tag can begin in the
          // double escape.
          emit('<');
          step_ = Step::ScriptDoubleEscapedLessThan;
        } else if (c == kEOF) {
          emitEnd();
        } else {
          emitReplacement();
        }
        break;
      }
      case Step::ScriptDoubleEscapedDash:
      case Step::ScriptDoubleEscapedDashDash:
        c = get();
        if (c == '-') {
          emit('-');
          step_ = Step::ScriptDoubleEscapedDashDash;
        } else if (c == '<') {
          emit('<');
          step_ = Step::ScriptDoubleEscapedLessThan;
        } else if (c == '>' && step_ == Step::ScriptDoubleEscapedDashDash) {
          emit('>');
          step_ = Step::ScriptData;
        } else if (c == 0) {
          emitReplacement();
          step_ = Step::ScriptDoubleEscaped;
        } else if (c == kEOF) {
          emitEnd();
        } else {
          emit(static_cast<char>(c));
          step_ = Step::ScriptDoubleEscaped;
        }
        break;
      case Step::ScriptDoubleEscapedLessThan:
        c = get();
        if (c == '/') {
          // temp_ must be empty here, or letters from the opening name would be compared along
          // with those of the end tag.
          temp_.clear();
          emit('/');
          step_ = Step::ScriptDoubleEscapeEnd;
        } else {
          unget(c);
          step_ = Step::ScriptDoubleEscaped;
        }
        break;

      // Attributes.
      case Step::BeforeAttributeName:
        c = get();
        if (isSpace(c)) break;
        if (c == '/' || c == '>' || c == kEOF) {
          // No attribute has begun, so the byte is left to AfterAttributeName, which handles these
          // three cases without creating an empty one.
          unget(c);
          step_ = Step::AfterAttributeName;
        } else if (c == '=') {
          // An "=" where a name should begin is part of the name: "<a =x>" has an attribute named
          // "=x" with an empty value.
          startAttribute();
          appendToName('=');
          step_ = Step::AttributeName;
        } else {
          startAttribute();
          unget(c);
          step_ = Step::AttributeName;
        }
        break;
      case Step::AttributeName:
        c = get();
        if (isSpace(c) || c == '/' || c == '>' || c == kEOF) {
          // Each way out of the name passes through finishAttributeName, or the duplicate check
          // would miss it. An attribute without a value, as in "<input disabled>", keeps the empty
          // one from startAttribute.
          finishAttributeName();
          unget(c);
          step_ = Step::AfterAttributeName;
        } else if (c == '=') {
          finishAttributeName();
          step_ = Step::BeforeAttributeValue;
        } else if (c == 0) {
          for (const char r : kReplacement) appendToName(r);
        } else {
          appendToName(lower(c));
        }
        break;
      case Step::AfterAttributeName:
        c = get();
        if (isSpace(c)) break;
        if (c == '/') {
          step_ = Step::SelfClosingStartTag;
        } else if (c == '=') {
          // The current attribute is still the last one, so "a = b" gives the value to a.
          step_ = Step::BeforeAttributeValue;
        } else if (c == '>') {
          emitTag();
        } else if (c == kEOF) {
          emitEnd();
        } else {
          // Another name without an "=" between, as in "disabled checked", starts a new attribute.
          startAttribute();
          unget(c);
          step_ = Step::AttributeName;
        }
        break;
      case Step::BeforeAttributeValue:
        c = get();
        if (isSpace(c)) break;
        if (c == '"') {
          step_ = Step::AttributeValueDouble;
        } else if (c == '\'') {
          step_ = Step::AttributeValueSingle;
        } else if (c == '>') {
          // "<a href=>" ends the tag with an empty value.
          emitTag();
        } else {
          // The unquoted step reads this byte afresh, so a leading "&" or the end of the input
          // gets its usual treatment there.
          unget(c);
          step_ = Step::AttributeValueUnquoted;
        }
        break;
      case Step::AttributeValueDouble:
      case Step::AttributeValueSingle: {
        const bool dq = step_ == Step::AttributeValueDouble;
        const std::size_t end = contentRunEnd(dq ? kDoubleQuotedStops : kSingleQuotedStops);
        if (end > pos_) {
          // A value longer than kTextChunk arrives in several runs, each appended to the same
          // attribute.
          appendToValue(in_.substr(pos_, end - pos_));
          pos_ = end;
          continue;
        }
        c = get();
        if (c == (dq ? '"' : '\'')) {
          step_ = Step::AfterAttributeValueQuoted;
        } else if (c == '&') {
          // Keeps the kind of quote, so that after the reference the value still ends at the right
          // one.
          return_step_ = step_;
          step_ = Step::CharacterReference;
        } else if (c == 0) {
          appendToValue(kReplacement);
        } else {
          // The input ended inside the value: the whole tag is dropped, and End follows.
          emitEnd();
        }
        break;
      }
      case Step::AttributeValueUnquoted:
        c = get();
        if (isSpace(c)) {
          step_ = Step::BeforeAttributeName;
        } else if (c == '&') {
          return_step_ = Step::AttributeValueUnquoted;
          step_ = Step::CharacterReference;
        } else if (c == '>') {
          emitTag();
        } else if (c == 0) {
          appendToValue(kReplacement);
        } else if (c == kEOF) {
          emitEnd();
        } else {
          appendToValue(static_cast<char>(c));
        }
        break;
      case Step::AfterAttributeValueQuoted:
        c = get();
        if (isSpace(c)) {
          step_ = Step::BeforeAttributeName;
        } else if (c == '/') {
          step_ = Step::SelfClosingStartTag;
        } else if (c == '>') {
          emitTag();
        } else if (c == kEOF) {
          emitEnd();
        } else {
          // In x="1"y="2" no space separates the attributes; the byte is put back to begin the
          // next name.
          unget(c);
          step_ = Step::BeforeAttributeName;
        }
        break;
      case Step::SelfClosingStartTag:
        c = get();
        if (c == '>') {
          // Must be set before emitTag, which reads it to decide on the content state. End tags
          // never carry the flag.
          self_closing_ = !end_tag_;
          emitTag();
        } else if (c == kEOF) {
          emitEnd();
        } else {
          // A "/" not followed by ">" is ignored, and attributes go on after it.
          unget(c);
          step_ = Step::BeforeAttributeName;
        }
        break;

      // Comments.
      case Step::BogusComment: {
        const std::size_t gt = in_.find('>', pos_);
        const std::size_t end = gt == std::string_view::npos ? in_.size() : gt;
        for (std::size_t i = pos_; i < end; ++i) {
          if (in_[i] == 0) {
            comment_.append(kReplacement);
          } else {
            comment_.push_back(in_[i]);
          }
        }
        // Passes the ">" if there is one; without one the comment takes the rest of the input.
        pos_ = gt == std::string_view::npos ? end : end + 1;
        step_ = Step::Data;
        emitComment();
        break;
      }
      case Step::MarkupDeclarationOpen: {
        // Looks ahead without consuming, so a declaration that matches nothing goes whole into the
        // bogus comment.
        const std::string_view rest = in_.substr(pos_);
        comment_.clear();
        if (rest.starts_with("--")) {
          pos_ += 2;
          step_ = Step::CommentStart;
        } else if (startsWithNoCase(rest, "doctype")) {
          pos_ += 7;
          step_ = Step::Doctype;
        } else if (rest.starts_with("[CDATA[")) {
          // CDATA sections exist only in foreign content, which only a tree
          // builder knows about; in HTML content they are bogus comments.
          pos_ += 7;
          comment_ = "[CDATA[";
          step_ = Step::BogusComment;
        } else {
          step_ = Step::BogusComment;
        }
        break;
      }
      case Step::CommentStart:
        c = get();
        if (c == '-') {
          step_ = Step::CommentStartDash;
        } else if (c == '>') {
          // "<!-->" is a complete, empty comment.
          step_ = Step::Data;
          emitComment();
        } else {
          unget(c);
          step_ = Step::Comment;
        }
        break;
      case Step::CommentStartDash:
        c = get();
        if (c == '-') {
          // Two dashes right after the opening may already be the closing ones, as in "<!---->".
          step_ = Step::CommentEnd;
        } else if (c == '>') {
          step_ = Step::Data;
          emitComment();
        } else if (c == kEOF) {
          emitComment();
          step_ = Step::Data;  // the end comes on the next turn
        } else {
          // The dash was held back as a possible part of the end; now that it is not, it joins the
          // comment.
          comment_.push_back('-');
          unget(c);
          step_ = Step::Comment;
        }
        break;
      case Step::Comment: {
        const std::size_t end = contentRunEnd(kCommentStops);
        if (end > pos_) {
          comment_.append(in_.substr(pos_, end - pos_));
          pos_ = end;
          continue;
        }
        c = get();
        if (c == '<') {
          comment_.push_back('<');
          step_ = Step::CommentLessThan;
        } else if (c == '-') {
          step_ = Step::CommentEndDash;
        } else if (c == 0) {
          comment_.append(kReplacement);
        } else {
          // Only the end of the input is left. The unfinished comment is still delivered, and the
          // Data step then finds the end and emits End.
          emitComment();
          step_ = Step::Data;
        }
        break;
      }
      case Step::CommentLessThan:
        c = get();
        if (c == '!') {
          comment_.push_back('!');
          // These steps watch for "<!--" in a comment, since its dashes may also belong to the
          // closing "-->": "<!-- <!-->" ends there, with " <!" as its content.
          step_ = Step::CommentLessThanBang;
        } else if (c == '<') {
          comment_.push_back('<');
        } else {
          unget(c);
          step_ = Step::Comment;
        }
        break;
      case Step::CommentLessThanBang:
        c = get();
        if (c == '-') {
          step_ = Step::CommentLessThanBangDash;
        } else {
          unget(c);
          step_ = Step::Comment;
        }
        break;
      case Step::CommentLessThanBangDash:
        c = get();
        if (c == '-') {
          step_ = Step::CommentLessThanBangDashDash;
        } else {
          // The one dash read has not been added yet; CommentEndDash adds it if the comment goes
          // on.
          unget(c);
          step_ = Step::CommentEndDash;
        }
        break;
      case Step::CommentLessThanBangDashDash:
        // "<!--" inside a comment is a parse error only; either way the
        // comment goes on to its end.
        step_ = Step::CommentEnd;
        break;
      case Step::CommentEndDash:
        c = get();
        if (c == '-') {
          step_ = Step::CommentEnd;
        } else if (c == kEOF) {
          emitComment();
          step_ = Step::Data;
        } else {
          comment_.push_back('-');
          unget(c);
          step_ = Step::Comment;
        }
        break;
      case Step::CommentEnd:
        c = get();
        if (c == '>') {
          step_ = Step::Data;
          emitComment();
        } else if (c == '!') {
          step_ = Step::CommentEndBang;
        } else if (c == '-') {
          // Of three or more dashes only the last two belong to the end, so one dash is passed on
          // for each extra: "a--->" leaves "a-".
          comment_.push_back('-');
        } else if (c == kEOF) {
          emitComment();
          step_ = Step::Data;
        } else {
          comment_.append("--");
          unget(c);
          step_ = Step::Comment;
        }
        break;
      case Step::CommentEndBang:
        c = get();
        if (c == '-') {
          // "--!" did not close the comment and becomes content, but the dash after it may begin a
          // new end.
          comment_.append("--!");
          step_ = Step::CommentEndDash;
        } else if (c == '>') {
          step_ = Step::Data;
          emitComment();
        } else if (c == kEOF) {
          emitComment();
          step_ = Step::Data;
        } else {
          comment_.append("--!");
          unget(c);
          step_ = Step::Comment;
        }
        break;

      // Doctypes.
      case Step::Doctype:
        c = get();
        if (isSpace(c)) {
          step_ = Step::BeforeDoctypeName;
        } else if (c == kEOF) {
          newDoctype();
          force_quirks_ = true;
          emitDoctype();
          step_ = Step::Data;
        } else {
          // A missing space, as in "<!DOCTYPEhtml>", is accepted.
          unget(c);
          step_ = Step::BeforeDoctypeName;
        }
        break;
      case Step::BeforeDoctypeName:
        c = get();
        if (isSpace(c)) break;
        // The fields still hold the previous doctype, so they are reset before the first one is
        // set.
        newDoctype();
        if (c == '>') {
          // "<!DOCTYPE>" has no name, which forces quirks; has_doctype_name_ stays false.
          force_quirks_ = true;
          step_ = Step::Data;
          emitDoctype();
        } else if (c == kEOF) {
          force_quirks_ = true;
          emitDoctype();
          step_ = Step::Data;
        } else {
          has_doctype_name_ = true;
          if (c == 0) {
            doctype_name_.append(kReplacement);
          } else {
            doctype_name_.push_back(lower(c));
          }
          step_ = Step::DoctypeName;
        }
        break;
      case Step::DoctypeName:
        c = get();
        if (isSpace(c)) {
          step_ = Step::AfterDoctypeName;
        } else if (c == '>') {
          step_ = Step::Data;
          emitDoctype();
        } else if (c == 0) {
          doctype_name_.append(kReplacement);
        } else if (c == kEOF) {
          force_quirks_ = true;
          emitDoctype();
          step_ = Step::Data;
        } else {
          doctype_name_.push_back(lower(c));
        }
        break;
      case Step::AfterDoctypeName:
        c = get();
        if (isSpace(c)) break;
        if (c == '>') {
          step_ = Step::Data;
          emitDoctype();
        } else if (c == kEOF) {
          force_quirks_ = true;
          emitDoctype();
          step_ = Step::Data;
        } else {
          // Put back so that the keyword can be matched as a whole from its first letter, in any
          // case.
          unget(c);
          const std::string_view rest = in_.substr(pos_);
          if (startsWithNoCase(rest, "public")) {
            pos_ += 6;
            step_ = Step::AfterDoctypePublicKeyword;
          } else if (startsWithNoCase(rest, "system")) {
            pos_ += 6;
            step_ = Step::AfterDoctypeSystemKeyword;
          } else {
            force_quirks_ = true;
            step_ = Step::BogusDoctype;
          }
        }
        break;
      case Step::AfterDoctypePublicKeyword:
      case Step::AfterDoctypeSystemKeyword:
      case Step::BeforeDoctypePublicId:
      case Step::BeforeDoctypeSystemId: {
        // Public and system identifiers, before and after the space that follows the keyword, are
        // read alike; `pub` picks the target and `keyword` tells whether a space still changes the
        // step.
        const bool pub = step_ == Step::AfterDoctypePublicKeyword || step_ == Step::BeforeDoctypePublicId;
        const bool keyword =
            step_ == Step::AfterDoctypePublicKeyword || step_ == Step::AfterDoctypeSystemKeyword;
        c = get();
        if (isSpace(c)) {
          if (keyword) step_ = pub ? Step::BeforeDoctypePublicId : Step::BeforeDoctypeSystemId;
        } else if (c == '"' || c == '\'') {
          if (pub) {
            // Set at the opening quote, so that an identifier with nothing between its quotes
            // counts as present.
            has_public_id_ = true;
            public_id_.clear();
            step_ = c == '"' ? Step::DoctypePublicIdDouble : Step::DoctypePublicIdSingle;
          } else {
            has_system_id_ = true;
            system_id_.clear();
            step_ = c == '"' ? Step::DoctypeSystemIdDouble : Step::DoctypeSystemIdSingle;
          }
        } else if (c == '>') {
          force_quirks_ = true;
          step_ = Step::Data;
          emitDoctype();
        } else if (c == kEOF) {
          force_quirks_ = true;
          emitDoctype();
          step_ = Step::Data;
        } else {
          force_quirks_ = true;
          unget(c);
          step_ = Step::BogusDoctype;
        }
        break;
      }
      case Step::DoctypePublicIdDouble:
      case Step::DoctypePublicIdSingle:
      case Step::DoctypeSystemIdDouble:
      case Step::DoctypeSystemIdSingle: {
        const bool pub = step_ == Step::DoctypePublicIdDouble || step_ == Step::DoctypePublicIdSingle;
        const char quote =
            step_ == Step::DoctypePublicIdDouble || step_ == Step::DoctypeSystemIdDouble ? '"' : '\'';
        std::string& id = pub ? public_id_ : system_id_;
        c = get();
        if (c == quote) {
          step_ = pub ? Step::AfterDoctypePublicId : Step::AfterDoctypeSystemId;
        } else if (c == 0) {
          id.append(kReplacement);
        } else if (c == '>') {
          // A ">" ends the doctype even inside the quotes. What was read of the identifier so far
          // is kept.
          force_quirks_ = true;
          step_ = Step::Data;
          emitDoctype();
        } else if (c == kEOF) {
          force_quirks_ = true;
          emitDoctype();
          step_ = Step::Data;
        } else {
          id.push_back(static_cast<char>(c));
        }
        break;
      }
      case Step::AfterDoctypePublicId:
      case Step::BetweenDoctypePublicAndSystemIds: {
        c = get();
        if (isSpace(c)) {
          step_ = Step::BetweenDoctypePublicAndSystemIds;
        } else if (c == '>') {
          // The system identifier is optional after a public one, so ending here does not force
          // quirks.
          step_ = Step::Data;
          emitDoctype();
        } else if (c == '"' || c == '\'') {
          has_system_id_ = true;
          system_id_.clear();
          step_ = c == '"' ? Step::DoctypeSystemIdDouble : Step::DoctypeSystemIdSingle;
        } else if (c == kEOF) {
          force_quirks_ = true;
          emitDoctype();
          step_ = Step::Data;
        } else {
          // Something other than a quoted system identifier follows: quirks are forced and the
          // rest is skipped up to the ">".
          force_quirks_ = true;
          unget(c);
          step_ = Step::BogusDoctype;
        }
        break;
      }
      case Step::AfterDoctypeSystemId:
        c = get();
        if (isSpace(c)) break;
        if (c == '>') {
          step_ = Step::Data;
          emitDoctype();
        } else if (c == kEOF) {
          force_quirks_ = true;
          emitDoctype();
          step_ = Step::Data;
        } else {
          unget(c);
          step_ = Step::BogusDoctype;  // without forcing quirks
        }
        break;
      case Step::BogusDoctype: {
        const std::size_t gt = in_.find('>', pos_);
        // The skipped text is not kept. The doctype goes out with what was read before, even if
        // the input ends without a ">".
        pos_ = gt == std::string_view::npos ? in_.size() : gt + 1;
        step_ = Step::Data;
        emitDoctype();
        break;
      }

      // CDATA sections, reached only by a caller's setState.
      case Step::CDATASection: {
        const std::size_t limit = std::min(in_.size(), pos_ + kTextChunk);
        // Uses find and not contentRunEnd, because slotOf has no entry for "]". Without a hit the
        // result is npos, and the limit wins in std::min.
        const std::size_t bracket = in_.find(']', pos_);
        const std::size_t end = cutRun(in_, pos_, std::min(bracket, limit), limit);
        if (end > pos_) {
          emitRun(pos_, end);
          pos_ = end;
          if (gathered() >= kTextChunk) return;
          continue;
        }
        c = get();
        if (c == ']') {
          step_ = Step::CDATASectionBracket;
        } else {
          // Only the end of the input gets here, since other bytes, NUL included, are taken as
          // part of a run.
          emitEnd();
        }
        break;
      }
      case Step::CDATASectionBracket:
        c = get();
        if (c == ']') {
          step_ = Step::CDATASectionEnd;
        } else {
          emit(']');
          unget(c);
          step_ = Step::CDATASection;
        }
        break;
      case Step::CDATASectionEnd:
        c = get();
        if (c == ']') {
          // In "]]]>" the first bracket is content and the last two still count for the end, so
          // the step does not change.
          emit(']');
        } else if (c == '>') {
          step_ = Step::Data;
        } else {
          // Both brackets were held back and turn out to be content, as in "a]]b".
          emit("]]");
          unget(c);
          step_ = Step::CDATASection;
        }
        break;

      // Character references.
      case Step::CharacterReference:
        c = get();
        if (isAlnum(c)) {
          unget(c);
          step_ = Step::NamedCharacterReference;
        } else if (c == '#') {
          // Keeps what was read as written, to be given back if no digit follows.
          temp_ = "&#";
          step_ = Step::NumericCharacterReference;
        } else {
          // A lone "&", as in "a & b", is literal, and the byte after it is read by the step that
          // the reference came from.
          flushReference("&");
          unget(c);
          step_ = return_step_;
        }
        break;
      case Step::NamedCharacterReference:
        namedReference();
        break;
      case Step::AmbiguousAmpersand:
        c = get();
        if (isAlnum(c)) {
          // The byte just consumed is passed on as a one-byte view, so "&bogus;" comes out
          // unchanged, its ";" being read by the step returned to.
          flushReference(in_.substr(pos_ - 1, 1));
        } else {
          unget(c);
          step_ = return_step_;
        }
        break;
      case Step::NumericCharacterReference:
        char_ref_code_ = 0;
        c = get();
        if (c == 'x' || c == 'X') {
          temp_.push_back(static_cast<char>(c));
          step_ = Step::HexReferenceStart;
        } else {
          unget(c);
          step_ = Step::DecimalReferenceStart;
        }
        break;
      case Step::HexReferenceStart:
      case Step::DecimalReferenceStart: {
        const bool hex = step_ == Step::HexReferenceStart;
        c = get();
        // Only a peek: the first digit must be read again by the step that adds up the value.
        unget(c);
        if (hex ? isHex(c) : isDigit(c)) {
          step_ = hex ? Step::HexReference : Step::DecimalReference;
        } else {
          // Without a digit there is no reference, so "&#" or "&#x" goes out as written.
          flushReference(temp_);
          step_ = return_step_;
        }
        break;
      }
      case Step::HexReference:
      case Step::DecimalReference: {
        const bool hex = step_ == Step::HexReference;
        c = get();
        // Once the value exceeds 0x10FFFF, more digits are consumed without being added. The
        // largest value reached is 0x10FFFF * 16 + 15 = 17,825,791, so a long row of digits can't
        // overflow 32 bits and wrap round to a valid character.
        if (hex ? isHex(c) : isDigit(c)) {
          // Past U+10FFFF the value only needs to stay out of range.
          if (char_ref_code_ <= 0x10FFFF) char_ref_code_ = char_ref_code_ * (hex ? 16 : 10) + hexValue(c);
        } else {
          // The ";" belongs to the reference, but it may be missing: "&#65x" gives "A" and then
          // "x".
          if (c != ';') unget(c);
          numericReferenceEnd();
        }
        break;
      }
    }
  }
}

}  // namespace extract
