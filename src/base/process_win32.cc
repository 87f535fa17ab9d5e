#include "base/process.h"

#include "base/paths.h"
#include "base/text.h"
#include "base/thread.h"
#include "base/win32.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace base {
namespace {

using std::chrono::milliseconds;

// One argument as the C runtime and CommandLineToArgvW read it back:
// quoted when it is empty or holds white space or a quote; inside quotes a
// run of backslashes is doubled when a quote (or the closing quote) follows
// it, and left alone otherwise.
std::wstring quoteArgument(std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) return std::wstring(arg);
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(2 * backslashes, L'\\');
  out.push_back(L'"');
  return out;
}

// The program's own name is read up to the next quote, without escapes; a
// Windows path holds no quote, so quoting it whole is always right.
std::wstring commandLine(const Command& cmd) {
  std::wstring line = L"\"" + cmd.program.native() + L"\"";
  for (const auto& arg : cmd.args) {
    line.push_back(L' ');
    line += quoteArgument(Widen(arg));
  }
  return line;
}

// A batch file runs through cmd.exe, which reads its command line by rules
// of its own that no quoting of ours survives: a file name could then run
// commands.
bool isBatchFile(const std::filesystem::path& program) {
  const std::string ext = AsciiLower(PathText(program.extension()));
  return ext == ".bat" || ext == ".cmd";
}

// The child and the job that holds it and everything it starts. The job
// ends them all when it is terminated or its last handle closes.
struct Child {
  Handle process;
  Handle job;
};

// Handles are made inheritable only here, under this lock, and only for the
// one CreateProcessW that hands them on: a child started at the same moment
// by another worker must not take a pipe of this one along (its reader would
// then wait for that other child's end).
std::mutex g_spawn_mu;

Result<HANDLE> inheritable(HANDLE h) {
  HANDLE dup = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return Fail(LastWinError("DuplicateHandle"));
  }
  return dup;
}

Result<Child> spawn(const Command& cmd, HANDLE out, HANDLE err) {
  const std::string context = "start " + PathText(cmd.program);
  if (isBatchFile(cmd.program)) {
    return Fail(MakeError(context + ": batch files are not run, their arguments cannot be passed safely"));
  }
  Child child;
  child.job.reset(::CreateJobObjectW(nullptr, nullptr));
  if (!child.job) return Fail(LastWinError(context + ": CreateJobObject"));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(child.job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    return Fail(LastWinError(context + ": SetInformationJobObject"));
  }

  SECURITY_ATTRIBUTES sa{.nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr, .bInheritHandle = FALSE};
  Handle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
  if (!null_in) return Fail(LastWinError(context + ": opening NUL"));
  Handle null_out;
  if (out == nullptr || err == nullptr) {
    null_out.reset(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr));
    if (!null_out) return Fail(LastWinError(context + ": opening NUL"));
  }
  if (out == nullptr) out = null_out.get();
  if (err == nullptr) err = null_out.get();

  std::wstring line = commandLine(cmd);
  const std::wstring dir = cmd.dir.native();
  PROCESS_INFORMATION pi{};
  {
    std::scoped_lock lock(g_spawn_mu);
    auto in_h = inheritable(null_in.get());
    if (!in_h) return Fail(Wrap(std::move(in_h.error()), context));
    Handle child_in(*in_h);
    auto out_h = inheritable(out);
    if (!out_h) return Fail(Wrap(std::move(out_h.error()), context));
    Handle child_out(*out_h);
    auto err_h = inheritable(err);
    if (!err_h) return Fail(Wrap(std::move(err_h.error()), context));
    Handle child_err(*err_h);

    // Only these three handles go to the child, whatever else is inheritable.
    HANDLE handles[] = {child_in.get(), child_out.get(), child_err.get()};
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> attr_buf(size);
    auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
    if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &size)) {
      return Fail(LastWinError(context + ": InitializeProcThreadAttributeList"));
    }
    const bool listed = ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                                    sizeof handles, nullptr, nullptr);
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = child_in.get();
    si.StartupInfo.hStdOutput = child_out.get();
    si.StartupInfo.hStdError = child_err.get();
    si.lpAttributeList = listed ? attrs : nullptr;
    // No console: the console's Ctrl-C and Ctrl-Break reach us, not the
    // helper, and we decide. Suspended until it is in its job, so that
    // nothing it starts can escape the job.
    const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                        (listed ? EXTENDED_STARTUPINFO_PRESENT : 0);
    const BOOL ok = ::CreateProcessW(cmd.program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                     dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi);
    const DWORD code = ::GetLastError();
    ::DeleteProcThreadAttributeList(attrs);
    if (!ok) return Fail(WinError(context, code));
  }
  child.process.reset(pi.hProcess);
  const Handle thread(pi.hThread);
  if (!::AssignProcessToJobObject(child.job.get(), child.process.get())) {
    Error e = LastWinError(context + ": AssignProcessToJobObject");
    ::TerminateProcess(child.process.get(), 1);
    ::WaitForSingleObject(child.process.get(), INFINITE);
    return Fail(std::move(e));
  }
  ::ResumeThread(thread.get());
  return child;
}

