/*
 * Turns a negative toolkit status into a C++ exception. Check brings the code into one of two
 * forms, asks the toolkit for the message and, if a driver is known, for its own description. It
 * then picks the exception class, traces the failure and throws.
 */
#include "nativedriver/bridge/ret_val.h"

#include <typeinfo>

#include "nativedriver/bridge/native_tracer.h"
#include "nativedriver/bridge/zel_driver_handle.h"
#include "nativedriver/platform/zeldflt_native_methods.h"
#include "platform/text/text.h"

namespace Zelkit::Drivers {
namespace {

constexpr int kMessageChars = 132;
constexpr int kDescriptionBytes = 256;

// Returns the new object through a base pointer; its dynamic type is what ThrowAsItself later
// looks at.
template <class Kind>
std::unique_ptr<ZelException> Make(const std::string& message) {
  return std::make_unique<Kind>(message);
}

// Throws a copy of e as its own dynamic type (a plain `throw e` would slice it).
template <class... Kinds>
[[noreturn]] void ThrowAsItself(const ZelException& e) {
  ((typeid(e) == typeid(Kinds) ? throw static_cast<const Kinds&>(e) : void()), ...);
  // Reached by a type outside the Kinds list. A class newly returned by GetExistingException must
  // also join the list at the end of Check, or it arrives here and is thrown as a plain
  // ZelException.
  throw e;
}

}  // namespace

std::unique_ptr<ZelException> RetVal::GetExistingException(int32_t errNumber,
                                                           const std::string& message) {
  // Codes without a class of their own give null, and Check then falls back to ZelException.
  switch (errNumber) {
    case ZelDflt::ZEL_ERR_MULTIFEED:
      return Make<ZelDoubleFeedException>(message);
    case ZelDflt::ZEL_ERR_OPEN:
      return Make<ZelCantOpenFileException>(message);
    case ZelDflt::ZEL_ERR_BADTAG:
      return Make<ZelNotSupportedTagException>(message);
    case ZelDflt::ZEL_ERR_BATCHSEP:
      return Make<ZelJobSeparatorException>(message);
    case ZelDflt::ZEL_ERR_FUNSUPP:
    case ZelDflt::ZEL_ERR_FBADFMT:
    case ZelDflt::ZEL_ERR_FREADER:
      return Make<ZelInvalidOrUnsupportedImageFileException>(message);
    case ZelDflt::ZEL_ERR_JAM:
      return Make<ZelPaperJamException>(message);
    case ZelDflt::ZEL_ERR_NOPAGE:
      return Make<ZelFeederEmptyException>(message);
    default:
      return nullptr;
  }
}

void RetVal::Check(const ZelDriverHandle* drv, int32_t val) {
  if (val >= 0) return;

  ZelDrvHandle* driver = (drv != nullptr && !drv->IsInvalid()) ? drv->Record() : nullptr;
  uint32_t hi = static_cast<uint32_t>(val) >> 16;
  // A driver-form code without a driver to describe it becomes the plain code.
  if (driver == nullptr && hi != 0xFFFFu) val = static_cast<int32_t>(0xFFFF0000u | hi);
  hi = static_cast<uint32_t>(val) >> 16;
  // A plain code is never described by a driver.
  if (hi == 0xFFFFu) driver = nullptr;

  // The array starts zeroed. If the text fills it without a zero, find returns npos and substr
  // keeps all 132 characters.
  char16_t messageBuffer[kMessageChars] = {};
  ZelDflt::NativeMethods::ZelDrvGetErrorUnicode(nullptr, driver, val, messageBuffer, kMessageChars);
  std::u16string_view messageText(messageBuffer, kMessageChars);
  messageText = messageText.substr(0, messageText.find(u'\0'));
  const std::string message = Platform::Text::FromUtf16(messageText);

  std::optional<std::string> description;
  if (driver != nullptr) {
    char descriptionBuffer[kDescriptionBytes] = {};
    // Puts the low 16 bits of the code under 0xFF80: for 0xFFF70005 the query is 0xFF800005. If it
    // fails, the description stays empty.
    const int32_t detailQuery =
        static_cast<int32_t>(0xFF800000u | (static_cast<uint32_t>(val) & 0xFFFFu));
    if (ZelDflt::NativeMethods::ZelDrvGetError(nullptr, driver, detailQuery, descriptionBuffer,
                                               kDescriptionBytes) >= 0) {
      const std::string_view raw(descriptionBuffer, kDescriptionBytes);
      description = Platform::Text::FromAnsi(raw.substr(0, raw.find('\0')));
    }
  }

  // A plain code has its number in the low half, a driver-form code in the high half. With a
  // driver, 0xFFF70005 gives -9; without one it has become 0xFFFFFFF7, which gives -9 as well.
  const int32_t code = hi == 0xFFFFu ? static_cast<int16_t>(static_cast<uint32_t>(val) & 0xFFFFu)
                                     : static_cast<int16_t>(hi);

  std::unique_ptr<ZelException> failure = GetExistingException(code, message);
  if (!failure) failure = std::make_unique<ZelException>(message);
  failure->SetDriverDescription(description);
  failure->SetErrCode(code);

  ZelkitTracer& tracer = NativeTracer::ZelScanTracer();
  if (tracer.Enabled()) {
    // The type is traced by its qualified C++ name, "Zelkit::Drivers::ZelPaperJamException".
    tracer.Error("Exception info: Type = {0} Message = {1} ErrCode = {2} DriverDescription = {3}",
                 failure->TypeName(), failure->Message(), code, description.value_or(""));
  }

  // failure is freed as the stack unwinds, so what is thrown has to be a copy.
  ThrowAsItself<ZelCantOpenFileException, ZelDoubleFeedException, ZelFeederEmptyException,
                ZelInvalidOrUnsupportedImageFileException, ZelJobSeparatorException,
                ZelNotSupportedTagException, ZelPaperJamException>(*failure);
}

}  // namespace Zelkit::Drivers
