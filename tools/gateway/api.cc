/*
 * Answers the HTTP API for collections, documents, search and embeddings, plus the admin routes
 * for injected faults. RegisterRoutes wraps each API handler in endpoint, which takes a pending
 * fault, authenticates the key and hands the handler a Request. Handlers return a Reply and leave
 * the httplib response to send. Those that work on one collection call namedCollection first, so
 * access is settled before the body is parsed or the store changed. The routes hold ApiEnv by
 * reference, so it must outlive the server.
 */
#include "gateway/api.h"

#include "base/numbers.h"
#include "base/text.h"
#include "gateway/access.h"
#include "gateway/embedder.h"
#include "gateway/search.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include <ctime>
#include <iterator>
#include <optional>

namespace gateway {
namespace {

using nlohmann::json;

constexpr size_t kMaxEmbedInputs = 32;
constexpr int kDefaultSearchLimit = 5;

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

Reply jsonReply(const json& j, int status = 200) {
  // Texts that are not valid UTF-8 get U+FFFD instead of failing the answer.
  return Reply{status, j.dump(-1, ' ', false, json::error_handler_t::replace)};
}

Reply errorReply(int status, std::string_view message) {
  return jsonReply(json{{"error", {{"message", message}}}}, status);
}

// An error that carries no HTTP failure status, such as one with status 0, becomes a 500; a 401
// from Authenticate or a 404 from namedCollection passes through as it is.
Reply errorReply(const base::Error& e) {
  return errorReply(e.status >= 400 ? e.status : 500, e.message);
}

// UTC with whole seconds, the milliseconds cut off: 1500 gives 1970-01-01T00:00:01Z. gmtime_r
// fills a local tm, so handlers on several threads do not share a buffer.
std::string rfc3339(std::int64_t ms) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// The writable field depends on who asks, so the access must be the one worked out for this
// caller.
json collectionJson(const Collection& c, Access a) {
  return json{{"id", c.id},
              {"name", c.name},
              {"owner", c.owner},
              {"owner_name", c.owner_name},
              {"embed_model", c.embed_model},
              {"dims", c.dims},
              {"writable", a == Access::ReadWrite},
              {"server_embeds", c.server_embeds}};
}

// Vectors are the bulk of an embeddings answer; written by hand in each
// float's shortest round-trip form they stay about half the size that going
// through double would give.
void appendVector(std::string& out, const std::vector<float>& v) {
  out += '[';
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    fmt::format_to(std::back_inserter(out), "{}", v[i]);
  }
  out += ']';
}

// The page is padded with repeated paragraphs to at least 1900 bytes before the closing tags, so a
// client gets a long non-JSON body.
std::string htmlPage() {
  std::string page = "<!DOCTYPE html>\n<html><head><title>502 Bad Gateway</title></head><body>\n"
                     "<h1>Bad Gateway</h1>\n";
  while (page.size() < 1900) page += "<p>The upstream server did not answer in time.</p>\n";
  page += "</body></html>\n";
  return page;
}

// Lives for one call of the endpoint lambda, whose request it refers to. The caller stays empty
// until Authenticate has succeeded, which is before a handler runs; the fault stays set so that
// embeddings can read its body shape.
struct Request {
  const httplib::Request& http;
  ApiEnv& env;
  Caller caller;
  std::optional<Fault> fault;
};

// The collection the request names, visible to the caller, or a 404: a
// collection the key may not see is answered like one that does not exist.
base::Result<std::pair<Collection, Access>> namedCollection(Request& r, const std::string& id_or_name) {
  auto c = r.env.store.FindCollection(id_or_name, r.caller.project);
  if (!c) return base::Fail(c.error());
  // The test of *c keeps the dereference off an empty optional. A missing collection and a hidden
  // one both end as None and so give the same 404 text.
  Access a = *c ? AccessTo(r.caller, **c) : Access::None;
  if (a == Access::None) {
    base::Error e = base::Errorf("no collection {}", base::Quote(id_or_name));
    e.status = 404;
    return base::Fail(std::move(e));
  }
  return std::make_pair(std::move(**c), a);
}

// Filters the store's whole list with AccessTo, the same rule namedCollection uses, so what is
// listed here can also be opened by id.
Reply listCollections(Request& r) {
  auto all = r.env.store.Collections();
  if (!all) return errorReply(all.error());
  json data = json::array();
  for (const Collection& c : *all) {
    Access a = AccessTo(r.caller, c);
    if (a != Access::None) data.push_back(collectionJson(c, a));
  }
  return jsonReply(json{{"data", data}});
}

// Read access is enough here, so the access level goes into the answer instead of being tested.
Reply manifest(Request& r) {
  auto c = namedCollection(r, r.http.matches[1]);
  if (!c) return errorReply(c.error());
  auto docs = r.env.store.Documents(c->first.id);
  if (!docs) return errorReply(docs.error());
  json list = json::array();
  for (const DocMeta& d : *docs) {
    list.push_back(json{{"name", d.name}, {"digest", d.digest}, {"bytes", d.bytes}, {"chunks", d.chunks},
                        {"added_at", rfc3339(d.added_ms)}});
  }
  return jsonReply(json{{"collection", collectionJson(c->first, c->second)}, {"documents", list}});
}

base::Result<json> parseObject(const std::string& body) {
  // The false argument turns parse exceptions off: bad input comes back as a discarded value.
  // Valid JSON that is not an object, such as [], is refused as well, because the handlers look up
  // members by name.
  json j = json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    base::Error e = base::MakeError("the body is not a JSON object");
    e.status = 400;
    return base::Fail(std::move(e));
  }
  return j;
}

