#include "base/process.h"

#include "base/activity.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/thread.h"
#include "base/win32.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cwchar>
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

// Our environment without the variables whose names begin with TOLVO_, as
// the block CreateProcessW takes: the gateway key may be one of them, and a
// helper has no use for it.
std::wstring helperEnvironment() {
  std::wstring block;
  wchar_t* env = ::GetEnvironmentStringsW();
  if (env == nullptr) return block;
  for (const wchar_t* e = env; *e != L'\0'; e += std::wcslen(e) + 1) {
    const std::wstring_view var(e);
    if (var.size() >= 6 && ::CompareStringOrdinal(var.data(), 6, L"TOLVO_", 6, TRUE) == CSTR_EQUAL) continue;
    block.append(var);
    block.push_back(L'\0');
  }
  ::FreeEnvironmentStringsW(env);
  if (block.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// `in` null: the null device. `memory_limit` above 0: the job's limit on
// the memory each of its processes may commit (a coprocess's).
Result<Child> spawn(const Command& cmd, HANDLE out, HANDLE err, HANDLE in = nullptr,
                    std::uint64_t memory_limit = 0) {
  const std::string context = "start " + PathText(cmd.program);
  if (isBatchFile(cmd.program)) {
    return Fail(MakeError(context + ": batch files are not run, their arguments cannot be passed safely"));
  }
  Child child;
  child.job.reset(::CreateJobObjectW(nullptr, nullptr));
  if (!child.job) return Fail(LastWinError(context + ": CreateJobObject"));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  // A coprocess's own limit, else the command's.
  const std::uint64_t limit = memory_limit > 0 ? memory_limit : cmd.memory_limit;
  if (limit > 0) {
    limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
    limits.ProcessMemoryLimit = static_cast<SIZE_T>(limit);
  }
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
  std::wstring environment = helperEnvironment();
  PROCESS_INFORMATION pi{};
  {
    std::scoped_lock lock(g_spawn_mu);
    auto in_h = inheritable(in != nullptr ? in : null_in.get());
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
    const BOOL ok = ::CreateProcessW(cmd.program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, environment.data(),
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
  // A display on another thread names the program a worker waits for.
  ProgramScope running(cmd.program);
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

// --- Coprocess ---------------------------------------------------------------
// The child's standard input and output are both its end of one duplex named
// pipe: anonymous pipes cannot be waited on together with a cancellation,
// while our end of a named pipe, opened for overlapped I/O, can. The child's
// end is an ordinary synchronous handle, so the child reads and writes it
// like any standard stream.

namespace {

std::atomic<unsigned long> g_pipe_serial{0};

struct PipePair {
  Handle ours, theirs;
};

Result<PipePair> makeCoprocessPipe() {
  // Unique in this session: our process id, a serial and the time. The
  // first-instance flag makes creation fail rather than join a pipe someone
  // else made under the same name, and remote clients are refused.
  const std::wstring name = L"\\\\.\\pipe\\tolvo-kb-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                           std::to_wstring(g_pipe_serial.fetch_add(1)) + L"-" + std::to_wstring(::GetTickCount64());
  PipePair p;
  p.ours.reset(::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 1 << 16, 1 << 16, 0, nullptr));
  if (!p.ours) return Fail(LastWinError("CreateNamedPipe"));
  p.theirs.reset(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!p.theirs) return Fail(LastWinError("opening the coprocess pipe"));
  return p;
}

// An event set when the context is cancelled, for waits on overlapped I/O.
class CancelEvent {
 public:
  explicit CancelEvent(const Context& ctx) : event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (event_) {
      const HANDLE h = event_.get();
      sub_ = ctx.OnCancel([h] { ::SetEvent(h); });
    }
  }
  HANDLE get() const { return event_.get(); }
  explicit operator bool() const { return static_cast<bool>(event_); }

 private:
  Handle event_;
  CancelSubscription sub_;  // dropped before event_ closes
};

bool pipeClosed(DWORD code) {
  return code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA || code == ERROR_PIPE_NOT_CONNECTED ||
         code == ERROR_HANDLE_EOF;
}

// One overlapped read or write of at most `n` bytes; how many were moved.
// Errors: the context ended (its error, the operation cancelled), the other
// end closed (Code::NotFound, with `closed` as the message), or the system's.
Result<DWORD> pipeIo(const Context& ctx, const CancelEvent& cancel, HANDLE pipe, bool write, char* buf,
                     std::size_t n, std::string_view closed) {
  TKB_TRY(ctx.Err());
  Handle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!done) return Fail(LastWinError("CreateEvent"));
  OVERLAPPED ov{};
  ov.hEvent = done.get();
  const DWORD len = static_cast<DWORD>(std::min<std::size_t>(n, 1 << 20));
  const BOOL started = write ? ::WriteFile(pipe, buf, len, nullptr, &ov) : ::ReadFile(pipe, buf, len, nullptr, &ov);
  if (!started) {
    const DWORD code = ::GetLastError();
    if (pipeClosed(code)) return Fail(MakeError(std::string(closed), Code::NotFound));
    if (code != ERROR_IO_PENDING) return Fail(WinError(write ? "WriteFile" : "ReadFile", code));
  }
  for (;;) {
    HANDLE waits[2] = {done.get(), cancel.get()};
    const DWORD count = cancel ? 2 : 1;
    // Without an event for the cancellation, it is looked for every tick.
    const DWORD timeout = cancel ? msUntilDeadline(ctx) : std::min<DWORD>(msUntilDeadline(ctx), 50);
    const DWORD r = ::WaitForMultipleObjects(count, waits, FALSE, timeout);
    if (r == WAIT_OBJECT_0) break;
    if (r == WAIT_FAILED || ctx.Done()) {
      // The buffer and the OVERLAPPED must outlive the operation.
      ::CancelIoEx(pipe, &ov);
      DWORD ignored = 0;
      ::GetOverlappedResult(pipe, &ov, &ignored, TRUE);
      if (r == WAIT_FAILED) return Fail(LastWinError("WaitForMultipleObjects"));
      return Fail(ctx.Err().error());
    }
  }
  DWORD moved = 0;
  if (!::GetOverlappedResult(pipe, &ov, &moved, FALSE)) {
    const DWORD code = ::GetLastError();
    if (pipeClosed(code)) return Fail(MakeError(std::string(closed), Code::NotFound));
    return Fail(WinError(write ? "WriteFile" : "ReadFile", code));
  }
  if (moved == 0 && !write) return Fail(MakeError(std::string(closed), Code::NotFound));
  return moved;
}

}  // namespace

Result<Coprocess> Coprocess::Start(const Command& cmd, std::uint64_t memory_limit) {
  auto pipe = makeCoprocessPipe();
  if (!pipe) return Fail(Wrap(std::move(pipe.error()), "start " + PathText(cmd.program)));
  auto child = spawn(cmd, pipe->theirs.get(), nullptr, pipe->theirs.get(), memory_limit);
  if (!child) return Fail(std::move(child.error()));
  // Only the child holds its end now: when it ends, our reads see the end.
  pipe->theirs.reset();
  return Coprocess(child->process.release(), child->job.release(), pipe->ours.release());
}

Coprocess::Coprocess(Coprocess&& o) noexcept
    : process_(std::exchange(o.process_, nullptr)),
      job_(std::exchange(o.job_, nullptr)),
      pipe_(std::exchange(o.pipe_, nullptr)),
      ended_(o.ended_) {}

Coprocess& Coprocess::operator=(Coprocess&& o) noexcept {
  if (this != &o) {
    reset();
    process_ = std::exchange(o.process_, nullptr);
    job_ = std::exchange(o.job_, nullptr);
    pipe_ = std::exchange(o.pipe_, nullptr);
    ended_ = o.ended_;
  }
  return *this;
}

Coprocess::~Coprocess() { reset(); }

void Coprocess::reset() {
  Kill();
  Handle(static_cast<HANDLE>(pipe_)).reset();
  pipe_ = nullptr;
}

ExitStatus Coprocess::Kill() {
  if (process_ != nullptr) {
    Child child{Handle(static_cast<HANDLE>(process_)), Handle(static_cast<HANDLE>(job_))};
    ended_ = finish(child);
    process_ = nullptr;
    job_ = nullptr;
  }
  return ended_;
}

Status Coprocess::Send(const Context& ctx, std::string_view data) {
  if (pipe_ == nullptr) return Fail(MakeError("the program has ended", Code::NotFound));
  const CancelEvent cancel(ctx);
  while (!data.empty()) {
    auto n = pipeIo(ctx, cancel, static_cast<HANDLE>(pipe_), true, const_cast<char*>(data.data()), data.size(),
                    "the program stopped reading");
    if (!n) {
      if (n.error().code != Code::NotFound) Kill();
      return Fail(std::move(n.error()));
    }
    data.remove_prefix(*n);
  }
  return {};
}

Status Coprocess::Receive(const Context& ctx, char* buf, std::size_t n) {
  if (pipe_ == nullptr) return Fail(MakeError("the program has ended", Code::NotFound));
  const CancelEvent cancel(ctx);
  while (n > 0) {
    auto got = pipeIo(ctx, cancel, static_cast<HANDLE>(pipe_), false, buf, n, "the program closed its output");
    if (!got) {
      if (got.error().code != Code::NotFound) Kill();
      return Fail(std::move(got.error()));
    }
    buf += *got;
    n -= *got;
  }
  return {};
}

}  // namespace base