ExitStatus exitStatus(HANDLE process) {
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return ExitStatus{.code = -1};
  return ExitStatus{.code = static_cast<int>(code)};
}

// Ends the whole job and waits for the child itself.
ExitStatus finish(Child& child) {
  ::TerminateJobObject(child.job.get(), 1);
  ::WaitForSingleObject(child.process.get(), INFINITE);
  return exitStatus(child.process.get());
}

// Milliseconds until the context's deadline, rounded up; INFINITE for none.
DWORD msUntilDeadline(const Context& ctx) {
  const auto deadline = ctx.Deadline();
  if (!deadline) return INFINITE;
  const auto left = std::chrono::ceil<milliseconds>(*deadline - Clock::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(left, 0, 1 << 30));
}

struct Pipe {
  Handle read, write;
};

Result<Pipe> makePipe() {
  HANDLE r = nullptr, w = nullptr;
  if (!::CreatePipe(&r, &w, nullptr, 1 << 16)) return Fail(LastWinError("CreatePipe"));
  return Pipe{Handle(r), Handle(w)};
}

// Reads a pipe to its end on a thread of its own, keeping at most `keep`
// bytes (the last ones) when `keep` is above 0, and setting `over` once more
// than `limit` bytes came when `limit` is above 0.
class PipeReader {
 public:
  PipeReader(Handle pipe, std::size_t keep, std::size_t limit, HANDLE over)
      : pipe_(std::move(pipe)), keep_(keep), limit_(limit), over_(over) {}
  ~PipeReader() { join(); }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  Status start() {
    auto t = StartThread([this] { run(); });
    if (!t) return Fail(std::move(t.error()));
    thread_ = std::move(*t);
    return {};
  }
  // Waits for the end of the pipe: every writer gone.
  std::string take() {
    join();
    return std::move(data_);
  }

 private:
  void run() {
    char buf[65536];
    for (;;) {
      DWORD n = 0;
      if (!::ReadFile(pipe_.get(), buf, sizeof buf, &n, nullptr) || n == 0) return;
      data_.append(buf, n);
      if (keep_ > 0 && data_.size() > 2 * keep_) data_.erase(0, data_.size() - keep_);
      if (limit_ > 0 && data_.size() > limit_) {
        ::SetEvent(over_);
        return;
      }
    }
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  Handle pipe_;
  std::size_t keep_, limit_;
  HANDLE over_;
  std::string data_;
  std::thread thread_;
};

}  // namespace

std::string ExitStatus::Text() const {
  // Crashes end a process with an NTSTATUS code, which reads best in hex.
  if (static_cast<unsigned>(code) >= 0xC0000000u) return fmt::format("exit status 0x{:08X}", static_cast<unsigned>(code));
  return fmt::format("exit status {}", code);
}

