/*
 * Runs a piece of work and turns the exceptions it lets out into one type, Failure, carrying a
 * subject, a message, an optional driver code and a kind. Attempt picks the message by exception
 * type; the Failure constructor then settles the kind, consulting KindOf when only a code tells
 * it.
 */
#include <cerrno>
#include <new>
#include <system_error>

#include "zelcore/exceptions.h"
#include "zeldfltn/zelresult.h"
#include "zelkit/internal.h"
#include "zelkit/zelkit.h"

namespace Zelkit::Api {

namespace {

FailureKind KindOf(int32_t code) {
  switch (code) {
    case ZEL_ERR_CANCEL:
      return FailureKind::Cancelled;
    case ZEL_ERR_JAM:
    case ZEL_ERR_MULTIFEED:
    case ZEL_ERR_DOUBLEFEEDDETECTED:
      return FailureKind::PaperJam;
    case ZEL_ERR_DOOR_OPEN:
      return FailureKind::CoverOpen;
    case ZEL_ERR_CANT_LOAD_DRIVER:
      return FailureKind::NotFound;
    case ZEL_ERR_DISKFULL:
      return FailureKind::NoSpace;
    default:
      return FailureKind::Other;
  }
}

}  // namespace

// An explicit kind wins over the code; Other with ZEL_ERR_JAM becomes PaperJam. The base class is
// built first, so it reads both strings before they are moved from.
Failure::Failure(std::string subject, std::string message, std::optional<int32_t> code,
                 FailureKind kind)
    : std::runtime_error(subject + ": " + message),
      m_Subject(std::move(subject)),
      m_Message(std::move(message)),
      m_Code(code),
      m_Kind(kind == FailureKind::Other && code ? KindOf(*code) : kind) {}

void Attempt(const std::string& subject, const std::function<void()>& work) {
  try {
    work();
  } catch (const Failure&) {
    // Already translated: without this, the std::exception handler would wrap it again and lose
    // its code and kind.
    throw;
  } catch (const Drivers::ZelkitFailure& failure) {
    std::string message = Internal::FailureText(failure);
    std::optional<int32_t> code = failure.ErrCode();
    // A full disk is said as such, whichever layer noticed it.
    if (code == ZEL_ERR_DISKFULL && message.find("no space") == std::string::npos) {
      message = "no space left on the device (" + message + ")";
    }
    throw Failure(subject, message, code);
  } catch (const std::system_error& failure) {
    const bool noSpace = failure.code() == std::errc::no_space_on_device;
    throw Failure(subject, noSpace ? "no space left on the device" : failure.code().message(),
                  std::nullopt, noSpace ? FailureKind::NoSpace : FailureKind::Other);
  } catch (const std::bad_alloc&) {
    throw Failure(subject, "out of memory");
  } catch (const std::exception& failure) {
    throw Failure(subject, failure.what());
  }
}

}  // namespace Zelkit::Api
