#pragma once

// A gateway started in-process on a free port over an in-memory store, with
// a small fixed set of collections and keys, for the gateway's own tests.

#include "gateway/embedder.h"
#include "gateway/server.h"
#include "gateway/store.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace gateway::test {

using nlohmann::json;

// notes: 8 dims, owned by "ann", vectors sent by clients.
// auto: 8 dims (same model), embeds by itself, owned by "bob".
// team: in project "p1", owned by "carol".
struct World {
  std::unique_ptr<Store> store;
  Collection notes, autoc, team;
  std::string ann_key;       // owner of notes: read-write there
  std::string reader_key;    // read-only grant on notes
  std::string bob_key;       // owner of auto
  std::string personal_key;  // "dave": read-write grant on team, personal
  std::string project_key;   // "erin": project key of p1 with a read grant on team
};

inline Collection mustCollection(Store& s, Collection c) {
  auto r = s.CreateCollection(std::move(c));
  EXPECT_TRUE(r) << r.error().message;
  return r ? *r : Collection{};
}

inline World MakeWorld() {
  World w;
  auto s = Store::Open("");
  EXPECT_TRUE(s) << s.error().message;
  w.store = std::move(*s);
  w.notes = mustCollection(*w.store, {"", "notes", "", "ann", "Ann A.", "hash-8", 8, false});
  w.autoc = mustCollection(*w.store, {"", "auto", "", "bob", "", "hash-8", 8, true});
  w.team = mustCollection(*w.store, {"", "team", "p1", "carol", "Carol", "hash-8", 8, false});
  auto add = [&](std::string key, std::string owner, std::string project, std::vector<Grant> g) {
    auto r = w.store->AddKey(key, owner, project, g);
    EXPECT_TRUE(r) << r.error().message;
    return key;
  };
  w.ann_key = add("k-ann", "ann", "", {});
  w.reader_key = add("k-reader", "rita", "", {{w.notes.id, false}});
  w.bob_key = add("k-bob", "bob", "", {});
  w.personal_key = add("k-dave", "dave", "", {{w.team.id, true}});
  w.project_key = add("k-erin", "erin", "p1", {{w.team.id, false}});
  return w;
}

// Whether `s` has the form `shape`, where '9' stands for any digit, 'A' for
// an upper-case and 'a' for a lower-case ASCII letter, and every other
// character for itself. (std::regex trips a false warning of g++ 12 in
// sanitizer builds.)
inline bool Shaped(std::string_view s, std::string_view shape) {
  if (s.size() != shape.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool ok = shape[i] == '9'   ? (c >= '0' && c <= '9')
              : shape[i] == 'A' ? (c >= 'A' && c <= 'Z')
              : shape[i] == 'a' ? (c >= 'a' && c <= 'z')
                                : c == shape[i];
    if (!ok) return false;
  }
  return true;
}

inline httplib::Headers Auth(const std::string& key, const std::string& project = "") {
  httplib::Headers h{{"Authorization", "Bearer " + key}};
  if (!project.empty()) h.emplace("X-Tolvo-Project", project);
  return h;
}

inline json Body(const httplib::Result& r) {
  if (!r) return json();
  return json::parse(r->body, nullptr, false);
}

inline std::string ErrorMessage(const httplib::Result& r) {
  json j = Body(r);
  if (!j.is_object() || !j.contains("error")) return "<no error object: " + (r ? r->body : "no answer") + ">";
  return j["error"].value("message", "<no message>");
}

// A document body whose chunks carry the embedder's own vectors.
inline json Doc(const std::string& name, const std::string& digest, const std::vector<std::string>& texts,
                int dims = 8) {
  json chunks = json::array();
  for (const std::string& t : texts) chunks.push_back({{"text", t}, {"embedding", EmbedText(t, dims)}});
  return json{{"name", name}, {"digest", digest}, {"bytes", 100}, {"chunks", chunks}};
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    w_ = MakeWorld();
    ServerOptions o;
    o.admin_token = "admin-secret";
    auto s = Server::Start(*w_.store, o);
    ASSERT_TRUE(s) << s.error().message;
    server_ = std::move(*s);
  }

  httplib::Client Client() const {
    httplib::Client c("127.0.0.1", server_->Port());
    c.set_read_timeout(10, 0);
    // Paths are written already encoded, as the tool's client sends them.
    c.set_url_encode(false);
    return c;
  }

  httplib::Result Put(const std::string& coll, const json& doc, const std::string& key) const {
    return Client().Put(("/v1/kb/collections/" + coll + "/documents").c_str(), Auth(key), doc.dump(),
                        "application/json");
  }

  World w_;
  std::unique_ptr<Server> server_;
};

}  // namespace gateway::test
