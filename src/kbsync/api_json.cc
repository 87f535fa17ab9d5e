/*
 * Turns requests into JSON text and answers back into records, taking two different routes for
 * reading. Small answers are parsed into a whole tree, which the read functions walk through
 * forFields and readList, while a Where chain on the stack remembers the place for error messages.
 * A manifest goes through manifestReader instead, a state machine fed by parser events that hands
 * each document to a sink and keeps only the current one. Both routes repair the UTF-8 of the body
 * before parsing and are meant to accept the same shapes and word their errors alike, so a change
 * to a rule in one belongs in the other too.
 */
#include "kbsync/api_json.h"

#include "base/hex.h"
#include "base/text.h"
#include "base/utf8.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>
#include <variant>

namespace kbsync {
namespace {

// Keeps the answer's key order, so that of two keys naming one field the
// later one wins, as it would when reading the text from start to end.
using Json = nlohmann::ordered_json;

// On a failure `out` keeps the part already written, so the caller must discard it, as encodeDoc
// does by returning the error instead of its string.
base::Status appendFloats(std::string& out, std::span<const float> values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!std::isfinite(values[i])) {
      return base::Fail(base::Errorf("encoding the request: unsupported value: {}", values[i]));
    }
    if (i > 0) out += ',';
    // The shortest form of a float needs at most 15 characters, as in "-1.17549435e-38": a sign,
    // nine digits, a point and a four-character exponent. The conversion therefore cannot run out
    // of room, and `ec` needs no test.
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, values[i]);
    out.append(buf, end);
  }
  out += ']';
  return {};
}

// --- reading ---------------------------------------------------------------

bool keyIs(std::string_view key, std::string_view want) { return base::EqualFoldAscii(key, want); }

// These words match the ones manifestReader passes for its events, so that a wrong kind reads the
// same whichever route found it.
std::string_view kindOf(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object:
      return "an object";
    case Json::value_t::array:
      return "a list";
    case Json::value_t::string:
      return "text";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "an integer";
    case Json::value_t::number_float:
      return "a number with a fraction";
    default:
      return "null";
  }
}

// The place of a value in the answer, built only when an error needs it.
struct Where {
  // Points at the enclosing place, usually on a caller's stack, so that going one level deeper
  // costs no allocation; null marks the top of the answer. A Where must not outlive its parent.
  const Where* parent = nullptr;
  std::string_view key;
  std::size_t index = 0;
  // Needed beside `index` because 0 is a valid position and cannot mean "not a list item".
  bool is_index = false;

  // Builds the text from the outermost place inwards. For the sixth number of the third item, the
  // steps give "data", "data[2]", "data[2].embedding" and "data[2].embedding[5]"; the dot is left
  // out where nothing precedes the key.
  std::string Path() const {
    if (!parent) return {};
    std::string head = parent->Path();
    if (is_index) return head + "[" + std::to_string(index) + "]";
    return head.empty() ? std::string(key) : head + "." + std::string(key);
  }
  std::string Text() const {
    std::string p = Path();
    return p.empty() ? "the answer" : p;
  }
  Where Field(std::string_view k) const { return Where{this, k, 0, false}; }
  Where Item(std::size_t i) const { return Where{this, {}, i, true}; }
};

base::Error wrongKind(const Where& at, std::string_view want, const Json& v) {
  return base::Errorf("decoding the answer: {}: expected {}, found {}", at.Text(), want, kindOf(v));
}

// A null leaves `out` as it was instead of clearing it, so {"name":"a","Name":null} still reads as
// "a". The other read functions treat null the same way.
base::Status readText(const Json& v, std::string& out, const Where& at) {
  if (v.is_null()) return {};
  if (!v.is_string()) return base::Fail(wrongKind(at, "text", v));
  out = v.get_ref<const std::string&>();
  return {};
}

