/*
 * Turns a command line into a run of kbsync::Sync, and its outcome into printed lines, an optional
 * JSON report and a status. The options, the client, interrupt handling, the ledger and the report
 * file are set up in that order, and a failure in one of them returns before the run starts.
 * During the run a single consumer takes the events, writes each to the report, updates the status
 * line and prints its text. Afterwards come the summary, the closing of report and ledger, and the
 * choice of the one error to return.
 */
#include <chrono>
#include <iostream>
#include <optional>

#include <fmt/format.h>

#include "base/activity.h"
#include "base/allocator.h"
#include "base/interrupt.h"
#include "base/paths.h"
#include "base/text.h"
#include "cli/app.h"
#include "cli/extract_options.h"
#include "cli/show.h"
#include "cli/sync_output.h"
#include "cli/sync_command.h"
#include "cli/sync_report.h"
#include "extract/helpers/helpers.h"
#include "kbsync/sync.h"

namespace cli {
namespace {

// The word a line shows for an event of another kind than sent, would-send
// or unchanged.
std::string_view eventWord(kbsync::EventKind kind) {
  // There is no default case, so a compiler that warns of unhandled values can point at a kind
  // added later. Sent, WouldSend and Unchanged are listed although EventLine returns before it
  // would call this for them.
  switch (kind) {
    case kbsync::EventKind::Skipped:
      return "skipped";
    case kbsync::EventKind::Failed:
      return "failed";
    case kbsync::EventKind::Deleted:
      return "deleted";
    case kbsync::EventKind::WouldDelete:
      return "delete";
    case kbsync::EventKind::Warning:
    case kbsync::EventKind::Sent:
    case kbsync::EventKind::WouldSend:
    case kbsync::EventKind::Unchanged:
      break;
  }
  return "warning";
}

}  // namespace

// Gives one event as a complete line with its newline, or an empty string when there is nothing to
// show.
std::string EventLine(const kbsync::Event& e, bool verbose) {
  using kbsync::EventKind;
  // Unchanged files are most of a re-run, and quiet without -v.
  if (e.Kind == EventKind::Unchanged && !verbose) return "";
  // Names come from the file system and details from extraction and the
  // gateway: none of them may reach the terminal raw.
  const std::string name = base::Printable(e.Name);
  // The name starts in the same column as on the other lines: 2 spaces, the sign and 8 spaces make
  // 11, as do 2 spaces, a word padded to 8 and 1 space.
  if (e.Kind == EventKind::Unchanged) return fmt::format("  =        {}\n", name);
  if (e.Kind == EventKind::Sent || e.Kind == EventKind::WouldSend) {
    std::string_view word = e.Kind == EventKind::Sent ? "sent" : "send";
    return fmt::format("  {:<8} {} ({} chunks, {})\n", word, name, e.Chunks, size(e.Bytes));
  }
  std::string line = fmt::format("  {:<8} {}", eventWord(e.Kind), name);
  if (!e.Detail.empty()) line += ": " + base::Printable(e.Detail);
  line += '\n';
  return line;
}

// A dry run prints the same counters as a real one; only the words before them change, from "sent"
// to "would send".
std::string SummaryLine(const kbsync::Report& report, bool dry_run, std::chrono::seconds took) {
  return fmt::format("{}: {} files; {} {} ({} chunks, {}), {} unchanged, {} skipped, {} failed, {} deleted, in {}",
                     base::Printable(report.Collection.Name), report.Files, dry_run ? "would send" : "sent",
                     report.Sent, report.Chunks, size(report.Bytes), report.Unchanged, report.Skipped,
                     report.Failed, report.Deleted, base::FormatDuration(took));
}

// Checks the flags and copies them into the options of a run. Nothing is opened or sent here, so a
// bad value is reported before any work begins. `args` must not be empty: its first element is the
// collection.
base::Result<kbsync::Options> SyncOptions(const SyncFlags& f, const std::vector<std::string>& args) {
  if (f.workers > kbsync::kMaxWorkers) {
    return base::Fail(base::Errorf("--workers {} is too many: at most {} files are read at once", f.workers,
                                   kbsync::kMaxWorkers));
  }
  // Stays unset without the flag, which is not the same as a limit of zero.
  std::optional<kbsync::DeleteLimit> max_delete;
  if (!f.max_delete.empty()) {
    auto limit = kbsync::ParseDeleteLimit(f.max_delete);
    if (!limit) {
      return base::Fail(base::Errorf("invalid argument {} for {} flag: {}", base::Quote(f.max_delete),
                                     base::Quote("--max-delete"), limit.error().message));
    }
    max_delete = *limit;
  }
  kbsync::Options o;
  o.Collection = args[0];
  // For `sync docs a b` the collection is docs and the roots are a and b.
  o.Roots.assign(args.begin() + 1, args.end());
  o.Include = f.include;
  o.Exclude = f.exclude;
  o.Hidden = f.hidden;
  o.DryRun = f.dry_run;
  o.Delete = f.del;
  o.MaxDelete = max_delete;
  o.Retry = f.retry;
  o.Workers = f.workers;
  o.EmbedHere = f.embed_here;
  o.NoCache = f.no_cache;
  // Built by the same function, from the same two flags, as in `show`, so that both read files
  // with the same settings.
  o.Extract = extractOptions(f.ocr_languages, f.max_size_mib);
  return o;
}

namespace {

base::Status runSync(const base::Context& ctx, Command& self, const GlobalFlags& flags, const SyncFlags& f,
                     const std::vector<std::string>& args) {
  auto options = SyncOptions(f, args);
  if (!options) return base::Fail(options.error());
  kbsync::Options& o = *options;
  auto cl = client(flags);
  if (!cl) return base::Fail(cl.error());
  // Set up before the ledger, so that opening it can be cancelled too. The run gets a child of
  // this context: stop() cancels the child alone, which lets the checks at the end tell a user's
  // interrupt from a run that stopped itself.
  auto interrupt = base::InterruptScope::Start(ctx);
  if (!interrupt) return base::Fail(interrupt.error());
  // A closed output (the reader of a pipe went away) stops the run like an
  // interrupt: nobody sees its progress any more, and the run must still
  // close its record rather than die half-way.
  auto [run_ctx, stop] = base::WithCancel((*interrupt)->ctx());
  auto ledger = flags.openLedger(run_ctx);
  if (!ledger) return base::Fail(ledger.error());

  std::optional<SyncReport> report_file;
  if (!f.report.empty()) {
    // Created before the run, so that a path that cannot be written is reported before anything is
    // sent.
    auto created = SyncReport::Create(base::PathFromText(f.report));
    if (!created) {
      (void)(*ledger)->Close();
      return base::Fail(created.error());
    }
    report_file.emplace(std::move(*created));
  }

  using Clock = std::chrono::steady_clock;
  // A steady clock, so that setting the system time during a long run does not distort the
  // duration.
  const auto started = Clock::now();
  const bool live = StatusLineWanted(self.out());
  SyncOutput output(self.out(), live, f.dry_run, stop);
  // The cast drops fractions of a second: a wait of 1.9 seconds is shown as 1.
  cl->Waiting = [&](const std::string& message, std::chrono::nanoseconds wait) {
    output.Print(fmt::format("  ..       waiting {}: {}\n",
                             base::FormatDuration(std::chrono::duration_cast<std::chrono::seconds>(wait)),
                             base::Printable(message)));
  };
  o.Walked = [&](int files) { output.Walked(files); };
  std::string report_error;  // written by the consumer alone, read after the run
  auto consume = [&](const kbsync::Event& e) {
    std::optional<base::Activity> held;
    // Looked up only when the report or the status line will use it; otherwise it stays empty.
    if (report_file || live) held = base::CurrentActivity();
    // After the first failed write nothing more goes to the report, while events that still arrive
    // as the run winds down are printed as before.
    if (report_file && report_error.empty()) {
      if (auto written = report_file->Write(e, held, Clock::now()); !written) {
        // A report with holes would mislead the script that reads it.
        report_error = written.error().message;
        stop();
      }
    }
    if (live) output.Count(e, held);
    output.Print(EventLine(e, f.verbose));
  };

  base::KeepFreedBuffers();
  auto [report, status] = kbsync::Sync(run_ctx, *cl, **ledger, consume, o);
  output.EndStatusLine();
  // A report without a collection name gets neither a summary nor the note on what was passed
  // over.
  if (!report.Collection.Name.empty()) {
    auto took = base::RoundToSeconds(Clock::now() - started);
    output.Print("\n" + SummaryLine(report, f.dry_run, took) + "\n");
    // Not part of the summary line, whose form scripts rely on: a note for
    // the user on what the roots held beyond it.
    if (auto line = passedOverLine(report.PassedOver); !line.empty()) std::cerr << line << '\n';
  }
  if (report_file) {
    // An error from closing is kept only when no write failed before it, so the first failure is
    // the one reported.
    if (auto closed = report_file->Close(); !closed && report_error.empty()) report_error = closed.error().message;
  }
  (void)(*ledger)->Close();
  const std::string output_error = output.Error();
  // Errors are ranked: closed output, then the report, then the run's own status, then failed
  // documents. The first two come ahead of the status because stop() makes the run end as
  // canceled, which would hide the cause. After a user's interrupt both are passed over and the
  // status decides.
  if (!output_error.empty() && !(*interrupt)->Interrupted()) {
    // Closed only at the summary, the run itself had finished.
    bool stopped = !status && status.error().code == base::Code::Canceled;
    return base::Fail(base::Errorf("standard output was closed ({}){}", output_error,
                                   stopped ? "; the run was stopped" : ""));
  }
  if (!report_error.empty() && !(*interrupt)->Interrupted()) {
    bool stopped = !status && status.error().code == base::Code::Canceled;
    return base::Fail(base::Errorf("{}{}", report_error, stopped ? "; the run was stopped" : ""));
  }
  if (!status) return status;
  // The run itself succeeded at this point, but documents that failed still make the command fail,
  // so that a calling script notices.
  if (report.Failed > 0) return base::Fail(base::Errorf("{} document(s) failed; run again to retry them", report.Failed));
  return {};
}

}  // namespace

// Ties the flags to the fields of `f`, which must stay alive until parsing is done. With `watch`
// set, --dry-run, --retry and --report are not defined, so giving one is not possible and their
// fields keep their defaults.
void AddSyncFlags(Command& cmd, SyncFlags& f, bool watch) {
  cmd.flags.StringList("include", &f.include, "read only files matching these globs (\"*.pdf,docs/**/*.md\")");
  cmd.flags.StringList("exclude", &f.exclude, "never read files matching these globs");
  cmd.flags.Bool("hidden", 0, &f.hidden, "read hidden files and folders too");
  if (!watch) cmd.flags.Bool("dry-run", 0, &f.dry_run, "send nothing; say what would be sent");
  cmd.flags.Bool("delete", 0, &f.del, "remove documents this machine sent whose files are gone");
  cmd.flags.String("max-delete", &f.max_delete, "",
                   "with --delete, delete nothing when more documents would go than this many, or this share "
                   "of this machine's in the collection (50, 10%)");
  if (!watch) cmd.flags.Bool("retry", 0, &f.retry, "read again files skipped before");
  cmd.flags.Int("workers", &f.workers, 4,
                fmt::format("files read and sent at once (at most {})", kbsync::kMaxWorkers));
  cmd.flags.Bool("embed-here", 0, &f.embed_here,
                 "embed on this machine and send the vectors, even to a gateway that embeds text it is sent");
  cmd.flags.Bool("no-cache", 0, &f.no_cache,
                 "embed every chunk anew; neither reuse nor keep the vectors of chunks embedded before");
  cmd.flags.String("ocr-languages", &f.ocr_languages, kOcrLanguagesDefault, kOcrLanguagesHelp);
  cmd.flags.Int64("max-size", &f.max_size_mib, kMaxSizeDefault, kMaxSizeHelp);
  cmd.flags.Bool("verbose", 'v', &f.verbose, "list unchanged files too");
  if (watch) return;
  cmd.flags.String("report", &f.report, "",
                   "write one JSON line per outcome to this file as the run goes (name, file, state, reason, "
                   "chunks, bytes, reader, seconds)");
}

std::unique_ptr<Command> syncCmd(GlobalFlags& flags) {
  auto cmd = std::make_unique<Command>();
  // Shared with the closure below, which keeps the object alive for the pointers the flags hold
  // into it.
  auto f = std::make_shared<SyncFlags>();
  cmd->use = "sync COLLECTION PATH...";
  cmd->short_help = "Send a collection what changed in these folders and files";
  cmd->long_help =
      "Reads the files under each PATH that the collection does not already have as\n"
      "they are, and sends their text and vectors. Run it again whenever you like;\n"
      "unchanged files are not even read.\n"
      "\n"
      "Documents are named by their path under PATH, with forward slashes; with\n"
      "several PATHs, each folder's own name comes first.\n"
      "\n"
      "  --dry-run   reads and cuts everything, sends nothing, and says what would\n"
      "              leave this machine\n"
      "  --delete    removes documents this machine sent whose files are gone\n"
      "              (only under these PATHs; nothing anybody else sent)\n"
      "  --retry     reads again files skipped before (after installing LibreOffice\n"
      "              or Tesseract, say)\n"
      "\n"
      "Without --include, every file of a known format is read (tolvo-kb formats);\n"
      "hidden files, version control folders and Office lock files are not.";
  // One collection and at least one path; SyncOptions relies on this when it takes the first
  // argument.
  cmd->args = MinimumArgs(2);
  AddSyncFlags(*cmd, *f, /*watch=*/false);
  cmd->run = [&flags, f](const base::Context& ctx, Command& self, const std::vector<std::string>& args) {
    return runSync(ctx, self, flags, *f, args);
  };
  return cmd;
}

}  // namespace cli
