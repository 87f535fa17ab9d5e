#pragma once

// Internet messages and MIME, shared by the web-archive and e-mail readers:
// header parsing, media types, encoded words, the multipart walk and the
// transfer decodings. Only code in this folder includes this header.
//
// All of it is ours and the same on every platform: header fields,
// media-type parameters (RFC 2045 with the RFC 2231 continuations and
// character sets), encoded words, splitting multiparts and undoing transfer
// encodings, so that nesting depth, unterminated boundaries and bad base64
// give the errors described here. Everything works on data in memory and
// may run on any number of threads.

#include "base/context.h"
#include "base/error.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace extract {

// Entities nested deeper than this below the message are ignored, and so
// are messages embedded deeper than this in messages.
inline constexpr int kMaxMIMEDepth = 8;

// Header fields in their order, values unfolded (lines joined by one space,
// white space trimmed) and not decoded.
struct MIMEHeader {
  std::vector<std::pair<std::string, std::string>> fields;
  // The first value of the field `name` (any letter case), or "".
  std::string_view get(std::string_view name) const;
};

struct MIMEMessage {
  MIMEHeader header;
  std::string_view body;  // points into the parsed data
};

// An Internet message: its header, up to the first empty line, and the body
// after it. A leading mbox "From " line is skipped. Fails with "malformed
// message header" when the data does not begin with a header field, and on
// empty data.
base::Result<MIMEMessage> parseMessage(std::string_view data);

// The header block of a MIME part, up to the first empty line, and the body
// after it (parseMessage without the mbox line). An entity with no empty
// line is all header.
base::Result<MIMEMessage> parsePart(std::string_view data);

// Parameters with lower-case names, values decoded (RFC 2231 continuations
// and character sets joined and converted to UTF-8).
using MIMEParams = std::vector<std::pair<std::string, std::string>>;

// The value of parameter `name` (lower case), or "".
std::string_view paramOf(const MIMEParams& params, std::string_view name);

struct MediaType {
  std::string type;  // lower case, "text/html"
  MIMEParams params;
  std::string_view param(std::string_view name) const { return paramOf(params, name); }
};

// A Content-Type value; nullopt when it does not parse (empty, or no
// type/subtype pair of tokens).
std::optional<MediaType> parseMediaType(std::string_view value);

// The field and parameter parsing underneath (mime_fields.cc).
// headerFields: the fields of a non-blank header block, names as written,
// values raw (still folded); "malformed message header" when the block does
// not begin with a field, while later lines that are no field are skipped.
// contentTypeParams: the parameters of a Content-Type value with a
// type/subtype, none without one; a parameter that does not parse is
// skipped, not the ones after it; the first of two equal names wins.
// Values in quotes may hold encoded words, which are decoded.
// dispositionFilename: the decoded "filename" parameter, or "".
base::Result<std::vector<std::pair<std::string, std::string>>> headerFields(std::string_view block);
MIMEParams contentTypeParams(std::string_view value);
std::string dispositionFilename(std::string_view disposition);

// The "filename" parameter of a Content-Disposition value; "" when there is
// none or the value does not parse.
std::string filenameOf(std::string_view disposition);

// A header value with its RFC 2047 encoded words decoded: UTF-8, US-ASCII
// and ISO-8859-1 directly, other character sets through decodeCharset.
// Words that are not well formed stay as written; white space between two
// encoded words goes. A result that is not valid UTF-8 (raw 8-bit bytes in
// the header) is read as undeclared text.
std::string decodeHeader(std::string_view value);

// Called for every leaf entity: its lower-case media type, its name (the
// type's "name" parameter, else the nearest Content-Disposition filename),
// the type's parameters and the transfer-decoded bytes. An error ends the
// walk with that error.
using MIMEVisitor = std::function<base::Status(std::string_view media_type, std::string_view name,
                                               const MIMEParams& params, std::string bytes)>;

// Walks one MIME entity at nesting `depth` (the message itself is 0). A
// type that does not parse is text/plain. Multipart bodies are split at
// their boundary and each part walked in order; the end of the parts ends
// the walk. A body without its boundary, a part without a closing
// boundary, a part header that does not parse and a transfer encoding that
// does not decode end the walk with an error, after the parts before it
// were visited. Deeper than kMaxMIMEDepth nothing is visited and nothing
// fails. Fails too when `ctx` ends.
base::Status walkMIME(const base::Context& ctx, std::string_view content_type,
                      std::string_view transfer_encoding, std::string_view body, int depth,
                      const MIMEVisitor& visit);

// Undoes a Content-Transfer-Encoding, chosen by the value trimmed and lower-
// cased: "base64" (standard alphabet with padding, line breaks ignored; any
// other byte, a space included, fails), "quoted-printable" (never fails:
// broken escapes stay as written), anything else returns the body as it is.
base::Result<std::string> transferDecoder(std::string_view encoding, std::string_view body);

// `body` without its CR and LF bytes: what base64 decoding reads.
std::string newlineStripper(std::string_view body);

// Standard base64 with padding, nothing else allowed: the error names the
// offset of the first byte that does not fit.
base::Result<std::string> decodeBase64(std::string_view text);

}  // namespace extract