base::Status readBool(const Json& v, bool& out, const Where& at) {
  if (v.is_null()) return {};
  if (!v.is_boolean()) return base::Fail(wrongKind(at, "a boolean", v));
  out = v.get<bool>();
  return {};
}

template <class Int>
base::Status readInt(const Json& v, Int& out, const Where& at) {
  if (v.is_null()) return {};
  // The unsigned case must come first, because is_number_integer is true for unsigned values too.
  // Read as a signed number, 9223372036854775808 would turn negative and pass the range check for
  // a 64-bit field.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
      return base::Fail(base::Errorf("decoding the answer: {}: {} is out of range", at.Text(), u));
    }
    out = static_cast<Int>(u);
    return {};
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if (i < std::numeric_limits<Int>::min() || i > std::numeric_limits<Int>::max()) {
      return base::Fail(base::Errorf("decoding the answer: {}: {} is out of range", at.Text(), i));
    }
    out = static_cast<Int>(i);
    return {};
  }
  // Numbers written with a fraction or an exponent end here even when their value is whole, such
  // as 3.0, and so do integers too large for 64 bits, which the parser keeps as floating point.
  return base::Fail(wrongKind(at, "an integer", v));
}

// Integers are accepted as well as fractions. A null inside the list is an error, unlike a null in
// place of the list, since skipping it would shift the numbers after it.
base::Status readFloats(const Json& v, std::vector<float>& out, const Where& at) {
  if (v.is_null()) return {};
  if (!v.is_array()) return base::Fail(wrongKind(at, "a list of numbers", v));
  out.clear();
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    const Json& x = v[i];
    if (!x.is_number()) return base::Fail(wrongKind(at.Item(i), "a number", x));
    double d = x.get<double>();
    // Checked before the cast, because converting a double outside the range of float is undefined
    // behaviour.
    if (std::abs(d) > std::numeric_limits<float>::max()) {
      return base::Fail(
          base::Errorf("decoding the answer: {}: {} does not fit a 32-bit float", at.Item(i).Text(), d));
    }
    out.push_back(static_cast<float>(d));
  }
  return {};
}

// Calls `field(key, value)` for each member of the object `v`; null is an
// empty object.
template <class Fn>
base::Status forFields(const Json& v, const Where& at, Fn&& field) {
  if (v.is_null()) return {};
  if (!v.is_object()) return base::Fail(wrongKind(at, "an object", v));
  // The first failing member ends the walk, and fields read before it keep their new values;
  // callers drop the whole record on an error.
  for (const auto& [key, value] : v.items()) TKB_TRY(field(key, value));
  return {};
}

template <class T, class ReadOne>
base::Status readList(const Json& v, std::vector<T>& out, const Where& at, ReadOne&& read_one) {
  if (v.is_null()) return {};
  if (!v.is_array()) return base::Fail(wrongKind(at, "a list", v));
  // Clearing before the resize gives every element its default values again. Without it, a second
  // list under the same field would be read on top of the first one's items, and fields it leaves
  // out would keep old values.
  out.clear();
  out.resize(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) TKB_TRY(read_one(v[i], out[i], at.Item(i)));
  return {};
}

// A field that is absent keeps its default, and an unknown key is passed over whatever its value.
// Errors name the field in the spelling used here, however the answer wrote it.
base::Status readCollection(const Json& v, Collection& c, const Where& at) {
  return forFields(v, at, [&](const std::string& k, const Json& x) -> base::Status {
    if (keyIs(k, "id")) return readText(x, c.ID, at.Field("id"));
    if (keyIs(k, "name")) return readText(x, c.Name, at.Field("name"));
    if (keyIs(k, "owner")) return readText(x, c.Owner, at.Field("owner"));
    if (keyIs(k, "owner_name")) return readText(x, c.OwnerName, at.Field("owner_name"));
    if (keyIs(k, "embed_model")) return readText(x, c.EmbedModel, at.Field("embed_model"));
    if (keyIs(k, "dims")) return readInt(x, c.Dims, at.Field("dims"));
    if (keyIs(k, "writable")) return readBool(x, c.Writable, at.Field("writable"));
    if (keyIs(k, "server_embeds")) return readBool(x, c.ServerEmbeds, at.Field("server_embeds"));
    return {};
  });
}

