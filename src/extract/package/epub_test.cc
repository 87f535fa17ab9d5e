/*
 * Builds small EPUB packages in memory and checks which documents the reader finds, in what order,
 * and how it fails. The helpers mirror the reader's path: the container file names the package
 * document, whose manifest and spine lead to the pages. Each book is read through Bytes, so the
 * tests see the text as callers of the extraction get it. Results and errors are compared as one
 * string, which lets good and bad books share the same kind of table. The last two tests cover the
 * limits on text size and on list length.
 */
#include "base/text.h"
#include "extract/extract.h"
#include "extract/formats.h"
#include "extract/readers.h"
#include "testing/zip_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace extract {
namespace {

using testing_util::MakeZip;
using testing_util::ZipMember;

constexpr std::int64_t kMiB = std::int64_t{1} << 20;

// The argument is placed inside the list as raw markup, so a case can pass several rootfiles, one
// without attributes, or none.
std::string container(const std::string& rootfiles) {
  return "<?xml version=\"1.0\"?><container version=\"1.0\" "
         "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles>" +
         rootfiles + "</rootfiles></container>";
}

// The path is not escaped: references written in it are decoded by the reader, which the case with
// a quote and a tab in the name relies on.
std::string rootfile(const std::string& path) {
  return "<rootfile full-path=\"" + path + "\" media-type=\"application/oebps-package+xml\"/>";
}

// A package document: `items` as id=href pairs, then the spine's idrefs.
std::string opf(const std::vector<std::pair<std::string, std::string>>& items,
                const std::vector<std::string>& spine) {
  // The elements carry a prefix here, while some cases below write the package document by hand
  // without one; the reader must accept both. The title in the metadata would show up in an
  // expected text if the reader took it in.
  std::string s =
      "<?xml version=\"1.0\"?><opf:package xmlns:opf=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
      "<opf:metadata><dc:title xmlns:dc=\"http://purl.org/dc/elements/1.1/\">Never read</dc:title>"
      "</opf:metadata><opf:manifest>";
  for (const auto& [id, href] : items) {
    s += "<opf:item id=\"" + id + "\" href=\"" + href + "\" media-type=\"application/xhtml+xml\"/>";
  }
  s += "</opf:manifest><opf:spine>";
  for (const std::string& idref : spine) s += "<opf:itemref idref=\"" + idref + "\"/>";
  return s + "</opf:spine></opf:package>";
}

// The title in the head is in none of the expected texts, so every case that reads such a page
// also checks that only the body counts.
std::string page(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
         "<title>Head title</title></head><body>" +
         body + "</body></html>";
}

// The text of `book` through the whole extraction, or "error: ...".
std::string read(const std::string& book, const Options& options = {}) {
  // The reader ends each page with a blank line, but the expected texts here end with a single
  // line end, because this call goes through the whole extraction. It also reports a book without
  // text as an error.
  auto parts = Bytes(base::Context::Background(), "book.epub", book, options);
  if (!parts) return "error: " + parts.error().message;
  EXPECT_EQ(parts->size(), 1u);
  return parts->front().Text;
}

TEST(EpubTest, SpineOrderThroughTheManifest) {
  // Both the manifest and the archive put chapter two first, so only the spine can give the
  // expected order. The navigation page and the style sheet are in the manifest but not in the
  // spine and must stay out. References resolve from the package document's folder:
  // "text/one.xhtml" becomes "OEBPS/text/one.xhtml".
  const std::string book = MakeZip({
      {.name = "mimetype", .data = "application/epub+zip", .stored = true},
      {.name = "META-INF/container.xml", .data = container(rootfile("OEBPS/content.opf"))},
      {.name = "OEBPS/content.opf",
       .data =
           opf({{"nav", "nav.xhtml"}, {"c2", "text/two.xhtml"}, {"c1", "text/one.xhtml"}, {"css", "s.css"}},
               {"c1", "c2"})},
      {.name = "OEBPS/nav.xhtml", .data = page("<nav><ol><li>Contents</li></ol></nav>")},
      {.name = "OEBPS/s.css", .data = "body { color: red }"},
      {.name = "OEBPS/text/two.xhtml", .data = page("<h2>Chapter Two</h2><p>The second.</p>")},
      {.name = "OEBPS/text/one.xhtml", .data = page("<h1>Chapter One</h1><p>The first.</p>")},
  });
  EXPECT_EQ(read(book), "# Chapter One\n\nThe first.\n\n## Chapter Two\n\nThe second.\n");
}

TEST(EpubTest, FindingThePackageAndItsDocuments) {
  const std::string one = page("<p>one</p>");
  const std::string two = page("<p>two</p>");
  // Rootfiles with a missing or empty path are passed over, so "b/p.opf" wins although "a/p.opf"
  // comes first in the archive. An href starting with a slash resolves from the top of the
  // package, and "./sub/../two.html" comes down to "two.html". A spine ahead of the manifest works
  // because ids are looked up only after the whole document has been walked. Entries that lead to
  // no readable member are skipped one by one, and "one" is still read after six of them.
  const struct {
    const char* what;
    std::vector<ZipMember> members;
    std::string want;
  } cases[] = {
      {"the first rootfile with a full-path wins",
       {{"META-INF/container.xml",
         container("<rootfile/>" + rootfile("") + rootfile("b/p.opf") + rootfile("a/p.opf"))},
        {"a/p.opf", opf({{"x", "one.html"}}, {"x"})},
        {"b/p.opf", opf({{"x", "two.html"}}, {"x"})},
        {"a/one.html", one},
        {"b/two.html", two}},
       "two\n"},
      {"a package at the top resolves against the top",
       {{"META-INF/container.xml", container(rootfile("p.opf"))},
        {"p.opf", opf({{"x", "one.html"}, {"y", "./sub/../two.html"}}, {"x", "y"})},
        {"one.html", one},
        {"two.html", two}},
       "one\n\ntwo\n"},
      {"an href climbing out of the package's folder",
       {{"META-INF/container.xml", container(rootfile("OPS/p.opf"))},
        {"OPS/p.opf", opf({{"x", "../text/one.html"}, {"y", "/two.html"}}, {"x", "y"})},
        {"text/one.html", one},
        {"two.html", two}},
       "one\n\ntwo\n"},
      {"a document listed twice is read twice",
       {{"META-INF/container.xml", container(rootfile("p.opf"))},
        {"p.opf", opf({{"x", "one.html"}}, {"x", "x"})},
        {"one.html", one}},
       "one\n\none\n"},
      {"the spine before the manifest",
       {{"META-INF/container.xml", container(rootfile("p.opf"))},
        {"p.opf",
         "<package><spine><itemref idref=\"y\"/><itemref idref=\"x\"/></spine><manifest>"
         "<item id=\"x\" href=\"one.html\"/><item id=\"y\" href=\"two.html\"/></manifest></package>"},
        {"one.html", one},
        {"two.html", two}},
       "two\n\none\n"},
      {"unknown ids, missing members and references outside the package are left out",
       {{"META-INF/container.xml", container(rootfile("OPS/p.opf"))},
        {"OPS/p.opf", opf({{"x", "one.html"},
                           {"gone", "gone.html"},
                           {"out", "../../../etc/passwd"},
                           {"abs", "/etc/passwd"},
                           {"bad", "bad.html"}},
                          {"nope", "", "gone", "out", "abs", "bad", "x"})},
        {.name = "OPS/bad.html", .data = "x", .encrypted = true},
        {"OPS/one.html", one}},
       "one\n"},
      {"a package document that breaks off keeps what came before",
       {{"META-INF/container.xml", container(rootfile("p.opf"))},
        {"p.opf",
         "<package><manifest><item id=\"x\" href=\"one.html\"/></manifest><spine><itemref idref=\"x\"/>"},
        {"one.html", one}},
       "one\n"},
      {"a page in a declared character set",
       {{"META-INF/container.xml", container(rootfile("p.opf"))},
        {"p.opf", opf({{"x", "one.html"}}, {"x"})},
        {"one.html",
         "<html><head><meta charset=\"windows-1254\"></head><body><p>\xDD\xFE\xF0\xFD</p></body></html>"}},
       "\u0130\u015F\u011F\u0131\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read(MakeZip(c.members)), c.want);
  }
}

TEST(EpubTest, WhatIsNoBook) {
  const std::string pages = page("<p>text</p>");
  // A container without a usable path and one that is no XML end the same way: the path stays
  // empty, no member is fetched for it, and the message quotes an empty name. The path with
  // references is decoded first and escaped again for the message. The last two books are read
  // without an error but yield no text or only line ends, and the extraction reports both as
  // having no text.
  const struct {
    const char* what;
    std::string data;
    std::string want;
  } cases[] = {
      {"not a zip", "<html>an EPUB in name only</html>", "error: not a zip archive"},
      {"no container file", MakeZip({{"content.opf", opf({{"x", "a.html"}}, {"x"})}, {"a.html", pages}}),
       "error: not an EPUB: no META-INF/container.xml"},
      {"a container file named in another case",
       MakeZip({{"meta-inf/container.xml", container(rootfile("p.opf"))}, {"p.opf", opf({}, {})}}),
       "error: not an EPUB: no META-INF/container.xml"},
      {"a container without a rootfile", MakeZip({{"META-INF/container.xml", container("")}}),
       "error: not an EPUB: no package document \"\""},
      {"a container file that is no XML", MakeZip({{"META-INF/container.xml", "\x01\x02 junk <<<"}}),
       "error: not an EPUB: no package document \"\""},
      {"a container pointing outside the package",
       MakeZip({{"META-INF/container.xml", container(rootfile("../../../etc/passwd"))}}),
       "error: not an EPUB: no package document \"../../../etc/passwd\""},
      {"a package path needing escapes",
       MakeZip({{"META-INF/container.xml", container(rootfile("a&quot;b\\c&#9;.opf"))}}),
       "error: not an EPUB: no package document \"a\\\"b\\\\c\\t.opf\""},
      {"an empty spine",
       MakeZip({{"META-INF/container.xml", container(rootfile("p.opf"))}, {"p.opf", opf({}, {})}}),
       "error: no text in it"},
      {"a spine of blank pages",
       MakeZip({{"META-INF/container.xml", container(rootfile("p.opf"))},
                {"p.opf", opf({{"x", "a.html"}}, {"x"})},
                {"a.html", page("<script>nothing()</script>")}}),
       "error: no text in it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(read(c.data), c.want);
  }
}

// A spine listing one well-compressed page thousands of times stops at the
// text limit instead of growing without bound.
TEST(EpubTest, RepeatedSpineStopsAtTheTextLimit) {
  // The spine has 5000 entries, under the limit of 10,000 listed documents, so the list check
  // cannot fire first. At a little over 4000 bytes a page the text passes 1 MiB after roughly 262
  // pages, long before the spine ends.
  std::vector<std::string> spine(5000, "x");
  const std::string book = MakeZip({
      {"META-INF/container.xml", container(rootfile("p.opf"))},
      {"p.opf", opf({{"x", "a.html"}}, spine)},
      {"a.html", page("<p>" + std::string(4000, 'w') + "</p>")},
  });
  Options options;
  options.MaxBytes = kMiB;
  EXPECT_EQ(read(book, options), "error: unsupported: the text grows past 1 MiB");
}

// A package document listing more documents than any package holds is
// refused before the lists take memory out of proportion to the file.
TEST(EpubTest, ListsPastThePackageLimitAreRefused) {
  // One entry more than allowed. Repeating the same id is enough here, because the spine keeps
  // duplicates.
  const std::vector<std::string> long_spine(kMaxArchiveEntries + 1, "x");
  std::vector<std::pair<std::string, std::string>> many_items;
  // The manifest is keyed by id, so the ids must differ: a repeated id would replace its entry and
  // the count would never reach the limit. The loop runs up to and including the limit, which
  // makes one item too many.
  for (std::size_t i = 0; i <= kMaxArchiveEntries; ++i) many_items.emplace_back("i" + std::to_string(i), "a.html");
  const struct {
    const char* what;
    std::string opf;
  } cases[] = {
      {"spine", opf({{"x", "a.html"}}, long_spine)},
      {"manifest", opf(many_items, {"i0"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string book = MakeZip({
        {"META-INF/container.xml", container(rootfile("p.opf"))},
        {"p.opf", c.opf},
        {"a.html", page("<p>text</p>")},
    });
    // The page itself is readable, so without the checks both books would give text instead of
    // this error.
    EXPECT_EQ(read(book), "error: unsupported: a book that lists more than 10,000 documents");
  }
}

}  // namespace
}  // namespace extract
