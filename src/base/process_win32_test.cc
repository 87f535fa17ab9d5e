#include "base/process.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/paths.h"
#include "base/win32.h"
#include "testing/temp_dir.h"

#include <shellapi.h>

// The programs these tests run are this test binary itself, started with
// "--tkb-child ROLE ...": Windows has no /bin/sh to lean on, and a program of
// our own shows exactly what arrived (its arguments as the C runtime's rules
// read them back) and does exactly what a test needs (start a grandchild,
// write a lot, hang).

namespace base {
namespace {

namespace fs = std::filesystem;

void writeOut(HANDLE h, std::string_view s) {
  DWORD n = 0;
  while (!s.empty() && ::WriteFile(h, s.data(), static_cast<DWORD>(s.size()), &n, nullptr) && n > 0) {
    s.remove_prefix(n);
  }
}

// Starts this program again with `role` and leaves it running; its id.
DWORD startSelf(const std::wstring& role) {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" --tkb-child " + role;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    return 0;
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return pi.dwProcessId;
}

int childMain(int argc, wchar_t** argv) {
  const std::wstring role = argc > 2 ? argv[2] : L"";
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  const auto number = [&](int i) { return argc > i ? std::wcstol(argv[i], nullptr, 10) : 0; };
  if (role == L"args") {
    for (int i = 3; i < argc; ++i) writeOut(out, "[" + Narrow(argv[i]) + "]\n");
    return 0;
  }
  if (role == L"exit") {
    writeOut(::GetStdHandle(STD_ERROR_HANDLE), "first line\r\nit went wrong\r\n");
    return static_cast<int>(number(3));
  }
  if (role == L"pwd") {
    wchar_t dir[MAX_PATH];
    const DWORD n = ::GetCurrentDirectoryW(MAX_PATH, dir);
    writeOut(out, Narrow(std::wstring_view(dir, n)));
    return 0;
  }
  if (role == L"stdin") {
    char buf[256];
    DWORD n = 0;
    const BOOL ok = ::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr);
    writeOut(out, ok ? std::to_string(n) : "error");
    return 0;
  }
  if (role == L"flood") {
    const std::string block(1 << 16, 'x');
    for (long left = number(3); left > 0; left -= static_cast<long>(block.size())) writeOut(out, block);
    return 0;
  }
  if (role == L"sleep") {
    ::Sleep(static_cast<DWORD>(number(3)));
    return 0;
  }
  if (role == L"tree") {
    // A grandchild that would outlive us by far; its id goes to a file in
    // the working folder for the test to look for it afterwards.
    const DWORD grandchild = startSelf(L"sleep 60000");
    std::ofstream("grandchild.pid") << grandchild;
    ::Sleep(static_cast<DWORD>(number(3)));
    return 0;
  }
  if (role == L"echo") {
    // Everything read comes back, until the input ends.
    const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
    char buf[4096];
    DWORD n = 0;
    while (::ReadFile(in, buf, sizeof buf, &n, nullptr) && n > 0) writeOut(out, std::string_view(buf, n));
    return 0;
  }
  if (role == L"quit") {
    // Reads one line, then ends with status 4 and nothing written.
    char c = 0;
    DWORD n = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, nullptr) && n == 1 && c != '\n') {
    }
    return 4;
  }
  if (role == L"alloc") {
    // Says what its job allows a process to commit, then whether committing
    // that many MiB more succeeded, then waits for its input to end.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    const bool known = ::QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &limits,
                                                   sizeof limits, nullptr);
    const bool limited = known && (limits.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_PROCESS_MEMORY);
    const SIZE_T bytes = static_cast<SIZE_T>(number(3)) << 20;
    void* p = ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    writeOut(out, std::to_string(limited ? limits.ProcessMemoryLimit : 0) + (p ? " committed\n" : " refused\n"));
    char c;
    DWORD n = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, nullptr) && n > 0) {
    }
    return 0;
  }
  return 99;
}

// Runs before the tests do: a child never gets to them.
const bool kChild = [] {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv != nullptr && argc > 1 && std::wstring_view(argv[1]) == L"--tkb-child") {
    std::exit(childMain(argc, argv));
  }
  ::LocalFree(argv);
  return false;
}();

Command self(std::vector<std::string> args, fs::path dir = {}) {
  auto program = ExecutablePath();
  EXPECT_TRUE(program);
  args.insert(args.begin(), "--tkb-child");
  return Command{.program = program ? *program : fs::path(), .args = std::move(args), .dir = std::move(dir)};
}

