/*
 * Builds the watch command and runs it: options are checked first, then the client, the interrupt
 * scope and the ledger are opened, and kbsync::Watch takes over. Watch reports back through
 * callbacks, which turn its progress into timestamped log lines and share the start time and
 * latest report of a cycle as locals of runWatch. Once Watch returns, those locals and the
 * output's state decide the exit status.
 */
#include "base/allocator.h"
#include "base/interrupt.h"
#include "base/text.h"
#include "cli/app.h"
#include "cli/show.h"
#include "cli/sync_command.h"
#include "cli/sync_output.h"
#include "kbsync/watch.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <iostream>
#include <optional>

namespace cli {
namespace {

using std::chrono::milliseconds;

// The rescan interval: "90s", "30m", "2h", or a number of minutes alone;
// "0" never.
base::Result<milliseconds> parseRescan(std::string_view text) {
  // The unit letter is cut off below, so the text as typed is kept for the error message.
  const std::string_view given = text;
  // Minutes are the default, which is why 'm' only drops its letter: "45" and "45m" both give 45 *
  // 60,000 = 2,700,000 ms.
  std::int64_t unit_ms = 60'000;
  if (!text.empty()) {
    switch (text.back()) {
      case 's':
        unit_ms = 1'000;
        text.remove_suffix(1);
        break;
      case 'm':
        text.remove_suffix(1);
        break;
      case 'h':
        unit_ms = 3'600'000;
        text.remove_suffix(1);
        break;
      default:
        break;
    }
  }
  // A lone "s" leaves no digits once its letter is gone, and the empty check below refuses it.
  std::int64_t n = -1;
  // from_chars stops at the first character that is no digit, so the end must be compared too:
  // "1.5h" would otherwise pass as 1. The limit itself is allowed: "168h" is exactly 604,800,000
  // ms, "169h" is refused.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // A week is far more than any use needs and keeps the product in range.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < 0 ||
      n * unit_ms > std::int64_t{7} * 24 * 3'600'000) {
    return base::Fail(base::Errorf(
        "--rescan {}: give a duration such as 90s, 30m or 2h (a number alone is minutes; 0 never)",
        base::Quote(given)));
  }
  return milliseconds(n * unit_ms);
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a reason is added.
std::string_view reasonWords(kbsync::CycleReason r) {
  switch (r) {
    case kbsync::CycleReason::Start:
      return "first sync";
    case kbsync::CycleReason::Changes:
      return "changes";
    case kbsync::CycleReason::Hourly:
      return "rescan";
    case kbsync::CycleReason::Overflow:
      return "rescan: notifications were lost";
    case kbsync::CycleReason::Resume:
      return "rescan: the machine slept or its clock jumped";
    case kbsync::CycleReason::RootBack:
      return "rescan: a path went away or came back";
    case kbsync::CycleReason::Retry:
      return "trying again";
  }
  return "";
}

std::string nowText() { return localTime(std::chrono::system_clock::now()); }

// Everything that can be refused is refused before Watch starts, and each failure returns its own
// error.
base::Status runWatch(const base::Context& ctx, Command& self, const GlobalFlags& flags, const SyncFlags& f,
                      const std::string& rescan, const std::vector<std::string>& args) {
  auto options = SyncOptions(f, args);
  if (!options) return base::Fail(options.error());
  auto every = parseRescan(rescan);
  if (!every) return base::Fail(every.error());
  auto cl = client(flags);
  if (!cl) return base::Fail(cl.error());
  auto interrupt = base::InterruptScope::Start(ctx);
  if (!interrupt) return base::Fail(interrupt.error());
  // run_ctx hangs below the interrupt's context, so it ends with that one or through stop, which
  // the output receives.
  auto [run_ctx, stop] = base::WithCancel((*interrupt)->ctx());
  auto ledger = flags.openLedger(run_ctx);
  if (!ledger) return base::Fail(ledger.error());

  // No status line: a watch runs for hours, mostly idle, and its output is
  // a log to read back.
  SyncOutput output(self.out(), /*live=*/false, /*dry_run=*/false, stop);
  cl->Waiting = [&](const std::string& message, std::chrono::nanoseconds wait) {
    output.Print(fmt::format("  ..       waiting {}: {}\n",
                             base::FormatDuration(std::chrono::duration_cast<std::chrono::seconds>(wait)),
                             base::Printable(message)));
  };
  auto consume = [&](const kbsync::Event& e) { output.Print(EventLine(e, f.verbose)); };

  using Clock = std::chrono::steady_clock;
  // The callbacks capture locals by reference and so must not be called after this function
  // returns.
  kbsync::WatchOptions w;
  w.Rescan = *every;
  // Set when a cycle starts and read when it ends; a steady clock keeps the elapsed time right
  // when the system time is changed.
  Clock::time_point started;
  kbsync::Report last;
  w.Watching = [&](int folders) {
    // The first argument is the collection, so two arguments mean one path.
    std::string what = args.size() == 2 ? "1 path" : fmt::format("{} paths", args.size() - 1);
    // A negative count leaves the folder part out of the message.
    if (folders >= 0) what += fmt::format(" ({} {})", folders, folders == 1 ? "folder" : "folders");
    output.Print(fmt::format("watching {} for changes; Ctrl-C stops\n", what));
  };
  w.Starting = [&](const kbsync::Cycle&) { started = Clock::now(); };
  w.Ended = [&](const kbsync::Cycle& c, const kbsync::Report& report, const base::Status& status) {
    // Overwritten by every cycle, including those that print nothing, so the exit status reflects
    // only the last one.
    last = report;
    // A cycle that found everything as it was says nothing: an idle watch
    // keeps its log short.
    const bool did = report.Sent + report.Skipped + report.Failed + report.Deleted > 0;
    // A canceled cycle is not a failure: what it did until then is still summed up.
    const bool failed = !status && !status.error().Is(base::Code::Canceled);
    // The first sync prints its summary even when nothing changed. A failed cycle gets no summary,
    // only the message below.
    const bool quiet = failed || (!did && c.Reason != kbsync::CycleReason::Start);
    if (!quiet && !report.Collection.Name.empty()) {
      output.Print(fmt::format("{} {} ({})\n", nowText(),
                               SummaryLine(report, false, base::RoundToSeconds(Clock::now() - started)),
                               reasonWords(c.Reason)));
    }
    // The first sync's other errors end the watch, and are printed as a
    // sync's are.
    const bool ends =
        failed && c.Reason == kbsync::CycleReason::Start && !status.error().Is(base::Code::NotFound);
    // A first sync that finds no files falls in here as well, since NotFound does not count as
    // ending the watch.
    if (failed && !ends) {
      // Finding no files is waited out; anything else is tried again.
      const std::string next =
          status.error().Is(base::Code::NotFound)
              ? "waiting for files"
              : "trying again in " +
                    base::FormatDuration(std::chrono::duration_cast<std::chrono::seconds>(w.RetryAfter));
      output.Print(fmt::format("{} {}; {}\n", nowText(), base::Printable(status.error().message), next));
    }
  };

  base::KeepFreedBuffers();
  base::Status status = kbsync::Watch(run_ctx, *cl, **ledger, consume, *options, w);
  (void)(*ledger)->Close();
  // Looked at before the status, so that a lost output is named as the cause, unless the user
  // interrupted the watch anyway.
  const std::string output_error = output.Error();
  if (!output_error.empty() && !(*interrupt)->Interrupted()) {
    return base::Fail(base::Errorf("standard output was closed ({}); the watch was stopped", output_error));
  }
  if (!status) return status;
  // Documents that failed in an earlier cycle don't count here if the last report has no failures.
  if (last.Failed > 0)
    return base::Fail(base::Errorf("{} document(s) failed; run again to retry them", last.Failed));
  return {};
}

}  // namespace

std::unique_ptr<Command> watchCmd(GlobalFlags& flags) {
  auto cmd = std::make_unique<Command>();
  // The flag set keeps raw pointers to these values and the run closure uses them after this
  // function has returned; shared ownership by the closure keeps them alive as long as the command
  // can run.
  auto f = std::make_shared<SyncFlags>();
  auto rescan = std::make_shared<std::string>();
  cmd->use = "watch COLLECTION PATH...";
  cmd->short_help = "Sync these folders and files, then again whenever they change";
  cmd->long_help =
      "Syncs the PATHs as sync does, then keeps watching them: a file is read once it\n"
      "has not changed for 2 seconds (so a file being copied is read once, complete),\n"
      "a renamed file is sent under its new name (and, with --delete, removed under\n"
      "its old one). Each sync is a run in tolvo-kb history. Everything is looked at\n"
      "again every hour (--rescan), when notifications were lost and when the machine\n"
      "wakes from sleep. Ctrl-C stops it: the files being read finish or are left for\n"
      "the next start, and the run is recorded.\n"
      "\n"
      "Documents are named and removed exactly as by sync; a PATH that disappears\n"
      "removes nothing and is watched again when it is back.\n"
      "\n"
      "On Linux each folder takes one of the system's inotify watches; when they run\n"
      "out, the message says how to raise fs.inotify.max_user_watches.";
  // One collection and at least one path; the path count in runWatch relies on it.
  cmd->args = MinimumArgs(2);
  AddSyncFlags(*cmd, *f, /*watch=*/true);
  // Bound as plain text: a malformed duration is accepted by the option parser and refused by
  // parseRescan when the command runs.
  cmd->flags.String("rescan", rescan.get(), "1h",
                    "look at everything again this often: 90s, 30m, 2h, or minutes alone; 0 never");
  // The global flags are held by reference and must outlive the command.
  cmd->run = [&flags, f, rescan](const base::Context& ctx, Command& self,
                                 const std::vector<std::string>& args) {
    return runWatch(ctx, self, flags, *f, *rescan, args);
  };
  return cmd;
}

}  // namespace cli
