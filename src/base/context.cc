#include "base/context.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace base {
namespace internal {

struct ContextNode {
  std::mutex mu;
  std::condition_variable cv;
  bool canceled = false;
  std::optional<Clock::time_point> deadline;
  std::shared_ptr<ContextNode> parent;  // keeps the chain alive
  std::vector<std::weak_ptr<ContextNode>> children;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
  std::uint64_t next_id = 1;
  // The callback the cancelling thread is running (0: none) and that thread,
  // so that removing it can wait for it to return, except from within it.
  std::uint64_t running = 0;
  std::thread::id running_on;
  std::condition_variable callback_done;
};

namespace {

void cancelNode(const std::shared_ptr<ContextNode>& node) {
  std::vector<std::weak_ptr<ContextNode>> children;
  {
    std::scoped_lock lock(node->mu);
    if (node->canceled) return;
    node->canceled = true;
    children.swap(node->children);
  }
  node->cv.notify_all();
  // Each callback is taken out of the list under the lock just before it
  // runs: a subscription removed before that point takes it out itself and
  // it never runs; one removed later finds it running and waits.
  std::unique_lock lock(node->mu);
  while (!node->callbacks.empty()) {
    auto [id, fn] = std::move(node->callbacks.front());
    node->callbacks.erase(node->callbacks.begin());
    node->running = id;
    node->running_on = std::this_thread::get_id();
    lock.unlock();
    fn();
    fn = nullptr;  // what the callback holds is released before its remover returns
    lock.lock();
    node->running = 0;
    node->callback_done.notify_all();
  }
  lock.unlock();
  for (auto& weak : children) {
    if (auto child = weak.lock()) cancelNode(child);
  }
}

std::shared_ptr<ContextNode> childOf(const std::shared_ptr<ContextNode>& parent,
                                     std::optional<Clock::time_point> deadline) {
  auto node = std::make_shared<ContextNode>();
  node->parent = parent;
  node->deadline = deadline;
  if (parent->deadline && (!deadline || *parent->deadline < *deadline)) {
    node->deadline = parent->deadline;
  }
  bool cancel_now = false;
  {
    std::scoped_lock lock(parent->mu);
    if (parent->canceled) {
      cancel_now = true;
    } else {
      // Drop links to children that are gone, so a long-lived parent does not grow.
      std::erase_if(parent->children, [](const auto& w) { return w.expired(); });
      parent->children.push_back(node);
    }
  }
  if (cancel_now) node->canceled = true;
  return node;
}

}  // namespace
}  // namespace internal

struct ContextFactory {
  static Context Make(std::shared_ptr<internal::ContextNode> n) { return Context(std::move(n)); }
  static const std::shared_ptr<internal::ContextNode>& Node(const Context& c) { return c.node_; }
};

using internal::ContextNode;

CancelSubscription::CancelSubscription(CancelSubscription&& o) noexcept
    : node_(std::move(o.node_)), id_(std::exchange(o.id_, 0)) {}

CancelSubscription& CancelSubscription::operator=(CancelSubscription&& o) noexcept {
  if (this != &o) {
    reset();
    node_ = std::move(o.node_);
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

CancelSubscription::~CancelSubscription() { reset(); }

void CancelSubscription::reset() {
  if (!node_) return;
  {
    std::unique_lock lock(node_->mu);
    std::erase_if(node_->callbacks, [&](const auto& p) { return p.first == id_; });
    // A callback that removes its own subscription must not wait for itself.
    bool from_within = node_->running == id_ && node_->running_on == std::this_thread::get_id();
    if (!from_within) node_->callback_done.wait(lock, [&] { return node_->running != id_; });
  }
  node_.reset();
  id_ = 0;
}

Context Context::Background() { return Context(std::make_shared<ContextNode>()); }

bool Context::Done() const {
  std::scoped_lock lock(node_->mu);
  if (node_->canceled) return true;
  return node_->deadline && Clock::now() >= *node_->deadline;
}

Status Context::Err() const {
  std::scoped_lock lock(node_->mu);
  if (node_->canceled) return Fail(MakeError("context canceled", Code::Canceled));
  if (node_->deadline && Clock::now() >= *node_->deadline) {
    return Fail(MakeError("context deadline exceeded", Code::Deadline));
  }
  return {};
}

std::optional<Clock::time_point> Context::Deadline() const {
  std::scoped_lock lock(node_->mu);
  return node_->deadline;
}

Status Context::Sleep(Clock::duration d) const {
  auto until = Clock::now() + d;
  {
    std::unique_lock lock(node_->mu);
    auto limit = until;
    if (node_->deadline) limit = std::min(limit, *node_->deadline);
    node_->cv.wait_until(lock, limit, [&] { return node_->canceled; });
  }
  return Err();
}

CancelSubscription Context::OnCancel(std::function<void()> fn) const {
  std::uint64_t id = 0;
  {
    std::scoped_lock lock(node_->mu);
    if (!node_->canceled) {
      id = node_->next_id++;
      node_->callbacks.emplace_back(id, fn);
    }
  }
  if (id == 0) {
    fn();
    return {};
  }
  return CancelSubscription(node_, id);
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto node = internal::childOf(ContextFactory::Node(parent), std::nullopt);
  std::weak_ptr<ContextNode> weak = node;
  return {ContextFactory::Make(node), [weak] {
            if (auto n = weak.lock()) internal::cancelNode(n);
          }};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline) {
  auto node = internal::childOf(ContextFactory::Node(parent), deadline);
  std::weak_ptr<ContextNode> weak = node;
  return {ContextFactory::Make(node), [weak] {
            if (auto n = weak.lock()) internal::cancelNode(n);
          }};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration d) {
  return WithDeadline(parent, Clock::now() + d);
}

Context WithoutCancel(const Context&) { return Context::Background(); }

}  // namespace base