// The chunks of a put body, each with a vector of the collection's length;
// chunks sent without one are embedded here when the collection does that.
std::optional<Reply> readChunks(const json& list, const Collection& c, std::vector<ChunkIn>& out) {
  // An empty optional means success and a Reply is the refusal to send. On refusal, out may
  // already hold the chunks before the bad one, so the caller must not store it.
  if (!list.is_array() || list.empty()) return errorReply(400, "a document needs at least one chunk");
  out.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    const json& item = list[i];
    if (!item.is_object() || !item.contains("text") || !item["text"].is_string())
      return errorReply(400, fmt::format("chunk {} has no text", i));
    ChunkIn chunk;
    chunk.text = item["text"].get<std::string>();
    auto emb = item.find("embedding");
    // A missing embedding, null and [] all mean that the client sent none. Other values must be a
    // full list of numbers and are not replaced by a server embedding.
    if (emb == item.end() || emb->is_null() || (emb->is_array() && emb->empty())) {
      if (!c.server_embeds)
        return errorReply(400, fmt::format("chunk {} has no embedding and collection {} does not embed by itself", i,
                                           c.name));
      chunk.vector = EmbedText(chunk.text, c.dims);
    } else {
      if (!emb->is_array()) return errorReply(400, fmt::format("chunk {}: the embedding is not a list", i));
      // Checked before the numbers are read: 63 values for a collection of 64 dims are refused, so
      // every vector in out has the collection's length.
      if (emb->size() != static_cast<size_t>(c.dims))
        return errorReply(400, fmt::format("chunk {} has {} dimensions and the collection takes {}", i, emb->size(),
                                           c.dims));
      chunk.vector.reserve(emb->size());
      for (const json& x : *emb) {
        if (!x.is_number()) return errorReply(400, fmt::format("chunk {}: the embedding holds a non-number", i));
        chunk.vector.push_back(x.get<float>());
      }
    }
    out.push_back(std::move(chunk));
  }
  return std::nullopt;
}

// Validates everything before the one store call at the end, so a refused request changes nothing.
// The answer's changed value is what the store reports.
Reply putDocument(Request& r) {
  auto c = namedCollection(r, r.http.matches[1]);
  if (!c) return errorReply(c.error());
  // A 403 gives nothing away here, since namedCollection has already found that this key may see
  // the collection. Keys without access got its 404.
  if (c->second != Access::ReadWrite)
    return errorReply(403, fmt::format("this key may read collection {} but not add to it", c->first.name));
  auto body = parseObject(r.http.body);
  if (!body) return errorReply(body.error());
  // On a const json, operator[] requires the key to exist, which is why each lookup below is
  // preceded by contains.
  const json& j = *body;
  DocMeta doc;
  if (!j.contains("name") || !j["name"].is_string() || j["name"].get<std::string>().empty())
    return errorReply(400, "a document needs a name");
  doc.name = j["name"].get<std::string>();
  if (!j.contains("digest") || !j["digest"].is_string() || j["digest"].get<std::string>().empty())
    return errorReply(400, "a document needs a digest");
  doc.digest = j["digest"].get<std::string>();
  // The size is optional and DocMeta's default stands without it; -1, 1.5 and "12" each give a
  // 400.
  if (j.contains("bytes")) {
    if (!j["bytes"].is_number_integer() || j["bytes"].get<std::int64_t>() < 0)
      return errorReply(400, "bytes must be a whole number of 0 or more");
    doc.bytes = j["bytes"].get<std::int64_t>();
  }
  std::vector<ChunkIn> chunks;
  // A body without chunks passes a null json, which readChunks refuses in the same words as an
  // empty list.
  if (auto bad = readChunks(j.contains("chunks") ? j["chunks"] : json(), c->first, chunks)) return *bad;
  auto changed = r.env.store.PutDocument(c->first.id, doc, chunks);
  if (!changed) return errorReply(changed.error());
  return jsonReply(json{{"changed", *changed}});
}

