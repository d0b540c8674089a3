// The failures the framework and everything built on it raise.
//
// ZelkitFailure is the one base: a message, an optional result code (ErrCode) and an optional
// description by the driver that failed. Below it stand ZelException with its kinds (failures
// of drivers and native libraries) and the three plain kinds for a bad argument, a missing
// argument and an operation that does not fit the object's state. Code that answers a native
// caller catches ZelException to pass its code on and must not let anything else escape.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace Zelkit::Drivers {

class ZelkitFailure : public std::exception {
 public:
  explicit ZelkitFailure(std::string message) : m_Message(std::move(message)) {}

  const char* what() const noexcept override { return m_Message.c_str(); }
  const std::string& Message() const noexcept { return m_Message; }

  // The result code, as a negative number of the shared result table; absent when the
  // failure did not come from a result code and its kind has none.
  std::optional<int32_t> ErrCode() const noexcept { return m_ErrCode; }
  void SetErrCode(std::optional<int32_t> code) noexcept { m_ErrCode = code; }

  // What the failing driver said about the failure in its own words, when it said something.
  const std::optional<std::string>& DriverDescription() const noexcept {
    return m_DriverDescription;
  }
  void SetDriverDescription(std::optional<std::string> description) {
    m_DriverDescription = std::move(description);
  }

  // The code to answer a native caller with: ErrCode, or ZEL_ERR_ERROR when there is none.
  int32_t ResultCode() const noexcept;

  // The kind's full name, "Zelkit::Drivers::ZelPaperJamException", for traces.
  virtual const char* TypeName() const noexcept = 0;
  // Throws a copy of this failure as its own kind (a plain `throw failure` would slice it).
  // Kinds defined elsewhere override both.
  [[noreturn]] virtual void Rethrow() const = 0;

 private:
  std::string m_Message;
  std::optional<int32_t> m_ErrCode;
  std::optional<std::string> m_DriverDescription;
};

// A failure of a driver or of a native library.
class ZelException : public ZelkitFailure {
 public:
  ZelException();
  explicit ZelException(std::string message) : ZelkitFailure(std::move(message)) {}
  const char* TypeName() const noexcept override;
  [[noreturn]] void Rethrow() const override;

 protected:
  ZelException(std::string message, int32_t errCode) : ZelkitFailure(std::move(message)) {
    SetErrCode(errCode);
  }
};

// The kinds of ZelException. Each starts with the result code of its kind as ErrCode;
// whoever raises it for another code sets that code.

// A file that cannot be opened (ZEL_ERR_OPEN).
class ZelCantOpenFileException : public ZelException {
 public:
  explicit ZelCantOpenFileException(std::string message);
  const char* TypeName() const noexcept override;
  [[noreturn]] void Rethrow() const override;
};

// Two sheets fed at once (ZEL_ERR_MULTIFEED).
class ZelDoubleFeedException : public ZelException {
 public:
  explicit ZelDoubleFeedException(std::string message);
  const char* TypeName() const noexcept override;
  [[noreturn]] void Rethrow() const override;
};

// No paper in the feeder (ZEL_ERR_NOPAGE).
class ZelFeederEmptyException : public ZelException {
 public:
  explicit ZelFeederEmptyException(std::string message);
  const char* TypeName() const noexcept override;
  [[noreturn]] void Rethrow() const override;
};

// An image file that is broken or of an unsupported kind (ZEL_ERR_FBADFMT).
class ZelInvalidOrUnsupportedImageFileException : public ZelException {
 public:
  explicit ZelInvalidOrUnsupportedImageFileException(std::string message);
  const char* TypeName() const noexcept override;
  [[noreturn]] void Rethrow() const override;
};

// A job separator sheet (ZEL_ERR_BATCHSEP).
class ZelJobSeparatorException : public ZelException {
 public:
  explicit ZelJobSeparatorException(std::string message);
  const char* TypeName() const noexcept override;
  [[noreturn]] void Rethrow() const override;
};

// A tag the driver does not have (ZEL_ERR_BADTAG).
class ZelNotSupportedTagException : public ZelException {
 public:
  explicit ZelNotSupportedTagException(std::string message);
  const char* TypeName() const noexcept override;
  [[noreturn]] void Rethrow() const override;
};

// A paper jam (ZEL_ERR_JAM).
class ZelPaperJamException : public ZelException {
 public:
  explicit ZelPaperJamException(std::string message);
  const char* TypeName() const noexcept override;
  [[noreturn]] void Rethrow() const override;
};

// A value of another type than the one asked for (ErrCode ZEL_ERR_BADTYPE).
class ZelInvalidTypeException : public ZelException {
 public:
  ZelInvalidTypeException();
  explicit ZelInvalidTypeException(std::string message);
  const char* TypeName() const noexcept override;
  [[noreturn]] void Rethrow() const override;
};

// An operation this driver does not offer (ErrCode ZEL_ERR_NOFUNC).
class ZelNotImplementedException : public ZelException {
 public:
  ZelNotImplementedException();
  explicit ZelNotImplementedException(std::string message);
  const char* TypeName() const noexcept override;
  [[noreturn]] void Rethrow() const override;
};

// An argument with a bad value. The message is the text given ("value", "rectangle" or a
// sentence). ErrCode ZEL_ERR_PARAM.
class InvalidArgumentException : public ZelkitFailure {
 public:
  explicit InvalidArgumentException(std::string text);
  const char* TypeName() const noexcept override;
  [[noreturn]] void Rethrow() const override;
};

// A required argument that was not given; ArgumentName() names it ("buffer").
class MissingArgumentException : public InvalidArgumentException {
 public:
  explicit MissingArgumentException(std::string argumentName);
  const std::string& ArgumentName() const noexcept { return m_ArgumentName; }
  const char* TypeName() const noexcept override;
  [[noreturn]] void Rethrow() const override;

 private:
  std::string m_ArgumentName;
};

// An operation the object cannot do in its current state. No ErrCode.
class InvalidStateException : public ZelkitFailure {
 public:
  explicit InvalidStateException(std::string text);
  const char* TypeName() const noexcept override;
  [[noreturn]] void Rethrow() const override;
};

}  // namespace Zelkit::Drivers
