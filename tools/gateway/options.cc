/*
 * Sorts a command line into positionals, valued options and flags, and reads option values back
 * with fallbacks. ParseArgs walks the words once and returns an error at the first bad option. The
 * getters look only in `values`, where repeats of an option stay in the order given.
 */
#include "gateway/options.h"

#include "base/numbers.h"

namespace gateway {

std::string ParsedArgs::Get(const std::string& name, const std::string& fallback) const {
  auto it = values.find(name);
  return it == values.end() || it->second.empty() ? fallback : it->second.back();
}

std::vector<std::string> ParsedArgs::All(const std::string& name) const {
  auto it = values.find(name);
  return it == values.end() ? std::vector<std::string>{} : it->second;
}

base::Result<int> ParsedArgs::GetInt(const std::string& name, int fallback) const {
  if (!values.count(name)) return fallback;
  std::string v = Get(name);
  const auto n = base::ParseInteger<int>(v);
  if (!n) return base::Fail(base::Errorf("--{}: {} is not a whole number", name, v));
  return *n;
}

base::Result<ParsedArgs> ParseArgs(const std::vector<std::string>& args, const std::set<std::string>& valued,
                                   const std::set<std::string>& flags) {
  ParsedArgs out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      // After a bare -- even words that begin with dashes are positional.
      out.positional.insert(out.positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    if (a.size() < 3 || a.compare(0, 2, "--") != 0) {
      out.positional.push_back(a);
      continue;
    }
    std::string name = a.substr(2);
    std::string value;
    bool inline_value = false;
    // The first = splits, so --a=b=c gives option a the value b=c.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      inline_value = true;
    }
    if (flags.count(name)) {
      if (inline_value) return base::Fail(base::Errorf("--{} takes no value", name));
      out.flags.insert(name);
    } else if (valued.count(name)) {
      if (!inline_value) {
        if (i + 1 >= args.size()) return base::Fail(base::Errorf("--{} needs a value", name));
        // The next word is taken as it stands, even if it begins with dashes; the increment keeps
        // the loop from reading it again.
        value = args[++i];
      }
      out.values[name].push_back(value);
    } else {
      return base::Fail(base::Errorf("unknown option --{}", name));
    }
  }
  return out;
}

}  // namespace gateway
