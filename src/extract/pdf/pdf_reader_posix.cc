#include "extract/pdf/pdf.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <new>

namespace extract {
namespace {

bool readExact(int fd, void* into, std::size_t n) {
  auto* p = static_cast<char*>(into);
  while (n > 0) {
    const ssize_t got = ::read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool writeAll(int fd, const void* from, std::size_t n) {
  const auto* p = static_cast<const char*>(from);
  while (n > 0) {
    const ssize_t put = ::write(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

// The address space in use now, so that a document's allowance comes on top
// of what the program itself and the document's bytes already take.
rlim_t addressSpaceNow() {
  std::ifstream statm("/proc/self/statm");
  unsigned long long pages = 0;
  statm >> pages;
  return static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

void limitMemory(std::uint64_t allowance) {
  rlimit lim{};
  if (::getrlimit(RLIMIT_AS, &lim) != 0) return;
  rlim_t want = addressSpaceNow() + static_cast<rlim_t>(allowance);
  if (lim.rlim_max != RLIM_INFINITY && want > lim.rlim_max) want = lim.rlim_max;
  lim.rlim_cur = want;
  ::setrlimit(RLIMIT_AS, &lim);
}

void unlimitMemory() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_AS, &lim) != 0) return;
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_AS, &lim);
}

bool answer(PdfReplyKind kind, const std::string& body, bool retire) {
  const PdfReply reply{.kind = kind, .retire = retire ? 1u : 0u, .size = body.size()};
  return writeAll(1, &reply, sizeof reply) && writeAll(1, body.data(), body.size());
}

}  // namespace

int pdfReaderMain() {
  // A document that crashes the library must not leave a core file behind.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  setUpPdfLibrary();
  for (;;) {
    PdfRequest req;
    if (!readExact(0, &req, sizeof req)) return 0;  // the tool is done with us
    if (req.magic != kPdfRequestMagic) return 2;
    if (!writeAll(1, &kPdfTakenMagic, sizeof kPdfTakenMagic)) return 0;
    std::string data;
    try {
      data.resize(req.size);
    } catch (const std::bad_alloc&) {
      answer(PdfReplyKind::Failed, "out of memory", true);
      return 0;
    }
    if (!readExact(0, data.data(), data.size())) return 0;
    const auto fault = static_cast<PdfReaderFault>(req.fault);
    if (fault == PdfReaderFault::Crash) std::abort();
    while (fault == PdfReaderFault::Hang) ::pause();
    limitMemory(fault == PdfReaderFault::NoMemory ? 0 : req.memory);

    PdfAnswer reply = pdfAnswer(data, [&] {
      if (fault == PdfReaderFault::NoMemory) {
        // Stands for the library asking for more than the allowance. With
        // its tables set up once per process, a small document may need no
        // memory the process does not already have.
        ::operator delete(::operator new(std::size_t{1} << 30));
      }
    });
    unlimitMemory();
    if (!answer(reply.kind, reply.body, reply.retire) || reply.retire) return 0;
  }
}

}  // namespace extract
