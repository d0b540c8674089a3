/*
 * Carries out driver operations as toolkit calls on native records. Status codes usually go to
 * RetVal, whose Check throws for negative ones; a missing tag, the end of a zone and a cancelled
 * dialog are instead read from the code and returned as results. Stack, page and zone records are
 * built one on the other, so they must be started in that order. SetTag, PutData, StartData and
 * Link work on the innermost open record, while tag reads, dialogs and driver queries work on the
 * main one. Once Dispose has run, Main() throws, which stops later operations before they reach
 * the toolkit.
 */
#include "nativedriver/bridge/proxy.h"

#include <cstring>
#include <system_error>
#include <typeindex>

#include "nativedriver/bridge/native_driver.h"
#include "nativedriver/bridge/pointer_wrapper.h"
#include "nativedriver/bridge/ret_val.h"
#include "nativedriver/bridge/tag_many.h"
#include "nativedriver/bridge/zel_driver_handle.h"
#include "nativedriver/bridge/zeldflt.h"
#include "nativedriver/platform/zeldflt_native_methods.h"
#include "nativedriver/tags/tag_save_load_wrapper.h"
#include "platform/imaging/graphics.h"
#include "platform/system/file_version.h"
#include "platform/system/module.h"
#include "platform/text/text.h"
#include "zelcore/rational.h"