base::Status readEmbeddingItem(const Json& v, EmbeddingItem& e, const Where& at) {
  return forFields(v, at, [&](const std::string& k, const Json& x) -> base::Status {
    if (keyIs(k, "index")) return readInt(x, e.Index, at.Field("index"));
    if (keyIs(k, "embedding")) return readFloats(x, e.Embedding, at.Field("embedding"));
    return {};
  });
}

base::Result<Json> parse(std::string_view body) {
  // The JSON reader refuses text that is not UTF-8; one bad byte in a
  // document's name must not make the whole answer unreadable.
  std::string repaired;
  // `repaired` is declared outside the try block because `body` may now point into it and must
  // stay valid until the parse has finished.
  body = base::ReplaceInvalidUTF8(body, repaired);
  try {
    return Json::parse(body.begin(), body.end());
  } catch (const Json::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " tag.
    std::string_view what = e.what();
    if (what.starts_with('[')) {
      auto close = what.find("] ");
      if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return base::Fail(base::Errorf("decoding the answer: {}", what));
  } catch (const std::bad_alloc&) {
    return base::Fail(base::MakeError("decoding the answer: out of memory"));
  }
}

// Reads the list under the top-level key "data".
template <class T, class ReadOne>
base::Result<std::vector<T>> decodeData(std::string_view body, ReadOne&& read_one) {
  // An answer without "data", or one that is just null, gives an empty list and no error.
  auto j = parse(body);
  if (!j) return base::Fail(std::move(j.error()));
  std::vector<T> out;
  Where top;
  TKB_TRY(forFields(*j, top, [&](const std::string& k, const Json& x) -> base::Status {
    if (keyIs(k, "data")) return readList(x, out, top.Field("data"), read_one);
    return {};
  }));
  return out;
}

// Reads a manifest as a stream of parser events, with the same rules as the
// readers above (keys in any case, unknown keys and nulls ignored, the later
// of two keys winning, a value of the wrong kind failing with its place),
// handing each document to the sink as soon as its object ends. A wrong
// kind is remembered and the parse goes on, so that text that is no JSON at
// all is reported as such, as it is by the readers that parse first.
class manifestReader {
 public:
  using Json = nlohmann::json;

  explicit manifestReader(ManifestSink& sink) : sink_(sink) {}

  // To be called once, after the parse, since it moves the results out. The parse error comes
  // first because a wrong kind may have been noted before the text turned out to be broken further
  // on.
  base::Result<Collection> result() {
    if (!parse_error_.empty()) return base::Fail(base::MakeError(std::move(parse_error_)));
    if (!shape_error_.empty()) return base::Fail(base::MakeError(std::move(shape_error_)));
    return std::move(collection_);
  }

  bool null() {
    if (skipping()) return true;
    if (in_ == In::Documents) {
      // A null document reads as one with no fields.
      startDocument();
      return endDocument();
    }
    // A bare null as the whole answer is accepted and leaves an empty collection, as forFields
    // does for the tree route.
    if (in_ == In::Start) in_ = In::Done;
    field_ = {};
    return true;
  }
  bool boolean(bool v) { return scalar("a boolean", v); }
  // The parser calls this for numbers written with a minus sign. "-0" arrives as 0, is not marked
  // negative, and so reads correctly from the zero in `u`.
  bool number_integer(Json::number_integer_t v) { return scalar("an integer", integer{v < 0, 0, v}); }
  bool number_unsigned(Json::number_unsigned_t v) { return scalar("an integer", integer{false, v, 0}); }
  // No field takes a fraction, so the value is dropped and only its kind is passed on for the
  // message.
  bool number_float(Json::number_float_t, const Json::string_t&) {
    return scalar("a number with a fraction", std::monostate{});
  }
  bool string(Json::string_t& v) { return scalar("text", std::string_view(v)); }
  bool binary(Json::binary_t&) { return true; }  // never produced when reading JSON text

  bool start_object(std::size_t) {
    // While skipping, only the nesting depth is counted. Once an error is recorded the count may
    // fall below zero as enclosing objects close, which does no harm because skipping() stays true
    // on the error alone.
    if (skipping()) return ++skip_, true;
    if (in_ == In::Start) {
      in_ = In::Top;
    } else if (in_ == In::Documents) {
      startDocument();
      in_ = In::Doc;
    } else if (field_.is == Is::Collection) {
      in_ = In::Collection;
    } else {
      // This records an error only when the current key is a known field. For an unknown key it
      // does nothing, and the depth of 1 makes the reader pass over the object until its matching
      // end.
      mismatch("an object");
      skip_ = 1;
    }
    field_ = {};
    return true;
  }
  bool end_object() {
    if (skipping()) return --skip_, true;
    if (in_ == In::Doc) return endDocument();
    // Document objects are dealt with above, so what closes here is either the collection, which
    // leads back to the top level, or the answer itself.
    in_ = in_ == In::Collection ? In::Top : In::Done;
    return true;
  }
  bool start_array(std::size_t) {
    if (skipping()) return ++skip_, true;
    if (in_ == In::Top && field_.is == Is::Documents) {
      // A second list of documents replaces the first.
      if (documents_seen_) sink_.Restart();
      documents_seen_ = true;
      item_ = 0;
      in_ = In::Documents;
    } else {
      mismatch("a list");
      skip_ = 1;
    }
    field_ = {};
    return true;
  }
  bool end_array() {
    if (skipping()) return --skip_, true;
    // The only list entered without skipping is the list of documents, so its end always leads
    // back to the top level.
    in_ = In::Top;
    return true;
  }
  bool key(Json::string_t& k) {
    if (skipping()) return true;
    // `field_` carries the target from a key to the value that follows it. Clearing it first makes
    // an unknown key come out as Ignored.
    field_ = {};
    // Keys are short; one of a different length is not compared at all.
    auto pick = [&](std::string_view want, const field& f) {
      if (k.size() == want.size() && keyIs(k, want)) field_ = f;
    };
    switch (in_) {
      case In::Top:
        pick("collection", {Is::Collection, "collection"});
        pick("documents", {Is::Documents, "documents"});
        break;
      case In::Collection:
        pick("id", {Is::Text, "id", &collection_.ID});
        pick("name", {Is::Text, "name", &collection_.Name});
        pick("owner", {Is::Text, "owner", &collection_.Owner});
        pick("owner_name", {Is::Text, "owner_name", &collection_.OwnerName});
        pick("embed_model", {Is::Text, "embed_model", &collection_.EmbedModel});
        // The initializers go by position: the null pointers step over the targets of other kinds,
        // so that the address lands in the member matching `is`. Reordering the members of `field`
        // breaks these lines.
        pick("dims", {Is::Int, "dims", nullptr, &collection_.Dims});
        pick("writable", {Is::Bool, "writable", nullptr, nullptr, nullptr, &collection_.Writable});
        pick("server_embeds",
             {Is::Bool, "server_embeds", nullptr, nullptr, nullptr, &collection_.ServerEmbeds});
        break;
      case In::Doc:
        pick("name", {Is::Text, "name", &name_});
        pick("digest", {Is::Text, "digest", &digest_});
        pick("bytes", {Is::Int64, "bytes", nullptr, nullptr, &bytes_});
        pick("chunks", {Is::Int, "chunks", nullptr, &chunks_});
        pick("added_at", {Is::Text, "added_at", &added_at_});
        break;
      default:
        break;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " tag.
    std::string_view what = e.what();
    if (what.starts_with('[')) {
      auto close = what.find("] ");
      if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    parse_error_ = fmt::format("decoding the answer: {}", what);
    // Returning false stops the parser. The message is kept in the reader because
    // decodeManifestInto ignores what sax_parse returns.
    return false;
  }

 private:
  // The innermost place being read. The usual path is Start, Top, Collection and back to Top, then
  // Documents and Doc in turn for each document, Top again and finally Done. Skipped values do not
  // change it.
  enum class In { Start, Top, Collection, Documents, Doc, Done };
  // What the value of the current key is read as.
  enum class Is { Ignored, Collection, Documents, Text, Int, Int64, Bool };
  struct field {
    // Decides which one of the pointers below is set and may be followed; for Ignored, Collection
    // and Documents all of them are null.
    Is is = Is::Ignored;
    std::string_view name;  // for messages
    std::string* text = nullptr;
    int* i32 = nullptr;
    std::int64_t* i64 = nullptr;
    bool* flag = nullptr;
  };
  // Two members are needed because no single 64-bit type holds both the negative numbers and those
  // above 9223372036854775807.
  struct integer {
    bool negative;
    std::uint64_t u;  // when not negative
    std::int64_t i;   // when negative
  };
  using scalarValue = std::variant<std::monostate, bool, integer, std::string_view>;

  // Inside a value that is not read, or past the first wrong kind.
  bool skipping() const { return skip_ > 0 || !shape_error_.empty(); }

  bool scalar(std::string_view kind, const scalarValue& v) {
    if (skipping()) return true;
    // Taking the field out leaves none behind for a later value; it is put back below only because
    // mismatch() reads it from the member.
    const field f = std::exchange(field_, {});
    // Must come before the test for Ignored: the items of the documents list have no key, so a
    // list such as [1, 2] would otherwise pass as unknown values.
    if (in_ == In::Start || in_ == In::Documents || f.is == Is::Collection || f.is == Is::Documents) {
      field_ = f;
      mismatch(kind);
      return true;
    }
    if (f.is == Is::Ignored) return true;
    if (f.is == Is::Text && std::holds_alternative<std::string_view>(v)) {
      // Assigning reuses the storage the string already has, so a long run of documents does not
      // need a new allocation for each text.
      f.text->assign(std::get<std::string_view>(v));
    } else if (f.is == Is::Bool && std::holds_alternative<bool>(v)) {
      *f.flag = std::get<bool>(v);
    } else if (f.is == Is::Int && std::holds_alternative<integer>(v)) {
      store(std::get<integer>(v), *f.i32, f);
    } else if (f.is == Is::Int64 && std::holds_alternative<integer>(v)) {
      store(std::get<integer>(v), *f.i64, f);
    } else {
      fail(place(f), wants(f.is), kind);
    }
    return true;
  }

  template <class Int>
  void store(const integer& v, Int& out, const field& f) {
    // Each sign is compared in its own type, avoiding a mixed comparison. For an int field,
    // 2147483648 is refused by the upper bound and -2147483649 by the lower one; `out` is then
    // left unchanged.
    if (v.negative ? v.i < std::numeric_limits<Int>::min()
                   : v.u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
      if (shape_error_.empty()) {
        shape_error_ = v.negative ? fmt::format("decoding the answer: {}: {} is out of range", place(f), v.i)
                                  : fmt::format("decoding the answer: {}: {} is out of range", place(f), v.u);
      }
      return;
    }
    // The check above keeps `u` within the range of Int, so the step through a signed 64-bit value
    // loses nothing.
    out = static_cast<Int>(v.negative ? v.i : static_cast<std::int64_t>(v.u));
  }

  void startDocument() {
    name_.clear();
    digest_.clear();
    added_at_.clear();
    bytes_ = 0;
    chunks_ = 0;
  }
  bool endDocument() {
    // The views point at the reader's own strings, which the next document overwrites, so a sink
    // must copy what it wants to keep.
    sink_.Document(RemoteDocView{name_, digest_, bytes_, chunks_, added_at_});
    // Counted after the hand-over, so that while a document is being read `item_` is its position
    // from zero, as used in messages.
    ++item_;
    in_ = In::Documents;
    return true;
  }

  static std::string_view wants(Is is) {
    switch (is) {
      case Is::Collection:
        return "an object";
      case Is::Documents:
        return "a list";
      case Is::Int:
      case Is::Int64:
        return "an integer";
      case Is::Bool:
        return "a boolean";
      default:
        return "text";
    }
  }
  std::string itemPlace() const { return fmt::format("documents[{}]", item_); }
  // Valid only for a field of the collection or of a document, giving "collection.dims" or
  // "documents[2].chunks". Top-level fields are named by mismatch() without a prefix.
  std::string place(const field& f) const {
    return fmt::format("{}.{}", in_ == In::Collection ? std::string("collection") : itemPlace(), f.name);
  }
  // A value of the kind `found` where the current place wants another.
  void mismatch(std::string_view found) {
    // The state is tested before the field because neither the answer itself nor an item of the
    // documents list has a key to go by.
    if (in_ == In::Start) {
      fail("the answer", "an object", found);
    } else if (in_ == In::Documents) {
      fail(itemPlace(), "an object", found);
    } else if (field_.is == Is::Collection || field_.is == Is::Documents) {
      fail(field_.name, wants(field_.is), found);
    } else if (field_.is != Is::Ignored) {
      fail(place(field_), wants(field_.is), found);
    }
  }
  void fail(std::string_view at, std::string_view want, std::string_view found) {
    // Only the first wrong kind is kept. Setting the text also switches skipping() on, so no
    // further document reaches the sink, including the one being read.
    if (shape_error_.empty()) {
      shape_error_ = fmt::format("decoding the answer: {}: expected {}, found {}", at, want, found);
    }
  }

  ManifestSink& sink_;
  Collection collection_;
  In in_ = In::Start;
  field field_;
  // How many unread objects and lists are open; 0 means that events are being read, unless an
  // error is recorded.
  int skip_ = 0;
  std::size_t item_ = 0;
  bool documents_seen_ = false;
  std::string name_, digest_, added_at_;
  std::int64_t bytes_ = 0;
  int chunks_ = 0;
  std::string shape_error_;
  std::string parse_error_;
};

}  // namespace

void appendJSONString(std::string& out, std::string_view s) {
  std::string repaired;
  s = base::ReplaceInvalidUTF8(s, repaired);
  out += '"';
  // Runs of bytes that need no escape are copied whole.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // escaped as control characters. As it is, UTF-8 text is copied unchanged.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Copies the pending run up to the byte that needs an escape. For a"b the quote at 1 appends
    // "a" and moves the run to 2; the escape follows, and the append after the loop adds "b".
    out.append(s, run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u";
        base::AppendHexDigits(out, c, 4);
    }
  }
  // When the last byte was escaped, `run` equals the size and substr gives an empty view, which is
  // still a valid call.
  out.append(s.substr(run));
  out += '"';
}

base::Result<std::string> encodeDoc(std::string_view name, std::string_view digest, std::int64_t bytes,
                                    std::span<const ChunkOut> chunks) {
  std::string out;
  // The fixed text takes 44 bytes with its quotes and the byte count at most 20, hence 64. Each
  // number takes at most 15 characters and a comma, and the rest of a chunk 27, within the 32
  // allowed. Only escapes and replaced bytes can exceed the estimate, and the string then grows by
  // itself.
  std::size_t guess = 64 + name.size() + digest.size();
  for (const auto& c : chunks) guess += c.Text.size() + 16 * c.Embedding.size() + 32;
  out.reserve(guess);
  out += "{\"name\":";
  appendJSONString(out, name);
  out += ",\"digest\":";
  appendJSONString(out, digest);
  out += ",\"bytes\":";
  out += std::to_string(bytes);
  out += ",\"chunks\":[";
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"text\":";
    appendJSONString(out, chunks[i].Text);
    if (!chunks[i].Embedding.empty()) {
      out += ",\"embedding\":";
      TKB_TRY(appendFloats(out, chunks[i].Embedding));
    }
    out += '}';
  }
  out += "]}";
  return out;
}

