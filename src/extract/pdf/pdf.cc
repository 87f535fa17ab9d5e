#include "extract/pdf/pdf.h"

#include "base/files.h"
#include "base/per_thread.h"
#include "base/process.h"
#include "base/text.h"
#include "extract/extract.h"
#include "extract/programs/helper_run.h"
#include "extract/readers.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>

namespace extract {
namespace {

// Why a reader process and not the library in this process: a crash or an
// allocation failure inside the library would end every worker's document
// and the run record with it; a process boundary is the one guard that holds
// against both. Why a program of our own that is exec'ed rather than a
// fork of this process: the workers are threads, and a forked copy of a
// threaded process may only do async-signal-safe work until it execs,
// which reading a PDF is not. Why long-lived: starting the reader costs a few
// milliseconds, as much as reading a small document, so each worker thread
// keeps its own reader for many documents and no lock is shared.

// A document may use this much memory in the reader on top of its bytes,
// plus a multiple of its size.
constexpr std::uint64_t kReaderMemoryBase = std::uint64_t{1} << 30;
constexpr std::uint64_t kReaderMemoryPerByte = 8;
// A reader is replaced after this many documents, so that whatever the
// library keeps or leaks between documents stays bounded.
constexpr int kDocumentsPerReader = 1000;

#ifdef _WIN32
constexpr const char* kReaderName = "tolvo-kb-pdf.exe";
// The reader bounds each document itself (a job of its own); the job it is
// started in bounds it as a whole as well: the largest document's bytes and
// allowance, and the program itself.
constexpr std::uint64_t kReaderJobMemory =
    kReaderMemoryBase + (kReaderMemoryPerByte + 1) * kMaxPdfReply + (std::uint64_t{256} << 20);
#else
constexpr const char* kReaderName = "tolvo-kb-pdf";
// The reader bounds each document itself (RLIMIT_AS); nothing more is set.
constexpr std::uint64_t kReaderJobMemory = 0;
#endif

std::mutex g_program_mu;
std::filesystem::path g_program;  // empty: beside our own executable
std::atomic<std::uint32_t> g_fault{0};

base::Result<std::filesystem::path> readerProgram() {
  {
    std::scoped_lock lock(g_program_mu);
    if (!g_program.empty()) return g_program;
  }
  auto self = base::ExecutablePath();
  if (!self) return base::Fail(std::move(self.error()));
  const std::filesystem::path beside = self->parent_path() / kReaderName;
#ifdef TKB_PDF_READER_FROM_BIN
  // Installed, the reader sits among the programs for programs (libexec),
  // not among the user's commands; built or unpacked, beside the tool.
  std::error_code ec;
  if (!std::filesystem::exists(beside, ec)) {
    const auto installed = (self->parent_path() / TKB_PDF_READER_FROM_BIN / kReaderName).lexically_normal();
    if (std::filesystem::exists(installed, ec)) return installed;
  }
#endif
  return beside;
}

struct Reader {
  std::optional<base::Coprocess> process;
  int served = 0;
};
Reader& threadReader() { return base::PerThread<Reader, Reader>(); }

base::Error unparsed(std::string_view why) { return base::Errorf("the PDF could not be parsed: {}", why); }

base::Result<base::Coprocess*> reader() {
  Reader& r = threadReader();
  if (r.process && r.process->Running() && r.served < kDocumentsPerReader) return &*r.process;
  r.process.reset();
  r.served = 0;
  auto program = readerProgram();
  if (!program) return base::Fail(std::move(program.error()));
  auto started = base::Coprocess::Start(base::Command{.program = *program}, kReaderJobMemory);
  if (!started) return base::Fail(std::move(started.error()));
  r.process.emplace(std::move(*started));
  return &*r.process;
}

// Hands the document over. False: the reader ended before it took the
// request, so nothing of this document can have harmed it. Errors carry the
// code of what went wrong: the context's, or Code::NotFound when the reader
// ended after taking the request.
base::Result<bool> handOver(const base::Context& ctx, base::Coprocess& proc, std::string_view data) {
  PdfRequest req;
  req.fault = g_fault.load();
  req.memory = kReaderMemoryBase + kReaderMemoryPerByte * data.size();
  req.size = data.size();
  auto sent = proc.Send(ctx, std::string_view(reinterpret_cast<const char*>(&req), sizeof req));
  if (sent) sent = proc.Send(ctx, data);
  if (!sent) {
    if (sent.error().code != base::Code::NotFound) return base::Fail(std::move(sent.error()));
    // A reader that stopped reading can no longer be given the document.
    // Once it has ended, what it wrote before is still in the socket for
    // us, and says whether it took the request or never got that far.
    proc.Kill();
  }
  std::uint32_t taken = 0;
  if (auto st = proc.Receive(ctx, reinterpret_cast<char*>(&taken), sizeof taken); !st) {
    if (st.error().code == base::Code::NotFound) return false;
    return base::Fail(std::move(st.error()));
  }
  if (taken != kPdfTakenMagic) {
    proc.Kill();
    return base::Fail(base::MakeError("the reader's answer is malformed"));
  }
  if (!sent) return base::Fail(std::move(sent.error()));
  return true;
}

// The reader's answer, with the error codes of handOver.
base::Result<std::pair<PdfReply, std::string>> receive(const base::Context& ctx, base::Coprocess& proc) {
  PdfReply reply;
  TKB_TRY(proc.Receive(ctx, reinterpret_cast<char*>(&reply), sizeof reply));
  if (reply.size > kMaxPdfReply) {
    proc.Kill();
    return base::Fail(base::MakeError("the reader's answer is too large"));
  }
  std::string body(reply.size, '\0');
  TKB_TRY(proc.Receive(ctx, body.data(), body.size()));
  return std::pair{reply, std::move(body)};
}

}  // namespace

std::filesystem::path PdfReaderProgram() {
  auto program = readerProgram();
  return program ? *program : std::filesystem::path(kReaderName);
}

void setPdfReaderProgram(std::filesystem::path program) {
  std::scoped_lock lock(g_program_mu);
  g_program = std::move(program);
}

PdfReaderFaultForTest::PdfReaderFaultForTest(PdfReaderFault fault) {
  g_fault = static_cast<std::uint32_t>(fault);
}

PdfReaderFaultForTest::~PdfReaderFaultForTest() { g_fault = 0; }

base::Result<std::string> pdfText(const Input& in) {
  TKB_TRY(in.ctx.Err());
  const auto limit = helperLimit();
  auto [ctx, release] = base::WithTimeout(in.ctx, limit);
  const auto failed = [&](base::Error err) -> base::Error {
    if (auto st = in.ctx.Err(); !st) return std::move(st.error());
    if (err.code == base::Code::Deadline) {
      return unparsed(fmt::format(
          "it took over {}", base::FormatDuration(std::chrono::duration_cast<std::chrono::seconds>(limit))));
    }
    if (err.code != base::Code::NotFound || !threadReader().process) return unparsed(err.message);
    // The reader is gone in the middle of this document: its crash.
    const base::ExitStatus ended = threadReader().process->Kill();
    threadReader().process.reset();
    if (ended.signal != 0) return unparsed(fmt::format("the reader was ended by {}", ended.Text()));
    return unparsed(fmt::format("the reader ended with {}", ended.Text()));
  };

  const auto cannotStart = [](const base::Error& err) {
    return unparsed(fmt::format("the PDF reader cannot be started: {}", err.message));
  };
  auto proc = reader();
  if (!proc) return base::Fail(cannotStart(proc.error()));
  auto taken = handOver(ctx, **proc, in.data);
  if (taken && !*taken) {
    // The reader ended before it took this document: the system ended it
    // while it waited (short of memory), or it died at its start. That is no
    // fault of this document, which gets one fresh reader; a second that
    // also ends before taking it is reported as the reader's failure.
    threadReader().process.reset();
    proc = reader();
    if (!proc) return base::Fail(cannotStart(proc.error()));
    taken = handOver(ctx, **proc, in.data);
    if (taken && !*taken) taken = base::Fail(base::MakeError("the reader ended", base::Code::NotFound));
  }
  if (!taken) return base::Fail(failed(std::move(taken.error())));
  auto got = receive(ctx, **proc);
  if (!got) return base::Fail(failed(std::move(got.error())));
  release();
  auto& [reply, body] = *got;
  ++threadReader().served;
  if (reply.retire != 0) threadReader().process.reset();
  switch (reply.kind) {
    case PdfReplyKind::Text:
      return std::move(body);
    case PdfReplyKind::Refused:
      return base::Fail(base::MakeError(std::move(body)));
    case PdfReplyKind::Failed:
      break;
  }
  return base::Fail(unparsed(body));
}

}  // namespace extract
