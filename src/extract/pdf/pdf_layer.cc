#include "extract/builder.h"
#include "extract/charsets/charsets.h"
#include "extract/pdf/pdf.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <exception>
#include <functional>
#include <iterator>
#include <new>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace extract {
namespace {

struct Word {
  std::string text;
  double left = 0, right = 0, top = 0, bottom = 0;
  bool space_after = false;
  double height() const { return std::max(bottom - top, 0.01); }
};

struct Row {
  double top = 0, bottom = 0;
  std::vector<const Word*> words;
};

double overlap(const Word& w, const Row& r) { return std::min(w.bottom, r.bottom) - std::max(w.top, r.top); }

std::vector<Word> words(const poppler::page& page) {
  std::vector<Word> out;
  for (const auto& box : page.text_list()) {
    // The library's own conversion opens an iconv converter for every word,
    // which took more time than reading the page.
    const poppler::ustring utf16 = box.text();
    if (utf16.empty()) continue;
    const auto r = box.bbox();
    out.push_back(Word{.text = decodeUTF16(std::string_view(reinterpret_cast<const char*>(utf16.data()),
                                                            utf16.size() * sizeof(utf16[0])),
                                           std::endian::native == std::endian::big),
                       .left = r.left(),
                       .right = r.right(),
                       .top = r.top(),
                       .bottom = r.bottom(),
                       .space_after = box.has_space_after()});
  }
  return out;
}

// The library hands out words in reading order, not in rows: a row is the
// words whose boxes share more than half the height of the smaller one, so
// that a 10-point and an 18-point word on one baseline stay together while
// lines set closely one under the other do not merge.
std::vector<Row> rows(const std::vector<Word>& page_words) {
  std::vector<const Word*> sorted;
  sorted.reserve(page_words.size());
  for (const auto& w : page_words) sorted.push_back(&w);
  std::stable_sort(sorted.begin(), sorted.end(), [](const Word* a, const Word* b) {
    return a->top != b->top ? a->top < b->top : a->left < b->left;
  });
  std::vector<Row> out;
  for (const Word* w : sorted) {
    if (!out.empty()) {
      Row& last = out.back();
      if (overlap(*w, last) > 0.5 * std::min(w->height(), last.bottom - last.top)) {
        last.words.push_back(w);
        last.top = std::min(last.top, w->top);
        last.bottom = std::max(last.bottom, w->bottom);
        continue;
      }
    }
    out.push_back(Row{.top = w->top, .bottom = w->bottom, .words = {w}});
  }
  for (auto& r : out) {
    std::stable_sort(r.words.begin(), r.words.end(),
                     [](const Word* a, const Word* b) { return a->left < b->left; });
  }
  return out;
}

// Words join with one space, except where the library saw none and the
// gap is too narrow to be one (a word split in two runs by kerning).
std::string joined(const Row& row) {
  std::string line;
  for (std::size_t i = 0; i < row.words.size(); ++i) {
    const Word& w = *row.words[i];
    if (i > 0) {
      const Word& before = *row.words[i - 1];
      if (before.space_after || w.left - before.right > 0.15 * before.height()) line += ' ';
    }
    line += w.text;
  }
  return line;
}

void quiet(const std::string&, void*) {}

}  // namespace

void setUpPdfLibrary() {
  // The library reports every oddity of a damaged file on standard error.
  static std::once_flag silenced;
  std::call_once(silenced, [] { poppler::set_debug_error_function(quiet, nullptr); });

  // The library builds its global tables (glyph names, encodings, fonts)
  // when a document opens while no other is open, and frees them when the
  // last closes: a few milliseconds for every document read one at a time,
  // more than a page of prose costs to read. One empty document kept open
  // for the life of the process keeps them. It is built here, with the
  // offsets its cross-reference table needs, and lives in static storage,
  // as the library reads a document's bytes where they are.
  static const std::string bytes = [] {
    std::string pdf = "%PDF-1.4\n";
    const char* const objects[] = {
        "<</Type/Catalog/Pages 2 0 R>>",
        "<</Type/Pages/Kids[3 0 R]/Count 1>>",
        "<</Type/Page/Parent 2 0 R/MediaBox[0 0 1 1]>>",
    };
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < std::size(objects); ++i) {
      offsets.push_back(pdf.size());
      pdf += std::to_string(i + 1) + " 0 obj" + objects[i] + "endobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (const std::size_t at : offsets) {
      const std::string n = std::to_string(at);
      pdf += std::string(10 - n.size(), '0') + n + " 00000 n \n";
    }
    pdf += "trailer<</Size " + std::to_string(offsets.size() + 1) + "/Root 1 0 R>>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
  }();
  static const std::unique_ptr<poppler::document> kept(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
}

base::Result<std::string> pdfLayerText(std::string_view data) {
  setUpPdfLibrary();
  if (data.size() > static_cast<std::size_t>(INT_MAX)) {
    return base::Fail(base::MakeError("the PDF is larger than the reader can open"));
  }
  // The library reads the bytes where they are; `data` outlives `doc`.
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(data.data(), static_cast<int>(data.size())));
  if (!doc) return base::Fail(base::MakeError("the PDF cannot be opened: it is damaged or not a PDF"));
  if (doc->is_locked()) return base::Fail(base::MakeError("the PDF cannot be opened: it needs a password"));
  out b;
  const int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    const auto page_words = words(*page);
    for (const Row& row : rows(page_words)) {
      b.text(joined(row));
      b.newline();
    }
    b.para();
  }
  b.newline();
  return b.String();
}

PdfAnswer pdfAnswer(std::string_view data, const std::function<void()>& fault) {
  PdfAnswer answer;
  try {
    fault();
    auto text = pdfLayerText(data);
    if (text) {
      answer.body = std::move(*text);
    } else {
      answer.kind = PdfReplyKind::Refused;
      answer.body = std::move(text.error().message);
    }
  } catch (const std::bad_alloc&) {
    answer = {PdfReplyKind::Failed, "out of memory", true};
  } catch (const std::exception& e) {
    answer = {PdfReplyKind::Failed, e.what(), true};
  }
  if (answer.body.size() > kMaxPdfReply) {
    answer.kind = PdfReplyKind::Failed;
    answer.body = "its text is larger than any document that can be sent";
  }
  return answer;
}

}  // namespace extract
