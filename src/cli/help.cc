// Help texts in the usual layout: description, usage, subcommands, options.

#include <algorithm>

#include <fmt/format.h>

#include "cli/command.h"

namespace cli {
namespace {

// The word for an option's value. Bool gives an empty one, which flagUsages leaves out along with
// its space; the last return serves a value that is none of the enumerators.
std::string typeName(FlagType t) {
  switch (t) {
    case FlagType::String: return "string";
    case FlagType::Bool: return "";
    case FlagType::Int: return "int";
    case FlagType::Int64: return "int";
    case FlagType::StringList: return "strings";
  }
  return "";
}

// One line per option, sorted by name, with the help texts in one column.
std::string flagUsages(std::vector<const Flag*> flags) {
  std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::vector<std::pair<std::string, std::string>> rows;
  std::size_t width = 0;
  for (const Flag* f : flags) {
    // Six spaces stand in for "  -n, ", so that long names line up with or without a short form.
    std::string left = f->shorthand ? fmt::format("  -{}, --{}", f->shorthand, f->name) : "      --" + f->name;
    if (auto t = typeName(f->type); !t.empty()) left += " " + t;
    std::string help = f->help;
    if (!f->default_text.empty()) help += " (default " + f->default_text + ")";
    width = std::max(width, left.size());
    rows.emplace_back(std::move(left), std::move(help));
  }
  std::string out;
  for (auto& [left, help] : rows) {
    // Help starts three columns past the longest left part: with a width of 15, a left part of 10
    // gets 8 spaces. The width is the maximum over these same rows, so the subtraction cannot
    // wrap.
    out += left + std::string(width - left.size() + 3, ' ') + help + "\n";
  }
  return out;
}

// Starts at the parent, because Help lists the command's own persistent flags with the local ones
// and they would otherwise show twice. The pointers belong to the commands' flag sets.
std::vector<const Flag*> inheritedFlags(const Command& cmd) {
  std::vector<const Flag*> out;
  for (const Command* c = cmd.parent; c; c = c->parent) {
    for (auto& f : c->persistent_flags.all()) out.push_back(f.get());
  }
  return out;
}

}  // namespace

std::string Command::Help() const {
  std::string out;
  const std::string& about = long_help.empty() ? short_help : long_help;
  if (!about.empty()) out += about + "\n\n";

  std::vector<const Command*> visible;
  for (auto& s : subs_) {
    if (!s->hidden) visible.push_back(s.get());
  }
  std::sort(visible.begin(), visible.end(), [](const Command* a, const Command* b) { return a->Name() < b->Name(); });

  std::vector<const Flag*> local;
  for (auto& f : flags.all()) local.push_back(f.get());
  for (auto& f : persistent_flags.all()) local.push_back(f.get());
  auto inherited = inheritedFlags(*this);

  out += "Usage:";
  if (run) {
    out += "\n  " + (parent ? parent->Path() + " " : std::string()) + use;
    if (!local.empty() || !inherited.empty()) out += " [flags]";
  }
  if (!visible.empty()) out += "\n  " + Path() + " [command]";
  if (!visible.empty()) {
    // The name column is at least 11 wide and grows with a longer name.
    std::size_t pad = 11;
    for (auto* s : visible) pad = std::max(pad, s->Name().size());
    out += "\n\nAvailable Commands:";
    for (auto* s : visible) {
      out += "\n  " + s->Name() + std::string(pad - s->Name().size(), ' ') + " " + s->short_help;
    }
  }
  if (!local.empty()) out += "\n\nFlags:\n" + flagUsages(local);
  // flagUsages ends its last row with a line break, so one more leaves a blank line; without local
  // flags the text still stops mid-line and needs two.
  if (!inherited.empty()) out += (local.empty() ? "\n\n" : "\n") + std::string("Global Flags:\n") + flagUsages(inherited);
  if (local.empty() && inherited.empty()) out += "\n";
  if (!visible.empty()) {
    out += fmt::format("\nUse \"{} [command] --help\" for more information about a command.\n", Path());
  }
  return out;
}

}  // namespace cli