bool stillRunning(DWORD pid) {
  const Handle h(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  return h && ::WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT;
}

DWORD grandchildIn(const fs::path& dir) {
  DWORD pid = 0;
  std::ifstream(dir / "grandchild.pid") >> pid;
  return pid;
}

// Waits a little for a killed process to be gone: the kill is asynchronous
// for everything but the child itself.
bool endsSoon(DWORD pid) {
  for (int i = 0; i < 100 && stillRunning(pid); ++i) ::Sleep(20);
  return !stillRunning(pid);
}

TEST(ProcessWin32Test, ArgumentsArriveAsGiven) {
  const std::vector<std::string> args = {
      "plain",
      "",                           // must still be an argument
      "two words",                  // a space splits unless quoted
      "tab\there",                  //
      "quote \" inside",            // a quote must be escaped
      "\"",                         // nothing but a quote
      "trailing\\",                 // a backslash before the closing quote doubles
      "C:\\Program Files\\x\\",     // the same in a real path
      "back\\\\\"slashes",          // backslashes before a quote double, plus one
      "\\\\server\\share",          // leading backslashes stay as they are
      "a&b|c>d^e%PATH%",            // shell characters mean nothing without a shell
      "Zürich İstanbul 資料 😀",  // UTF-8 all the way, not the ANSI code page
  };
  auto r = RunCommand(Context::Background(), self([&] {
                        std::vector<std::string> all = {"args"};
                        all.insert(all.end(), args.begin(), args.end());
                        return all;
                      }()));
  ASSERT_TRUE(r) << r.error().message;
  std::string want;
  for (const auto& a : args) want += "[" + a + "]\n";
  EXPECT_EQ(r->out, want);
  EXPECT_TRUE(r->status.Success());
}

TEST(ProcessWin32Test, ReportsHowItEnded) {
  auto r = RunCommand(Context::Background(), self({"exit", "3"}));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status.code, 3);
  EXPECT_FALSE(r->status.Success());
  EXPECT_EQ(r->status.Text(), "exit status 3");
  EXPECT_EQ(r->err, "first line\r\nit went wrong\r\n");
  EXPECT_EQ((ExitStatus{.code = static_cast<int>(0xC0000005u)}.Text()), "exit status 0xC0000005");
}

TEST(ProcessWin32Test, RunsInTheFolderWithNullInput) {
  testing_util::TempDir tmp;
  const fs::path dir = tmp.path() / PathFromText("çalışma 資料");
  fs::create_directory(dir);
  auto r = RunCommand(Context::Background(), self({"pwd"}, dir));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(PathFromText(r->out), dir);
  auto in = RunCommand(Context::Background(), self({"stdin"}));
  ASSERT_TRUE(in) << in.error().message;
  EXPECT_EQ(in->out, "0");
}

TEST(ProcessWin32Test, StartErrors) {
  testing_util::TempDir tmp;
  auto missing = RunCommand(Context::Background(), Command{.program = tmp.path() / "no-such-program.exe"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, Code::NotFound) << missing.error().message;
  EXPECT_TRUE(missing.error().message.starts_with("start ")) << missing.error().message;

  // cmd.exe would read the arguments of a batch file by its own rules.
  const fs::path batch = tmp.Write("helper.cmd", "@echo %1\r\n");
  auto refused = RunCommand(Context::Background(), Command{.program = batch, .args = {"a&calc"}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("batch"), std::string::npos) << refused.error().message;
}

TEST(ProcessWin32Test, BoundsOutput) {
  auto r = RunCommand(Context::Background(), self({"flood", std::to_string(3 << 20)}), 1 << 20);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("wrote more than 1 MiB"), std::string::npos) << r.error().message;
  auto whole = RunCommand(Context::Background(), self({"flood", std::to_string(3 << 20)}));
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(whole->out.size(), std::size_t{3} << 20);
}

TEST(ProcessWin32Test, DeadlineEndsTheWholeTree) {
  testing_util::TempDir tmp;
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(4000));
  auto r = RunCommand(ctx, self({"tree", "60000"}, tmp.path()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, Code::Deadline) << r.error().message;
  const DWORD grandchild = grandchildIn(tmp.path());
  ASSERT_NE(grandchild, 0u) << "the child did not start its own";
  EXPECT_TRUE(endsSoon(grandchild)) << "the grandchild outlived the limit";
}

TEST(ProcessWin32Test, CancelEndsTheWholeTree) {
  testing_util::TempDir tmp;
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread canceller([&] {
    for (int i = 0; i < 250 && grandchildIn(tmp.path()) == 0; ++i) ::Sleep(20);
    cancel();
  });
  auto r = RunCommand(ctx, self({"tree", "60000"}, tmp.path()));
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, Code::Canceled) << r.error().message;
  EXPECT_TRUE(endsSoon(grandchildIn(tmp.path())));
}

