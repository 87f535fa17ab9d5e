#pragma once

// The readers that the table of formats routes to, one source file each.
// Only code in this folder includes this header.

#include <cstddef>
#include <string>
#include <string_view>

#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "extract/formats.h"

namespace extract {

// Plain text and source code: bytes decoded as decodeText does.
base::Result<std::string> plainText(const Input& in);
// The same, cleaned, in the storage of the bytes that the caller hands
// over (Input::owned, which it takes).
base::Result<std::string> plainTextInPlace(const Input& in);

// Word documents (docx.cc).
base::Result<std::string> docxText(const Input& in);
// The heading level, 1 to 6, of a paragraph style id, or 0: "Heading 2" and
// "heading2" give 2, "Title" 1, "Heading 7" 6, "Heading10" 0.
int headingLevel(std::string_view style);

// Presentations (pptx.cc).
base::Result<std::string> pptxText(const Input& in);

// RTF documents (rtf.cc): one forward scan of the raw bytes, no library.
// Fails only on a missing "{\rtf" header or a cancelled context; damaged
// groups, unknown words and stray bytes are passed over.
base::Result<std::string> rtfText(const Input& in);

// Notebooks (notebook.cc): markdown and raw cells as they are, code cells
// fenced with the kernel's language. Fails with the JSON parser's message,
// or when "cells", a cell or the metadata has the wrong shape.
base::Result<std::string> notebookText(const Input& in);

// Subtitles (subtitles.cc): one caption line per line, without numbers,
// timings, headers, notes and tags. Fails only on a cancelled context.
base::Result<std::string> subtitleText(const Input& in);

// Workbooks (xlsx.cc): every sheet under a heading of its name, one line per
// row, cells separated by tabs.
base::Result<std::string> xlsxText(const Input& in);

// OpenDocument files (odf.cc): the packaged forms by their content.xml, the
// flat forms whole.
base::Result<std::string> odfText(const Input& in);
base::Result<std::string> flatODFText(const Input& in);

// HTML pages, web archives and e-mail (html.cc, mhtml.cc, mail.cc).
//
// htmlText: a page's bytes, its character set sniffed as the HTML standard
// does for text/html (html_sniff.h), read by htmlFrom.
base::Result<std::string> htmlText(const Input& in);
// Text of HTML whose character set is decoded already: headings, paragraphs,
// list items and table rows in the light markup; scripts, styles, navigation,
// forms and the head left out. Fails only when `ctx` ends.
base::Result<std::string> htmlFrom(const base::Context& ctx, std::string_view html);
// Web archives: the text of the first HTML part that has any. A damaged
// multipart structure or transfer encoding fails the whole file.
base::Result<std::string> mhtmlText(const Input& in);
// E-mail: the message's own part (empty Name: subject as a heading, the
// From, To, Cc and Date lines, then the plain-text bodies, or the HTML ones
// when there is no plain text) followed by one or more parts per attachment
// of a known format and per forwarded message ("message").
base::Result<std::vector<Part>> mailParts(const Input& in);
// A container member's path as its parts are named: backslashes become "/",
// "." and ".." elements are resolved without ever climbing above the top,
// and no "/" is left at either end. "../../etc/x.txt" gives "etc/x.txt".
std::string memberName(std::string_view name);

// Zip archives (archive.cc) and EPUB books (epub.cc).
//
// The entries of one archive looked at, skipped ones counted. What its
// members declare may add up to 2 GiB; what they actually inflate to counts
// with the whole file (Input::inflated, kMaxArchiveBytes in package.h).
inline constexpr std::size_t kMaxArchiveEntries = 10000;
// zipParts: one part per member of a known format, in the archive's order,
// named by memberName; nested containers' parts under "<member>!/". Members
// that cannot be read or break a limit are parts carrying the reason
// (encrypted, damaged, "unsupported: 12 MiB is over the limit"); past the
// first 10,000 entries, and once the archive inflates past 2 GiB, the walk
// ends with one such part ("unsupported: read the first 10,000 of 25,000
// entries") named by the first member it did not read. Two members whose names clean to the same
// path keep apart: the later is named "name (2).ext". Errors for the whole
// file: libzip's when it is no zip, "unsupported: ..." when its members
// overlap one another, cancellation, and "no text in it" when no member is
// of a known format.
base::Result<std::vector<Part>> zipParts(const Input& in);
// Entries never read: anything under "__MACOSX/", and by the last path
// element (backslashes count as "/"): "._*", "~$*", ".DS_Store",
// "Thumbs.db", "desktop.ini". Case-sensitive.
bool skipName(std::string_view name);
// epubText: the spine's documents in reading order, each read as HTML and
// followed by a blank line. Fails when there is no META-INF/container.xml
// or no package document where it points ("not an EPUB: ..."), on
// cancellation, and when the book inflates or its text grows past the
// limits; spine entries that are missing or unreadable are left out.
base::Result<std::string> epubText(const Input& in);

// Tar archives (tar.cc): one part per regular file of a known format, named,
// limited and nested as zip members are; links, devices and folders are
// passed over. A header that fails its checksum fails the whole file ("the
// tar archive is damaged at byte 5,120"); a member the archive ends inside
// is a part carrying "the archive ends inside it".
base::Result<std::vector<Part>> tarParts(const Input& in);
// Single compressed files (compressed.cc): "notes.md.gz" reads as the file
// "notes.md" it holds, under the file's own name; "changelog.gz", with no
// inner extension, is sniffed as text; "x.tgz" and "x.tar.gz" read as tar
// archives. What comes out is bounded as an archive member is, and counts
// with the file's archives (Input::inflated).
base::Result<std::vector<Part>> compressedParts(const Input& in);

// Helper programs: the office suite and text recognition.
// The office suite converts the document into an Office Open XML file that
// the reader of that format then reads. viaOffice refuses when the program is
// not installed; officeToText assumes it is.
base::Result<std::string> viaOffice(const Input& in);
base::Result<std::string> officeToText(const Input& in);
// Tesseract recognises the text of an image.
base::Result<std::string> viaOCR(const Input& in);

// PDF documents. pdfText reads the text layer in a separate reader process
// (see pdf.h); a failure of the library, a crash included, is "the PDF could
// not be parsed: ..." for that document alone. pdfWithHelpers is the
// fallback: pdftotext, then the pages rendered by pdftoppm and recognised by
// Tesseract, up to page 500.
base::Result<std::string> pdfText(const Input& in);
base::Result<std::string> pdfWithHelpers(const Input& in);

}  // namespace extract
