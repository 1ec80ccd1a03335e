// The agent's own error types. Platform code raises these too, so every failure that
// crosses the platform boundary is one of them (or std::bad_alloc).
#ifndef POLLWICK_SUPPORT_ERRORS_H_
#define POLLWICK_SUPPORT_ERRORS_H_

#include <stdexcept>
#include <string>

namespace pollwick {

// Base of every error the agent raises on purpose; what() is the text that gets logged.
class EPollwickError : public std::runtime_error {
 public:
  explicit EPollwickError(const std::string& message) : std::runtime_error(message) {}
};

// Average() over positions that hold no valid sample.
class EDivByZero : public EPollwickError {
 public:
  EDivByZero() : EPollwickError("Division by zero") {}
};

// The event source could not be registered or opened.
class ENTLogError : public EPollwickError {
 public:
  using EPollwickError::EPollwickError;
};

// A parameter could not be read or written in the system's configuration store.
class ERegistryException : public EPollwickError {
 public:
  using EPollwickError::EPollwickError;
};

// A system call failed; the text carries the system's code and message.
class EOSError : public EPollwickError {
 public:
  using EPollwickError::EPollwickError;
};

// A socket operation of the listener failed.
class ESocketError : public EPollwickError {
 public:
  using EPollwickError::EPollwickError;
};

// A file holds no usable version resource, or it could not be read.
class EVersionError : public EPollwickError {
 public:
  using EPollwickError::EPollwickError;
};

}  // namespace pollwick

#endif  // POLLWICK_SUPPORT_ERRORS_H_