Reply deleteDocument(Request& r) {
  auto c = namedCollection(r, r.http.matches[1]);
  if (!c) return errorReply(c.error());
  if (c->second != Access::ReadWrite)
    return errorReply(403, fmt::format("this key may read collection {} but not change it", c->first.name));
  if (!r.http.has_param("name")) return errorReply(400, "the name parameter is missing");
  std::string name = r.http.get_param_value("name");
  // The result has two layers: an error means the store failed, while false means there was no
  // such document and becomes a 404.
  auto existed = r.env.store.DeleteDocument(c->first.id, name);
  if (!existed) return errorReply(existed.error());
  if (!*existed)
    return errorReply(404, fmt::format("no document {} in collection {}", base::Quote(name), c->first.name));
  return jsonReply(json{{"deleted", true}});
}

Reply embeddings(Request& r) {
  auto body = parseObject(r.http.body);
  if (!body) return errorReply(body.error());
  const json& j = *body;
  if (!j.contains("model") || !j["model"].is_string()) return errorReply(400, "the model is missing");
  std::string model = j["model"].get<std::string>();
  if (j.contains("encoding_format") && j["encoding_format"] != "float")
    return errorReply(400, "only the encoding_format \"float\" is served");
  std::vector<std::string> inputs;
  // A single string is treated as a list of one. An empty list is accepted and answered with empty
  // data; a missing input or another type is refused.
  const json in = j.contains("input") ? j["input"] : json();
  if (in.is_string()) {
    inputs.push_back(in.get<std::string>());
  } else if (in.is_array()) {
    for (const json& t : in) {
      if (!t.is_string()) return errorReply(400, "every input must be a text");
      inputs.push_back(t.get<std::string>());
    }
  } else {
    return errorReply(400, "the input is missing");
  }
  // Tested before the model lookup and the embedding work, so an oversized request costs no more
  // than its parsing: 32 texts pass, 33 do not.
  if (inputs.size() > kMaxEmbedInputs)
    return errorReply(400, fmt::format("at most {} texts per request, not {}", kMaxEmbedInputs, inputs.size()));
  auto dims = r.env.store.ModelDims(model);
  if (!dims) return errorReply(dims.error());
  if (!*dims) return errorReply(404, fmt::format("no model {}", base::Quote(model)));

  std::vector<std::vector<float>> vectors;
  for (const std::string& t : inputs) vectors.push_back(EmbedText(t, **dims));
  // Positions are kept apart from the vectors so that a fault can falsify one without the other.
  // Without a fault they run 0, 1, 2 in input order.
  std::vector<int> index(vectors.size());
  for (size_t i = 0; i < index.size(); ++i) index[i] = static_cast<int>(i);
  // These shapes need the vectors themselves, so they are applied here and not in endpoint. With
  // three inputs, wrong-count sends two vectors, bad-index numbers them 0, 1, 3, and wrong-dims
  // cuts each vector by its last value.
  std::string shape = r.fault ? r.fault->body : "";
  if (shape == "wrong-count" && !vectors.empty()) {
    vectors.pop_back();
    index.pop_back();
  } else if (shape == "bad-index" && !index.empty()) {
    index.back() = static_cast<int>(index.size());
  } else if (shape == "wrong-dims") {
    for (auto& v : vectors)
      if (!v.empty()) v.pop_back();
  }

  std::string out = R"({"object":"list","data":[)";
  for (size_t i = 0; i < vectors.size(); ++i) {
    if (i) out += ',';
    // Doubled braces are fmt's escape for a single one; the object stays open until the vector has
    // been appended.
    fmt::format_to(std::back_inserter(out), R"({{"object":"embedding","index":{},"embedding":)", index[i]);
    appendVector(out, vectors[i]);
    out += '}';
  }
  out += R"(],"model":)";
  // The model name comes from the client, so it goes through the JSON writer for quoting and
  // escaping, unlike the fixed text around it.
  out += json(model).dump(-1, ' ', false, json::error_handler_t::replace);
  out += '}';
  return Reply{200, std::move(out)};
}

