#pragma once

// The built-in PDF reader and the reader program it runs in. Only code in
// this folder (and the reader program's main) includes this header.
//
// The PDF library is fed hostile documents, and a crash or runaway memory
// use inside it would otherwise end the whole run. So pdfText never calls it
// itself: each worker thread keeps one long-lived reader process
// ("tolvo-kb-pdf", found beside our own executable) and hands it one
// document at a time over a local socket (a named pipe on Windows). A
// reader that crashes, runs out of the memory it is allowed or takes longer
// than the helpers' limit costs that one document; the next document gets a
// fresh reader. A reader found dead when a document is handed to it (it had
// not yet taken the document) is replaced, and that document given to the
// new one, once.

#include "base/error.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace extract {

// The text layer of `data`, read in this process: one line per text row
// (words on a shared line, left to right, single spaces between them), a
// blank line after each page. A document that cannot be opened (damaged, or
// locked with a user password) is an error; a page that cannot be read is
// left out. May throw std::bad_alloc.
base::Result<std::string> pdfLayerText(std::string_view data);

// Sets the PDF library up once for the life of the process: its complaints
// about damaged files silenced, and the tables it would otherwise build for
// every document it opens kept. pdfLayerText calls it; the reader program
// calls it before its first document, so that the tables do not count
// against that document's memory.
void setUpPdfLibrary();

// The reader program: answers requests on standard input with replies on
// standard output until its input ends. Returns the exit status.
int pdfReaderMain();

// Where pdfText starts its reader from now on; tests and benchmarks, which do
// not run beside it, say where it was built.
void setPdfReaderProgram(std::filesystem::path program);

// Tests only: while this lives, requests make the reader abort, give it so
// little memory that reading must fail, or make it hang.
enum class PdfReaderFault : std::uint32_t { None = 0, Crash = 1, NoMemory = 2, Hang = 3 };
class PdfReaderFaultForTest {
 public:
  explicit PdfReaderFaultForTest(PdfReaderFault fault);
  ~PdfReaderFaultForTest();
  PdfReaderFaultForTest(const PdfReaderFaultForTest&) = delete;
  PdfReaderFaultForTest& operator=(const PdfReaderFaultForTest&) = delete;
};

// The exchange between pdfText and its reader, in the machine's own byte
// order (both ends are built from the same sources): a request header and
// the document's bytes; kPdfTakenMagic, a reply header and its body.
inline constexpr std::uint32_t kPdfRequestMagic = 0x50424B54;  // "TKBP"
struct PdfRequest {
  std::uint32_t magic = kPdfRequestMagic;
  std::uint32_t fault = 0;   // a PdfReaderFault
  std::uint64_t memory = 0;  // bytes the reader may use for this document
  std::uint64_t size = 0;    // bytes of the document that follow
};

// The reader's first word on every request, written as soon as it has read
// the request's header and before it reads any of the document: a reader
// that ends without having said it (killed while it waited between
// documents, or dead at its start) cannot have been harmed by the document,
// which then goes to a fresh reader instead of failing.
inline constexpr std::uint32_t kPdfTakenMagic = 0x544B4B54;  // "TKKT"

enum class PdfReplyKind : std::uint32_t {
  Text = 0,     // the body is the document's text
  Refused = 1,  // the body is why the document cannot be opened
  Failed = 2,   // the body is how the library failed
};
struct PdfReply {
  PdfReplyKind kind = PdfReplyKind::Text;
  std::uint32_t retire = 0;  // 1: the reader ends after this reply
  std::uint64_t size = 0;
};

// The largest reply: more text than the largest file is no document anyone
// can send.
inline constexpr std::uint64_t kMaxPdfReply = std::uint64_t{256} << 20;

// The reader's answer to one document: its text layer, the library's
// refusal, or a failure; after an exhausted heap or any other failure the
// reader retires, since its heap is not trusted with the next document.
// `fault`, run first under the same guard, stands in for the library's
// failures in tests.
struct PdfAnswer {
  PdfReplyKind kind = PdfReplyKind::Text;
  std::string body;
  bool retire = false;
};
PdfAnswer pdfAnswer(std::string_view data, const std::function<void()>& fault);

}  // namespace extract
