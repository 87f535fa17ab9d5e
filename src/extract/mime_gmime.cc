/*
 * Reads message header blocks and single header values through GMime, handing back plain strings
 * and pairs so that no GMime object outlives a call. Each public function first makes sure the
 * library is initialised, then parses a private copy of its input and copies the results out. A
 * header block that yields no entity is an error, while an unparsable single value just gives an
 * empty result.
 */
#include "base/text.h"
#include "extract/mime.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace extract {
namespace {

// GMime's objects are GObjects: one reference each, dropped by the owner.
struct GObjectUnref {
  void operator()(void* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
// Only for pointers whose reference the caller receives; wrapping a borrowed one, such as a header
// or parameter list, would release it twice.
template <class T>
using GOwned = std::unique_ptr<T, GObjectUnref>;

void initGMime() {
  // Threads arriving together wait here until the one initialisation has finished.
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// Names are lowercased and the first of equal names wins: a list of Charset=a, charset=b gives the
// single pair charset, a. A null list gives no pairs.
MIMEParams paramsOf(GMimeParamList* list) {
  MIMEParams params;
  const int count = list != nullptr ? g_mime_param_list_length(list) : 0;
  for (int i = 0; i < count; ++i) {
    GMimeParam* p = g_mime_param_list_get_parameter_at(list, i);
    const char* name = g_mime_param_get_name(p);
    const char* value = g_mime_param_get_value(p);
    if (name == nullptr) continue;
    std::string key = base::AsciiLower(name);
    const bool seen =
        std::any_of(params.begin(), params.end(), [&](const auto& kv) { return kv.first == key; });
    if (!seen) params.emplace_back(std::move(key), value != nullptr ? value : "");
  }
  return params;
}

}  // namespace

base::Result<std::vector<std::pair<std::string, std::string>>> headerFields(std::string_view block) {
  initGMime();
  // The parser reads the header block alone, followed by the empty line that
  // ends it, so that it never looks at a body: nested parts are ours to walk.
  std::string text(block);
  // Two line ends, since the block's last field may lack its own: "Subject: hi" needs one to end
  // the field and one for the empty line.
  text.append("\n\n");
  const GOwned<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(text.data(), text.size()));
  const GOwned<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  const GOwned<GMimeObject> entity(g_mime_parser_construct_part(parser.get(), nullptr));
  if (!entity) return base::Fail(base::MakeError("malformed message header"));
  GMimeHeaderList* list = g_mime_object_get_header_list(entity.get());
  const int count = g_mime_header_list_get_count(list);
  std::vector<std::pair<std::string, std::string>> fields;
  fields.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    GMimeHeader* field = g_mime_header_list_get_header_at(list, i);
    const char* name = g_mime_header_get_name(field);
    const char* raw = g_mime_header_get_raw_value(field);
    // Order and repeated names are kept, and values stay raw, with encoded words not decoded.
    fields.emplace_back(name != nullptr ? name : "", raw != nullptr ? raw : "");
  }
  return fields;
}

MIMEParams contentTypeParams(std::string_view value) {
  initGMime();
  // The view need not end in a NUL, which the C parser relies on.
  const std::string text(value);
  const GOwned<GMimeContentType> parsed(g_mime_content_type_parse(nullptr, text.c_str()));
  if (!parsed) return {};
  return paramsOf(g_mime_content_type_get_parameters(parsed.get()));
}

std::string dispositionFilename(std::string_view disposition) {
  initGMime();
  const std::string text(disposition);
  const GOwned<GMimeContentDisposition> parsed(g_mime_content_disposition_parse(nullptr, text.c_str()));
  if (!parsed) return {};
  const char* name = g_mime_content_disposition_get_parameter(parsed.get(), "filename");
  // The name belongs to the parsed object, so it is copied into the result before that object is
  // released.
  return name != nullptr ? name : "";
}

}  // namespace extract
