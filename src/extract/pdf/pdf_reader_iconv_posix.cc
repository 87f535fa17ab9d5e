// Linked into tolvo-kb-pdf alone, never into the library that tolvo-kb
// links too.

#include <dlfcn.h>
#include <iconv.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

// The PDF library converts the text of every word it lays out with a
// converter of its own, opened for that word and closed after it, and
// opening one costs the C library more than everything else done with the
// word: a fifth of this program's time on a page of prose. So in this
// program, and only here, a closed converter is kept and handed to the next
// open of the same pair of encodings, reset to its initial state, which is
// all that an open gives. The two functions below take the place of the C
// library's for every library this program loads.
namespace {

using OpenFn = iconv_t (*)(const char*, const char*);
using CloseFn = int (*)(iconv_t);

const iconv_t kFailed = reinterpret_cast<iconv_t>(-1);

struct Kept {
  std::string to;
  std::string from;
  iconv_t cd;
  bool in_use;
};

// Converters are opened one at a time and closed at once, so a handful
// covers every pair in use; beyond that they are opened and closed as
// usual.
constexpr std::size_t kMaxKept = 8;

std::mutex g_kept_mu;
std::vector<Kept> g_kept;

template <class Fn>
Fn next(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" iconv_t iconv_open(const char* to, const char* from) {
  {
    const std::scoped_lock lock(g_kept_mu);
    for (Kept& k : g_kept) {
      if (!k.in_use && k.to == to && k.from == from) {
        k.in_use = true;
        return k.cd;
      }
    }
  }
  static const auto open = next<OpenFn>("iconv_open");
  if (open == nullptr) {
    errno = EINVAL;
    return kFailed;
  }
  const iconv_t cd = open(to, from);
  if (cd == kFailed) return cd;
  const std::scoped_lock lock(g_kept_mu);
  if (g_kept.size() < kMaxKept) g_kept.push_back(Kept{to, from, cd, true});
  return cd;
}

extern "C" int iconv_close(iconv_t cd) {
  {
    const std::scoped_lock lock(g_kept_mu);
    for (auto k = g_kept.begin(); k != g_kept.end(); ++k) {
      if (!k->in_use || k->cd != cd) continue;
      // A successful flush also clears what the converter remembers
      // (whether a byte-order mark was written), as a fresh one has it.
      if (::iconv(cd, nullptr, nullptr, nullptr, nullptr) == static_cast<std::size_t>(-1)) {
        g_kept.erase(k);
        break;
      }
      k->in_use = false;
      return 0;
    }
  }
  static const auto close = next<CloseFn>("iconv_close");
  if (close == nullptr) {
    errno = EBADF;
    return -1;
  }
  return close(cd);
}
