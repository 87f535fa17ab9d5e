#pragma once

// A small command tree: commands with subcommands, local and persistent
// options, positional-argument rules, generated help, a `help` command and
// shell completion. It prints nothing on failure: Execute returns the error
// and the entry point prints it.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace cli {

enum class FlagType { String, Bool, Int, Int64, StringList };

struct Flag {
  std::string name;       // without dashes
  char shorthand = 0;     // 0: no one-letter form
  std::string help;
  FlagType type = FlagType::String;
  std::string default_text;  // shown as "(default ...)" when not the zero value
  // Exactly one of these points at the bound value, by `type`.
  std::string* str = nullptr;
  bool* boolean = nullptr;
  int* integer = nullptr;
  std::int64_t* int64 = nullptr;
  std::vector<std::string>* list = nullptr;
  bool changed = false;
  // The value Reset puts back: `str_default` for strings, `int_default` for
  // both integer types; booleans start false and lists empty.
  std::string str_default;
  std::int64_t int_default = 0;
  // Storage for a flag bound to no variable of its owner's (--help, --version):
  // it lives as long as the flag, and so as long as the tree.
  bool own_bool = false;

  // Puts the default back and clears `changed`.
  void Reset();
};

class FlagSet {
 public:
  // Each binds a flag to `v` and sets `v` to the default. Bool also takes a
  // null `v`: the flag then keeps its value itself (read it through Find).
  void String(std::string name, std::string* v, std::string def, std::string help);
  void Bool(std::string name, char shorthand, bool* v, std::string help);
  void Int(std::string name, int* v, int def, std::string help);
  void Int64(std::string name, std::int64_t* v, std::int64_t def, std::string help);
  void StringList(std::string name, std::vector<std::string>* v, std::string help);

  Flag* Find(std::string_view name);
  Flag* FindShort(char c);
  const std::vector<std::unique_ptr<Flag>>& all() const { return flags_; }

 private:
  Flag& add(std::string name, char shorthand, FlagType type, std::string help);
  std::vector<std::unique_ptr<Flag>> flags_;
};

// Positional-argument rules, returning the parser's messages.
using ArgsRule = std::function<base::Status(const class Command&, const std::vector<std::string>&)>;
ArgsRule NoArgs();
ArgsRule ExactArgs(int n);
ArgsRule MinimumArgs(int n);

class Command {
 public:
  using Action = std::function<base::Status(const base::Context&, Command&, const std::vector<std::string>&)>;

  std::string use;    // "sync COLLECTION PATH..."; the first word is the name
  std::string short_help;
  std::string long_help;
  std::string version;  // root only; adds --version/-v
  ArgsRule args;
  Action run;           // empty: the command has no action of its own
  bool hidden = false;
  // The command only prints: it changes nothing, so a reader that stops
  // reading early (`| head`) has taken what it wanted, and a write that
  // fails for that is no failure of the command.
  bool only_prints = false;

  FlagSet flags;             // this command's own options
  FlagSet persistent_flags;  // also accepted by every subcommand

  Command* parent = nullptr;

  std::string Name() const;
  std::string Path() const;  // "tolvo-kb history"
  Command& Add(std::unique_ptr<Command> sub);
  const std::vector<std::unique_ptr<Command>>& Subcommands() const { return subs_; }
  Command* FindSub(std::string_view name) const;

  std::ostream& out() const;
  void SetOutput(std::ostream* out) { out_ = out; }

  // Renders this command's help text.
  std::string Help() const;

 private:
  std::vector<std::unique_ptr<Command>> subs_;
  std::ostream* out_ = nullptr;
};

// Parses `args` (without the program name) against the tree under `root`,
// which gains `help` and `completion` subcommands and --help on every command,
// and runs the chosen command. Every option of the tree starts each call at
// its default, so one tree may run any number of times.
// `only_printed`, when given, tells whether what ran only printed: a command
// marked `only_prints`, or the help, version and completion texts of any.
base::Status Execute(const base::Context& ctx, Command& root, const std::vector<std::string>& args,
                     bool* only_printed = nullptr);

// Completion candidates for the words typed so far (the last one is the word
// being completed), one per element. Used by the hidden completion request.
std::vector<std::string> Complete(Command& root, const std::vector<std::string>& words);
std::string CompletionScript(const Command& root, std::string_view shell);

}  // namespace cli
