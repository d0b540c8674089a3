/*
 * Joins a native driver to a chain of framework drivers by passing calls both ways. Framework
 * calls go through ProxyDrv(), which throws once the driver is released, to the Proxy. What the
 * native driver sends down its pipe reaches the Stub, which hands it to the linked drivers through
 * SendToNextForStub. The stub exists only from the first link on, so its uses test for null. It
 * also keeps a failure raised behind the native driver, which OnZelMain collects and clears after
 * each command.
 */
#include "nativedriver/bridge/native_driver.h"

#include <cstring>

#include "nativedriver/bridge/proxy.h"
#include "nativedriver/bridge/stub.h"
#include "nativedriver/bridge/zel_driver_handle.h"
#include "nativedriver/platform/zeldflt_native_methods.h"
#include "platform/text/text.h"

namespace Zelkit::Drivers {
namespace {

using Native = ZelDflt::NativeMethods;

// The tag number a reset-to-default command carries.
TagId TagIdOf(const std::any& obj) {
  // The pointer form of any_cast gives null unless the type matches exactly, so each form is tried
  // in turn. Another integer type, such as int64_t, or a null tag pointer ends in the exception
  // below.
  if (const auto* id = std::any_cast<TagId>(&obj)) return *id;
  if (const auto* number = std::any_cast<int32_t>(&obj)) return *number;
  if (const auto* tag = std::any_cast<std::shared_ptr<ITag>>(&obj); tag != nullptr && *tag) {
    return (*tag)->TagId();
  }
  throw ZelInvalidTypeException("The command's object is not a tag number.");
}

}  // namespace

// ---- NativeDriverInformation ---------------------------------------------------------------

NativeDriver::NativeDriverInformation::NativeDriverInformation(
    std::string driverName, std::string fullPath, std::vector<std::string> supportedModels,
    std::optional<Version> driverVersion, Drivers::DriverType driverType, bool nativeDriver,
    int32_t driverLevel)
    : m_DriverName(std::move(driverName)),
      m_FullPath(std::move(fullPath)),
      m_SupportedModels(std::move(supportedModels)),
      m_AssemblyVersion(driverVersion),
      m_DrvType(driverType),
      m_NativeDriver(nativeDriver),
      m_DrvLevel(driverLevel),
      m_DriverLevelInitialized(driverLevel != -1) {}

NativeDriver::NativeDriverInformation::NativeDriverInformation(
    std::string driverName, std::string fullPath, std::vector<std::string> supportedModels,
    std::optional<Version> driverVersion, Drivers::DriverType driverType, bool nativeDriver)
    : NativeDriverInformation(std::move(driverName), std::move(fullPath),
                              std::move(supportedModels), driverVersion, driverType, nativeDriver,
                              -1) {}

std::optional<std::vector<std::string>> NativeDriver::NativeDriverInformation::ConnectedScanners()
    const {
  // The lock is held while the second driver is loaded and asked, so concurrent callers wait and
  // do not load it again. If that throws, the flag stays false and the next call tries again. The
  // flag is separate from the value because an empty optional is also an answer worth keeping.
  std::lock_guard lock(m_Mutex);
  if (!m_ConnectedScannersInitialized) {
    NativeDriver driver(m_DriverName);
    m_ConnectedScanners = driver.GetConnectedScanners();
    m_ConnectedScannersInitialized = true;
  }
  return m_ConnectedScanners;
}

int32_t NativeDriver::NativeDriverInformation::DriverLevel() const {
  std::lock_guard lock(m_Mutex);
  // Works like ConnectedScanners(), under the same lock. A level given to the constructor, other
  // than -1, is returned without loading a driver.
  if (!m_DriverLevelInitialized) {
    NativeDriver driver(m_DriverName);
    m_DrvLevel = driver.GetDriverLevel();
    m_DriverLevelInitialized = true;
  }
  return m_DrvLevel;
}

std::shared_ptr<IOzixDriverInformation> NativeDriver::NativeDriverInformation::Clone() const {
  // Keeps the level and its flag consistent while another thread may be inside DriverLevel().
  std::lock_guard lock(m_Mutex);
  return std::make_shared<NativeDriverInformation>(m_DriverName, m_FullPath, m_SupportedModels,
                                                   m_AssemblyVersion, m_DrvType, m_NativeDriver,
                                                   m_DriverLevelInitialized ? m_DrvLevel : -1);
}

// ---- NativeDriver --------------------------------------------------------------------------

NativeDriver::NativeDriver(ZelDrvEntry funct)
    : OzixDriver(std::make_shared<BaseDriverInformation>("MiniDriver")) {
  ZelDflt::Init();
  m_ProxyDrv = std::make_unique<Proxy>(funct);
}

NativeDriver::NativeDriver(const std::string& str) {
  ZelDflt::Init();
  m_ProxyDrv = std::make_unique<Proxy>(str);
  // This has to follow the proxy, which supplies the information. OnInitialize later takes the
  // driver's name from it.
  SetDriverInformation(m_ProxyDrv->GetDriverInformation());
}

NativeDriver::~NativeDriver() {
  // Called here and not left to the base destructor: by then virtual calls no longer reach this
  // class, and its override of Dispose(bool) would be skipped.
  OzixDriver::Dispose();
}

void NativeDriver::Dispose(bool disposing) {
  if (disposing) {
    // The native driver first (it unlinks from the stub), then the stub.
    if (m_ProxyDrv) m_ProxyDrv->Dispose();
    // From here on ProxyDrv() throws, so a late call ends in an exception and not in a null
    // dereference.
    m_ProxyDrv.reset();
    if (m_StubDrv) m_StubDrv->Dispose();
    m_StubDrv.reset();
  }
  OzixDriver::Dispose(disposing);
}

Proxy& NativeDriver::ProxyDrv() const {
  if (!m_ProxyDrv) throw InvalidStateException("The native driver has been released.");
  return *m_ProxyDrv;
}

const std::shared_ptr<ZelDriverHandle>& NativeDriver::Handle() const {
  return ProxyDrv().GetHandle();
}

int32_t NativeDriver::GetDriverLevel() {
  return ProxyDrv().GetDriverLevel();
}

std::optional<std::vector<std::string>> NativeDriver::GetConnectedScanners() {
  return ProxyDrv().GetConnectedScanners();
}

std::any NativeDriver::SendToNextForStub(CommandId commandID, const std::any& obj) {
  return SendToLinkedDrivers(commandID, obj);
}

// Sends the commands that have a case to the proxy, and these return an empty answer. Only the
// default branch, handled by the base class, can return a value.
std::any NativeDriver::OnZelMain(CommandId commandID, const std::any& obj) {
  std::any answer;
  try {
    Proxy& proxy = ProxyDrv();
    switch (commandID.Number) {
      case ZelDflt::ZEL_TAG_SET_DEFAULT:
        proxy.TagSetDefault(TagIdOf(obj));
        break;
      case ZelDflt::ZEL_DRV_START_STACK:
        proxy.StartStack(commandID);
        break;
      case ZelDflt::ZEL_DRV_START_PAGE:
        proxy.StartPage(commandID);
        break;
      case ZelDflt::ZEL_DRV_START_ZONE:
        proxy.StartZone(commandID);
        break;
      case ZelDflt::ZEL_DRV_END_STACK:
        proxy.EndStack(commandID);
        break;
      case ZelDflt::ZEL_DRV_END_PAGE:
        proxy.EndPage(commandID);
        break;
      case ZelDflt::ZEL_DRV_END_ZONE:
        proxy.EndZone(commandID);
        break;
      case ZelDflt::ZEL_DRV_START_DATA:
        proxy.StartData(commandID);
        break;
      case ZelDflt::ZEL_DRV_FORWARD_TAGS:
        proxy.ForwardTags(commandID);
        break;
      default:
        answer = OzixDriver::OnZelMain(commandID, obj);
        break;
    }
  } catch (const ZelException&) {
    // A framework driver behind the native driver failed first: the caller gets that failure,
    // not the native driver's code for it.
    const std::exception_ptr captured = m_StubDrv ? m_StubDrv->GetException() : nullptr;
    // The failure is taken out before the reset, and the exception_ptr keeps it alive. Resetting
    // before the rethrow stops the next command from reporting this one's failure.
    if (m_StubDrv) m_StubDrv->ResetException();
    if (captured) std::rethrow_exception(captured);
    throw;
  } catch (...) {
    // Exceptions of other types go on unchanged, and whatever the stub had captured is dropped.
    if (m_StubDrv) m_StubDrv->ResetException();
    throw;
  }
  // The command succeeded, so a failure the stub may have captured meanwhile must not surface with
  // a later one.
  if (m_StubDrv) m_StubDrv->ResetException();
  return answer;
}

bool NativeDriver::OnPutData(const std::shared_ptr<IData>& data) {
  // The stub gets the data first, so that it is there if the native driver passes data down its
  // pipe during PutData.
  if (m_StubDrv) m_StubDrv->SetIData(data);
  return ProxyDrv().PutData(data);
}

void NativeDriver::OnSetTag(const std::shared_ptr<ITag>& tag) {
  ProxyDrv().SetTag(tag);
}

std::shared_ptr<ITag> NativeDriver::OnGetTag(Drivers::TagId tagID) {
  return ProxyDrv().GetTag(tagID);
}

std::shared_ptr<ITag> NativeDriver::OnGetDefaultTag(Drivers::TagId tagID) {
  return ProxyDrv().GetDefaultTag(tagID);
}

StackPage NativeDriver::OnCheckPage(FeederType feederType) {
  return ProxyDrv().CheckPage(feederType);
}

std::string NativeDriver::OnGetDriverString(int32_t stringId) {
  return ProxyDrv().GetDriverString(stringId);
}

void NativeDriver::OnTagSaveFileEx(const SaveTagParameters& saveParams) {
  ProxyDrv().TagSaveFileEx(saveParams);
}

void NativeDriver::OnTagRestoreFileEx(const LoadTagParameters& loadParams) {
  ProxyDrv().TagRestoreFileEx(loadParams);
}

bool NativeDriver::OnTagExists(Drivers::TagId tagId) {
  return ProxyDrv().TagExists(tagId);
}

void NativeDriver::OnLink(const std::shared_ptr<IOzixDriver>& drv) {
  // One stub serves all linked drivers and is kept for later links. It must exist before the next
  // line, which links the native driver to its handle.
  if (!m_StubDrv) m_StubDrv = std::make_unique<Stub>(*this);
  ProxyDrv().Link(*m_StubDrv->GetHandle());
  OzixDriver::OnLink(drv);
}

// The linked drivers share one native link, so it is cut only with the last: with two linked, the
// first call sees 2 and leaves it, the second sees 1 and cuts it.
void NativeDriver::OnUnlink(const std::shared_ptr<IOzixDriver>& drv) {
  // The driver being unlinked still counts: 1 means it is the last one.
  if (LinkedDrivers().size() == 1) ProxyDrv().Unlink();
  OzixDriver::OnUnlink(drv);
}

void NativeDriver::OnInitialize(const std::any& settings) {
  // The native side goes first; if it throws, the framework part is not initialised.
  ProxyDrv().Initialize(DriverInformation()->Name(), settings);
  OzixDriver::OnInitialize(settings);
}

std::shared_ptr<IChoice> NativeDriver::OnGetTagChoiceConfiguration(Drivers::TagId tagID) {
  return ProxyDrv().GetTagChoiceConfiguration(tagID);
}

std::shared_ptr<IChoiceItem> NativeDriver::OnGetTagChoice(Drivers::TagId tagID) {
  return ProxyDrv().GetTagChoice(tagID);
}

Platform::DialogResult NativeDriver::OnShowSettingsDialog(
    const ConfigurationDialogParameter& parameter) {
  return ProxyDrv().ShowSettingsDialog(parameter);
}

std::optional<TagList> NativeDriver::OnGetTagList() {
  return ProxyDrv().GetTagList();
}

void NativeDriver::OnForwardTags() {
  ProxyDrv().ForwardTags(ZelDflt::ZEL_DRV_FORWARD_TAGS);
}

void NativeDriver::OnTagSaveValue(Drivers::TagId tagId) {
  ProxyDrv().TagSaveValue(tagId);
}

void NativeDriver::OnTagRestoreValue(Drivers::TagId tagId) {
  ProxyDrv().TagRestoreValue(tagId);
}

void NativeDriver::OnTagFlashValue(Drivers::TagId tagId) {
  ProxyDrv().TagFlushValue(tagId);
}

void NativeDriver::OnCustomCommand(const Drivers::CustomCommand& command) {
  // Fetched before the stub is told of the command, so a released driver throws while there is
  // nothing to finish. After StartCustomCommand, both the normal and the failing path call
  // FinishCustomCommand.
  Proxy& proxy = ProxyDrv();
  if (m_StubDrv) m_StubDrv->StartCustomCommand();
  try {
    proxy.Send(command.CommandId(), command.Param1(), command.Param2());
  } catch (...) {
    if (m_StubDrv) m_StubDrv->FinishCustomCommand();
    throw;
  }
  if (m_StubDrv) m_StubDrv->FinishCustomCommand();
}

// ---- SetScannerModel -----------------------------------------------------------------------

void NativeDriver::SetScannerModel(const std::string& driverName, const std::string& modelName) {
  using Platform::Text::ToAnsi;
  constexpr uint16_t kBufferSize = 1024;
  const std::string driver = ToAnsi(driverName);
  const std::string model = ToAnsi(modelName);
  char buffer[kBufferSize];

  Native::ZelEnvPut(nullptr, INI_APPNAME, INI_DRIVER, driver.c_str());
  // Zeroed so that a lookup that writes nothing reads as an empty string and not as leftover
  // bytes.
  std::memset(buffer, 0, sizeof buffer);
  Native::ZelEnvGet(nullptr, driver.c_str(), INI_MODEL, buffer, kBufferSize);
  // Compared in the stored (8-bit) form, which is what the environment holds.
  if (model != std::string(buffer, strnlen(buffer, sizeof buffer))) {
    // A changed model loses its setup mark. With "A" stored and "B" asked for, the mark is
    // emptied, the test below fails and configuration runs. The old model must be read before the
    // new one is written, or the two would always match.
    Native::ZelEnvPut(nullptr, driver.c_str(), CONFIGURED, "");
  }
  Native::ZelEnvPut(nullptr, driver.c_str(), INI_MODEL, model.c_str());
  std::memset(buffer, 0, sizeof buffer);
  Native::ZelEnvGet(nullptr, driver.c_str(), CONFIGURED, buffer, kBufferSize);
  // Only the first letter counts, in either case, so "Yes" and "y" both skip the configuration.
  if (buffer[0] == 'y' || buffer[0] == 'Y') return;

  {
    // A temporary driver, released at the end of this block, before the mark is written. If
    // loading it throws, the mark stays unset and the next call tries again.
    NativeDriver configured(driverName);
    ZelDrvHandle* record = configured.Handle()->Record();
    int32_t count = 0;
    // The dialog is shown only when the count succeeds and is not zero. A driver without
    // configuration choices is marked as set up with no dialog.
    if (Native::ZelChoiceGetCount(record, ZEL_TAG_CONFIGURATION, &count) == 0 && count != 0) {
      Native::ZelDrvConfigure(record, 0);
    }
  }
  Native::ZelEnvPut(nullptr, driver.c_str(), CONFIGURED, "Yes");
}

}  // namespace Zelkit::Drivers
