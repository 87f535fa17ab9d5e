// Shell completion. The scripts are thin: they hand the words typed so far
// to the program's hidden completion request and offer what it prints, or
// file names when it prints nothing (paths, the CA file, the ledger).

#include <fmt/format.h>

#include "cli/command.h"

namespace cli {
namespace {

// Tells whether the word after this one is its value. An option written with "=" already carries
// its value, and grouped shorthands such as -ab count as taking none, as do unknown options.
bool isValueFlag(Command& cmd, std::string_view word) {
  if (!word.starts_with("--") || word.find('=') != std::string_view::npos) {
    if (word.size() == 2 && word[0] == '-' && word[1] != '-') {
      for (Command* c = &cmd; c; c = c->parent) {
        // A command's own flags apply to itself alone; from its parents just the persistent ones
        // are inherited. The nearest match decides.
        Flag* f = c == &cmd ? c->flags.FindShort(word[1]) : nullptr;
        if (!f) f = c->persistent_flags.FindShort(word[1]);
        if (f) return f->type != FlagType::Bool;
      }
    }
    return false;
  }
  std::string_view name = word.substr(2);
  for (Command* c = &cmd; c; c = c->parent) {
    Flag* f = c == &cmd ? c->flags.Find(name) : nullptr;
    if (!f) f = c->persistent_flags.Find(name);
    if (f) return f->type != FlagType::Bool;
  }
  return false;
}

void addMatching(std::vector<std::string>& out, const std::string& candidate, std::string_view partial) {
  if (candidate.starts_with(partial)) out.push_back(candidate);
}

}  // namespace

// Walks the finished words to find the command, then offers what fits the last one. For "--ledger
// x h" the x is skipped as a value, the command stays the root, and h gives history and help.
std::vector<std::string> Complete(Command& root, const std::vector<std::string>& words) {
  std::string partial = words.empty() ? "" : words.back();
  Command* cmd = &root;
  bool positional_seen = false;
  std::size_t n = words.empty() ? 0 : words.size() - 1;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& w = words[i];
    if (w.size() >= 2 && w[0] == '-') {
      // Skips the value too, or a ledger named "sync" would be taken for the command.
      if (isValueFlag(*cmd, w)) ++i;
      continue;
    }
    if (!positional_seen) {
      if (Command* sub = cmd->FindSub(w)) {
        cmd = sub;
        continue;
      }
    }
    // From here on words are arguments, even if one equals a subcommand's name.
    positional_seen = true;
  }
  std::vector<std::string> out;
  // The cursor is on an option's value. An empty list makes the scripts fall back to file names.
  if (n > 0 && isValueFlag(*cmd, words[n - 1])) return out;
  if (partial.starts_with("-")) {
    for (auto& f : cmd->flags.all()) addMatching(out, "--" + f->name, partial);
    for (Command* c = cmd; c; c = c->parent) {
      for (auto& f : c->persistent_flags.all()) addMatching(out, "--" + f->name, partial);
    }
    return out;
  }
  if (cmd->Name() == "completion" && cmd->parent == &root && !positional_seen) {
    for (const char* s : {"bash", "fish", "zsh"}) addMatching(out, s, partial);
    return out;
  }
  // The arguments of help are the root's commands, so those are listed in its place.
  Command* listing = cmd->Name() == "help" && cmd->parent == &root ? &root : cmd;
  if (!positional_seen || listing != cmd) {
    for (auto& sub : listing->Subcommands()) {
      if (!sub->hidden) addMatching(out, sub->Name(), partial);
    }
  }
  return out;
}

std::string CompletionScript(const Command& root, std::string_view shell) {
  std::string prog = root.Name();
  // Dashes become underscores for the function name: tolvo-kb gives _tolvo_kb.
  std::string fn = "_" + prog;
  for (char& c : fn) {
    if (c == '-') c = '_';
  }
  if (shell == "bash") {
    // Doubled braces are literal ones to fmt. The slice ends with the word under the cursor, and
    // IFS keeps a candidate containing spaces whole.
    return fmt::format(R"(# bash completion for {0}
{1}() {{
    local IFS=$'\n'
    local -a words=("${{COMP_WORDS[@]:1:COMP_CWORD}}")
    COMPREPLY=($("${{COMP_WORDS[0]}}" __complete "${{words[@]}}" 2>/dev/null))
}}
complete -o default -o bashdefault -F {1} {0}
)",
                       prog, fn);
  }
  if (shell == "zsh") {
    // The closing test tells being run as the completion function from being sourced, where it
    // registers itself.
    return fmt::format(R"(#compdef {0}
# zsh completion for {0}
{1}() {{
    local -a candidates
    candidates=("${{(@f)$("${{words[1]}}" __complete "${{(@)words[2,$CURRENT]}}" 2>/dev/null)}}")
    if (( ${{#candidates[@]}} )) && [[ -n "${{candidates[1]}}" ]]; then
        compadd -- "${{candidates[@]}}"
    else
        _files
    fi
}}
if [[ "${{funcstack[1]}}" == "{1}" || "${{funcstack[1]}}" == "_{0}" ]]; then
    {1} "$@"
else
    compdef {1} {0}
fi
)",
                       prog, fn);
  }
  if (shell == "fish") {
    // Drops the leading underscore because the template supplies its own two.
    return fmt::format(R"(# fish completion for {0}
function __{1}_complete
    set -l tokens (commandline -opc) (commandline -ct)
    {0} __complete $tokens[2..-1] 2>/dev/null
end
complete -c {0} -a '(__{1}_complete)'
)",
                       prog, fn.substr(1));
  }
  return "";
}

}  // namespace cli