// Serves GET with q and limit as parameters and POST with query and limit in a JSON body; from the
// blank-query test on, both take the same path.
Reply search(Request& r) {
  auto c = namedCollection(r, r.http.matches[1]);
  if (!c) return errorReply(c.error());
  std::string query;
  int limit = kDefaultSearchLimit;
  if (r.http.method == "GET") {
    query = r.http.get_param_value("q");
    if (r.http.has_param("limit")) {
      std::string l = r.http.get_param_value("limit");
      const auto n = base::ParseInteger<int>(l);
      if (!n || *n < 0) return errorReply(400, "the limit must be a whole number of 0 or more");
      limit = *n;
    }
  } else {
    auto body = parseObject(r.http.body);
    if (!body) return errorReply(body.error());
    if (!body->contains("query") || !(*body)["query"].is_string()) return errorReply(400, "the query is missing");
    query = (*body)["query"].get<std::string>();
    if (body->contains("limit")) {
      if (!(*body)["limit"].is_number_integer() || (*body)["limit"].get<int>() < 0)
        return errorReply(400, "the limit must be a whole number of 0 or more");
      limit = (*body)["limit"].get<int>();
    }
  }
  // Also catches a GET without q, whose parameter value is the empty string.
  if (base::TrimSpace(query).empty()) return errorReply(400, "the query is empty");
  auto hits = Search(r.env.store, c->first, query, limit);
  if (!hits) return errorReply(hits.error());
  json data = json::array();
  for (const Hit& h : *hits)
    data.push_back(json{{"name", h.document}, {"chunk", h.chunk}, {"score", h.score}, {"text", h.text}});
  return jsonReply(json{{"data", data}});
}

// A status fault's answer, shaped as the fault asks.
Reply faultReply(const Fault& f) {
  Reply r;
  r.status = f.status;
  if (f.body == "html") {
    r.body = htmlPage();
    r.content_type = "text/html; charset=utf-8";
  } else if (f.body == "not-json") {
    // An object that breaks off after its first key, still labelled application/json, so the
    // client's parser has to fail.
    r.body = "{\"error\": ";
  } else if (f.body == "empty-message") {
    r = errorReply(f.status, "");
  } else {
    std::string msg = f.message;
    if (msg.empty()) msg = (f.status == 429 || f.status == 503) ? "busy, try again later" : "injected fault";
    r = errorReply(f.status, msg);
  }
  return r;
}

// Takes the Reply by value so that a large body can be moved into the response instead of copied.
void send(httplib::Response& res, Reply r) {
  res.status = r.status;
  res.set_content(std::move(r.body), r.content_type.c_str());
}

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    default: return "Error";
  }
}

using Handler = Reply (*)(Request&);

// Every API endpoint runs through here: a pending fault first, then the key,
// then the endpoint itself, then a fault's reshaping of a normal answer.
httplib::Server::Handler endpoint(ApiEnv& env, std::string name, Handler h) {
  return [&env, name = std::move(name), h](const httplib::Request& http, httplib::Response& res) {
    // The fault is taken before the key is looked at, so a request with a bad key can meet one
    // too.
    Request r{http, env, {}, env.faults.Take(name)};
    if (r.fault) {
      const Fault& f = *r.fault;
      // The parts of a fault combine in this order: with a delay of 200 and status 503 the client
      // waits 200 ms and then gets the 503. With close set, the status is not looked at.
      if (f.delay_ms > 0) env.delay(f.delay_ms);
      if (f.close) {
        DropConnection(http);
        return;
      }
      // Status 0 means the endpoint runs normally and the fault can at most reshape its answer.
      if (f.status != 0) {
        if (!f.retry_after.empty())
          res.set_header("Retry-After", f.retry_after == "http-date" ? HttpDate(1) : f.retry_after);
        send(res, faultReply(f));
        return;
      }
    }
    auto caller = Authenticate(env.store, http.get_header_value("Authorization"),
                               http.get_header_value("X-Tolvo-Project"));
    if (!caller) {
      send(res, errorReply(caller.error()));
      return;
    }
    r.caller = std::move(*caller);
    Reply reply = h(r);
    // Real errors keep their own body. The status is left alone, so the client sees a success code
    // with an HTML page, or with JSON cut in half: 100 bytes become 50.
    if (r.fault && reply.status < 300) {
      if (r.fault->body == "html") {
        reply.body = htmlPage();
        reply.content_type = "text/html; charset=utf-8";
      } else if (r.fault->body == "not-json") {
        reply.body.resize(reply.body.size() / 2);
      }
    }
    send(res, std::move(reply));
  };
}

