#pragma once

// Failures are values. A function that can fail returns Result<T>; callers add
// their own context in front ("reading collection docs: 503: busy") with Wrap,
// which keeps the inner error's code, HTTP status and API message so that
// callers further up can still recognise it. Callers test `code`, never the text.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace base {

enum class Code {
  Other,
  Canceled,     // the operation's context was cancelled (an interrupt)
  Deadline,     // the operation's context passed its deadline
  Unsupported,  // text extraction: no reader for this file
  NoText,       // text extraction: the file holds no text
  API,          // the gateway answered with a status of 300 or more
  NotFound,     // a file or row that does not exist
};

struct Error {
  Code code = Code::Other;
  std::string message;
  int status = 0;           // the HTTP status, for Code::API
  std::string api_message;  // the gateway's own message, for Code::API

  bool Is(Code c) const { return code == c; }
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline Error MakeError(std::string message, Code code = Code::Other) {
  return Error{code, std::move(message), 0, {}};
}

// "context: inner", keeping everything that makes the inner error recognisable.
inline Error Wrap(Error inner, std::string_view context) {
  std::string msg;
  msg.reserve(context.size() + 2 + inner.message.size());
  msg.append(context);
  msg.append(": ");
  msg.append(inner.message);
  inner.message = std::move(msg);
  return inner;
}

template <class... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return MakeError(fmt::format(f, std::forward<Args>(args)...));
}

// Errors from the operating system: the context and strerror's text. ENOENT
// becomes Code::NotFound so callers can tell "missing" from "broken".
Error ErrnoError(std::string_view context, int errnum);

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace base

// Evaluates a Result-returning expression; on failure returns its error from
// the enclosing function, which must itself return a Result or Status.
#define TKB_TRY(expr)                                            \
  do {                                                           \
    auto tkb_try_result_ = (expr);                               \
    if (!tkb_try_result_) return ::base::Fail(std::move(tkb_try_result_.error())); \
  } while (0)
