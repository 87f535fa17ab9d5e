#include "cli/app.h"

namespace cli {
namespace {

// The option values of one sync invocation.
struct SyncFlags {
  std::vector<std::string> include, exclude;
  bool hidden = false, dry_run = false, del = false, retry = false, embed_here = false, verbose = false;
  int workers = 4;
  std::string ocr_languages;
  std::int64_t max_size_mib = 256;
};

}  // namespace

std::unique_ptr<Command> syncCmd(GlobalFlags& flags) {
  auto cmd = std::make_unique<Command>();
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
  cmd->args = MinimumArgs(2);
  cmd->flags.StringList("include", &f->include, "read only files matching these globs (\"*.pdf,docs/**/*.md\")");
  cmd->flags.StringList("exclude", &f->exclude, "never read files matching these globs");
  cmd->flags.Bool("hidden", 0, &f->hidden, "read hidden files and folders too");
  cmd->flags.Bool("dry-run", 0, &f->dry_run, "send nothing; say what would be sent");
  cmd->flags.Bool("delete", 0, &f->del, "remove documents this machine sent whose files are gone");
  cmd->flags.Bool("retry", 0, &f->retry, "read again files skipped before");
  cmd->flags.Int("workers", &f->workers, 4, "files read and sent at once");
  cmd->flags.Bool("embed-here", 0, &f->embed_here,
                  "embed on this machine and send the vectors, even to a gateway that embeds text it is sent");
  cmd->flags.String("ocr-languages", &f->ocr_languages, "tur+eng", "Tesseract's languages for images and scanned pages");
  cmd->flags.Int64("max-size", &f->max_size_mib, 256, "skip files larger than this many MiB");
  cmd->flags.Bool("verbose", 'v', &f->verbose, "list unchanged files too");
  cmd->run = [&flags, f](const base::Context&, Command&, const std::vector<std::string>&) -> base::Status {
    (void)flags;
    return base::Fail(base::MakeError("sync is not built yet"));
  };
  return cmd;
}

}  // namespace cli
