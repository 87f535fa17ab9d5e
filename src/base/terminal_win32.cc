#include "base/terminal.h"

#include "base/win32.h"

namespace base {

bool StdinIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

Result<std::string> ReadLineNoEcho() {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD old_mode = 0;
  if (!::GetConsoleMode(in, &old_mode)) return Fail(LastWinError("reading the terminal"));
  const DWORD quiet = (old_mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT;
  if (!::SetConsoleMode(in, quiet)) return Fail(LastWinError("reading the terminal"));
  // The console hands out UTF-16 whatever its code page, so a key with
  // letters outside the ANSI code page arrives whole.
  std::wstring line;
  Status st;
  for (;;) {
    wchar_t c = 0;
    DWORD n = 0;
    if (!::ReadConsoleW(in, &c, 1, &n, nullptr)) {
      st = Fail(LastWinError("reading the terminal"));
      break;
    }
    if (n == 0 || c == L'\n') break;
    line += c;
  }
  ::SetConsoleMode(in, old_mode);
  if (!line.empty() && line.back() == L'\r') line.pop_back();
  if (!st) return Fail(st.error());
  return Narrow(line);
}

}  // namespace base
