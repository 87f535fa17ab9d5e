/*
 * Puts names into one spelling and joins member names to their container's.
 */
#include "base/doc_name.h"

#include "base/utf8.h"

namespace base {

void AppendDocName(std::string& out, std::string_view s) {
  if (SkipASCII(s, 0) == s.size()) {
    out.append(s);
    return;
  }
  std::string repaired;
  // Repair comes before NFC: "x\xff" first becomes x and U+FFFD, then is normalised.
  out.append(TakeNFC(std::string(ReplaceInvalidUTF8(s, repaired))));
}

std::string DocName(std::string_view s) {
  std::string out;
  AppendDocName(out, s);
  return out;
}

std::string MemberDocName(std::string_view container, std::string_view member) {
  std::string out(container);
  if (member.empty()) return out;
  out.append(kMemberSeparator);
  // Only the member is converted; the container's name is taken as given.
  AppendDocName(out, member);
  return out;
}

}  // namespace base
