#include "cli/app.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "base/console.h"
#include "base/interrupt.h"
#include "base/temp_dir.h"
#include "base/text.h"
#include "cli/man_page.h"

namespace cli {

std::unique_ptr<Command> root(GlobalFlags& flags) {
  auto cmd = std::make_unique<Command>();
  cmd->use = "tolvo-kb";
  cmd->short_help = "Put your documents into an tolvo knowledge base, from this machine";
  cmd->long_help =
      "tolvo-kb reads documents on this machine, cuts them into chunks, has the\n"
      "gateway embed them with your key, and sends the text and vectors to a\n"
      "knowledge base. Files are never uploaded. Run it as often as you like: a\n"
      "ledger on this machine remembers what was sent, and only what changed is\n"
      "read and sent again.";
  cmd->version = TKB_VERSION;
  cmd->persistent_flags.String("gateway", &flags.gateway, "",
                               "the gateway's address (default: from login, or TOLVO_URL)");
  cmd->persistent_flags.String("project", &flags.project, "",
                               "the project a personal key acts in (default: from login, or TOLVO_PROJECT)");
  cmd->persistent_flags.String("ca", &flags.ca, "", "a PEM file of certificates to trust besides the system's");
  cmd->persistent_flags.String("ledger", &flags.ledger, "",
                               "the ledger file (default: in your configuration directory)");
  cmd->Add(loginCmd(flags));
  cmd->Add(collectionsCmd(flags));
  cmd->Add(syncCmd(flags));
  cmd->Add(watchCmd(flags));
  cmd->Add(statusCmd(flags));
  cmd->Add(historyCmd(flags));
  cmd->Add(formatsCmd());
  cmd->Add(showCmd());
  cmd->Add(manCmd());
  return cmd;
}

int Main(int argc, char** argv) {
#ifndef _WIN32
  // libzip turns the time of every zip entry it lists into a time_t with
  // mktime, and glibc checks /etc/localtime with stat on every such call
  // unless TZ is set: a quarter of the CPU time of reading Word documents
  // and presentations. The same zone, named, is read once. Before any
  // thread starts, since setenv is not thread-safe.
  setenv("TZ", ":/etc/localtime", 0);
#endif
  // A reader that goes away early (`| head`) must not kill a sync half-way:
  // writes then fail and the commands notice.
  base::IgnoreBrokenPipe();
  // A core file would hold the gateway key and the text of the documents
  // being read.
  base::NoCoreFiles();
  // The helpers' private folders (extract's workDir) hold copies of the
  // user's documents; those of a process that was killed stay behind.
  base::RemoveStaleTempDirs("tolvo-kb-");
  base::UseUTF8Console();
  if (base::StartedFromDesktop()) {
    // The window closes the moment the program ends; the text has to stay
    // long enough to be read.
    std::cout << "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n" << std::flush;
    std::this_thread::sleep_for(std::chrono::seconds(5));
    return 1;
  }
  GlobalFlags flags;
  auto tree = root(flags);
  const std::vector<std::string> args = base::CommandLineArguments(argc, argv);
  bool only_printed = false;
  auto st = Execute(base::Context::Background(), *tree, args, &only_printed);
  std::cout.flush();
  // `tolvo-kb status demo | head -2`: a reader that has seen enough is
  // normal for what only prints. Any other failed write (a full disk) is
  // an error, and so is a sync's, whose lines are its report.
  if (st && !std::cout && !(only_printed && base::StandardOutputReaderGone())) {
    st = base::Fail(base::MakeError("standard output was closed before everything was written"));
  }
  if (!st) {
    // Messages carry file names and the gateway's words; the parser's own
    // suggestions are laid out over several lines.
    std::cerr << "error: " << base::Printable(st.error().message, /*keep_lines=*/true) << '\n';
    return 1;
  }
  return 0;
}

}  // namespace cli