base::Result<std::string> encodeEmbedRequest(std::string_view model, std::span<const std::string> texts) {
  std::string out = "{\"model\":";
  appendJSONString(out, model);
  out += ",\"input\":[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    appendJSONString(out, texts[i]);
  }
  // Asks for vectors as lists of numbers, the form readFloats takes; a vector sent as text would
  // fail as a wrong kind.
  out += "],\"encoding_format\":\"float\"}";
  return out;
}

base::Result<std::vector<Collection>> decodeCollections(std::string_view body) {
  return decodeData<Collection>(body, readCollection);
}

// The indexes are handed on as they came: an item without one reads as 0, and negative, repeated
// or too large ones are not refused here, so the caller has to check them before using them as
// positions.
base::Result<std::vector<EmbeddingItem>> decodeEmbeddings(std::string_view body) {
  return decodeData<EmbeddingItem>(body, readEmbeddingItem);
}

// The sink is called during the parse, so it may hold documents even when an error is returned.
// Running out of memory inside the sink is also reported as an error, since its calls happen
// within the try block.
base::Result<Collection> decodeManifestInto(std::string_view body, ManifestSink& sink) {
  std::string repaired;
  body = base::ReplaceInvalidUTF8(body, repaired);
  manifestReader reader(sink);
  try {
    (void)nlohmann::json::sax_parse(body.begin(), body.end(), &reader);
  } catch (const std::bad_alloc&) {
    return base::Fail(base::MakeError("decoding the answer: out of memory"));
  }
  return reader.result();
}

