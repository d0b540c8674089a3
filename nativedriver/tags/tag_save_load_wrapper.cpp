/*
 * Bridges the toolkit's C callbacks to the application's save and load functions. Each constructor
 * copies the parameters and binds a native closure to this object; Callback and CallbackParams
 * then supply what the toolkit is given. When it calls back, SaveTag or LoadTag checks the context
 * value, converts the text, runs the application's function and turns an exception into a result
 * code.
 */
#include "nativedriver/tags/tag_save_load_wrapper.h"

#include <cstring>
#include <new>
#include <string>

#include "platform/text/text.h"
#include "zelcore/exceptions.h"
#include "zeldfltn/zelresult.h"

namespace Zelkit::Drivers {
namespace {

std::string FromNative(const char* text) {
  return text == nullptr ? std::string() : Platform::Text::FromAnsi(text);
}

// The answer for a failure of the application's function. A ZelException answers its own
// code; other failures must not reach the toolkit either and answer the nearest code.
int32_t FailureCode() noexcept {
  try {
    throw;
  } catch (const ZelkitFailure& e) {
    return e.ResultCode();
  } catch (const std::bad_alloc&) {
    return ZEL_ERR_NOMEM;
  } catch (...) {
    return ZEL_ERR_ERROR;
  }
}

}  // namespace

// The context value is the address of this object's own copy of the parameters, and the closure
// captures this, so neither would survive a move of the wrapper.
TagSaveLoadWrapper::TagSaveLoadWrapper(const SaveTagParameters& saveParams)
    : m_saveParams(saveParams),
      m_paramObject(reinterpret_cast<intptr_t>(&m_saveParams.SaveParams)),
      m_saveCallback(
          std::make_unique<
              Platform::NativeClosure<int32_t(const char*, const char*, const char*, intptr_t)>>(
              [this](const char* section, const char* tag, const char* tagValue, intptr_t params) {
                return SaveTag(section, tag, tagValue, params);
              },
              ZEL_ERR_ERROR)) {}

TagSaveLoadWrapper::TagSaveLoadWrapper(const LoadTagParameters& loadParams)
    : m_loadParams(loadParams),
      m_paramObject(reinterpret_cast<intptr_t>(&m_loadParams.LoadParams)),
      m_loadCallback(std::make_unique<Platform::NativeClosure<int32_t(
                         const char*, const char*, const char*, char*, int32_t, intptr_t)>>(
          [this](const char* section, const char* tag, const char* defaultValue, char* tagValue,
                 int32_t valueSize, intptr_t params) {
            return LoadTag(section, tag, defaultValue, tagValue, valueSize, params);
          },
          ZEL_ERR_ERROR)) {}

TagSaveLoadWrapper::NativeCallback TagSaveLoadWrapper::Callback() const {
  NativeCallback callback;
  if (m_saveCallback) callback.save = m_saveCallback->get();
  if (m_loadCallback) callback.load = m_loadCallback->get();
  return callback;
}

int32_t TagSaveLoadWrapper::SaveTag(const char* section, const char* tag, const char* tagValue,
                                    intptr_t saveParams) {
  if (saveParams != m_paramObject || !m_saveParams.SaveFunc) return ZEL_ERR_PARAM;
  try {
    m_saveParams.SaveFunc(FromNative(section), FromNative(tag), FromNative(tagValue),
                          m_saveParams.SaveParams);
    return ZEL_SUCCESS;
  } catch (...) {
    return FailureCode();
  }
}

int32_t TagSaveLoadWrapper::LoadTag(const char* section, const char* tag, const char* defaultValue,
                                    char* tagValue, int32_t valueSize, intptr_t loadParams) {
  if (loadParams != m_paramObject || !m_loadParams.LoadFunc) return ZEL_ERR_PARAM;
  // A size of 0 must stop here, since the capacity computed below as size minus 1 would wrap to a
  // huge number.
  if (tagValue == nullptr || valueSize <= 0) return ZEL_ERR_PARAM;
  try {
    // The buffer serves both ways: its present text is the value the application's function starts
    // from. strnlen keeps the read inside the buffer when no NUL is there.
    std::string value =
        Platform::Text::FromAnsi(std::string_view(tagValue, strnlen(tagValue, valueSize)));
    m_loadParams.LoadFunc(FromNative(section), FromNative(tag), FromNative(defaultValue), value,
                          m_loadParams.LoadParams);
    const std::string encoded = Platform::Text::ToAnsi(value);
    // A value longer than the buffer is cut to the buffer's capacity, so that the buffer
    // always holds exactly the text the answer counts.
    const size_t capacity = static_cast<size_t>(valueSize) - 1;
    // With valueSize 8, a 10-byte text is cut to 7 bytes, the NUL goes to index 7 and the answer
    // is 7. An empty text answers 0.
    const size_t n = std::min(encoded.size(), capacity);
    std::memcpy(tagValue, encoded.data(), n);
    tagValue[n] = '\0';
    return static_cast<int32_t>(n);
  } catch (...) {
    return FailureCode();
  }
}

}  // namespace Zelkit::Drivers
