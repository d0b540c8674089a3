// Stub: the toolkit driver "stubdrv" placed behind a native driver, so that everything the
// native driver passes down its pipe (tags, levels, data, other messages) comes back into the
// bridge through ZelMain and reaches the framework drivers linked behind the adapter.
#pragma once

#include <any>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

#include "nativedriver/bridge/tag_info.h"
#include "platform/callback/native_closure.h"
#include "zelcore/data.h"
#include "zelcore/ids.h"
#include "zelcore/tags.h"
#include "zeldfltn/zeldfltn.h"

namespace Zelkit::Drivers {

class NativeDriver;
class ZelDriverHandle;

class Stub {
 public:
  static constexpr const char* m_StubName = "stubdrv";

  // Loads and initialises "stubdrv" and hands it this stub's ZelMain. `nativeDrv` is the
  // adapter every forward goes to; it outlives the stub.
  explicit Stub(NativeDriver& nativeDrv);
  Stub(const Stub&) = delete;
  Stub& operator=(const Stub&) = delete;
  ~Stub();

  // Withdraws the callback, unloads the stub driver, then drops the callback. Once only.
  void Dispose() noexcept;

  // Every message the stub driver receives. Never lets a failure out: a failure is kept
  // (GetException) and answered with its code.
  int32_t ZelMain(ZelDrvHandle* Drv, int32_t drvMsg, intptr_t nParam1, intptr_t nParam2);

  // The data object the adapter is putting into the native driver.
  void SetIData(std::shared_ptr<IData> Data) { m_Data = std::move(Data); }
  const std::shared_ptr<ZelDriverHandle>& GetHandle() const { return m_Drv; }

  // The last failure captured inside ZelMain: a ZelException, or another failure that a
  // framework driver raised.
  std::exception_ptr GetException() const { return m_Exception; }
  void ResetException() { m_Exception = nullptr; }

  void StartCustomCommand() { m_IsCustomCommand = true; }
  void FinishCustomCommand() { m_IsCustomCommand = false; }

 private:
  using Callback = Platform::NativeClosure<ZELRESULT(ZelDrvHandle*, int32_t, intptr_t, intptr_t)>;

  std::any Forward(CommandId command, const std::any& object);
  std::shared_ptr<ITag> IntegerValue(intptr_t nParam1, intptr_t nParam2);
  std::shared_ptr<ITag> TextValue(intptr_t nParam1, intptr_t nParam2);
  std::shared_ptr<ITag> RationalValue(intptr_t nParam1, intptr_t nParam2);
  template <class T>
  std::shared_ptr<ITag> CreateTagFromZelTagMany(intptr_t nParam1, intptr_t nParam2);
  void ZelDrvData(intptr_t nParam1, intptr_t nParam2);
  void GetLong(intptr_t nParam1, intptr_t nParam2);

  std::shared_ptr<ZelDriverHandle> m_Drv;
  NativeDriver* m_NativeDrv;
  std::unique_ptr<Callback> m_Callback;
  std::shared_ptr<IData> m_Data;
  std::optional<TagInfo> m_TagInf;
  std::exception_ptr m_Exception;
  bool m_IsCustomCommand = false;
};

}  // namespace Zelkit::Drivers
