#include "base/console.h"

#include "base/win32.h"

#include <shellapi.h>
#include <tlhelp32.h>

namespace base {

std::vector<std::string> CommandLineArguments(int, char**) {
  int n = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  std::vector<std::string> args;
  if (wide == nullptr) return args;
  for (int i = 1; i < n; ++i) args.push_back(Narrow(wide[i]));
  ::LocalFree(wide);
  return args;
}

std::optional<std::string> EnvironmentVariable(const std::string& name) {
  const std::wstring wname = Widen(name);
  const DWORD n = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  value.resize(::GetEnvironmentVariableW(wname.c_str(), value.data(), n));
  return Narrow(value);
}

void UseUTF8Console() {
  ::SetConsoleOutputCP(CP_UTF8);
  ::SetConsoleCP(CP_UTF8);
}

bool StartedFromDesktop() {
  // The desktop shell is the parent of what a double click starts; a console
  // (cmd.exe, PowerShell, a terminal) is the parent otherwise.
  const Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return false;
  const DWORD self = ::GetCurrentProcessId();
  DWORD parent = 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL ok = ::Process32FirstW(snapshot.get(), &entry); ok; ok = ::Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
  }
  if (parent == 0) return false;
  entry.dwSize = sizeof entry;
  for (BOOL ok = ::Process32FirstW(snapshot.get(), &entry); ok; ok = ::Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == parent) return ::lstrcmpiW(entry.szExeFile, L"explorer.exe") == 0;
  }
  return false;
}

bool StandardOutputReaderGone() {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE || ::GetFileType(out) != FILE_TYPE_PIPE) return false;
  // Writing nothing reaches the pipe all the same, and fails once its
  // reading end is closed.
  DWORD written = 0;
  if (::WriteFile(out, "", 0, &written, nullptr)) return false;
  const DWORD err = ::GetLastError();
  return err == ERROR_NO_DATA || err == ERROR_BROKEN_PIPE;
}

}  // namespace base
