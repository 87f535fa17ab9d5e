#include "base/activity.h"

#include "base/paths.h"
#include "base/per_thread.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace base {
namespace {

// One per thread that ever noted an activity. The registry only lists the
// slots; each slot's own lock guards its fields, so a worker never waits
// for another worker, only (rarely) for a display copying its slot.
struct Slot;

struct Registry {
  std::mutex mu;
  std::vector<Slot*> slots;
};

// Never destroyed: threads may note activities while the process ends.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

std::atomic<std::uint64_t> g_next_id{1};

struct Slot {
  Slot() {
    std::scoped_lock lock(registry().mu);
    registry().slots.push_back(this);
  }
  ~Slot() {
    std::scoped_lock lock(registry().mu);
    std::erase(registry().slots, this);
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  std::mutex mu;
  bool held = false;
  Activity activity;
};

Slot& mine() { return PerThread<Slot, Slot>(); }

}  // namespace

ActivityScope::ActivityScope(std::string_view subject, std::string_view detail, std::int64_t bytes) {
  Slot& s = mine();
  const auto now = std::chrono::steady_clock::now();
  const std::uint64_t id = g_next_id.fetch_add(1, std::memory_order_relaxed);
  std::scoped_lock lock(s.mu);
  // Assigned rather than rebuilt, so that the strings keep their storage
  // from one file to the next.
  Activity& a = s.activity;
  a.id = id;
  a.subject.assign(subject);
  a.detail.assign(detail);
  a.bytes = bytes;
  a.since = now;
  a.program.clear();
  a.programs.clear();
  s.held = true;
}

ActivityScope::ActivityScope(const Activity& resumed) {
  Slot& s = mine();
  std::scoped_lock lock(s.mu);
  s.activity = resumed;
  s.held = true;
}

ActivityScope::~ActivityScope() {
  Slot& s = mine();
  std::scoped_lock lock(s.mu);
  s.held = false;
}

ProgramScope::ProgramScope(const std::filesystem::path& program) {
  Slot& s = mine();
  std::string name = PathText(program.stem());
  const auto now = std::chrono::steady_clock::now();
  std::scoped_lock lock(s.mu);
  if (!s.held) return;
  Activity& a = s.activity;
  if (std::find(a.programs.begin(), a.programs.end(), name) == a.programs.end()) a.programs.push_back(name);
  a.program = std::move(name);
  a.program_since = now;
}

ProgramScope::~ProgramScope() {
  Slot& s = mine();
  std::scoped_lock lock(s.mu);
  s.activity.program.clear();
}

std::optional<Activity> CurrentActivity() {
  Slot& s = mine();
  std::scoped_lock lock(s.mu);
  if (!s.held) return std::nullopt;
  return s.activity;
}

std::vector<Activity> Activities() {
  std::vector<Activity> out;
  {
    Registry& r = registry();
    std::scoped_lock lock(r.mu);
    for (Slot* s : r.slots) {
      std::scoped_lock slot_lock(s->mu);
      if (s->held) out.push_back(s->activity);
    }
  }
  std::sort(out.begin(), out.end(), [](const Activity& a, const Activity& b) { return a.since < b.since; });
  return out;
}

}  // namespace base
