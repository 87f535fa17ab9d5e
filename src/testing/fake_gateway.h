#pragma once

// An in-memory gateway for the tests of the sync engine: one writable
// collection "demo" (ID "c1") that embeds by itself, its manifest, and the
// put and delete of documents, on a random port of 127.0.0.1. It records
// every put and delete in order. Its embeddings endpoint, for runs with
// EmbedHere, gives each text a vector made from the text and the model, and
// counts the texts it was sent.

#include "testing/local_server.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace testing_util {

class FakeGateway {
 public:
  struct Doc {
    std::string digest;
    std::int64_t bytes = 0;
    std::vector<std::string> texts;
  };

  FakeGateway() {
    server_->Get("/v1/kb/collections/demo/manifest", [this](const httplib::Request&, httplib::Response& res) {
      std::scoped_lock lock(mu_);
      nlohmann::json docs = nlohmann::json::array();
      for (const auto& [name, d] : docs_) {
        docs.push_back(
            {{"name", name}, {"digest", d.digest}, {"chunks", d.texts.size()}, {"bytes", d.bytes}});
      }
      nlohmann::json m = {{"collection",
                           {{"id", "c1"},
                            {"name", "demo"},
                            {"embed_model", model_},
                            {"dims", dims_},
                            {"writable", true},
                            {"server_embeds", true}}},
                          {"documents", docs}};
      res.set_content(m.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
    });
    server_->Put("/v1/kb/collections/c1/documents",
                 [this](const httplib::Request& req, httplib::Response& res) {
                   auto j = nlohmann::json::parse(req.body, nullptr, false);
                   if (j.is_discarded()) {
                     res.status = 400;
                     res.set_content(R"({"error":{"message":"bad json"}})", "application/json");
                     return;
                   }
                   std::scoped_lock lock(mu_);
                   if (echo_refusals_) {
                     res.status = 500;
                     res.set_content("refused: Authorization: " + req.get_header_value("Authorization"),
                                     "text/plain");
                     return;
                   }
                   Doc d{j.value("digest", ""), j.value("bytes", std::int64_t{0}), {}};
                   for (const auto& c : j["chunks"]) d.texts.push_back(c.value("text", ""));
                   std::string name = j.value("name", "");
                   log_.push_back("PUT " + name);
                   put_bodies_[name] = req.body;
                   docs_[name] = std::move(d);
                   res.set_content(R"({"changed":true})", "application/json");
                 });
    server_->Delete(
        "/v1/kb/collections/c1/documents", [this](const httplib::Request& req, httplib::Response& res) {
          std::scoped_lock lock(mu_);
          std::string name = req.get_param_value("name");
          log_.push_back("DELETE " + name);
          if (docs_.erase(name) == 0) {
            res.status = 404;
            res.set_content(R"({"error":{"message":"no document of that name"}})", "application/json");
          }
        });
    server_->Post("/v1/embeddings", [this](const httplib::Request& req, httplib::Response& res) {
      auto j = nlohmann::json::parse(req.body, nullptr, false);
      if (j.is_discarded() || !j["input"].is_array()) {
        res.status = 400;
        res.set_content(R"({"error":{"message":"bad json"}})", "application/json");
        return;
      }
      std::scoped_lock lock(mu_);
      nlohmann::json data = nlohmann::json::array();
      for (std::size_t i = 0; i < j["input"].size(); ++i) {
        const std::string text = j["input"][i].get<std::string>();
        ++embedded_;
        std::vector<float> v;
        for (int k = 0; k < dims_; ++k) {
          // Floats with all their bits in use, which a vector that lost
          // precision on its way would show.
          const auto h = std::hash<std::string>{}(model_ + '\n' + std::to_string(k) + '\n' + text);
          v.push_back(static_cast<float>(h % 1000003) / 7.0F);
        }
        data.push_back({{"index", i}, {"embedding", v}});
      }
      res.set_content(nlohmann::json{{"data", data}}.dump(), "application/json");
    });
    server_.Start();
  }

  const std::string& URL() const { return server_.URL(); }

  std::map<std::string, Doc> docs() {
    std::scoped_lock lock(mu_);
    return docs_;
  }
  // "PUT name" and "DELETE name", in the order they arrived.
  std::vector<std::string> log() {
    std::scoped_lock lock(mu_);
    return log_;
  }
  // Every put is refused with a 500 whose text echoes the request's
  // Authorization header, as some proxies do.
  void refusePutsEchoingTheKey() {
    std::scoped_lock lock(mu_);
    echo_refusals_ = true;
  }
  void clearLog() {
    std::scoped_lock lock(mu_);
    log_.clear();
  }
  // The collection's model and dimensions from now on.
  void useModel(std::string model, int dims) {
    std::scoped_lock lock(mu_);
    model_ = std::move(model);
    dims_ = dims;
  }
  // The texts sent to the embeddings endpoint so far.
  int embeddedTexts() {
    std::scoped_lock lock(mu_);
    return embedded_;
  }
  // The body of the latest put of `name`, as it arrived.
  std::string putBody(const std::string& name) {
    std::scoped_lock lock(mu_);
    auto it = put_bodies_.find(name);
    return it == put_bodies_.end() ? std::string() : it->second;
  }

 private:
  std::mutex mu_;
  std::map<std::string, Doc> docs_;
  std::vector<std::string> log_;
  bool echo_refusals_ = false;
  std::string model_ = "m";
  int dims_ = 4;
  int embedded_ = 0;
  std::map<std::string, std::string> put_bodies_;
  // Last, so that it is destroyed first: a request a cancelled client left
  // behind may still be in a handler, writing to the members above.
  LocalServer server_;
};

}  // namespace testing_util
