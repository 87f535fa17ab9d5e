/*
 * Asks for the gateway's address, the API key and the project, tries them against the gateway and
 * saves them only once it has answered. A blank answer keeps the value already held. The answers
 * gather in one Config, which first builds the client for the trial call and is then written to
 * disk, so what is saved is what was tried.
 */
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/terminal.h"
#include "base/text.h"
#include "cli/app.h"
#include "kbsync/http.h"

namespace cli {
namespace {

using namespace std::chrono_literals;

// Reads one answer line; the end of input counts as what was read so far.
std::string readLine(std::istream& in) {
  std::string line;
  std::getline(in, line);
  // Reaching the end of input marks the stream as ended or failed. Clearing that lets the next
  // question try to read again; on exhausted input it gets an empty line and so its default.
  in.clear();
  return line;
}

// `shown` is how the default appears in the prompt.
std::string prompt(std::ostream& out, std::istream& in, const std::string& question, const std::string& def,
                   const std::string& shown) {
  if (def.empty()) {
    out << question << ": ";
  } else {
    out << question << " [" << base::Printable(shown) << "]: ";
  }
  out.flush();
  std::string answer(base::TrimSpace(readLine(in)));
  // The default itself is returned, not `shown`, so an address redacted on the screen keeps its
  // full value.
  return answer.empty() ? def : answer;
}

base::Status runLogin(const base::Context& ctx, Command& self, const GlobalFlags& flags) {
  auto& out = self.out();
  auto& in = std::cin;
  Config cfg;
  if (auto loaded = loadConfig(&cfg)) cfg = *loaded;

  // A password or token in the saved address stays off the screen, like the key.
  const std::string& saved_gateway = orElse(flags.gateway, cfg.Gateway);
  std::string gateway =
      prompt(out, in, "Gateway address (https://…)", saved_gateway, kbsync::RedactURL(saved_gateway));
  while (!gateway.empty() && gateway.back() == '/') gateway.pop_back();

  out << "API key: ";
  out.flush();
  std::string key;
  if (base::StdinIsTerminal()) {
    auto typed = base::ReadLineNoEcho();
    // The Enter that ended the key was not echoed either, so the line break is written here.
    out << '\n';
    if (!typed) return base::Fail(typed.error());
    key = *typed;
  } else {
    key = readLine(in);
  }
  key = std::string(base::TrimSpace(key));
  // A blank key leaves the saved one in place.
  if (!key.empty()) cfg.Key = key;

  const std::string& saved_project = orElse(flags.project, cfg.Project);
  cfg.Project = prompt(out, in, "Project, for a personal key (empty for a project's key)", saved_project, saved_project);
  cfg.Gateway = gateway;
  if (!flags.ca.empty()) cfg.CA = flags.ca;

  auto cl = clientFor(cfg);
  if (!cl) return base::Fail(cl.error());
  cl->Wait = 1s;
  auto [check_ctx, cancel] = base::WithTimeout(ctx, 30s);
  auto list = cl->Collections(check_ctx);
  cancel();
  // Returning here, before the first write, leaves the settings on disk as they were.
  if (!list) return base::Fail(base::Wrap(list.error(), "the gateway refused"));

  auto path = configPath();
  if (!path) return base::Fail(path.error());
  TKB_TRY(base::MakePrivateDirs(path->parent_path()));
  TKB_TRY(base::WritePrivateFile(*path, serializeConfig(cfg)));
  out << fmt::format("Saved in {}. This key reaches {} collection(s); `tolvo-kb collections` lists them.\n",
                     base::Printable(base::PathText(*path)), list->size());
  return {};
}

}  // namespace

std::unique_ptr<Command> loginCmd(GlobalFlags& flags) {
  auto cmd = std::make_unique<Command>();
  cmd->use = "login";
  cmd->short_help = "Save the gateway's address and your key";
  cmd->long_help =
      "Asks for the gateway's address and your API key, checks them, and saves them\n"
      "in your configuration directory, readable by you only. The key is typed\n"
      "without being shown, so it does not end up in your shell's history.";
  cmd->args = NoArgs();
  // The flags are captured by reference because parsing fills them after this function returns;
  // they must outlive the command.
  cmd->run = [&flags](const base::Context& ctx, Command& self, const std::vector<std::string>&) {
    return runLogin(ctx, self, flags);
  };
  return cmd;
}

}  // namespace cli
