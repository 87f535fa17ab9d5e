/*
 * Turns the two request headers into a Caller, then rates that Caller against a collection.
 * Authenticate must run first, since AccessTo reads just the project, owner and grants it loaded
 * and does not go back to the store. A key's own project beats the requested one.
 */
#include "gateway/access.h"

#include "base/text.h"

namespace gateway {
namespace {

base::Error unauthorized(std::string msg) {
  base::Error e = base::MakeError(std::move(msg), base::Code::API);
  e.status = 401;
  return e;
}

}  // namespace

base::Result<Caller> Authenticate(Store& store, std::string_view authorization, std::string_view project) {
  constexpr std::string_view kBearer = "Bearer ";
  if (!base::HasPrefix(authorization, kBearer))
    return base::Fail(unauthorized("no API key: send it as Authorization: Bearer KEY"));
  std::string key(base::TrimSpace(authorization.substr(kBearer.size())));
  // The key is never echoed back: error texts end up in clients' logs.
  auto found = store.FindKey(key);
  if (!found) return base::Fail(found.error());
  if (!*found) return base::Fail(unauthorized("unknown API key"));
  Caller c;
  c.key = std::move(**found);
  c.project = c.key.project.empty() ? std::string(base::TrimSpace(project)) : c.key.project;
  auto grants = store.Grants(c.key.id);
  if (!grants) return base::Fail(grants.error());
  c.grants = std::move(*grants);
  return c;
}

// The project must match before owner or grants count; an empty owner matches nobody, and the
// first grant on the collection decides.
Access AccessTo(const Caller& caller, const Collection& c) {
  if (c.project != caller.project) return Access::None;
  if (!c.owner.empty() && c.owner == caller.key.owner) return Access::ReadWrite;
  for (const Grant& g : caller.grants)
    if (g.collection_id == c.id) return g.writable ? Access::ReadWrite : Access::Read;
  return Access::None;
}

}  // namespace gateway
