#pragma once

// The one way into <windows.h>, for the _win32.cc files only. Text crosses
// into the system as UTF-16 through the wide (W) calls: every string the
// program holds is UTF-8, and the ANSI calls would read it in the user's
// code page. The build defines UNICODE, NOMINMAX and WIN32_LEAN_AND_MEAN, so
// min and max stay functions and the bare names of the calls mean the wide
// ones.

#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// UTF-8 to UTF-16 and back. Invalid UTF-8 becomes U+FFFD, as does an
// unpaired surrogate in UTF-16 (file names may hold those).
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// A UTF-8 path as the wide calls take it. An absolute path near or over the
// old limit of 260 characters gets the "\\?\" prefix ("\\?\UNC\" for a
// share), which lifts that limit whatever the machine's settings; its "/"
// become "\" and its "." and ".." steps are resolved first, since the system
// takes a prefixed path exactly as it stands. Shorter and relative paths are
// only widened.
std::wstring WidePath(std::string_view utf8);
// The prefix taken off again, for the text that messages and the ledger hold.
std::wstring WithoutLongPrefix(std::wstring_view path);

// `context`, ": " and the system's message for `code` (GetLastError's).
// The missing-file codes give Code::NotFound.
Error WinError(std::string_view context, unsigned long code);
inline Error LastWinError(std::string_view context) { return WinError(context, ::GetLastError()); }

// A kernel handle that closes itself. "Empty" is both null and
// INVALID_HANDLE_VALUE, since the calls differ in which they return.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (*this) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

// A security descriptor whose access list lets only the current user (and
// the system, which backs files up and indexes them) in, for files and
// folders that hold keys. Inherited by what is created inside a folder.
class OwnerOnly {
 public:
  // Fails with the system's error when the user's identity cannot be read.
  static Result<OwnerOnly> Make();
  OwnerOnly(OwnerOnly&& o) noexcept : OwnerOnly(o.sd_) { o.sd_ = nullptr; }
  OwnerOnly& operator=(OwnerOnly&&) = delete;
  OwnerOnly(const OwnerOnly&) = delete;
  ~OwnerOnly();

  // For CreateFileW and CreateDirectoryW; valid while this lives.
  SECURITY_ATTRIBUTES* attributes() { return &sa_; }

 private:
  explicit OwnerOnly(PSECURITY_DESCRIPTOR sd);
  PSECURITY_DESCRIPTOR sd_ = nullptr;  // LocalFree'd
  SECURITY_ATTRIBUTES sa_{};
};

}  // namespace base
