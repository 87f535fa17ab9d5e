/*
 * Asks the terminal driver about the standard streams; to read a hidden line it saves the
 * settings, turns echo off, reads bytewise and puts the settings back before returning.
 */
#include "base/terminal.h"

#include <cerrno>

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace base {

bool StdinIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

int TerminalColumns() {
  winsize ws{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

bool EnableTerminalSequences() { return StdoutIsTerminal(); }

Result<std::string> ReadLineNoEcho() {
  termios old_attrs{};
  if (::tcgetattr(STDIN_FILENO, &old_attrs) != 0) return Fail(ErrnoError("reading the terminal", errno));
  termios quiet = old_attrs;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // Line mode lets the driver handle erase keys before read() sees the line.
  quiet.c_lflag |= ICANON;
  if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) return Fail(ErrnoError("reading the terminal", errno));
  std::string line;
  Status st;
  for (;;) {
    char c = 0;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept until the settings are restored, as that call may change errno.
      st = Fail(ErrnoError("reading the terminal", errno));
      break;
    }
    // End of input also ends the line, so the result may be empty.
    if (n == 0 || c == '\n') break;
    line += c;
  }
  ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old_attrs);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!st) return Fail(st.error());
  return line;
}

}  // namespace base