// On false the refusal has already been sent, so the caller just returns.
bool adminAllowed(const ApiEnv& env, const httplib::Request& req, httplib::Response& res) {
  // Needs its own test: with an empty token the comparison below would accept a bare "Bearer "
  // header.
  if (env.admin_token.empty()) {
    send(res, errorReply(404, "no admin endpoints: start the server with --admin-token"));
    return false;
  }
  const std::string want = "Bearer " + env.admin_token;
  const std::string got = req.get_header_value("Authorization");
  // The lengths must match first, because CRYPTO_memcmp reads want.size() bytes from both sides.
  // Its time does not depend on where the contents differ.
  if (got.size() != want.size() || CRYPTO_memcmp(got.data(), want.data(), want.size()) != 0) {
    send(res, errorReply(401, "not the admin token"));
    return false;
  }
  return true;
}

}  // namespace

void RegisterRoutes(httplib::Server& svr, ApiEnv& env) {
  // Paths arrive decoded, so an id with an escaped slash in it holds a real
  // slash: the collection is everything between the fixed parts.
  svr.Get("/v1/kb/collections", endpoint(env, "collections", listCollections));
  svr.Get("/v1/kb/collections/(.+)/manifest", endpoint(env, "manifest", manifest));
  svr.Put("/v1/kb/collections/(.+)/documents", endpoint(env, "put", putDocument));
  svr.Delete("/v1/kb/collections/(.+)/documents", endpoint(env, "delete", deleteDocument));
  // Both methods share the fault name "search", so a fault set for it can hit either.
  svr.Get("/v1/kb/collections/(.+)/search", endpoint(env, "search", search));
  svr.Post("/v1/kb/collections/(.+)/search", endpoint(env, "search", search));
  svr.Post("/v1/embeddings", endpoint(env, "embeddings", embeddings));

  svr.Get("/admin/faults", [&env](const httplib::Request& req, httplib::Response& res) {
    if (adminAllowed(env, req, res)) send(res, Reply{200, FaultsToJson(env.faults.Pending())});
  });
  svr.Post("/admin/faults", [&env](const httplib::Request& req, httplib::Response& res) {
    if (!adminAllowed(env, req, res)) return;
    auto faults = FaultsFromJson(req.body);
    if (!faults) return send(res, errorReply(400, faults.error().message));
    // Reached once the whole body has parsed, so a list with one bad entry adds no faults at all.
    for (Fault& f : *faults) env.faults.Add(std::move(f));
    send(res, Reply{200, FaultsToJson(env.faults.Pending())});
  });
  svr.Delete("/admin/faults", [&env](const httplib::Request& req, httplib::Response& res) {
    if (!adminAllowed(env, req, res)) return;
    env.faults.Clear();
    send(res, Reply{200, FaultsToJson({})});
  });

  // Anything else, and httplib's own refusals (an oversized body), keep the
  // API's error shape.
  svr.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
    // httplib also calls this for error statuses the endpoints set themselves; their bodies must
    // stay.
    if (!res.body.empty()) return;
    std::string msg = res.status == 404 ? fmt::format("no endpoint {} {}", req.method, req.path)
                                        : fmt::format("{} {}", res.status, reasonPhrase(res.status));
    send(res, errorReply(res.status, msg));
  });
  svr.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
    std::string msg = "internal error";
    try {
      // Rethrowing is the way to get at the type behind an exception_ptr. Something not derived
      // from std::exception keeps the plain message.
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      msg = std::string("internal error: ") + e.what();
    } catch (...) {
    }
    send(res, errorReply(500, msg));
  });
}

}  // namespace gateway
