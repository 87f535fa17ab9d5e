#pragma once

// Who is asking and what they may touch. A key has an owner and is either a
// project key, bound to its project, or a personal key, which acts in the
// project its request names in X-Tolvo-Project (none: the owner's personal
// collections). A collection is visible to a request when it lies in that
// project and the key has a grant on it or its owner owns it.

#include "base/error.h"
#include "gateway/store.h"

#include <string>
#include <vector>

namespace gateway {

enum class Access { None, Read, ReadWrite };

struct Caller {
  KeyInfo key;
  std::string project;
  std::vector<Grant> grants;
};

// From the Authorization and X-Tolvo-Project header values. A missing or
// unknown key is an error with status 401.
base::Result<Caller> Authenticate(Store& store, std::string_view authorization, std::string_view project);

Access AccessTo(const Caller& caller, const Collection& c);

}  // namespace gateway