base::Result<Manifest> decodeManifest(std::string_view body) {
  // Keeps a reference to the list inside `m`, so `m` has to stay in place until the decoding is
  // over. On an error the documents gathered so far go away with it.
  struct listSink final : ManifestSink {
    std::vector<RemoteDoc>& out;
    explicit listSink(std::vector<RemoteDoc>& o) : out(o) {}
    void Document(const RemoteDocView& d) override {
      out.push_back(
          RemoteDoc{std::string(d.Name), std::string(d.Digest), d.Bytes, d.Chunks, std::string(d.AddedAt)});
    }
    void Restart() override { out.clear(); }
  };
  Manifest m;
  listSink sink(m.Documents);
  auto collection = decodeManifestInto(body, sink);
  if (!collection) return base::Fail(std::move(collection.error()));
  m.Collection = std::move(*collection);
  return m;
}

// An answer that leaves out "changed", or gives it as null, counts as no change.
base::Result<bool> decodeChanged(std::string_view body) {
  auto j = parse(body);
  if (!j) return base::Fail(std::move(j.error()));
  bool changed = false;
  Where top;
  TKB_TRY(forFields(*j, top, [&](const std::string& k, const Json& x) -> base::Status {
    if (keyIs(k, "changed")) return readBool(x, changed, top.Field("changed"));
    return {};
  }));
  return changed;
}

std::string decodeErrorMessage(std::string_view body) {
  auto j = parse(body);
  // A body that is not JSON, such as an HTML page, gives "" here and not an error, which lets
  // errorMessage fall back to the body or the status text.
  if (!j) return {};
  std::string message;
  Where top;
  auto read = forFields(*j, top, [&](const std::string& k, const Json& x) -> base::Status {
    if (!keyIs(k, "error")) return {};
    Where at = top.Field("error");
    return forFields(x, at, [&](const std::string& k2, const Json& y) -> base::Status {
      if (keyIs(k2, "message")) return readText(y, message, at.Field("message"));
      return {};
    });
  });
  // A body of the wrong shape holds no message, even if part of it was read.
  if (!read) return {};
  return message;
}

}  // namespace kbsync
