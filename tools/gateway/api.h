#pragma once

// The routes of the API, shared by server.cc (which owns the httplib server)
// and api.cc (which answers). Only these two files include httplib.

#include "gateway/faults.h"
#include "gateway/store.h"

#include <httplib.h>

#include <functional>
#include <string>

namespace gateway {

struct ApiEnv {
  Store& store;
  FaultPlan& faults;
  std::string admin_token;
  // Waits for a fault's delay, returning early when the server stops.
  std::function<void(int ms)> delay;
};

void RegisterRoutes(httplib::Server& svr, ApiEnv& env);

// Ends the request's connection without an answer: the socket is shut down
// under the server, so its attempt to answer fails and the client sees the
// connection close.
void DropConnection(const httplib::Request& req);

}  // namespace gateway
