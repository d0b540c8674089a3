// TagSaveLoadWrapper: lets the toolkit's settings-file walk (ZelTagSaveFileEx,
// ZelTagRestoreFileEx) store and fetch each value through the application's save or load
// function. One wrapper serves one toolkit call; its callback and context value are valid
// while the wrapper lives.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/callback/native_closure.h"
#include "zelcore/tag_persistence.h"
#include "zeldfltn/zeldfltn.h"

namespace Zelkit::Drivers {

class TagSaveLoadWrapper {
 public:
  explicit TagSaveLoadWrapper(const SaveTagParameters& saveParams);
  explicit TagSaveLoadWrapper(const LoadTagParameters& loadParams);
  TagSaveLoadWrapper(const TagSaveLoadWrapper&) = delete;
  TagSaveLoadWrapper& operator=(const TagSaveLoadWrapper&) = delete;

  // The native entry handed to the toolkit: the save callback of a save wrapper or the load
  // callback of a load wrapper (the other one is null).
  struct NativeCallback {
    ZelSaveTagCallback save = nullptr;
    ZelLoadTagCallback load = nullptr;
    operator ZelSaveTagCallback() const { return save; }
    operator ZelLoadTagCallback() const { return load; }
  };
  NativeCallback Callback() const;
  // The context value handed to the toolkit with the callback.
  intptr_t CallbackParams() const { return m_paramObject; }

 private:
  int32_t SaveTag(const char* section, const char* tag, const char* tagValue, intptr_t saveParams);
  int32_t LoadTag(const char* section, const char* tag, const char* defaultValue, char* tagValue,
                  int32_t valueSize, intptr_t loadParams);

  // Copies of the application's parameters; the functions receive these parameter objects.
  SaveTagParameters m_saveParams;
  LoadTagParameters m_loadParams;
  // Identifies the parameter object. The callbacks are bound to this wrapper, so the value
  // is only compared, never turned into an address: a context value the toolkit did not get
  // from this wrapper is refused.
  intptr_t m_paramObject = 0;
  std::unique_ptr<Platform::NativeClosure<int32_t(const char*, const char*, const char*, intptr_t)>>
      m_saveCallback;
  std::unique_ptr<Platform::NativeClosure<int32_t(const char*, const char*, const char*, char*,
                                                  int32_t, intptr_t)>>
      m_loadCallback;
};

}  // namespace Zelkit::Drivers
