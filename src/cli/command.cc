/*
 * Turns a list of words into a call of one command in a tree. Execute completes the tree with the
 * built-in commands and help options, puts all options back to their defaults, lets findCommand
 * choose the command and parseFlags store the option values, then checks the positional arguments
 * and calls the action. Option values travel through pointers: each Flag points at a variable of
 * its owner or at its own storage, and parsing writes there directly. The reset must therefore
 * come after the last flag is added and before parsing.
 */
#include "cli/command.h"

#include <algorithm>
#include <iostream>

#include <fmt/format.h>

#include "base/numbers.h"
#include "base/text.h"

namespace cli {
namespace {

using base::Fail;
using base::MakeError;

// ---- options -------------------------------------------------------------

bool takesValue(const Flag& f) { return f.type != FlagType::Bool; }

// Names the flag in error messages, as in "-h, --help" or just "--rescan".
std::string flagTitle(const Flag& f) {
  if (f.shorthand) return fmt::format("-{}, --{}", f.shorthand, f.name);
  return "--" + f.name;
}

// The bound variable is left as it was when the text is no boolean.
base::Status parseBool(std::string_view s, bool& out) {
  const auto v = base::ParseBool(s);
  if (!v) return Fail(MakeError(fmt::format("parsing {}: invalid syntax", base::Quote(s))));
  out = *v;
  return {};
}

// The range follows from the type of the bound variable: 3000000000 fits an Int64 flag but is out
// of range for an Int flag where int has 32 bits.
template <class T>
base::Status parseInt(std::string_view s, T& out) {
  const auto v = base::ParseInteger<T>(s);
  if (!v) {
    const char* why = v.error() == base::NumberFault::Range ? "value out of range" : "invalid syntax";
    return Fail(MakeError(fmt::format("parsing {}: {}", base::Quote(s), why)));
  }
  out = *v;
  return {};
}

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and "a," gives "a" and "". An empty text
// would add one empty element, which is why setFlag skips it.
void splitList(std::string_view s, std::vector<std::string>& out) {
  std::size_t start = 0;
  for (;;) {
    auto comma = s.find(',', start);
    out.emplace_back(s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return;
    start = comma + 1;
  }
}

// The one place where parsed text reaches a bound variable. A failure returns before `changed` is
// set, and the error names both the value and the flag.
base::Status setFlag(Flag& f, std::string_view value) {
  base::Status st;
  switch (f.type) {
    case FlagType::String: *f.str = std::string(value); break;
    case FlagType::Bool: st = parseBool(value, *f.boolean); break;
    case FlagType::Int: st = parseInt(value, *f.integer); break;
    case FlagType::Int64: st = parseInt(value, *f.int64); break;
    case FlagType::StringList:
      // Every occurrence adds to the list.
      if (value.empty()) break;
      splitList(value, *f.list);
      break;
  }
  if (!st) {
    return Fail(MakeError(fmt::format("invalid argument {} for {} flag: {}", base::Quote(value),
                                      base::Quote(flagTitle(f)), st.error().message)));
  }
  // Set even when the value equals the default, so it tells that the option was given, not that it
  // differs.
  f.changed = true;
  return {};
}

// The options a command accepts: its own, then the persistent ones of itself
// and its ancestors.
std::size_t levenshtein(std::string_view a, std::string_view b) {
  // Two rows of the edit-distance table are enough: prev is the row for the first i - 1 characters
  // of a, cur the one being filled. Swapped letters cost two edits, so "snyc" is 2 away from
  // "sync" and still within the limit the suggestions use.
  std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
  // Turning an empty text into the first j characters of b takes j insertions.
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // Case makes no difference to the distance. The casts are needed because std::tolower is
      // undefined for negative char values.
      std::size_t cost = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                                 std::tolower(static_cast<unsigned char>(b[j - 1]))
                             ? 0
                             : 1;
      // The cheapest of dropping a character of a, inserting one of b, or matching the two, which
      // costs nothing when they are equal.
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  // The swap has moved the finished row into prev. With an empty a the loop never ran, and the
  // first row gives the length of b.
  return prev[b.size()];
}

// The accepted flags a mistyped --name was probably meant to be, in the
// form the suggestions for mistyped commands have.
std::string flagSuggestions(const std::vector<Flag*>& flags, std::string_view typed) {
  std::vector<std::string> names;
  for (const Flag* f : flags) {
    // The same name may be accepted at several levels of the tree but is suggested once.
    if (std::find(names.begin(), names.end(), "--" + f->name) != names.end()) continue;
    // A longer name is also found by its beginning: "ver" is 4 edits from "version" but is a
    // prefix of it. Three letters are required, as shorter beginnings would fit too many names.
    if (levenshtein(typed, f->name) <= 2 || (typed.size() >= 3 && f->name.starts_with(typed))) {
      names.push_back("--" + f->name);
    }
  }
  if (names.empty()) return "";
  std::string out = "\n\nDid you mean this?\n";
  for (auto& n : names) out += "\t" + n + "\n";
  return out;
}

// The order decides which flag wins, because the lookups below take the first match: a command's
// own flag hides a persistent one of the same name, and a nearer ancestor hides a farther one.
std::vector<Flag*> acceptedFlags(Command& cmd) {
  std::vector<Flag*> out;
  for (auto& f : cmd.flags.all()) out.push_back(f.get());
  for (Command* c = &cmd; c; c = c->parent) {
    for (auto& f : c->persistent_flags.all()) out.push_back(f.get());
  }
  return out;
}

// Only the full name matches; abbreviations are left to the suggestions.
Flag* findLong(const std::vector<Flag*>& flags, std::string_view name) {
  for (Flag* f : flags) {
    if (f->name == name) return f;
  }
  return nullptr;
}

Flag* findShort(const std::vector<Flag*>& flags, char c) {
  for (Flag* f : flags) {
    if (f->shorthand == c) return f;
  }
  return nullptr;
}

// Splits `args` into positional arguments, setting options on the way.
base::Result<std::vector<std::string>> parseFlags(Command& cmd, const std::vector<std::string>& args) {
  // Options and positional arguments may be mixed in any order. Values are stored as they are met,
  // so an error later in the line leaves the earlier ones set until the next reset.
  auto flags = acceptedFlags(cmd);
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Everything after a bare "--" is positional, even words that begin with a dash.
    if (a == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    }
    // A lone "-" and an empty word are positional arguments, not options.
    if (a.size() < 2 || a[0] != '-') {
      positional.push_back(a);
      continue;
    }
    if (a[1] == '-') {
      std::string_view body = std::string_view(a).substr(2);
      auto eq = body.find('=');
      // Without an equals sign eq is npos, and substr then takes the whole body as the name.
      std::string_view name = body.substr(0, eq);
      Flag* f = findLong(flags, name);
      if (!f) return Fail(MakeError(fmt::format("unknown flag: --{}{}", name, flagSuggestions(flags, name))));
      // An equals sign always supplies the value, even an empty one; it is also how a boolean is
      // switched off, as in --name=false.
      if (eq != std::string_view::npos) {
        TKB_TRY(setFlag(*f, body.substr(eq + 1)));
      } else if (!takesValue(*f)) {
        // A boolean never takes the following word: in "--name false" the "false" stays
        // positional.
        TKB_TRY(setFlag(*f, "true"));
      } else if (i + 1 < args.size()) {
        // The next word is the value whatever it looks like, even if it begins with a dash;
        // advancing i keeps it from being read again.
        TKB_TRY(setFlag(*f, args[++i]));
      } else {
        return Fail(MakeError(fmt::format("flag needs an argument: --{}", name)));
      }
      continue;
    }
    // One or more one-letter options: -v, -hv, -w4, -w 4, -v=false.
    std::string_view shorts = std::string_view(a).substr(1);
    // Booleans can be strung together, and the first option that takes a value ends the group. In
    // "-hv" both letters are set; in "-w4", with w taking a value, the rest "4" belongs to w.
    for (std::size_t j = 0; j < shorts.size(); ++j) {
      char c = shorts[j];
      Flag* f = findShort(flags, c);
      if (!f) {
        return Fail(MakeError(fmt::format("unknown shorthand flag: '{}' in -{}", c, shorts)));
      }
      std::string_view rest = shorts.substr(j + 1);
      // Checked before the type, so that "-v=false" works for a boolean too instead of reading '='
      // as the next letter.
      if (!rest.empty() && rest[0] == '=') {
        TKB_TRY(setFlag(*f, rest.substr(1)));
        break;
      }
      if (!takesValue(*f)) {
        TKB_TRY(setFlag(*f, "true"));
        continue;
      }
      if (!rest.empty()) {
        TKB_TRY(setFlag(*f, rest));
      } else if (i + 1 < args.size()) {
        TKB_TRY(setFlag(*f, args[++i]));
      } else {
        return Fail(MakeError(fmt::format("flag needs an argument: '{}' in -{}", c, shorts)));
      }
      break;
    }
  }
  return positional;
}

// ---- finding the command -------------------------------------------------

// Follows leading words that name subcommands, skipping options and their
// values, and returns the chosen command with the remaining arguments.
std::pair<Command*, std::vector<std::string>> findCommand(Command& root, const std::vector<std::string>& args) {
  // Each round looks for one subcommand name and goes a level down. Skipped options stay in the
  // list, to be parsed later against the command finally chosen; an option before a subcommand's
  // name must therefore be persistent or belong to that subcommand as well.
  Command* cmd = &root;
  std::vector<std::string> rest = args;
  for (;;) {
    // A command without subcommands keeps all its words, so an argument is never mistaken for a
    // command.
    if (cmd->Subcommands().empty()) return {cmd, rest};
    // Collected anew at each level, as each command brings options of its own.
    auto flags = acceptedFlags(*cmd);
    std::size_t i = 0;
    for (; i < rest.size(); ++i) {
      const std::string& a = rest[i];
      if (a == "--") return {cmd, rest};
      if (a.size() >= 2 && a[0] == '-') {
        // An option's value must not be taken for a command. With ["--size", "4", "sync"] and
        // --size taking a value, i moves over "4" here, the loop moves on, and "sync" is the word
        // tried. A value after '=' is part of the same word and needs no skipping.
        if (a[1] == '-' && a.find('=') == std::string::npos) {
          Flag* f = findLong(flags, std::string_view(a).substr(2));
          if (f && takesValue(*f)) ++i;
        } else if (a[1] != '-' && a.size() == 2) {
          Flag* f = findShort(flags, a[1]);
          if (f && takesValue(*f)) ++i;
        }
        continue;
      }
      break;
    }
    // i can be one past the size when the last option lacks its value; parseFlags reports that
    // afterwards.
    if (i >= rest.size()) return {cmd, rest};
    Command* sub = cmd->FindSub(rest[i]);
    // An unknown word is no error here: it may be a positional argument, and Execute decides.
    if (!sub) return {cmd, rest};
    rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
    cmd = sub;
  }
}

// Hidden commands are not suggested. Unlike for options, a beginning of any length counts, and its
// case is ignored.
std::string suggestions(const Command& cmd, std::string_view typed) {
  std::vector<std::string> names;
  for (auto& sub : cmd.Subcommands()) {
    if (sub->hidden) continue;
    std::string name = sub->Name();
    if (levenshtein(typed, name) <= 2 || base::AsciiLower(name).starts_with(base::AsciiLower(typed))) names.push_back(name);
  }
  if (names.empty()) return "";
  std::string out = "\n\nDid you mean this?\n";
  for (auto& n : names) out += "\t" + n + "\n";
  return out;
}

// ---- built-in commands ---------------------------------------------------

void addBuiltins(Command& root) {
  // Execute may be called repeatedly on one tree, and this keeps the commands from being added
  // twice. A tree with its own help command gets none of the three.
  if (root.FindSub("help")) return;
  auto help = std::make_unique<Command>();
  help->use = "help [command]";
  help->short_help = "Help about any command";
  help->long_help = "Help provides help for any command in the application.\nSimply type " + root.Name() +
                    " help [path to command] for full details.";
  help->run = [&root](const base::Context&, Command& self, const std::vector<std::string>& args) -> base::Status {
    // The topic is found as a command would be, so "help history" shows the text of history and a
    // bare "help" that of the root. Any word left over means the topic does not exist, which
    // prints a notice but still succeeds.
    auto [target, rest] = findCommand(root, args);
    if (!rest.empty()) {
      self.out() << fmt::format("Unknown help topic [`{}`]\n", fmt::join(rest, " "));
      self.out() << root.Help();
      return {};
    }
    self.out() << target->Help();
    return {};
  };
  help->only_prints = true;
  root.Add(std::move(help));

  auto completion = std::make_unique<Command>();
  completion->use = "completion SHELL";
  completion->short_help = "Print a completion script for bash, zsh or fish";
  completion->long_help =
      "Prints a script that completes " + root.Name() +
      "'s commands and options in your shell. For example:\n\n"
      "  bash:  source <(" + root.Name() + " completion bash)\n"
      "  zsh:   source <(" + root.Name() + " completion zsh)\n"
      "  fish:  " + root.Name() + " completion fish | source";
  completion->args = ExactArgs(1);
  completion->only_prints = true;
  completion->run = [&root](const base::Context&, Command& self, const std::vector<std::string>& args) -> base::Status {
    // An empty script is how an unsupported shell is signaled. The ExactArgs(1) rule guarantees
    // that args[0] exists.
    std::string script = CompletionScript(root, args[0]);
    if (script.empty()) {
      return Fail(MakeError(fmt::format("unsupported shell {} (bash, zsh or fish)", base::Quote(args[0]))));
    }
    self.out() << script;
    return {};
  };
  root.Add(std::move(completion));

  // The completion scripts ask the program itself what fits, so that they
  // never fall out of step with the tree.
  auto request = std::make_unique<Command>();
  request->use = "__complete";
  request->hidden = true;
  request->run = [](const base::Context&, Command&, const std::vector<std::string>&) -> base::Status {
    return {};  // answered in Execute, before options are parsed
  };
  root.Add(std::move(request));
}

void addHelpFlags(Command& cmd) {
  // The null binding makes the flag store its value in itself. An existing flag is kept, which
  // makes repeated calls harmless; a command that defines its own must make it a Bool, because
  // Execute reads its boolean.
  if (!cmd.flags.Find("help")) cmd.flags.Bool("help", 'h', nullptr, "help for " + cmd.Name());
  for (auto& sub : cmd.Subcommands()) addHelpFlags(*sub);
}

void resetFlags(Command& cmd) {
  for (auto& f : cmd.flags.all()) f->Reset();
  for (auto& f : cmd.persistent_flags.all()) f->Reset();
  for (auto& sub : cmd.Subcommands()) resetFlags(*sub);
}

}  // namespace

// ---- Flag and FlagSet -----------------------------------------------------

void Flag::Reset() {
  // Writes through the bound pointer, which must therefore be set before the first call; the
  // FlagSet methods bind first and reset afterwards.
  switch (type) {
    case FlagType::String: *str = str_default; break;
    case FlagType::Bool: *boolean = false; break;
    case FlagType::Int: *integer = static_cast<int>(int_default); break;
    case FlagType::Int64: *int64 = int_default; break;
    case FlagType::StringList: list->clear(); break;
  }
  changed = false;
}

Flag& FlagSet::add(std::string name, char shorthand, FlagType type, std::string help) {
  // Each flag has its own allocation, so its address holds while the vector grows. Callers keep
  // the returned reference, parsing collects raw pointers, and a Bool may point into its own Flag.
  auto f = std::make_unique<Flag>();
  f->name = std::move(name);
  f->shorthand = shorthand;
  f->type = type;
  f->help = std::move(help);
  flags_.push_back(std::move(f));
  return *flags_.back();
}

void FlagSet::String(std::string name, std::string* v, std::string def, std::string help) {
  Flag& f = add(std::move(name), 0, FlagType::String, std::move(help));
  // The help text must be made before def is moved from on the next line.
  if (!def.empty()) f.default_text = base::Quote(def);
  f.str_default = std::move(def);
  f.str = v;
  f.Reset();
}

void FlagSet::Bool(std::string name, char shorthand, bool* v, std::string help) {
  Flag& f = add(std::move(name), shorthand, FlagType::Bool, std::move(help));
  // Without a variable from the caller the flag points at its own storage, and the value is read
  // through Find.
  f.boolean = v ? v : &f.own_bool;
  f.Reset();
}

void FlagSet::Int(std::string name, int* v, int def, std::string help) {
  Flag& f = add(std::move(name), 0, FlagType::Int, std::move(help));
  f.int_default = def;
  f.integer = v;
  f.Reset();
  // A default of zero is left out of the help text.
  if (def != 0) f.default_text = std::to_string(def);
}

void FlagSet::Int64(std::string name, std::int64_t* v, std::int64_t def, std::string help) {
  Flag& f = add(std::move(name), 0, FlagType::Int64, std::move(help));
  f.int_default = def;
  f.int64 = v;
  f.Reset();
  if (def != 0) f.default_text = std::to_string(def);
}

void FlagSet::StringList(std::string name, std::vector<std::string>* v, std::string help) {
  Flag& f = add(std::move(name), 0, FlagType::StringList, std::move(help));
  f.list = v;
  // The reset empties the caller's list, so anything put there before binding is lost.
  f.Reset();
}

// Searches this set only; options inherited from ancestors are not seen.
Flag* FlagSet::Find(std::string_view name) {
  for (auto& f : flags_) {
    if (f->name == name) return f.get();
  }
  return nullptr;
}

Flag* FlagSet::FindShort(char c) {
  // Pass a real letter: 0 would match the first flag that has no one-letter form.
  for (auto& f : flags_) {
    if (f->shorthand == c) return f.get();
  }
  return nullptr;
}

// ---- argument rules --------------------------------------------------------

ArgsRule NoArgs() {
  return [](const Command& cmd, const std::vector<std::string>& args) -> base::Status {
    // Worded as an unknown command because a stray word here is most likely a mistyped subcommand.
    if (!args.empty()) {
      return Fail(MakeError(fmt::format("unknown command {} for {}", base::Quote(args[0]), base::Quote(cmd.Path()))));
    }
    return {};
  };
}

ArgsRule ExactArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> base::Status {
    if (static_cast<int>(args.size()) != n) {
      return Fail(MakeError(fmt::format("accepts {} arg(s), received {}", n, args.size())));
    }
    return {};
  };
}