TEST(ProcessWin32Test, WhatTheProgramLeftRunningEndsWithIt) {
  testing_util::TempDir tmp;
  auto r = RunCommand(Context::Background(), self({"tree", "0"}, tmp.path()));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->status.Success());
  const DWORD grandchild = grandchildIn(tmp.path());
  ASSERT_NE(grandchild, 0u);
  EXPECT_TRUE(endsSoon(grandchild));
}

// Wine keeps a job's memory limit without enforcing it.
bool underWine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(CoprocessWin32Test, ExchangesMessages) {
  auto echo = Coprocess::Start(self({"echo"}));
  ASSERT_TRUE(echo) << echo.error().message;
  const auto ctx = Context::Background();
  // More than the pipe's buffer holds, so sending has to wait for the reader.
  const std::string message(200000, 'm');
  std::string got(message.size(), '\0');
  std::thread reader([&] { ASSERT_TRUE(echo->Receive(ctx, got.data(), got.size())); });
  ASSERT_TRUE(echo->Send(ctx, message));
  reader.join();
  EXPECT_EQ(got, message);

  // Nothing comes: the deadline ends the wait and the child.
  auto [short_ctx, cancel] = WithTimeout(ctx, std::chrono::milliseconds(300));
  char c;
  auto st = echo->Receive(short_ctx, &c, 1);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, Code::Deadline);
  EXPECT_FALSE(echo->Running());
  EXPECT_EQ(echo->Kill().code, 1);
  EXPECT_FALSE(echo->Send(ctx, "x"));
}

TEST(CoprocessWin32Test, ThatEndsIsNoticed) {
  auto quits = Coprocess::Start(self({"quit"}));
  ASSERT_TRUE(quits) << quits.error().message;
  const auto ctx = Context::Background();
  ASSERT_TRUE(quits->Send(ctx, "bye\n"));
  char c;
  auto st = quits->Receive(ctx, &c, 1);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, Code::NotFound) << st.error().message;
  EXPECT_EQ(quits->Kill().Text(), "exit status 4");
  auto sent = quits->Send(ctx, "more");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().code, Code::NotFound);

  auto missing = Coprocess::Start(Command{.program = ExecutablePath()->parent_path() / "no-such-program.exe"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, Code::NotFound) << missing.error().message;
}

TEST(CoprocessWin32Test, CancelEndsTheWaitAndTheChild) {
  auto echo = Coprocess::Start(self({"echo"}));
  ASSERT_TRUE(echo) << echo.error().message;
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread canceller([&] {
    ::Sleep(200);
    cancel();
  });
  char c;
  auto st = echo->Receive(ctx, &c, 1);
  canceller.join();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, Code::Canceled);
  EXPECT_FALSE(echo->Running());
}

TEST(CoprocessWin32Test, DestroyingItEndsTheChildAndWhatItStarted) {
  testing_util::TempDir tmp;
  {
    auto tree = Coprocess::Start(self({"tree", "60000"}, tmp.path()));
    ASSERT_TRUE(tree) << tree.error().message;
    for (int i = 0; i < 250 && grandchildIn(tmp.path()) == 0; ++i) ::Sleep(20);
  }
  const DWORD grandchild = grandchildIn(tmp.path());
  ASSERT_NE(grandchild, 0u) << "the child did not start its own";
  EXPECT_TRUE(endsSoon(grandchild));
}

TEST(CoprocessWin32Test, MemoryLimitRefusesTheChildMore) {
  const std::uint64_t limit = std::uint64_t{256} << 20;
  auto alloc = Coprocess::Start(self({"alloc", "512"}), limit);
  ASSERT_TRUE(alloc) << alloc.error().message;
  std::string line;
  char c = 0;
  while (c != '\n') {
    ASSERT_TRUE(alloc->Receive(Context::Background(), &c, 1));
    line.push_back(c);
  }
  if (line.ends_with("committed\n") && underWine()) {
    GTEST_SKIP() << "Wine does not enforce a job's memory limit: " << line;
  }
  EXPECT_EQ(line, std::to_string(limit) + " refused\n");
}

}  // namespace
}  // namespace base
