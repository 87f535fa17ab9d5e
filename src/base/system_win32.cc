#include "base/win32.h"

#include <sddl.h>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace base {

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                                      nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n, nullptr,
                        nullptr);
  return out;
}

namespace {

// MAX_PATH less the 12 characters that CreateDirectoryW keeps for an 8.3
// name: from here on an unprefixed path may fail.
constexpr std::size_t kLongPathAt = MAX_PATH - 12;
constexpr std::wstring_view kLongPrefix = L"\\\\?\\";
constexpr std::wstring_view kLongUNCPrefix = L"\\\\?\\UNC\\";

bool isDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

}  // namespace

std::wstring WidePath(std::string_view utf8) {
  std::wstring w = Widen(utf8);
  if (w.size() < kLongPathAt || w.starts_with(kLongPrefix) || w.starts_with(L"\\\\.\\")) return w;
  std::replace(w.begin(), w.end(), L'/', L'\\');
  const bool share = w.starts_with(L"\\\\");
  const bool drive = w.size() >= 3 && isDriveLetter(w[0]) && w[1] == L':' && w[2] == L'\\';
  if (!share && !drive) return w;
  // The system does not resolve "." and ".." behind the prefix. A share's
  // path is normalised after its leading two backslashes, which the library's
  // normalisation would fold into one.
  if (share) {
    return std::wstring(kLongUNCPrefix) + std::filesystem::path(w.substr(2)).lexically_normal().native();
  }
  return std::wstring(kLongPrefix) + std::filesystem::path(w).lexically_normal().native();
}

std::wstring WithoutLongPrefix(std::wstring_view path) {
  if (path.starts_with(kLongUNCPrefix)) return L"\\\\" + std::wstring(path.substr(kLongUNCPrefix.size()));
  if (path.starts_with(kLongPrefix)) path.remove_prefix(kLongPrefix.size());
  return std::wstring(path);
}

Error WinError(std::string_view context, unsigned long code) {
  wchar_t* text = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string why = n > 0 ? Narrow(std::wstring_view(text, n)) : fmt::format("system error {}", code);
  if (text != nullptr) ::LocalFree(text);
  // The system's messages end in a period and a line break.
  while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == '.' || why.back() == ' ')) {
    why.pop_back();
  }
  const bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
  return MakeError(fmt::format("{}: {}", context, why), missing ? Code::NotFound : Code::Other);
}

Result<OwnerOnly> OwnerOnly::Make() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return Fail(LastWinError("reading the user"));
  const Handle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  auto buf = std::make_unique<unsigned char[]>(size);
  if (!::GetTokenInformation(token.get(), TokenUser, buf.get(), size, &size)) {
    return Fail(LastWinError("reading the user"));
  }
  wchar_t* sid = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.get())->User.Sid, &sid)) {
    return Fail(LastWinError("reading the user"));
  }
  // Protected (P): nothing is inherited from the folder above. Full access,
  // passed on to files (OI) and folders (CI) inside, for the user and SYSTEM.
  const std::wstring sddl = std::wstring(L"D:P(A;OICI;GA;;;") + sid + L")(A;OICI;GA;;;SY)";
  ::LocalFree(sid);
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
    return Fail(LastWinError("making an owner-only access list"));
  }
  return OwnerOnly(sd);
}

OwnerOnly::OwnerOnly(PSECURITY_DESCRIPTOR sd) : sd_(sd) {
  sa_.nLength = sizeof sa_;
  sa_.lpSecurityDescriptor = sd_;
  sa_.bInheritHandle = FALSE;
}

OwnerOnly::~OwnerOnly() {
  if (sd_ != nullptr) ::LocalFree(sd_);
}

}  // namespace base
