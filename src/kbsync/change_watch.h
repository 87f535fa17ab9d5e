#pragma once

// Tells when something under a set of roots changed, so that a watch can
// sync again. The system's notifications are a hint, never the truth: the
// caller reconciles by walking, and a notification lost (the system's queue
// overflowed) is reported as a rescan. On Linux, one inotify watch per
// folder, added for folders that appear; on Windows, one
// ReadDirectoryChangesW over each root's subtree.

#include "base/error.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace kbsync {

struct Changes {
  // Absolute paths of what was created, written, removed or renamed (both
  // names of a rename), in the order reported; one path may come several
  // times.
  std::vector<std::string> paths;
  // Notifications were lost: only a walk of everything says what changed.
  bool rescan = false;
  // A root itself went away (removed, moved, unmounted); RetryMissingRoots
  // looks for it again.
  bool roots_changed = false;
  // Warnings about the watch itself (a folder that could not be watched),
  // for the user; the watch goes on without that folder.
  std::vector<std::string> warnings;
};

class ChangeWatch {
 public:
  // Watches each root (absolute paths: folders with the subfolders the
  // walk enters, `hidden` as it takes it; for a file, its folder, for
  // changes to that file). Changes to names that are never candidates
  // (hidden, lock and system files) are not reported. A root that does not
  // exist is left for RetryMissingRoots. Fails when the system refuses the
  // watch of a root ("watching ROOT: ..."); on Linux, running out of
  // watches names the limit (fs.inotify.max_user_watches) and how to raise
  // it.
  static base::Result<std::unique_ptr<ChangeWatch>> Open(const std::vector<std::string>& roots, bool hidden);
  virtual ~ChangeWatch() = default;

  // Waits until something changed, `timeout` passed or Wake was called,
  // and returns what was reported by then (nothing after a timeout or a
  // wake). Called by one thread at a time.
  virtual base::Result<Changes> Wait(std::chrono::milliseconds timeout) = 0;

  // Ends a Wait under way at once, or the next one if none is. Safe from
  // any thread, and from a cancellation callback.
  virtual void Wake() = 0;

  // How many folders are watched, for the user: on Linux each has a watch
  // of its own, counted against the system's limit; -1 on Windows, where
  // one watch covers a root's whole subtree.
  virtual int Folders() const = 0;

  // Looks at the roots again: watches those that did not exist when last
  // looked at and are back, and drops those gone whose going the system
  // does not report (a watched folder renamed away, on Windows). True when
  // one came back or went away: only a walk says what that changed.
  virtual bool RetryMissingRoots() = 0;
};

// Time since some fixed point that does not advance while the machine
// sleeps (suspended or hibernating): set against the wall clock, it tells
// that the machine slept, and changes may have been missed meanwhile (a
// disk changed elsewhere, notifications dropped on resume).
std::chrono::nanoseconds AwakeTime();

}  // namespace kbsync
