// Proxy: owns one loaded native driver and makes every call into it for the adapter
// (NativeDriver). It keeps the stack, page and zone sub-drivers while they are open and
// addresses tags, data and links to the innermost open one; it converts framework tags to
// toolkit tag calls and back, opens dialogs and relays the area-preview painting, and reads
// the driver's description.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nativedriver/tags/choice_manager.h"
#include "platform/callback/native_closure.h"
#include "platform/imaging/dialog_result.h"
#include "zelcore/data.h"
#include "zelcore/dialog.h"
#include "zelcore/driver_information.h"
#include "zelcore/ids.h"
#include "zelcore/tag_persistence.h"
#include "zelcore/tags.h"
#include "zelcore/version.h"
#include "zeldfltn/zeldfltn.h"

namespace Zelkit::Drivers {

class ZelDriverHandle;

class Proxy {
 public:
  // Load the driver (from its entry function, or by name); neither initialises it. A load
  // failure is raised and no proxy results.
  explicit Proxy(ZelDrvEntry func);
  explicit Proxy(const std::string& drvName);
  Proxy(const Proxy&) = delete;
  Proxy& operator=(const Proxy&) = delete;
  ~Proxy();

  // Unlinks and unloads the driver, frees the sub-driver records and drops the area
  // callback. Later calls do nothing; operations after it fail with InvalidStateException.
  void Dispose() noexcept;

  // Image data to the innermost open driver, in the caller's buffer. False when the driver
  // reports the end of the zone.
  bool PutData(const std::shared_ptr<IData>& Data);
  void SetTag(const std::shared_ptr<ITag>& tag);
  std::shared_ptr<ITag> GetTag(TagId tagId);
  std::shared_ptr<ITag> GetDefaultTag(TagId tagId);
  // The driver's tags with their current values; none when it has no tags.
  std::optional<TagList> GetTagList();
  bool TagExists(TagId tagId);
  void TagSetDefault(TagId tagId);
  StackPage CheckPage(FeederType feederType);
  std::string GetDriverString(int32_t stringId);
  void TagSaveFileEx(const SaveTagParameters& saveParams);
  void TagRestoreFileEx(const LoadTagParameters& loadParams);
  void TagSaveValue(TagId tagId);
  void TagRestoreValue(TagId tagId);
  void TagFlushValue(TagId tagId);

  // Links the innermost open driver to the stub driver; Unlink links the main driver to
  // nothing.
  void Link(const ZelDriverHandle& stub);
  void Unlink();
  int32_t Send(int32_t msg, intptr_t param1, intptr_t param2);
  // initParam: empty (0) or a number; other values fail with ZelInvalidTypeException.
  void Initialize(const std::string& drvName, const std::any& initParam);

  void StartStack(int32_t commandID);
  void StartPage(int32_t commandID);
  void StartZone(int32_t commandID);
  void StartData(int32_t commandID);
  void EndStack(int32_t commandID);
  void EndPage(int32_t commandID);
  void EndZone(int32_t commandID);
  void ForwardTags(int32_t commandID);

  Platform::DialogResult ShowSettingsDialog(const ConfigurationDialogParameter& parameter);

  int32_t GetDriverLevel();
  std::shared_ptr<IOzixDriverInformation> GetDriverInformation();
  std::optional<std::vector<std::string>> GetConnectedScanners();
  std::shared_ptr<IChoice> GetTagChoiceConfiguration(TagId tagID);
  std::shared_ptr<IChoiceItem> GetTagChoice(TagId tagID);

  // The main driver; null after Dispose.
  const std::shared_ptr<ZelDriverHandle>& GetHandle() const { return m_Drv; }

  // The version of a driver file, from its version note; none when it has none. A file the
  // system cannot read raises std::system_error.
  static std::optional<Version> GetFileVersion(const std::string& filename);

 private:
  using AreaPreviewDialog = Platform::NativeClosure<int32_t(uint32_t, intptr_t, intptr_t)>;

  explicit Proxy(std::shared_ptr<ZelDriverHandle> drv, std::optional<std::string> drvName);

  const ZelDriverHandle& Main() const;
  const ZelDriverHandle& Innermost() const;
  std::shared_ptr<ITag> ReadTag(TagId tagId, int32_t type, bool defaults);
  template <class T>
  void SetTagMany(const ITag& tag, int32_t message);
  void SetTagText(const ITag& tag);
  void EndLevel(std::shared_ptr<ZelDriverHandle>& level, int32_t commandID);
  int32_t AreaPreviewDialogCallback(uint32_t u, intptr_t y, intptr_t i);

  std::shared_ptr<ZelDriverHandle> m_Drv;
  std::shared_ptr<ZelDriverHandle> m_StackDrv;
  std::shared_ptr<ZelDriverHandle> m_PageDrv;
  std::shared_ptr<ZelDriverHandle> m_ZoneDrv;
  std::optional<std::string> m_DriverName;
  std::unique_ptr<ChoiceManager> m_ChoiceManager;
  AreaPreviewPaintCallback m_AreaPreviewCallback;
  std::unique_ptr<AreaPreviewDialog> m_AreaCallback;
};

}  // namespace Zelkit::Drivers
