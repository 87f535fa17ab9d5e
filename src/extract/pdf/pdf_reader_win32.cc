#include "extract/pdf/pdf.h"

#include "base/win32.h"

#include <psapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>

namespace extract {
namespace {

// Standard input and output are both our end of the tool's pipe, an ordinary
// synchronous handle.
bool readExact(HANDLE h, void* into, std::size_t n) {
  auto* p = static_cast<char*>(into);
  while (n > 0) {
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1 << 20));
    if (!::ReadFile(h, p, want, &got, nullptr) || got == 0) return false;
    p += got;
    n -= got;
  }
  return true;
}

bool writeAll(HANDLE h, const void* from, std::size_t n) {
  const auto* p = static_cast<const char*>(from);
  while (n > 0) {
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, 1 << 20));
    if (!::WriteFile(h, p, want, &put, nullptr) || put == 0) return false;
    p += put;
    n -= put;
  }
  return true;
}

// The memory bound per document. The tool starts us in a job that ends us
// with it and bounds us as a whole; the bound per document, which depends
// on the document's size, comes from a job of our own nested in that one
// (Windows 8 and later), as RLIMIT_AS does on POSIX systems: what we have
// committed now plus the document's allowance, lifted again between
// documents. Without the nested job the tool's bound alone holds.
class MemoryBound {
 public:
  MemoryBound() : job_(::CreateJobObjectW(nullptr, nullptr)) {
    if (job_ && !::AssignProcessToJobObject(job_.get(), ::GetCurrentProcess())) job_.reset();
  }

  void limit(std::uint64_t allowance) {
    if (!job_) return;
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                                sizeof counters)) {
      return;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
    limits.ProcessMemoryLimit = counters.PrivateUsage + static_cast<SIZE_T>(allowance);
    ::SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }

  void lift() {
    if (!job_) return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    ::SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }

 private:
  base::Handle job_;
};

bool answer(HANDLE out, PdfReplyKind kind, const std::string& body, bool retire) {
  const PdfReply reply{.kind = kind, .retire = retire ? 1u : 0u, .size = body.size()};
  return writeAll(out, &reply, sizeof reply) && writeAll(out, body.data(), body.size());
}

}  // namespace

int pdfReaderMain() {
  // A document that crashes the library must not leave a dialog behind
  // (the C runtime's own message goes to our standard error, discarded).
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  MemoryBound bound;
  setUpPdfLibrary();
  for (;;) {
    PdfRequest req;
    if (!readExact(in, &req, sizeof req)) return 0;  // the tool is done with us
    if (req.magic != kPdfRequestMagic) return 2;
    if (!writeAll(out, &kPdfTakenMagic, sizeof kPdfTakenMagic)) return 0;
    std::string data;
    try {
      data.resize(req.size);
    } catch (const std::bad_alloc&) {
      answer(out, PdfReplyKind::Failed, "out of memory", true);
      return 0;
    }
    if (!readExact(in, data.data(), data.size())) return 0;
    const auto fault = static_cast<PdfReaderFault>(req.fault);
    if (fault == PdfReaderFault::Crash) std::abort();
    while (fault == PdfReaderFault::Hang) ::Sleep(INFINITE);
    bound.limit(fault == PdfReaderFault::NoMemory ? 0 : req.memory);

    PdfAnswer reply = pdfAnswer(data, [&] {
      if (fault == PdfReaderFault::NoMemory) {
        // Stands for the library asking for more than the allowance. Wine
        // keeps job memory limits without enforcing them; there the
        // allocation succeeds and the failure it would have met is raised
        // here, so that what follows it is still what a test sees.
        ::operator delete(::operator new(std::size_t{1} << 30));
        throw std::bad_alloc();
      }
    });
    bound.lift();
    if (!answer(out, reply.kind, reply.body, reply.retire) || reply.retire) return 0;
  }
}

}  // namespace extract
