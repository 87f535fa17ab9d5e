#pragma once

// Faults the server injects on request, so that clients' retry and
// validation paths can be tested against a real server: answer the next N
// requests of an endpoint with an error status and a Retry-After header,
// delay the answer, close the connection without answering, or give a body
// of the wrong shape. All members of FaultPlan may be called from any thread.

#include "base/error.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gateway {

struct Fault {
  // "collections", "manifest", "put", "delete", "embeddings", "search" or
  // "*" for any of them.
  std::string endpoint = "*";
  // How many requests get this fault; a negative count means every request
  // until the plan is cleared.
  int count = 1;
  // Answer with this status (and an error body) instead of the real answer.
  int status = 0;
  // The Retry-After header sent with `status`, verbatim; "http-date" sends
  // the date one second ahead in the HTTP format.
  std::string retry_after;
  int delay_ms = 0;
  // Close the connection without answering.
  bool close = false;
  // The shape of the body: "html" (an HTML page instead of JSON),
  // "empty-message" (an error object with an empty message), "not-json";
  // for embeddings also "wrong-count" (one item too few), "bad-index" (the
  // last item's index one past the batch) and "wrong-dims" (one value too
  // few in every vector). Empty: the normal body.
  std::string body;
  // The error message for `status`; empty gives a generic one.
  std::string message;
};

// "endpoint=put,status=503,retry-after=2,count=3": the fields above as
// key=value pairs separated by commas. A comma followed by text that is not
// "key=" belongs to the value, so an HTTP date can be given literally.
base::Result<Fault> ParseFault(std::string_view spec);
// One fault object or a list of them, with the field names above as keys
// (retry_after and delay_ms with underscores).
base::Result<std::vector<Fault>> FaultsFromJson(std::string_view body);
std::string FaultsToJson(const std::vector<Fault>& faults);

// The IMF-fixdate form of an HTTP date, `seconds_ahead` from now.
std::string HttpDate(int seconds_ahead);

class FaultPlan {
 public:
  void Add(Fault f);
  void Clear();
  // The first pending fault for `endpoint`, using up one of its requests.
  std::optional<Fault> Take(std::string_view endpoint);
  std::vector<Fault> Pending() const;

 private:
  mutable std::mutex mu_;
  std::vector<Fault> faults_;
};

}  // namespace gateway
