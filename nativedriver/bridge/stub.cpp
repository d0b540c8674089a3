/*
 * Receives the messages a native driver sends down its pipe and turns them into framework commands
 * for the adapter. A single value becomes a tag at once, while an announced length opens a pending
 * tag in m_TagInf that later value messages complete. Data goes on either as the object set
 * beforehand through SetIData or as a copy. Failures are kept in m_Exception and answered with a
 * code, so no C++ exception crosses the native frames in between. This state is held in plain
 * members without a lock.
 */
#include "nativedriver/bridge/stub.h"

#include <cstring>
#include <new>
#include <string_view>

#include "nativedriver/bridge/native_driver.h"
#include "nativedriver/bridge/native_tracer.h"
#include "nativedriver/bridge/ret_val.h"
#include "nativedriver/bridge/tag_many.h"
#include "nativedriver/bridge/zel_driver_handle.h"
#include "nativedriver/bridge/zeldflt.h"
#include "nativedriver/platform/zeldflt_native_methods.h"
#include "platform/text/text.h"
#include "zelcore/rational.h"

namespace Zelkit::Drivers {
namespace {

using Native = ZelDflt::NativeMethods;

// Lower bound for the capacity of a copied data buffer, not for its reported size: 100 bytes of
// data get a 32000-byte buffer but still count as 100.
constexpr size_t kMinimumCopyBuffer = 32000;

// The first parameter of a value message packs the tag number together with an index. For the
// array messages the index part carries the number of array elements instead.
int32_t TagNumber(intptr_t nParam1) {
  return ZelTagParamTag(nParam1);
}
int32_t ValueIndex(intptr_t nParam1) {
  return ZelTagParamIndex(nParam1);
}

// Unpacks the collected values into one typed vector, in arrival order. any_cast matches the exact
// type only, so a pending tag that received both integers and rationals raises a failure here
// instead of being converted.
template <class T>
std::vector<T> PendingValues(const TagInfo& pending) {
  std::vector<T> values;
  values.reserve(pending.Values().size());
  for (const std::any& value : pending.Values()) {
    const T* v = std::any_cast<T>(&value);
    if (v == nullptr) throw ZelInvalidTypeException("The tag's values have different types.");
    values.push_back(*v);
  }
  return values;
}

}  // namespace

// The order matters: the driver must be loaded and initialised before it can take the callback
// tag, and the closure must exist before its address is handed over. A negative result at either
// step raises a failure out of the constructor.
Stub::Stub(NativeDriver& nativeDrv) : m_NativeDrv(&nativeDrv) {
  m_Drv = ZelDriverHandle::Create(std::string(m_StubName));
  RetVal(m_Drv, ZelDflt::ZelDrvInitialize(m_Drv->Record(), m_StubName, 0));
  // The stub driver calls back without any context of ours; the closure carries this stub.
  m_Callback = std::make_unique<Callback>(
      [this](ZelDrvHandle* drv, int32_t message, intptr_t param1, intptr_t param2) {
        return ZelMain(drv, message, param1, param2);
      },
      ZEL_ERR_UNKNOWN);
  // The closure's address travels as an integer tag value, which keeps nothing alive, so
  // m_Callback has to outlive this registration.
  RetVal(m_Drv, Native::ZelTagSetLong(m_Drv->Record(), ZelDflt::TAG_EDRIVER_CALLBACK, 0,
                                      reinterpret_cast<intptr_t>(m_Callback->get())));
}

Stub::~Stub() {
  Dispose();
}

// The callback is withdrawn first, while Record() still yields the record; after Close it would be
// null. Results are not checked because nothing may be thrown here. Resetting m_Drv makes a second
// call, such as the one from the destructor, skip the native part.
void Stub::Dispose() noexcept {
  if (m_Drv && !m_Drv->IsInvalid()) {
    Native::ZelTagSetLong(m_Drv->Record(), ZelDflt::TAG_EDRIVER_CALLBACK, 0, 0);
    m_Drv->Close();
  }
  m_Drv.reset();
  // Only now that the stub driver can no longer call it.
  m_Callback.reset();
}

std::any Stub::Forward(CommandId command, const std::any& object) {
  return m_NativeDrv->SendToNextForStub(command, object);
}

// Each case either finishes its message itself or leaves a completed tag in the local variable,
// which is forwarded after the switch. Forwarding happens inside the try block, so a failure
// raised by a framework driver further down is captured as well.
int32_t Stub::ZelMain(ZelDrvHandle* /*Drv*/, int32_t drvMsg, intptr_t nParam1, intptr_t nParam2) {
  try {
    std::shared_ptr<ITag> tag;
    switch (drvMsg) {
      // Acknowledged with success; nothing is forwarded.
      case ZelDflt::ZEL_DRV_SETNEXT:
      case ZelDflt::ZEL_DRV_SETDUP:
        break;
      case ZelDflt::ZEL_DRV_GETNEXT:
      case ZelDflt::ZEL_DRV_GETDUP:
        throw ZelNotImplementedException();
      case ZelDflt::ZEL_TAG_GET_LONG:
        GetLong(nParam1, nParam2);
        break;
      case ZelDflt::ZEL_TAG_GET_RATIONAL:
      case ZelDflt::ZEL_TAG_GET_ASCII:
      case ZelDflt::ZEL_TAG_GET_ASCIILEN:
      case ZelDflt::ZEL_TAG_GET_LENGTH:
        throw ZelNotImplementedException();
      case ZelDflt::ZEL_TAG_SET_ASCII:
        tag = TextValue(nParam1, nParam2);
        break;
      case ZelDflt::ZEL_TAG_SET_LONG:
        tag = IntegerValue(nParam1, nParam2);
        break;
      case ZelDflt::ZEL_TAG_SET_RATIONAL:
        tag = RationalValue(nParam1, nParam2);
        break;
      case ZelDflt::ZEL_TAG_SET_LENGTH:
        // Here the first parameter is the plain tag number, with no index packed in. A non-zero
        // length opens a pending tag and replaces any earlier one along with its collected values.
        if (nParam2 != 0) {
          m_TagInf.emplace(static_cast<int32_t>(nParam1), static_cast<int32_t>(nParam2));
        }
        break;
      case ZelDflt::ZEL_TAG_SET_LONG_MANY:
        tag = CreateTagFromZelTagMany<int32_t>(nParam1, nParam2);
        break;
      case ZelDflt::ZEL_TAG_SET_SHORT_MANY:
        tag = CreateTagFromZelTagMany<int16_t>(nParam1, nParam2);
        break;
      case ZelDflt::ZEL_TAG_SET_BYTE_MANY:
        tag = CreateTagFromZelTagMany<uint8_t>(nParam1, nParam2);
        break;
      case ZelDflt::ZEL_DRV_START_STACK:
      case ZelDflt::ZEL_DRV_START_PAGE:
      case ZelDflt::ZEL_DRV_START_ZONE:
      case ZelDflt::ZEL_DRV_START_DATA:
        // Only the second parameter goes on, narrowed to 32 bits.
        Forward(drvMsg, static_cast<int32_t>(nParam2));
        break;
      case ZelDflt::ZEL_DRV_DATA:
        ZelDrvData(nParam1, nParam2);
        break;
      default:
        // Between StartCustomCommand and FinishCustomCommand an unlisted message is wrapped with
        // both parameters and the low 16 bits of its number, so 0x18001 becomes 0x8001. Otherwise
        // the message goes on under its own number with an empty object, and its parameters are
        // dropped.
        if (m_IsCustomCommand) {
          Forward(ZelDflt::ZEL_DRV_CUSTOM_COMMAND,
                  CustomCommand(static_cast<uint16_t>(drvMsg & 0xFFFF), nParam1, nParam2));
        } else {
          Forward(drvMsg, std::any());
        }
        break;
    }
    // A null tag means there is nothing to send yet, for example because an announced tag still
    // lacks values.
    if (tag) Forward(ZelDflt::ZEL_DRV_PUT_TAG, tag);
    return ZEL_SUCCESS;
  } catch (const ZelkitFailure& e) {
    // The original exception is stored because the code returned to the native caller cannot carry
    // its type or text; GetException hands it back afterwards.
    m_Exception = std::current_exception();
    return e.ResultCode();
  } catch (const std::bad_alloc&) {
    // Failures that are not the framework's own must not reach the native caller either;
    // they are kept like the others, so the caller still receives them as they are.
    m_Exception = std::current_exception();
    return ZEL_ERR_NOMEM;
  } catch (...) {
    m_Exception = std::current_exception();
    return ZEL_ERR_UNKNOWN;
  }
}

// Asks the framework drivers for the tag and writes its first value to the address in nParam2. The
// answer must be a shared_ptr to ITag holding at least one 32-bit integer; anything else is a
// failure, and the target stays untouched.
void Stub::GetLong(intptr_t nParam1, intptr_t nParam2) {
  const std::any answer = Forward(ZelDflt::ZEL_TAG_GET_LONG, TagId(TagNumber(nParam1)));
  const auto* tag = std::any_cast<std::shared_ptr<ITag>>(&answer);
  if (tag == nullptr || !*tag || !(*tag)->HoldsValuesOf<int32_t>() || (*tag)->Length() < 1) {
    throw ZelInvalidTypeException("The answer is not a tag of 32-bit integers.");
  }
  if (nParam2 == 0) throw InvalidArgumentException("value");
  const int32_t value = (*tag)->ValueAs<int32_t>(0);
  // Writes exactly four bytes and does not rely on the address being aligned.
  std::memcpy(reinterpret_cast<void*>(nParam2), &value, sizeof value);
}

// Returns a finished tag, or null while announced values are outstanding. Without an announcement
// the value forms a tag by itself.
std::shared_ptr<ITag> Stub::IntegerValue(intptr_t nParam1, intptr_t nParam2) {
  const int32_t number = TagNumber(nParam1);
  const int32_t value = static_cast<int32_t>(nParam2);
  if (m_TagInf && m_TagInf->TagId() != number) {
    // A tag of another number arrives: the pending one goes on with what it has, its missing
    // values as 0.
    std::vector<int32_t> values = PendingValues<int32_t>(*m_TagInf);
    // For example, if tag 10 was announced with 3 values and has received 8 and 8 when tag 11
    // arrives, it goes on as 8, 8, 0.
    if (static_cast<int64_t>(values.size()) < m_TagInf->Length()) {
      values.resize(static_cast<size_t>(m_TagInf->Length()), 0);
    }
    auto flushed = std::make_shared<Tag<int32_t>>(m_TagInf->TagId(), std::move(values));
    // Cleared before forwarding, so a failure further down cannot cause the same tag to be flushed
    // again.
    m_TagInf.reset();
    // The conversion to the base pointer is needed: std::any remembers the exact type it is given,
    // and a receiver that casts to shared_ptr of ITag would not match a shared_ptr of the derived
    // tag.
    Forward(ZelDflt::ZEL_DRV_PUT_TAG, std::shared_ptr<ITag>(flushed));
  }
  if (!m_TagInf) return std::make_shared<Tag<int32_t>>(number, value);
  if (!m_TagInf->AddValue(ValueIndex(nParam1), value)) return nullptr;
  auto tag = std::make_shared<Tag<int32_t>>(m_TagInf->TagId(), PendingValues<int32_t>(*m_TagInf));
  m_TagInf.reset();
  return tag;
}

// Without an announcement the text ends at its first zero byte. With one, the announced length is
// a byte count, and the sender must supply that many readable bytes; a null pointer or a negative
// length gives an empty text.
std::shared_ptr<ITag> Stub::TextValue(intptr_t nParam1, intptr_t nParam2) {
  const int32_t number = TagNumber(nParam1);
  const char* text = reinterpret_cast<const char*>(nParam2);
  if (!m_TagInf) {
    return std::make_shared<Tag<std::string>>(
        number, text == nullptr ? std::string() : Platform::Text::FromAnsi(text));
  }
  if (m_TagInf->TagId() != number) {
    throw ZelInvalidTypeException("A text arrived for another tag than the one announced.");
  }
  // Exactly the announced bytes: a zero byte among them stays in the text.
  const size_t length =
      text == nullptr || m_TagInf->Length() < 0 ? 0 : static_cast<size_t>(m_TagInf->Length());
  auto tag = std::make_shared<Tag<std::string>>(
      number, Platform::Text::FromAnsi(std::string_view(text == nullptr ? "" : text, length)));
  m_TagInf.reset();
  return tag;
}

std::shared_ptr<ITag> Stub::RationalValue(intptr_t nParam1, intptr_t nParam2) {
  const int32_t number = TagNumber(nParam1);
  if (m_TagInf && m_TagInf->TagId() != number) {
    throw ZelInvalidTypeException("A rational arrived for another tag than the one announced.");
  }
  if (nParam2 == 0) throw InvalidArgumentException("value");
  RAT rat;
  std::memcpy(&rat, reinterpret_cast<const void*>(nParam2), sizeof rat);
  // A zero denominator is traced and skipped without a failure, before a Rational is built from
  // it.
  if (rat.denominator == 0) {
    ZelkitTracer& tracer = NativeTracer::NativeDriverTracer();
    if (tracer.Enabled()) {
      tracer.Error("Rational tag ignored: TagId = {0} Value: {1}/{2} !", nParam1, rat.numerator,
                   rat.denominator);
    }
    return nullptr;
  }
  const Rational value(rat.numerator, rat.denominator);
  if (!m_TagInf) return std::make_shared<Tag<Rational>>(number, value);
  if (!m_TagInf->AddValue(ValueIndex(nParam1), value)) return nullptr;
  auto tag = std::make_shared<Tag<Rational>>(number, PendingValues<Rational>(*m_TagInf));
  m_TagInf.reset();
  return tag;
}

// Builds the whole tag from one array message, so no values are collected in m_TagInf; it supplies
// only the announced length. An array that arrives with no pending tag yields null and is not
// forwarded.
template <class T>
std::shared_ptr<ITag> Stub::CreateTagFromZelTagMany(intptr_t nParam1, intptr_t nParam2) {
  const int32_t number = TagNumber(nParam1);
  if (!m_TagInf) return nullptr;
  if (m_TagInf->TagId() != number) {
    throw ZelInvalidTypeException("Values arrived for another tag than the one announced.");
  }
  // The announced number of values, but never more than the array the message carries.
  const int64_t announced = std::max<int32_t>(m_TagInf->Length(), 0);
  const int64_t inArray = ValueIndex(nParam1);
  // With 5 announced and 3 in the array, 3 are copied; with 3 announced and 5 in the array, also
  // 3. A negative announcement counts as 0.
  const size_t count = static_cast<size_t>(std::min(announced, inArray));
  if (count > 0 && nParam2 == 0) throw InvalidArgumentException("values");
  std::vector<T> values(count);
  if (count > 0)
    std::memcpy(values.data(), reinterpret_cast<const void*>(nParam2), count * sizeof(T));
  auto tag = std::make_shared<TagMany<T>>(number, std::move(values));
  m_TagInf.reset();
  return tag;
}

void Stub::ZelDrvData(intptr_t nParam1, intptr_t nParam2) {
  const uint8_t* start = m_Data && m_Data->BufferSize() > 0 ? m_Data->Buffer() : nullptr;
  ZelkitTracer& tracer = NativeTracer::NativeDriverTracer();
  std::shared_ptr<IData> dataToPass;
  // Only the exact start address counts as the caller's buffer; a pointer further inside it takes
  // the copying branch.
  if (start != nullptr && nParam2 == reinterpret_cast<intptr_t>(start)) {
    // The native driver handed back the caller's own buffer: pass the caller's data object.
    dataToPass = m_Data;
    if (tracer.Enabled()) {
      tracer.Info("dataToPass->PassedIndex={0}", nParam2 - reinterpret_cast<intptr_t>(start));
    }
  } else {
    // The size must fit the 32-bit size of the data object, and a null address is accepted only
    // with size 0.
    if (nParam1 < 0 || nParam1 > INT32_MAX || (nParam1 > 0 && nParam2 == 0)) {
      throw InvalidArgumentException("data");
    }
    const auto size = static_cast<size_t>(nParam1);
    // Only the copied bytes are written; the rest of the buffer lies beyond BufferSize().
    std::shared_ptr<uint8_t[]> buffer(new uint8_t[std::max(size, kMinimumCopyBuffer)]);
    // The copy lets framework drivers keep the data object after the native driver reuses or frees
    // its own memory.
    if (size > 0) std::memcpy(buffer.get(), reinterpret_cast<const void*>(nParam2), size);
    dataToPass = std::make_shared<BaseData>(std::move(buffer), static_cast<int32_t>(size));
    if (tracer.Enabled()) tracer.Info("Created new BaseData");
  }
  dataToPass->SetPassedDataSize(static_cast<int32_t>(nParam1));
  Forward(ZelDflt::ZEL_DRV_DATA, dataToPass);
}

}  // namespace Zelkit::Drivers
