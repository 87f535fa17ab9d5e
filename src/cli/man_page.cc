/*
 * Turns a command tree into a roff manual page. ManPage appends the sections to one string in
 * their printed order, reading the root for the name, description and global options, its direct
 * subcommands for the commands, and kSettings for the environment. Help texts pass through escape,
 * directly or by way of helpText and options, before roff markup is put around them; the other
 * order would escape the markup too. manCmd wraps this as a command that finds the root from its
 * own place in the tree.
 */
#include "cli/man_page.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "cli/settings.h"

namespace cli {
namespace {

// Text for roff: backslashes doubled as "\e", and a line that would begin
// with a request's dot or quote shielded by the zero-width "\&".
std::string escape(std::string_view text) {
  std::string out;
  bool line_start = true;
  for (char c : text) {
    // The start of the text counts as a line start too, though a caller may put it mid-line; "\&"
    // prints nothing, so it does no harm there.
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      // A plain "-" may become a hyphen in print, which cannot be typed
      // back into a shell.
      out += "\\-";
    } else {
      out += c;
    }
    line_start = c == '\n';
  }
  return out;
}

// A help text's paragraphs: indented lines (option tables, examples) kept
// as they are laid out, the others left to fill.
std::string helpText(std::string_view text) {
  std::string out;
  bool in_block = false;
  std::size_t start = 0;
  // With "<=" an empty text, or one ending in a line break, gets a last round with an empty line
  // and so a closing ".PP"; the next start is then past the size and ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    const bool indented = !line.empty() && line[0] == ' ';
    if (indented && !in_block) out += ".PP\n.nf\n";
    // Filling must be back on before the blank or ordinary line that ends the block is written.
    if (!indented && in_block) out += ".fi\n";
    in_block = indented;
    if (line.empty()) {
      if (!in_block) out += ".PP\n";
    } else {
      out += escape(line) + "\n";
    }
    start = end + 1;
  }
  // A text may end inside a block; left open, ".nf" would carry on into the sections after it.
  if (in_block) out += ".fi\n";
  return out;
}

std::string typeName(FlagType t) {
  switch (t) {
    case FlagType::String: return "string";
    case FlagType::Bool: return "";
    case FlagType::Int:
    case FlagType::Int64: return "int";
    case FlagType::StringList: return "strings";
  }
  return "";
}

std::string options(std::vector<const Flag*> flags) {
  std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
  std::string out;
  for (const Flag* f : flags) {
    std::string head = f->shorthand ? fmt::format("\\fB\\-{}\\fR, ", f->shorthand) : "";
    head += "\\fB\\-\\-" + escape(f->name) + "\\fR";
    if (auto t = typeName(f->type); !t.empty()) head += " \\fI" + t + "\\fR";
    std::string help = f->help;
    if (!f->default_text.empty()) help += " (default " + f->default_text + ")";
    out += ".TP\n" + head + "\n" + escape(help) + "\n";
  }
  return out;
}

std::vector<const Flag*> flagsOf(const FlagSet& set) {
  std::vector<const Flag*> out;
  for (const auto& f : set.all()) out.push_back(f.get());
  return out;
}

}  // namespace

std::string ManPage(const Command& root) {
  const std::string name = root.Name();
  std::string upper = name;
  // toupper is undefined for a negative char other than EOF, hence the step through unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string out;
  out += fmt::format(".TH {} 1 \"\" \"{} {}\" \"User Commands\"\n", upper, escape(name), escape(root.version));
  out += ".SH NAME\n" + escape(name) + " \\- " + escape(root.short_help) + "\n";
  out += ".SH SYNOPSIS\n.B " + escape(name) + "\n.I command\n[\\fIflags\\fR] [\\fIarguments\\fR]\n";
  out += ".SH DESCRIPTION\n" + helpText(root.long_help);

  std::vector<const Command*> commands;
  for (const auto& sub : root.Subcommands()) {
    if (!sub->hidden) commands.push_back(sub.get());
  }
  std::sort(commands.begin(), commands.end(), [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  out += ".SH COMMANDS\n";
  for (const Command* c : commands) {
    // The quotes keep a heading with spaces, such as "tool do THING", one argument of the macro.
    out += ".SS \"" + escape(name + " " + c->use) + "\"\n";
    out += helpText(c->long_help.empty() ? c->short_help : c->long_help);
    std::vector<const Flag*> own;
    for (const Flag* f : flagsOf(c->flags)) {
      // A command whose only flag is "help" gets no Options part at all.
      if (f->name != "help") own.push_back(f);
    }
    if (!own.empty()) out += ".PP\nOptions:\n.RS\n" + options(own) + ".RE\n";
  }

  std::vector<const Flag*> global = flagsOf(root.persistent_flags);
  for (const Flag* f : flagsOf(root.flags)) global.push_back(f);
  out += ".SH GLOBAL OPTIONS\nAccepted by every command.\n" + options(global);

  out += ".SH ENVIRONMENT\n";
  for (const Setting& s : kSettings) {
    if (s.env.empty()) continue;
    out += fmt::format(".TP\n.B {}\nThe {} setting; overrides the configuration file, ", escape(s.env), s.key);
    out += s.option.empty() ? std::string("and has no option.\n")
                            : fmt::format("and is overridden by \\fB\\-\\-{}\\fR.\n", escape(s.option));
  }
  out += ".SH FILES\n"
         ".TP\n.I $XDG_CONFIG_HOME/" + escape(name) + "/config.json\n"
         "The saved settings, readable by you alone (in \\fI~/.config\\fR when XDG_CONFIG_HOME is unset).\n"
         ".TP\n.I $XDG_CONFIG_HOME/" + escape(name) + "/ledger.db\n"
         "The ledger of what was sent, skipped or failed, and of past syncs.\n";
  return out;
}

std::unique_ptr<Command> manCmd() {
  auto cmd = std::make_unique<Command>();
  cmd->use = "__man";
  cmd->hidden = true;
  cmd->only_prints = true;
  cmd->args = NoArgs();
  cmd->run = [](const base::Context&, Command& self, const std::vector<std::string>&) -> base::Status {
    // The climb happens at run time, so the command can be made before it is added to a tree.
    const Command* top = &self;
    while (top->parent) top = top->parent;
    self.out() << ManPage(*top);
    return {};
  };
  return cmd;
}

}  // namespace cli