ArgsRule MinimumArgs(int n) {
  return [n](const Command&, const std::vector<std::string>& args) -> base::Status {
    if (static_cast<int>(args.size()) < n) {
      return Fail(MakeError(fmt::format("requires at least {} arg(s), only received {}", n, args.size())));
    }
    return {};
  };
}

// ---- Command ---------------------------------------------------------------

std::string Command::Name() const {
  // A use text without a space is the name as a whole, since find then gives npos.
  auto sp = use.find(' ');
  return use.substr(0, sp);
}

std::string Command::Path() const {
  if (!parent) return Name();
  return parent->Path() + " " + Name();
}

Command& Command::Add(std::unique_ptr<Command> sub) {
  // The child keeps a plain pointer to its parent, so a command must stay at the same address once
  // it has subcommands.
  sub->parent = this;
  subs_.push_back(std::move(sub));
  return *subs_.back();
}

// Looks at direct children only and matches case exactly; hidden commands are found too.
Command* Command::FindSub(std::string_view name) const {
  for (auto& s : subs_) {
    if (s->Name() == name) return s.get();
  }
  return nullptr;
}

std::ostream& Command::out() const {
  // The nearest command with a stream set wins, so setting one on the root redirects the whole
  // tree.
  for (const Command* c = this; c; c = c->parent) {
    if (c->out_) return *c->out_;
  }
  return std::cout;
}