Result<Output> RunCommand(const Context& ctx, const Command& cmd, std::size_t max_output) {
  TKB_TRY(ctx.Err());
  auto out_pipe = makePipe();
  if (!out_pipe) return Fail(std::move(out_pipe.error()));
  auto err_pipe = makePipe();
  if (!err_pipe) return Fail(std::move(err_pipe.error()));
  Handle woken(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle over(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!woken || !over) return Fail(LastWinError("CreateEvent"));

  auto child = spawn(cmd, out_pipe->write.get(), err_pipe->write.get());
  if (!child) return Fail(std::move(child.error()));
  // Our copies of the writing ends go, so that the readers see the end of
  // the pipes once the job's processes are gone.
  out_pipe->write.reset();
  err_pipe->write.reset();
  PipeReader out(std::move(out_pipe->read), 0, max_output, over.get());
  PipeReader err(std::move(err_pipe->read), kKeptErrorBytes, 0, nullptr);
  if (auto st = out.start(); !st) {
    finish(*child);
    return Fail(std::move(st.error()));
  }
  if (auto st = err.start(); !st) {
    finish(*child);
    return Fail(std::move(st.error()));
  }
  const HANDLE woken_h = woken.get();
  const CancelSubscription sub = ctx.OnCancel([woken_h] { ::SetEvent(woken_h); });

  for (;;) {
    const HANDLE waits[] = {child->process.get(), woken.get(), over.get()};
    const DWORD r = ::WaitForMultipleObjects(3, waits, FALSE, msUntilDeadline(ctx));
    if (r == WAIT_OBJECT_0) break;
    if (r == WAIT_OBJECT_0 + 2) {
      finish(*child);
      return Fail(Errorf("{} wrote more than {} MiB", PathText(cmd.program.filename()), max_output >> 20));
    }
    if (r == WAIT_FAILED) {
      Error e = LastWinError("WaitForMultipleObjects");
      finish(*child);
      return Fail(std::move(e));
    }
    // Woken, or the deadline's time-out: the context says which.
    if (ctx.Done()) {
      finish(*child);
      return Fail(ctx.Err().error());
    }
  }
  Output result;
  result.status = exitStatus(child->process.get());
  // The program is done; anything it left running in its job goes too.
  finish(*child);
  result.out = out.take();
  result.err = err.take();
  if (max_output > 0 && result.out.size() > max_output) {
    return Fail(Errorf("{} wrote more than {} MiB", PathText(cmd.program.filename()), max_output >> 20));
  }
  if (result.err.size() > kKeptErrorBytes) result.err.erase(0, result.err.size() - kKeptErrorBytes);
  return result;
}

// The one program we exchange messages with, the PDF reader, is not part of
// the Windows build (it needs poppler-cpp), so a coprocess is refused here.
Result<Coprocess> Coprocess::Start(const Command& cmd) {
  return Fail(MakeError("start " + PathText(cmd.program) + ": not available on Windows", Code::Unsupported));
}

Coprocess::Coprocess(Coprocess&& o) noexcept : pid_(o.pid_), fd_(o.fd_), ended_(o.ended_) {
  o.pid_ = -1;
  o.fd_ = -1;
}

Coprocess& Coprocess::operator=(Coprocess&& o) noexcept {
  if (this != &o) {
    pid_ = std::exchange(o.pid_, -1);
    fd_ = std::exchange(o.fd_, -1);
    ended_ = o.ended_;
  }
  return *this;
}

Coprocess::~Coprocess() = default;

void Coprocess::reset() {}

ExitStatus Coprocess::Kill() { return ended_; }

Status Coprocess::Send(const Context&, std::string_view) {
  return Fail(MakeError("the program has ended", Code::NotFound));
}

Status Coprocess::Receive(const Context&, char*, std::size_t) {
  return Fail(MakeError("the program has ended", Code::NotFound));
}

}  // namespace base
