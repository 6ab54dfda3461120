#pragma once
// Errors are values: every operation that can fail returns Result<T>.

#include <expected>
#include <string>
#include <system_error>
#include <utility>

namespace quelt {

// Coarse categories callers branch on; the text is what reaches the user or the page.
enum class ErrorKind {
  kInvalidInput,  // the caller's data was refused
  kNotFound,      // the thing asked for does not exist
  kIo,            // the file system or another OS facility failed
  kUnavailable,   // a facility is missing, locked or not built on this platform
  kRefused,       // a policy refused the request
  kInternal,      // a broken assumption inside this program
};

struct Error {
  ErrorKind kind = ErrorKind::kInternal;
  std::string text;
};

template <class T>
using Result = std::expected<T, Error>;

using Status = Result<void>;

inline std::unexpected<Error> fail(std::string text, ErrorKind kind = ErrorKind::kInvalidInput) {
  return std::unexpected<Error>(Error{kind, std::move(text)});
}

inline std::unexpected<Error> fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

// "<system message> (os error <code>)": the form in which I/O failures reach the page.
std::string os_error_text(const std::error_code& code);

inline std::unexpected<Error> fail_io(const std::error_code& code) {
  return fail(os_error_text(code), ErrorKind::kIo);
}

}  // namespace quelt