// ---- Execute -------------------------------------------------------------

base::Status Execute(const base::Context& ctx, Command& root, const std::vector<std::string>& args,
                     bool* only_printed) {
  bool printed_only_ignored = false;
  bool& printed = only_printed ? *only_printed : printed_only_ignored;
  // True until an action is about to run: help, version and completion return early and rely on
  // it. Errors found before that point leave it true as well.
  printed = true;
  // The built-in commands come first so that they get a help option too.
  addBuiltins(root);
  addHelpFlags(root);
  if (!root.version.empty() && !root.flags.Find("version")) {
    // Placed among the root's own options rather than the persistent ones, which leaves -v free
    // for subcommands.
    root.flags.Bool("version", 'v', nullptr, "version for " + root.Name());
  }
  // Values from an earlier call on this tree must not leak into this one.
  resetFlags(root);

  // Completion requests carry half-typed words that are not options yet.
  if (!args.empty() && args[0] == "__complete") {
    for (auto& c : Complete(root, std::vector<std::string>(args.begin() + 1, args.end()))) root.out() << c << '\n';
    return {};
  }
  auto [cmd, rest] = findCommand(root, args);
  auto positional = parseFlags(*cmd, rest);
  if (!positional) return Fail(positional.error());

  // Comes before the argument rule, so help can be asked for without the required arguments.
  // Unknown options have already failed by then.
  if (Flag* h = cmd->flags.Find("help"); h && *h->boolean) {
    cmd->out() << cmd->Help();
    return {};
  }
  if (Flag* v = root.flags.Find("version"); cmd == &root && v && *v->boolean) {
    cmd->out() << fmt::format("{} version {}\n", root.Name(), root.version);
    return {};
  }
  // A command without an action only groups others, so a word left over is an unknown subcommand.
  if (!cmd->run) {
    if (!positional->empty()) {
      return Fail(MakeError(fmt::format("unknown command {} for {}{}", base::Quote((*positional)[0]),
                                        base::Quote(cmd->Path()), suggestions(*cmd, (*positional)[0]))));
    }
    cmd->out() << cmd->Help();
    return {};
  }
  if (cmd->args) TKB_TRY(cmd->args(*cmd, *positional));
  // Set before the action runs, so the caller knows the kind of command even when it fails.
  printed = cmd->only_prints;
  return cmd->run(ctx, *cmd, *positional);
}

}  // namespace cli
