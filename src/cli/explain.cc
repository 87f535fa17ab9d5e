/*
 * Turns one ledger row, the file's present size and time, and the gateway's listing into lines of
 * facts and advice. The caller looks these up first and passes them in. The explanation prints the
 * facts and ends with the lines from adviceFor, which weighs the file first, then the row's state,
 * and last the words of the stored reason. Those words are matched as plain text, so rewording a
 * refusal elsewhere changes the advice given here.
 */
#include "cli/explain.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "base/text.h"
#include "cli/reader_name.h"
#include "cli/show.h"
#include "extract/extract.h"

namespace cli {
namespace {

bool has(std::string_view text, std::string_view words) { return text.find(words) != std::string_view::npos; }

std::string when(base::TimePoint t) {
  return localTime(std::chrono::time_point_cast<std::chrono::system_clock::duration>(t));
}

std::string sizeAndTime(std::int64_t size, base::TimePoint mtime) {
  // The parameter hides the function of the same name, hence the qualifier. From 1024 up the exact
  // byte count is added, since the short form may no longer show it.
  std::string text = cli::size(size);
  if (size >= 1024) text += fmt::format(" ({} bytes)", base::Grouped(static_cast<std::uint64_t>(size)));
  return text + ", modified " + when(mtime);
}

// The size in MiB that "N MiB is over the M MiB limit" names, or 0.
std::int64_t sizeOverLimit(std::string_view reason) {
  const auto at = reason.find(" MiB is over the ");
  if (at == std::string_view::npos || !has(reason, " MiB limit")) return 0;
  // Steps back over the digits before the phrase: "5 MiB is over the 1 MiB limit" gives 5.
  std::size_t start = at;
  while (start > 0 && reason[start - 1] >= '0' && reason[start - 1] <= '9') --start;
  // Stays 0 when no digits stand there or the number does not fit, which the caller takes as no
  // match.
  std::int64_t n = 0;
  std::from_chars(reason.data() + start, reason.data() + at, n);
  return n;
}

// What the reason of a document that was not sent says to do, if anything
// particular. The words are those of extraction's and the engine's
// refusals.
std::optional<std::string> adviceForReason(const kbsync::Entry& e) {
  // The first match wins, so order matters. The helper checks stand before the no-text check: a
  // reason that names a missing helper gets install advice even if it opens with the no-text
  // message.
  const std::string& r = e.Reason;
  if (has(r, "needs LibreOffice")) return "install LibreOffice, then run sync with --retry";
  if (has(r, "an image needs Tesseract")) return "install Tesseract to read images, then run sync with --retry";
  if (has(r, "Tesseract with pdftoppm") || has(r, "needs Tesseract and pdftoppm")) {
    return "install Tesseract and Poppler's pdftoppm to read scans, then run sync with --retry";
  }
  if (const std::int64_t mib = sizeOverLimit(r); mib > 0) {
    // One more than the size in the reason, so that the new limit lies above it: a 5 MiB file
    // gives --max-size 6.
    return fmt::format("raise --max-size: run sync with --max-size {} --retry", mib + 1);
  }
  if (has(r, "reading it took over")) {
    return "it takes longer to read than a file may; leave it out with --exclude, or save it in a simpler format";
  }
  if (has(r, "ran out of memory")) {
    return "reading it needed more memory than the system gave; run sync with fewer --workers and --retry";
  }
  if (has(r, "payload is") && has(r, "the gateway takes")) {
    return "the gateway takes no document this large; split the file into smaller ones";
  }
  if (has(r, "needs a password") || has(r, "is encrypted")) {
    return "save a copy without its password and sync that, or leave it out with --exclude";
  }
  if (r.starts_with(extract::ErrNoText().message)) {
    // A PDF without text may be a scan that other tools can read; for other formats there is
    // nothing to gain from a retry.
    if (extract::Ext(e.Name) == "pdf") {
      return "if it is a scan, install Tesseract and Poppler's pdftoppm, then run sync with --retry";
    }
    return "nothing to do: the file holds no text";
  }
  // A helper program's own failure: "soffice: exit status 1".
  if (has(r, ": exit status ") || has(r, ": signal ") || has(r, "did not convert it")) {
    return "a helper program failed on it; check that the file opens, then run sync with --retry";
  }
  if (has(r, "not text")) return "the file is not text whatever its name says; leave it out with --exclude";
  return std::nullopt;
}

}  // namespace

// Returns at least one line and at most two. Two come up when the file has changed and the row is
// a failed one, or a skipped one whose reason has advice of its own.
std::vector<std::string> adviceFor(const kbsync::Entry& e, const std::optional<FileNow>& now,
                                   const kbsync::RemoteDoc* listed) {
  std::vector<std::string> out;
  const bool sent = e.State == kbsync::RowState::Sent;
  if (!now) {
    out.push_back(sent ? "the file is gone: sync with --delete removes the document from the collection"
                       : "the file is gone; nothing of it was sent");
    return out;
  }
  // Compares size and time without reading the contents, so a file merely touched counts as
  // changed.
  const bool changed = now->size != e.Size || now->mtime != e.MTime;
  if (changed) out.push_back("the file changed since: the next sync reads it again");
  if (sent) {
    // The file will be read again anyway, so whether the gateway holds the old version no longer
    // matters.
    if (changed) return out;
    // The digest decides, not the name. A missing listing and a different digest both lead to
    // sending again.
    if (listed && listed->Digest == e.Digest) {
      out.push_back("nothing to do: the collection holds this version");
    } else {
      out.push_back("the collection no longer holds this version (replaced or removed at the gateway): "
                    "the next sync sends it again");
    }
    return out;
  }
  if (e.State == kbsync::RowState::Failed) {
    out.push_back("the gateway refused it or could not be reached; run sync again to retry it");
    return out;
  }
  // Advice on the reason is given even for a changed file, as a missing program would stop the new
  // version too. The general --retry line is left out then, because the next sync reads the file
  // without it.
  if (auto particular = adviceForReason(e)) {
    out.push_back(*particular);
  } else if (!changed) {
    out.push_back("run sync with --retry to read it again");
  }
  return out;
}

std::string explanation(const kbsync::Entry& e, const std::optional<FileNow>& now, const kbsync::RemoteDoc* listed) {
  std::string out;
  auto line = [&](std::string_view label, const std::string& value) {
    // Labels are padded to ten columns. An empty label continues the fact above, with its value in
    // the same column.
    out += fmt::format("{:<10}{}\n", label, value);
  };
  line("document", base::Printable(e.Name));
  line("file", base::Printable(e.File));
  if (!now) {
    line("", "gone");
  } else if (now->size != e.Size || now->mtime != e.MTime) {
    line("", "changed since: now " + sizeAndTime(now->size, now->mtime));
  }
  line("digest", e.Digest.empty() ? "none (the file was not read)" : base::Printable(e.Digest));
  line("size", sizeAndTime(e.Size, e.MTime));
  // The ledger has no column for them; its rows are what every earlier
  // version of the tool wrote, and the file may be read again any time.
  const std::string reader = readerName(e.Name, {});
  line("reader", fmt::format("{}, by its format (the ledger does not record which reader ran)",
                             reader.empty() ? "a helper program" : reader));
  line("text", fmt::format("{} {}; the ledger does not record characters (tolvo-kb show FILE reads it again)",
                           e.Chunks, e.Chunks == 1 ? "chunk" : "chunks"));
  line("state", fmt::format("{}, {}", stateWord(e.State), when(e.At)));
  if (!e.Reason.empty()) line("reason", base::Printable(e.Reason));
  // The null check has to come first, as the branches below read the listing.
  if (!listed) {
    line("gateway", "does not hold a document of this name");
  } else if (listed->Digest == e.Digest) {
    line("gateway", fmt::format("holds this version, {} {}", listed->Chunks, listed->Chunks == 1 ? "chunk" : "chunks"));
  } else {
    line("gateway", "holds another version (" + base::Printable(listed->Digest) + ")");
  }
  // Just the first line of advice carries the label; a second one is aligned beneath it.
  bool first = true;
  for (const auto& advice : adviceFor(e, now, listed)) {
    line(first ? "to do" : "", advice);
    first = false;
  }
  return out;
}

// Keeps the order of the given names and leaves out the wanted name itself. For
// "archive/report.doc" the name "notes/report.doc" fits, but "report.docx" does not.
std::vector<std::string> namesLike(const std::vector<std::string>& names, const std::string& wanted,
                                   std::size_t limit) {
  auto last = [](std::string_view name) {
    const auto slash = name.find_last_of('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
  };
  std::vector<std::string> out;
  for (const auto& n : names) {
    // Checked before adding, so a limit of 0 gives an empty list.
    if (out.size() == limit) break;
    if (n != wanted && last(n) == last(wanted)) out.push_back(n);
  }
  return out;
}

}  // namespace cli
