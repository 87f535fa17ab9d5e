#include "base/terminal.h"

#include "base/win32.h"

namespace base {

bool StdinIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

bool StdoutIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  // The window's width, not the buffer's, which is often far wider.
  return info.srWindow.Right - info.srWindow.Left + 1;
}

bool EnableTerminalSequences() {
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (!::GetConsoleMode(out, &mode)) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  // Left on when the program ends, as other console programs leave it: the
  // shell sets the mode it wants for itself.
  return ::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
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
