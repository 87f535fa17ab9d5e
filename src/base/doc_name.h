#pragma once

// The rule for document names, in one place: how the name of a file, of a
// folder on its path and of a member inside a container become part of the
// name a document has in the ledger and on the gateway.
//
// The gateway keeps a name as the wire carries it, where every byte that is
// not part of valid UTF-8 is U+FFFD: a name kept here in any other form
// would match nothing in its manifest. Normalisation form C then makes the
// spellings systems give one name (macOS hands out a decomposed "é") one
// document.

#include <string>
#include <string_view>

namespace base {

// Joins a container's document name and the name of a member in it:
// "mail.eml!/report.pdf". Members of members are joined again:
// "a.zip!/b.zip!/c.txt".
inline constexpr std::string_view kMemberSeparator = "!/";

// `s` under the rule: each invalid byte becomes U+FFFD, then the text is
// put in NFC. Names that are all ASCII come back as they are.
std::string DocName(std::string_view s);
// The same, appended to `out`.
void AppendDocName(std::string& out, std::string_view s);

// The document name of `member` inside `container`: `container`, the
// separator and `member` under the rule. An empty `member` names the
// container's own document, `container` itself.
std::string MemberDocName(std::string_view container, std::string_view member);

}  // namespace base
