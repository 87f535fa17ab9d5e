#include "base/interrupt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/win32.h"

namespace base {
namespace {

bool cancelledSoon(const Context& ctx) {
  for (int i = 0; i < 250 && !ctx.Done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return ctx.Done();
}

TEST(InterruptWin32Test, CtrlBreakAndCtrlCCancelOnce) {
  // Run with its output in a pipe, the test has no console of its own; the
  // events need one.
  DWORD mode = 0;
  if (!::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode)) ::AllocConsole();
  for (const DWORD event : {CTRL_BREAK_EVENT, CTRL_C_EVENT}) {
    SCOPED_TRACE(event == CTRL_C_EVENT ? "Ctrl-C" : "Ctrl-Break");
    auto scope = InterruptScope::Start(Context::Background());
    ASSERT_TRUE(scope) << scope.error().message;
    EXPECT_FALSE((*scope)->Interrupted());
    // Ctrl-C reaches only processes that have not turned it off; a test run
    // may have started us so.
    if (event == CTRL_C_EVENT) ::SetConsoleCtrlHandler(nullptr, FALSE);
    if (!::GenerateConsoleCtrlEvent(event, 0)) GTEST_SKIP() << "no console to send the event on";
    ASSERT_TRUE(cancelledSoon((*scope)->ctx())) << "the interrupt did not cancel";
    EXPECT_TRUE((*scope)->Interrupted());
    EXPECT_EQ((*scope)->ctx().Err().error().code, Code::Canceled);
    // A second one while the scope lives is swallowed, not the end of us.
    ::GenerateConsoleCtrlEvent(event, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace
}  // namespace base
