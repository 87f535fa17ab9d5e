#pragma once

// The HTML standard's tokenization stage on its own: the raw token stream of
// start tags, end tags, text, comments and doctypes, with no tree built, no
// implied tags and no tag dropped. Only code in this folder includes this
// header.
//
// The input is text whose character set is already decoded (UTF-8). Line
// ends are normalised first (CR LF and lone CR become LF), as the standard's
// preprocessing of the input stream does. Tag and attribute names are lower
// case; character references are decoded in text and attribute values, every
// named reference of the standard included. Parse errors are not reported:
// the standard recovers from each of them with a defined token stream, and
// that stream is what comes out.
//
// Time is linear in the input and memory a small multiple of it, whatever the
// input: unclosed comments, scripts and tags end at the end of the input.
// One tokenizer per thread; tokens point into the tokenizer and stay valid
// until the next call to next().

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace extract {

struct HTMLAttribute {
  std::string name;
  std::string value;
};

enum class HTMLTokenKind : std::uint8_t {
  Text,
  StartTag,  // self_closing tells <br/> from <br>
  EndTag,
  Comment,
  Doctype,
  End,  // the input is used up; every later call answers End again
};

struct HTMLToken {
  HTMLTokenKind kind = HTMLTokenKind::End;
  // Text: the characters; Comment: its data; StartTag and EndTag: the lower-
  // case name; Doctype: the name (see has_name).
  std::string_view data;
  bool self_closing = false;
  // Start tags only, and only when the tokenizer keeps attributes. A repeated
  // attribute keeps its first value, as the standard says.
  std::span<const HTMLAttribute> attributes;
  // Doctypes only. Missing identifiers are nullopt, empty ones "".
  bool has_name = false;
  std::optional<std::string_view> public_id;
  std::optional<std::string_view> system_id;
  bool force_quirks = false;
};

class HTMLTokenizer {
 public:
  // The content states a caller may start in (the tokenizer tests do).
  enum class State : std::uint8_t { Data, RCDATA, RAWTEXT, ScriptData, PLAINTEXT, CDATASection };

  struct Options {
    // After a start tag of title or textarea, read RCDATA; after style, xmp,
    // iframe, noembed, noframes or noscript, RAWTEXT; after script, script
    // data; after plaintext, PLAINTEXT to the end, as the standard's tree
    // construction tells its tokenizer. A self-closing tag (<script/>) is
    // taken as empty instead, as XHTML writes it.
    bool raw_text_elements = true;
    // Collect attribute names and values. Text extraction needs neither and
    // saves the copies.
    bool attributes = true;
  };

  explicit HTMLTokenizer(std::string_view text) : HTMLTokenizer(text, Options{}) {}
  HTMLTokenizer(std::string_view text, Options options);

  // Starts in `state` instead of the data state; `last_start_tag` is the
  // name that an end tag must have to close RCDATA, RAWTEXT or script data.
  void setState(State state, std::string_view last_start_tag = {});

  // The next token. Text between two other tokens may come in several Text
  // tokens; each ends on a character boundary.
  HTMLToken next();

  // Bytes of the (normalised) input consumed so far.
  std::size_t offset() const { return pos_; }

 private:
  enum class Step : std::uint8_t;
  static constexpr int kEOF = -1;

  void run();
  void enterState(State state);
  int get();
  void unget(int c);
  // Characters in the text being gathered.
  void emit(char c) {
    spill();
    text_.push_back(c);
  }
  void emit(std::string_view s) {
    spill();
    text_.append(s);
  }
  void emitReplacement();
  // Input bytes [from, to) as text: kept as a view of the input while they
  // are all the text gathered, copied otherwise.
  void emitRun(std::size_t from, std::size_t to);
  void spill();
  // Where the next byte `c` at or after `from` is (the input's size if none).
  std::size_t nextOf(char c, std::size_t from);
  // The end of the run of ordinary bytes at pos_: at the first byte of
  // `stop`, or kTextChunk on at a character boundary.
  std::size_t contentRunEnd(std::string_view stop);
  std::size_t gathered() const { return text_.size() + view_.size(); }
  // Finishing tokens; each sets the token that next() hands out.
  void startTag(bool end);
  void emitTag();
  void emitComment();
  void emitDoctype();
  void emitEnd();
  // Attributes.
  void startAttribute();
  void finishAttributeName();
  void dropDuplicateAttribute();
  void appendToName(char c);
  void appendToValue(char c);
  void appendToValue(std::string_view s);
  bool appropriateEndTag() const;
  // Character references.
  bool inAttribute() const;
  void flushReference(std::string_view s);
  void appendCodePoint(char32_t cp);
  void namedReference();
  void numericReferenceEnd();
  void newDoctype();

  std::string storage_;  // the input when line ends had to be rewritten
  std::string_view in_;
  std::size_t pos_ = 0;
  Options options_;
  Step step_;
  Step return_step_;  // where a character reference goes back to

  std::string text_;       // text gathered for the next Text token
  std::string_view view_;  // or that text as a part of the input
  bool text_handed_out_ = false;
  HTMLTokenKind pending_ = HTMLTokenKind::Text;  // Text: no token finished yet
  bool ended_ = false;

  // The tag being built.
  bool end_tag_ = false;
  bool self_closing_ = false;
  std::string tag_name_;
  std::string last_start_tag_;
  std::vector<HTMLAttribute> attributes_;
  std::size_t attribute_count_ = 0;
  bool attribute_duplicate_ = false;
  // The names of a tag's attributes once there are many of them.
  std::unordered_set<std::string> seen_;
  bool seen_active_ = false;
  std::string temp_;  // the standard's temporary buffer

  // Comments and doctypes.
  std::string comment_;
  std::string doctype_name_;
  std::string public_id_;
  std::string system_id_;
  bool has_doctype_name_ = false;
  bool has_public_id_ = false;
  bool has_system_id_ = false;
  bool force_quirks_ = false;

  std::uint32_t char_ref_code_ = 0;

  struct Found {
    std::size_t searched_from = SIZE_MAX;  // not searched yet
    std::size_t at = 0;
  };
  Found found_[6];
};

}  // namespace extract
