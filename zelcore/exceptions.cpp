/*
 * Gives each failure kind its starting message and code, its printable name and its Rethrow. The
 * constructors store the code in the ZelkitFailure base, where ResultCode reads it, and a handler
 * that holds only a base reference can call Rethrow to raise the failure again. Kinds that differ
 * only in name and code come from one macro.
 */
#include "zelcore/exceptions.h"

#include "zeldfltn/zelresult.h"

namespace Zelkit::Drivers {

int32_t ZelkitFailure::ResultCode() const noexcept {
  // A default ZelException or an InvalidStateException has no code unless SetErrCode gave it one,
  // so it answers ZEL_ERR_ERROR. A code that was set passes unchanged, even 0.
  return m_ErrCode.value_or(ZEL_ERR_ERROR);
}

ZelException::ZelException() : ZelkitFailure("The driver operation failed.") {}
const char* ZelException::TypeName() const noexcept {
  return "Zelkit::Drivers::ZelException";
}
void ZelException::Rethrow() const {
  // The thrown copy has the static type of *this, so a derived kind without its own override would
  // be sliced to ZelException here.
  throw *this;
}

// Name must already be declared in the header with these three members. The code goes through
// ZelException's protected constructor.
#define ZELCORE_EXCEPTION_KIND(Name, code)                                    \
  Name::Name(std::string message) : ZelException(std::move(message), code) {} \
  const char* Name::TypeName() const noexcept {                               \
    return "Zelkit::Drivers::" #Name;                                         \
  }                                                                           \
  void Name::Rethrow() const {                                                \
    throw *this;                                                              \
  }

ZELCORE_EXCEPTION_KIND(ZelCantOpenFileException, ZEL_ERR_OPEN)
ZELCORE_EXCEPTION_KIND(ZelDoubleFeedException, ZEL_ERR_MULTIFEED)
ZELCORE_EXCEPTION_KIND(ZelFeederEmptyException, ZEL_ERR_NOPAGE)
ZELCORE_EXCEPTION_KIND(ZelInvalidOrUnsupportedImageFileException, ZEL_ERR_FBADFMT)
ZELCORE_EXCEPTION_KIND(ZelJobSeparatorException, ZEL_ERR_BATCHSEP)
ZELCORE_EXCEPTION_KIND(ZelNotSupportedTagException, ZEL_ERR_BADTAG)
ZELCORE_EXCEPTION_KIND(ZelPaperJamException, ZEL_ERR_JAM)
ZELCORE_EXCEPTION_KIND(ZelInvalidTypeException, ZEL_ERR_BADTYPE)
ZELCORE_EXCEPTION_KIND(ZelNotImplementedException, ZEL_ERR_NOFUNC)

#undef ZELCORE_EXCEPTION_KIND

ZelInvalidTypeException::ZelInvalidTypeException()
    : ZelInvalidTypeException("The value does not have the expected type.") {}

// Delegating to the message constructor also sets ZEL_ERR_NOFUNC.
ZelNotImplementedException::ZelNotImplementedException()
    : ZelNotImplementedException("The operation is not implemented.") {}

InvalidArgumentException::InvalidArgumentException(std::string text)
    : ZelkitFailure(std::move(text)) {
  // MissingArgumentException gets its code here too, through its base constructor.
  SetErrCode(ZEL_ERR_PARAM);
}
void InvalidArgumentException::Rethrow() const {
  throw *this;
}
const char* InvalidArgumentException::TypeName() const noexcept {
  return "Zelkit::Drivers::InvalidArgumentException";
}

// The base is built first, so argumentName is still intact for the message and is moved only
// afterwards.
MissingArgumentException::MissingArgumentException(std::string argumentName)
    : InvalidArgumentException("Missing argument: " + argumentName),
      m_ArgumentName(std::move(argumentName)) {}
void MissingArgumentException::Rethrow() const {
  throw *this;
}
const char* MissingArgumentException::TypeName() const noexcept {
  return "Zelkit::Drivers::MissingArgumentException";
}

InvalidStateException::InvalidStateException(std::string text) : ZelkitFailure(std::move(text)) {}
void InvalidStateException::Rethrow() const {
  throw *this;
}
const char* InvalidStateException::TypeName() const noexcept {
  return "Zelkit::Drivers::InvalidStateException";
}

}  // namespace Zelkit::Drivers