namespace Zelkit::Drivers {
namespace {

using Native = ZelDflt::NativeMethods;

// Compares the dynamic type, so a class derived from T does not match. SetTag relies on this to
// keep the bulk messages for TagMany itself.
template <class T>
bool IsExactly(const ITag& tag) {
  return std::type_index(typeid(tag)) == std::type_index(typeid(T));
}

// The text of a buffer from the 8-bit code page, up to its first zero byte.
std::string TextUpToZero(const char* buffer, size_t size) {
  // strnlen stops at size, so a buffer without a zero byte is taken whole and not read past its
  // end.
  return Platform::Text::FromAnsi(std::string_view(buffer, strnlen(buffer, size)));
}

// The whole buffer from the 8-bit code page, without its trailing zero characters.
std::string TextWithoutTrailingZeros(const char* buffer, size_t size) {
  // Zeros inside the text are kept: the six bytes A, B, zero, C, D, zero give five characters,
  // where TextUpToZero would give just "AB".
  std::string text = Platform::Text::FromAnsi(std::string_view(buffer, size));
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

// any_cast matches the stored type exactly and converts nothing, so each accepted type needs its
// own test. A double, for example, matches none of them and ends in ZelInvalidTypeException.
int32_t ToInt32(const std::any& value) {
  if (!value.has_value()) return 0;
  if (const auto* v = std::any_cast<int32_t>(&value)) return *v;
  if (const auto* v = std::any_cast<int16_t>(&value)) return *v;
  if (const auto* v = std::any_cast<uint16_t>(&value)) return *v;
  if (const auto* v = std::any_cast<uint8_t>(&value)) return *v;
  // The 32 bits are kept as they are, without a range check: 4294967295 comes out as -1.
  if (const auto* v = std::any_cast<uint32_t>(&value)) return static_cast<int32_t>(*v);
  if (const auto* v = std::any_cast<bool>(&value)) return *v ? 1 : 0;
  std::optional<int64_t> wide;
  if (const auto* v = std::any_cast<int64_t>(&value)) wide = *v;
  // long long and int64_t are the same type on some platforms and different ones on others, so
  // both are asked for.
  if (const auto* v = std::any_cast<long long>(&value)) wide = *v;
  if (wide) {
    // A wide value must fit: 3000000000 lies above INT32_MAX (2147483647) and is refused rather
    // than cut to its low bits.
    if (*wide < INT32_MIN || *wide > INT32_MAX) throw InvalidArgumentException("initParam");
    return static_cast<int32_t>(*wide);
  }
  throw ZelInvalidTypeException("The initialisation value is not a number.");
}

// A model description that starts with an ASCII letter or digit names a scanner.
bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

// No name is kept on this path, so GetDriverInformation later reports an empty driver name.
Proxy::Proxy(ZelDrvEntry func) : Proxy(ZelDriverHandle::Create(func), std::nullopt) {}

Proxy::Proxy(const std::string& drvName) : Proxy(ZelDriverHandle::Create(drvName), drvName) {}

// Both public constructors end here with the handle already created, so a throwing Create leaves
// no proxy. The parameter drv is empty after the move, so the choice manager has to be given
// m_Drv, which is ready by then because the class declares it first.
Proxy::Proxy(std::shared_ptr<ZelDriverHandle> drv, std::optional<std::string> drvName)
    : m_Drv(std::move(drv)),
      m_DriverName(std::move(drvName)),
      m_ChoiceManager(std::make_unique<ChoiceManager>(m_Drv)) {}

Proxy::~Proxy() {
  Dispose();
}

// On a second call m_Drv is already null and the resets find nothing left. The result of the
// unlink is dropped, because RetVal could throw and this function is noexcept.
void Proxy::Dispose() noexcept {
  if (m_Drv && !m_Drv->IsInvalid()) {
    Native::ZelDrvLink(m_Drv->Record(), nullptr);
    m_Drv->Close();
  }
  m_Drv.reset();
  // The toolkit closed the levels with the driver; their records are ours to free.
  m_ZoneDrv.reset();
  m_PageDrv.reset();
  m_StackDrv.reset();
  // Released after the driver is closed, since the toolkit is given this closure's address and may
  // use it while the driver is open.
  m_AreaCallback.reset();
}

// Guards the operations that need the main driver: after Dispose they end here with an exception
// instead of a null record.
const ZelDriverHandle& Proxy::Main() const {
  if (!m_Drv) throw InvalidStateException("The native driver has been released.");
  return *m_Drv;
}

// Searches from the deepest level outwards. With a stack and a page open but no zone, the page's
// record is returned; with no level open, the main one.
const ZelDriverHandle& Proxy::Innermost() const {
  if (m_ZoneDrv) return *m_ZoneDrv;
  if (m_PageDrv) return *m_PageDrv;
  if (m_StackDrv) return *m_StackDrv;
  return Main();
}

// ---- Tags ----------------------------------------------------------------------------------

void Proxy::SetTag(const std::shared_ptr<ITag>& tag) {
  if (!tag) throw MissingArgumentException("tag");
  const ITag& t = *tag;
  // The TagMany types are tested before the general cases. Further down, a TagMany<int16_t> would
  // be taken for an ordinary numeric tag and sent value by value instead of in one message.
  if (IsExactly<TagMany<int16_t>>(t))
    return SetTagMany<int16_t>(t, ZelDflt::ZEL_TAG_SET_SHORT_MANY);
  if (IsExactly<TagMany<uint8_t>>(t)) return SetTagMany<uint8_t>(t, ZelDflt::ZEL_TAG_SET_BYTE_MANY);
  if (t.HoldsValuesOf<int32_t>() && IsExactly<TagMany<int32_t>>(t)) {
    return SetTagMany<int32_t>(t, ZelDflt::ZEL_TAG_SET_LONG_MANY);
  }
  if (t.HoldsValuesOf<std::string>()) return SetTagText(t);

  const ZelDriverHandle& drv = Innermost();
  const int32_t tagNumber = t.TagId();
  if (t.HoldsValuesOf<Rational>()) {
    // The length is set before the values, which are then addressed by index. An exception part
    // way leaves the values already sent in the driver.
    const auto& values = t.ValuesAs<Rational>();
    RetVal(&drv, Native::ZelTagSetLength(drv.Record(), tagNumber, t.Length()));
    for (int32_t i = 0; i < t.Length(); ++i) {
      const RAT value{values[i].Numerator, values[i].Denominator};
      RetVal(&drv, Native::ZelTagSetRational(drv.Record(), tagNumber, i, &value));
    }
    return;
  }

  // Signed 32-bit values, and every other value type read as signed 32-bit numbers. All
  // values are converted before anything is sent, so a tag of another type changes nothing.
  std::vector<int32_t> values(static_cast<size_t>(t.Length()));
  // ValueAsInt32 does the conversion for value types other than int32_t, so the loop that sends
  // the values deals with one type.
  for (int32_t i = 0; i < t.Length(); ++i) values[i] = t.ValueAsInt32(i);
  RetVal(&drv, Native::ZelTagSetLength(drv.Record(), tagNumber, t.Length()));
  for (int32_t i = 0; i < t.Length(); ++i) {
    RetVal(&drv, Native::ZelTagSetLong(drv.Record(), tagNumber, i, values[i]));
  }
}

// Sends the values in one message through a temporary native buffer. The buffer is freed when this
// method ends, also when RetVal throws, so the address in the message is good for the length of
// the call and no longer.
template <class T>
void Proxy::SetTagMany(const ITag& tag, int32_t message) {
  const ZelDriverHandle& drv = Innermost();
  const auto& values = tag.ValuesAs<T>();
  PointerWrapper<T> array(values.size());
  // An empty vector may return a null data() pointer, so the copy is skipped; the wrapper still
  // supplies a valid address for a count of 0.
  if (!values.empty()) std::memcpy(array.Pointer(), values.data(), values.size() * sizeof(T));

  const int32_t tagNumber = tag.TagId();
  const int32_t length = tag.Length();
  RetVal(&drv, Native::ZelTagSetLength(drv.Record(), tagNumber, length));
  const intptr_t param1 = ZelTagParam(tagNumber, length);
  RetVal(&drv, Native::ZelDrvSend(drv.Record(), message, param1,
                                  reinterpret_cast<intptr_t>(array.Pointer())));
}

// Sends the first value alone; further strings in the tag are not passed on. A tag without values
// is sent as an empty text.
void Proxy::SetTagText(const ITag& tag) {
  const ZelDriverHandle& drv = Innermost();
  const std::string text = tag.Length() != 0 ? tag.ValueAs<std::string>(0) : std::string();
  const std::string ansi = Platform::Text::ToAnsi(text);
  // The length counts bytes after conversion to the 8-bit code page, without the closing zero:
  // "abc" gives 3. An empty text gets 1, and c_str() then supplies just the zero byte.
  const int32_t length = ansi.empty() ? 1 : static_cast<int32_t>(ansi.size());
  RetVal(&drv, Native::ZelTagSetLength(drv.Record(), tag.TagId(), length));
  RetVal(&drv, Native::ZelTagSetAscii(drv.Record(), tag.TagId(), ansi.c_str()));
}

// Reads from the main driver even while a level is open, unlike SetTag. The type has to be asked
// for first, because it decides which toolkit calls ReadTag uses.
std::shared_ptr<ITag> Proxy::GetTag(TagId tagId) {
  int32_t type = 0;
  RetVal(&Main(), Native::ZelTagGetType(Main().Record(), tagId, &type));
  return ReadTag(tagId, type, false);
}

std::shared_ptr<ITag> Proxy::GetDefaultTag(TagId tagId) {
  int32_t type = 0;
  RetVal(&Main(), Native::ZelTagGetType(Main().Record(), tagId, &type));
  return ReadTag(tagId, type, true);
}

// Reads current or default values with the same steps; the flag just selects which toolkit
// functions are called. Length and values must come from the same set, or the indexes would not
// fit.
std::shared_ptr<ITag> Proxy::ReadTag(TagId tagId, int32_t type, bool defaults) {
  const ZelDriverHandle& drv = Main();
  ZelDrvHandle* record = drv.Record();
  auto getLength = defaults ? Native::ZelTagGetLengthDefault : Native::ZelTagGetLength;
  int32_t count = 0;

  switch (type) {
    // The three integer types share one path, so the caller gets a Tag<int32_t> whether the driver
    // holds bytes, shorts or longs.
    case ZelDflt::ZELTAG_BYTE:
    case ZelDflt::ZELTAG_SHORT:
    case ZelDflt::ZELTAG_LONG: {
      auto getLong = defaults ? Native::ZelTagGetLongDefault : Native::ZelTagGetLong;
      RetVal(&drv, getLength(record, tagId, &count));
      auto tag = std::make_shared<Tag<int32_t>>(tagId);
      for (int32_t i = 0; i < count; ++i) {
        int32_t value = 0;
        RetVal(&drv, getLong(record, tagId, i, &value));
        tag->Add(value);
      }
      return tag;
    }
    case ZelDflt::ZELTAG_RATIONAL: {
      auto getRational = defaults ? Native::ZelTagGetRationalDefault : Native::ZelTagGetRational;
      RetVal(&drv, getLength(record, tagId, &count));
      auto tag = std::make_shared<Tag<Rational>>(tagId);
      for (int32_t i = 0; i < count; ++i) {
        RAT value{};
        RetVal(&drv, getRational(record, tagId, i, &value));
        tag->Add(Rational(value.numerator, value.denominator));
      }
      return tag;
    }
    case ZelDflt::ZELTAG_ASCII: {
      auto getAscii = defaults ? Native::ZelTagGetAsciiDefault : Native::ZelTagGetAscii;
      RetVal(&drv, getLength(record, tagId, &count));
      // Without any bytes there is nothing to fetch, and the caller gets a tag with no values
      // rather than one with an empty string.
      if (count <= 0) return std::make_shared<Tag<std::string>>(tagId);
      PointerWrapper<char> buffer(static_cast<size_t>(count));
      RetVal(&drv, getAscii(record, tagId, count, buffer.Pointer()));
      return std::make_shared<Tag<std::string>>(
          tagId, TextWithoutTrailingZeros(buffer.Pointer(), buffer.Count()));
    }
    default:
      throw ZelException("UnknownTagType");
  }
}

// ZEL_TAG_LIST is itself read as a tag: its length is the number of tags and its values are their
// numbers. For each number the type is looked up and the values are then read through ReadTag.
std::optional<TagList> Proxy::GetTagList() {
  const ZelDriverHandle& drv = Main();
  int32_t count = 0;
  RetVal(&drv, Native::ZelTagGetLength(drv.Record(), ZEL_TAG_LIST, &count));
  if (count <= 0) return std::nullopt;
  TagList tags;
  for (int32_t i = 0; i < count; ++i) {
    int32_t number = 0;
    int32_t type = 0;
    RetVal(&drv, Native::ZelTagGetLong(drv.Record(), ZEL_TAG_LIST, i, &number));
    RetVal(&drv, Native::ZelTagGetType(drv.Record(), number, &type));
    // The test uses the numeric order of the type constants. Without it, ReadTag would throw for
    // an unknown type and one such tag would end the whole listing.
    if (type < ZelDflt::ZELTAG_BYTE || type > ZelDflt::ZELTAG_RATIONAL) {
      // A tag of a type the bridge cannot read is listed by its number, without values.
      tags.push_back(std::make_shared<Tag<int32_t>>(number));
      continue;
    }
    tags.push_back(ReadTag(number, type, false));
  }
  return tags;
}

// The code is not given to RetVal, so an unknown tag is an answer and not an exception. Any result
// other than ZEL_ERR_BADTAG counts as existing.
bool Proxy::TagExists(TagId tagId) {
  int32_t type = 0;
  const int32_t r = Native::ZelTagGetType(Main().Record(), tagId, &type);
  return HighCode(r) != ZelDflt::ZEL_ERR_BADTAG;
}

void Proxy::TagSetDefault(TagId tagId) {
  RetVal{Native::ZelDrvSend(Main().Record(), ZelDflt::ZEL_TAG_SET_DEFAULT, tagId.Number, 0)};
}

StackPage Proxy::CheckPage(FeederType feederType) {
  int32_t result = 0;
  RetVal(&Main(),
         Native::ZelDrvPageLoaded(Main().Record(), static_cast<int32_t>(feederType), &result));
  // Just the value 2 means that a page is loaded; any other result is reported as NoPage.
  return result == 2 ? StackPage::PageLoaded : StackPage::NoPage;
}

std::string Proxy::GetDriverString(int32_t stringId) {
  // The toolkit call is given no buffer size, so the buffer must have the full ZEL_DRV_STRING_SIZE
  // bytes.
  PointerWrapper<char> buffer(ZEL_DRV_STRING_SIZE);
  buffer[ZEL_DRV_STRING_SIZE - 1] = '\0';
  RetVal{Native::ZelDrvGetString(Main().Record(), stringId, buffer.Pointer())};
  return TextUpToZero(buffer.Pointer(), buffer.Count());
}

void Proxy::TagSaveFileEx(const SaveTagParameters& saveParams) {
  // The wrapper supplies both the callback and its parameters, so it has to stay alive until the
  // toolkit call returns.
  TagSaveLoadWrapper wrapper(saveParams);
  RetVal{Native::ZelTagSaveFileEx(Main().Record(), wrapper.Callback(), wrapper.CallbackParams())};
}

void Proxy::TagRestoreFileEx(const LoadTagParameters& loadParams) {
  TagSaveLoadWrapper wrapper(loadParams);
  RetVal(&Main(), Native::ZelTagRestoreFileEx(Main().Record(), wrapper.Callback(),
                                              wrapper.CallbackParams()));
}

void Proxy::TagSaveValue(TagId tagId) {
  RetVal(&Main(), Native::ZelTagSaveValue(Main().Record(), tagId));
}

void Proxy::TagRestoreValue(TagId tagId) {
  RetVal(&Main(), Native::ZelTagRestoreValue(Main().Record(), tagId));
}

void Proxy::TagFlushValue(TagId tagId) {
  RetVal(&Main(), Native::ZelTagFlushValue(Main().Record(), tagId));
}

// ---- Data, levels, links -------------------------------------------------------------------

bool Proxy::PutData(const std::shared_ptr<IData>& Data) {
  // Missing or empty data sends nothing and returns true, so the caller does not take it for the
  // end of a zone.
  if (!Data || Data->BufferSize() <= 0) {
    RetVal{0};
    return true;
  }
  // The passed part of the caller's buffer goes in place; PassedData() checks that it lies
  // inside the buffer.
  const std::span<uint8_t> passed = Data->PassedData();
  const ZelDriverHandle& drv = Innermost();
  const int32_t r =
      Native::ZelDrvSend(drv.Record(), ZelDflt::ZEL_DRV_DATA, static_cast<intptr_t>(passed.size()),
                         reinterpret_cast<intptr_t>(passed.data()));
  // Tested before RetVal, so that the end of the zone comes back as false and not as an exception.
  if (HighCode(r) == ZelDflt::ZEL_ERR_ENDZONE) return false;
  RetVal(&drv, r);
  return true;
}

// The new record has the main driver as its parent. The member is assigned after CreateSubdriver
// succeeds, so an exception there leaves m_StackDrv as it was.
void Proxy::StartStack(int32_t commandID) {
  m_StackDrv = ZelDriverHandle::CreateSubdriver(&Main(), Main(), commandID);
}

// The page is built on the stack's record, so the stack must be open. The main driver is passed as
// well, as in the other two Start methods that create a level.
void Proxy::StartPage(int32_t commandID) {
  if (!m_StackDrv) throw InvalidArgumentException("A page can only start inside a stack.");
  m_PageDrv = ZelDriverHandle::CreateSubdriver(&Main(), *m_StackDrv, commandID);
}

void Proxy::StartZone(int32_t commandID) {
  if (!m_PageDrv) throw InvalidArgumentException("A zone can only start inside a page.");
  m_ZoneDrv = ZelDriverHandle::CreateSubdriver(&Main(), *m_PageDrv, commandID);
}

// Creates no record of its own, so there is no level to end afterwards; the command goes to
// whichever level is innermost.
void Proxy::StartData(int32_t commandID) {
  const ZelDriverHandle& drv = Innermost();
  RetVal(&drv, Native::ZelDrvSend(drv.Record(), commandID, 0, 0));
}

// Ends one level, or does nothing if it is not open. The record leaves its member first, so
// Innermost() no longer finds it even if the command fails. Close comes after the command, which
// needs the record, and before RetVal, which may throw. As the ended record is closed by then, the
// code is checked against the main driver.
void Proxy::EndLevel(std::shared_ptr<ZelDriverHandle>& level, int32_t commandID) {
  if (!level) return;
  const std::shared_ptr<ZelDriverHandle> ending = std::move(level);
  level.reset();
  const int32_t r = Native::ZelDrvSend(ending->Record(), commandID, 0, 0);
  ending->Close();
  RetVal(&Main(), r);
}

void Proxy::EndStack(int32_t commandID) {
  EndLevel(m_StackDrv, commandID);
}
void Proxy::EndPage(int32_t commandID) {
  EndLevel(m_PageDrv, commandID);
}
void Proxy::EndZone(int32_t commandID) {
  EndLevel(m_ZoneDrv, commandID);
}

// Demands an open zone instead of falling back to an outer level as Innermost() would.
void Proxy::ForwardTags(int32_t commandID) {
  if (!m_ZoneDrv) throw InvalidArgumentException("Tags can only be forwarded inside a zone.");
  RetVal(m_ZoneDrv, Native::ZelDrvSend(m_ZoneDrv->Record(), commandID, 0, 0));
}

void Proxy::Initialize(const std::string& drvName, const std::any& initParam) {
  // Converted before the driver is called, so an unsuitable value throws without starting the
  // initialisation.
  const int32_t param = ToInt32(initParam);
  RetVal(&Main(), ZelDflt::ZelDrvInitialize(Main().Record(), drvName, param));
}

void Proxy::Link(const ZelDriverHandle& stub) {
  const ZelDriverHandle& drv = Innermost();
  RetVal(&drv, Native::ZelDrvLink(drv.Record(), stub.Record()));
}

void Proxy::Unlink() {
  RetVal(&Main(), Native::ZelDrvLink(Main().Record(), nullptr));
}

// The code is returned for its non-negative values, which can carry a result; negative ones go
// through RetVal's check first.
int32_t Proxy::Send(int32_t msg, intptr_t param1, intptr_t param2) {
  const int32_t r = Native::ZelDrvSend(Main().Record(), msg, param1, param2);
  RetVal(&Main(), r);
  return r;
}

// ---- Dialogs -------------------------------------------------------------------------------

Platform::DialogResult Proxy::ShowSettingsDialog(const ConfigurationDialogParameter& parameter) {
  // Dialog types without a case below open this settings dialog.
  int32_t command = ZelDflt::ZEL_DRV_SET_DIALOG;
  switch (static_cast<int32_t>(parameter.DialogType)) {
    case 2:
      command = ZelDflt::ZEL_DRV_SET_MORE;
      break;
    case 3:
      command = ZelDflt::ZEL_DRV_ABOUT;
      break;
    case 5:
      command = ZelDflt::ZEL_DRV_AREA_DIALOG;
      break;
    case 9:
      command = ZelDflt::ZEL_DRV_CONFIGURE;
      break;
    default:
      break;
  }
  const intptr_t settings = parameter.EnableAreaPreview ? 14 : 4;

  const ZelDriverHandle& drv = Main();
  if (parameter.AreaPreviewPaint) {
    m_AreaPreviewCallback = parameter.AreaPreviewPaint;
    // The closure is bound to this proxy: the native callback carries no context of its own.
    // The earlier closure stays alive until the toolkit holds the new one.
    auto callback = std::make_unique<AreaPreviewDialog>(
        [this](uint32_t u, intptr_t y, intptr_t i) { return AreaPreviewDialogCallback(u, y, i); },
        0);
    // The address is that of the native entry, not of the unique_ptr, so it still holds after the
    // move into m_AreaCallback. If the registration throws, the new closure is destroyed and the
    // member keeps the earlier one.
    const intptr_t address = reinterpret_cast<intptr_t>(callback->get());
    RetVal{Native::ZelAreaDialogSetCallback(drv.Record(), address, 0)};
    m_AreaCallback = std::move(callback);
    RetVal(&drv, Native::ZelDrvSend(drv.Record(), ZelDflt::ZEL_DRV_SET_PAINT_CALLBACK, address, 0));
  }

  const int32_t r = Native::ZelDrvSend(drv.Record(), command, parameter.Parent, settings);
  return HighCode(r) == ZelDflt::ZEL_ERR_CANCEL ? Platform::DialogResult::Cancel
                                                : Platform::DialogResult::OK;
}

// Called by the toolkit through the closure. The message number is in the low 16 bits of u, and y
// is the address of the paint data. Other messages, a missing handler or a null address are passed
// over with 0.
int32_t Proxy::AreaPreviewDialogCallback(uint32_t u, intptr_t y, intptr_t /*i*/) {
  if ((u & 0xFFFFu) != ZEL_AREA_PAINT || !m_AreaPreviewCallback || y == 0) return 0;
  const auto* info = reinterpret_cast<const ZelAreaPaintInfo*>(y);
  Platform::Graphics graphics = Platform::Graphics::FromHdc(info->hdc);
  const Platform::Rectangle first(info->page.x, info->page.y, info->page.width, info->page.height);
  const Platform::Rectangle second(info->area.x, info->area.y, info->area.width, info->area.height);
  // The handler expects the area first and the page second, the reverse of the order in which they
  // are built above.
  m_AreaPreviewCallback(graphics, second, first);
  return 0;
}

// ---- Description ---------------------------------------------------------------------------

int32_t Proxy::GetDriverLevel() {
  int32_t level = 0;
  RetVal{Native::ZelDrvGetLevel(Main().Record(), &level)};
  return level;
}

std::shared_ptr<IOzixDriverInformation> Proxy::GetDriverInformation() {
  const ZelDrvHandle record = Main().GetNativeHandle();

  std::string path;
  // A return value equal to the size means that the path was cut off, so the buffer doubles (255,
  // 510, 1020 and so on) until the path fits with room to spare.
  for (uint32_t size = 255;; size *= 2) {
    std::vector<char> buffer(size);
    const uint32_t n = Platform::GetModuleFileName(record.hModule, buffer.data(), size);
    if (n == 0)
      throw std::system_error(Platform::LastError(), std::generic_category(), "module path");
    if (n < size) {
      path = Platform::Text::FromAnsi(std::string_view(buffer.data(), n));
      break;
    }
  }

  const std::optional<Version> version = GetFileVersion(path);
  const int32_t level = GetDriverLevel();

  std::vector<std::string> models;
  DriverType type = DriverType::Scanner;
  bool anyModel = false;
  const std::string ansiPath = Platform::Text::ToAnsi(path);
  // Asks for one model after another by index until the call returns something other than 0. The
  // first character tells the kind: "AB1" is a scanner with its full name, "+AB1" a processor
  // named "AB1", "~AB1" a scanner and "~ AB1" Other.
  for (int32_t i = 0;; ++i) {
    char description[255] = {};
    if (ZelDflt::ZelDrvGetInfo(ansiPath.c_str(), nullptr, nullptr, description, 255, i, nullptr,
                               nullptr, nullptr, nullptr, 0) != 0) {
      break;
    }
    const std::string text(description, strnlen(description, sizeof description));
    const char c = text.empty() ? '\0' : text[0];
    std::string name;
    DriverType modelType = DriverType::Other;
    if (IsAsciiAlnum(c)) {
      name = text;
      modelType = DriverType::Scanner;
    } else if (c == '+' || c == '|') {
      name = text.substr(1);
      modelType = DriverType::Processor;
    } else if (c == '~') {
      name = text.substr(1);
      modelType =
          text.size() > 1 && IsAsciiAlnum(text[1]) ? DriverType::Scanner : DriverType::Other;
    } else {
      name = text.empty() ? std::string() : text.substr(1);
    }
    models.push_back(Platform::Text::FromAnsi(name));
    // Overwritten on each pass, so the type reported for the driver is that of the last model
    // listed.
    type = modelType;
    anyModel = true;
  }
  if (!anyModel) type = DriverType::Scanner;

  return std::make_shared<NativeDriver::NativeDriverInformation>(
      m_DriverName.value_or(std::string()), path, models, version, type, true, level);
}

// A size of 0 gives no version at all, while a version block without usable fixed data gives a
// default Version. Callers can tell the two apart.
std::optional<Version> Proxy::GetFileVersion(const std::string& filename) {
  uint32_t handle = 0;
  const uint32_t size = Platform::GetFileVersionInfoSize(filename, &handle);
  if (size == 0) return std::nullopt;
  PointerWrapper<unsigned char> buffer(size);
  if (!Platform::GetFileVersionInfo(filename, handle, size, buffer.Pointer())) {
    throw std::system_error(Platform::LastError(), std::generic_category(), "file version");
  }
  const void* value = nullptr;
  uint32_t length = 0;
  if (!Platform::VerQueryValue(buffer.Pointer(), "\\", &value, &length) || value == nullptr ||
      length < sizeof(Platform::FixedFileInfo)) {
    return Version{};
  }
  Platform::FixedFileInfo info;
  // value points into buffer, so the data is copied out while the buffer still exists.
  std::memcpy(&info, value, sizeof info);
  // Each 32-bit half packs two numbers: 0x00040001 in dwFileVersionMS gives 4 and 1.
  return Version{static_cast<int32_t>(info.dwFileVersionMS >> 16),
                 static_cast<int32_t>(info.dwFileVersionMS & 0xFFFF),
                 static_cast<int32_t>(info.dwFileVersionLS >> 16),
                 static_cast<int32_t>(info.dwFileVersionLS & 0xFFFF)};
}

std::optional<std::vector<std::string>> Proxy::GetConnectedScanners() {
  // Asked first, so a driver without this tag gives no list. A choice that does not hold strings
  // is treated the same way below.
  if (!TagExists(ZelDflt::ZEL_TAG_CONNECTED_SCANNERS)) return std::nullopt;
  const std::shared_ptr<IChoiceItem> item =
      m_ChoiceManager->GetTagChoice(ZelDflt::ZEL_TAG_CONNECTED_SCANNERS);
  if (const auto* names = dynamic_cast<const ChoiceItem<std::string>*>(item.get())) {
    return names->Values();
  }
  return std::nullopt;
}

std::shared_ptr<IChoice> Proxy::GetTagChoiceConfiguration(TagId tagID) {
  // Called for its check alone: after Dispose it throws before the choice manager is used.
  Main();
  return m_ChoiceManager->GetTagChoiceConfiguration(tagID);
}

std::shared_ptr<IChoiceItem> Proxy::GetTagChoice(TagId tagID) {
  Main();
  return m_ChoiceManager->GetTagChoice(tagID);
}

}  // namespace Zelkit::Drivers
