#include "base/win32.h"
#include "extract/helpers/helpers_places.h"

#include <algorithm>

namespace extract {
namespace {

bool exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool isFile(const std::wstring& path) {
  const DWORD attrs = ::GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// "C:\..." or "C:/...", or a network share "\\server\share\...": a folder
// that does not depend on the current one.
bool isAbsolute(std::wstring_view dir) {
  if (dir.size() >= 3 && dir[1] == L':' && (dir[2] == L'\\' || dir[2] == L'/')) return true;
  return dir.size() >= 3 && dir[0] == L'\\' && dir[1] == L'\\';
}

}  // namespace

std::string searchPath(std::string_view name) {
  // SearchPath would also look in the current folder; only the PATH entries
  // that are absolute count, so that a planted program never runs.
  const std::wstring file = base::Widen(name) + L".exe";
  const DWORD n = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (n == 0) return "";
  std::wstring path(n, L'\0');
  path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), n));
  std::wstring_view rest = path;
  while (true) {
    const auto semi = rest.find(L';');
    std::wstring dir(rest.substr(0, semi));
    // Entries may be quoted, for folders with a ';' in their name.
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
    if (isAbsolute(dir)) {
      if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
      const std::wstring candidate = dir + file;
      if (isFile(candidate)) return base::Narrow(candidate);
    }
    if (semi == std::wstring_view::npos) return "";
    rest = rest.substr(semi + 1);
  }
}

// The install patterns have their wildcard in one folder name only, so one
// listing of the folder above it expands them.
std::vector<std::string> expandPattern(const std::string& pattern_utf8) {
  const std::wstring pattern = base::Widen(pattern_utf8);
  std::vector<std::string> out;
  const auto star = pattern.find(L'*');
  if (star == std::wstring::npos) {
    if (exists(pattern)) out.push_back(pattern_utf8);
    return out;
  }
  const auto dir_end = pattern.rfind(L'\\', star);
  const auto comp_end = pattern.find(L'\\', star);
  if (dir_end == std::wstring::npos) return out;
  const std::wstring parent = pattern.substr(0, dir_end);
  const std::wstring wildcard = pattern.substr(0, comp_end);
  const std::wstring tail = comp_end == std::wstring::npos ? L"" : pattern.substr(comp_end);
  WIN32_FIND_DATAW data;
  const HANDLE h = ::FindFirstFileW(wildcard.c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    const std::wstring candidate = parent + L"\\" + data.cFileName + tail;
    if (exists(candidate)) out.push_back(base::Narrow(candidate));
  } while (::FindNextFileW(h, &data));
  ::FindClose(h);
  return out;
}

namespace {

// The folders installers put programs in, as this machine names them: the
// system drive need not be C:, and a per-user install goes under
// %LOCALAPPDATA%\Programs. A variable that is unset or not an absolute path
// gives nothing, so no relative folder is ever searched.
std::vector<std::string> installRoots() {
  std::vector<std::string> roots;
  for (const wchar_t* var : {L"ProgramFiles", L"ProgramFiles(x86)", L"LOCALAPPDATA"}) {
    const DWORD n = ::GetEnvironmentVariableW(var, nullptr, 0);
    if (n <= 1) continue;
    std::wstring value(n, L'\0');
    const DWORD got = ::GetEnvironmentVariableW(var, value.data(), n);
    if (got == 0 || got >= n) continue;
    value.resize(got);
    while (value.size() > 3 && (value.back() == L'\\' || value.back() == L'/')) value.pop_back();
    if (!isAbsolute(value)) continue;
    if (std::wstring_view(var) == L"LOCALAPPDATA") value += L"\\Programs";
    std::string root = base::Narrow(value);
    // %ProgramFiles(x86)% names %ProgramFiles% itself in a 32-bit world.
    if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(std::move(root));
  }
  return roots;
}

std::vector<std::string> under(std::string_view rest) {
  std::vector<std::string> places;
  for (const std::string& root : installRoots()) places.push_back(root + "\\" + std::string(rest));
  return places;
}

}  // namespace

std::vector<std::string> officePlaces() { return under("LibreOffice*\\program\\soffice.exe"); }

std::vector<std::string> tesseractPlaces() { return under("Tesseract-OCR\\tesseract.exe"); }

}  // namespace extract
