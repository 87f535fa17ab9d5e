#include "kbsync/delete_plan.h"

#include <fmt/format.h>

#include <algorithm>

namespace kbsync {
namespace {

std::string documents(std::int64_t n) {
  return n == 1 ? std::string("the document") : fmt::format("the {} documents", n);
}

// Why --delete must leave a root alone this run.
struct rootGuard {
  // Nothing at all to read where documents came from is what an unmounted
  // disk or a share not connected looks like: an empty folder.
  bool empty = false;
  bool moved = false;  // to another file system since a run last walked it

  bool any() const { return empty || moved; }
};

rootGuard guardOf(const Walked& walked, const deleteGuards& guards, std::size_t i) {
  if (i >= walked.seen.size()) return {};
  const rootSeen& seen = walked.seen[i];
  return rootGuard{
      .empty = seen.folder && seen.files == 0,
      .moved = i < guards.last_devices.size() && guards.last_devices[i] && *guards.last_devices[i] != seen.device,
  };
}

// The line for the `kept` documents left under root `root`.
deletePlan::warning rootWarning(const std::string& root, const rootGuard& g, int kept) {
  constexpr std::string_view kEmpty = "has no files to read";
  constexpr std::string_view kMoved = "lies on another file system than when it was last synced";
  std::string detail = g.empty && g.moved ? fmt::format("{} and {}", kEmpty, kMoved) : std::string(g.empty ? kEmpty : kMoved);
  detail += ", so --delete leaves " + documents(kept) + " under it alone";
  // The device this run saw is remembered when it ends: the next run takes
  // the new file system as the root's own.
  if (!g.empty) detail += " this run";
  return {root, std::move(detail)};
}

// The line for the `kept` documents left under the unread paths
// `shielding`.
deletePlan::warning unreadWarning(int kept, const std::vector<std::string>& shielding) {
  std::string detail = "could not be read";
  if (const auto others = shielding.size() - 1; others > 0) {
    detail += fmt::format(", nor could {} other {}", others, others == 1 ? "path" : "paths");
  }
  detail += ", so --delete leaves " + documents(kept);
  detail += shielding.size() > 1 ? " under them alone" : " under it alone";
  return {shielding.front(), std::move(detail)};
}

deletePlan::warning overLimit(std::size_t doomed, const DeleteLimit& limit, std::int64_t allowed,
                              const deleteGuards& guards) {
  std::string detail = fmt::format("--delete would delete {} {}, more than --max-delete {} allows", doomed,
                                   doomed == 1 ? "document" : "documents", limit.Text());
  if (limit.Percent) detail += fmt::format(" ({} of {})", allowed, guards.documents);
  detail += guards.dry_run ? ", so a run would delete none; leave --max-delete out to list them"
                           : ", so it deleted none; list them with --dry-run --delete, and raise --max-delete "
                             "to delete them";
  return {guards.collection, std::move(detail)};
}

}  // namespace

deletePlan planDeletes(const std::vector<Entry>& gone, const Walked& walked, const deleteGuards& guards) {
  deletePlan plan;
  std::vector<rootGuard> guarded(walked.roots.size());
  for (std::size_t i = 0; i < walked.roots.size(); ++i) guarded[i] = guardOf(walked, guards, i);
  std::vector<int> kept_under(walked.roots.size(), 0);

  std::vector<std::string> shielding;  // unread paths that kept a document, in the order met
  int kept_unread = 0;
  for (const Entry& e : gone) {
    if (under(e.File, walked.unread)) {
      ++kept_unread;
      for (const auto& u : walked.unread) {
        if (under(e.File, {u}) && std::find(shielding.begin(), shielding.end(), u) == shielding.end()) {
          shielding.push_back(u);
        }
      }
      continue;
    }
    bool kept = false;
    for (std::size_t i = 0; i < walked.roots.size() && !kept; ++i) {
      if (!guarded[i].any() || !under(e.File, {walked.roots[i]})) continue;
      ++kept_under[i];
      kept = true;
    }
    if (!kept) plan.doomed.push_back(&e);
  }

  if (kept_unread > 0) plan.warnings.push_back(unreadWarning(kept_unread, shielding));
  for (std::size_t i = 0; i < walked.roots.size(); ++i) {
    if (kept_under[i] == 0) continue;
    plan.warnings.push_back(rootWarning(walked.roots[i], guarded[i], kept_under[i]));
  }
  if (guards.limit) {
    const std::int64_t allowed = guards.limit->Allowed(guards.documents);
    if (static_cast<std::int64_t>(plan.doomed.size()) > allowed) {
      plan.warnings.push_back(overLimit(plan.doomed.size(), *guards.limit, allowed, guards));
      plan.doomed.clear();
    }
  }
  return plan;
}

}  // namespace kbsync
