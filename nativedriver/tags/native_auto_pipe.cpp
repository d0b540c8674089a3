/*
 * Turns a list of wanted tags into one fixed-size request record and asks the toolkit for a pipe
 * string that fits the source driver. The constructor opens the service and Dispose, also run by
 * the destructor, closes it; requests are accepted only in between. Requests and closes of every
 * instance take turns on one static lock.
 */
#include "nativedriver/tags/native_auto_pipe.h"

#include <cstddef>

#include "nativedriver/bridge/native_driver.h"
#include "nativedriver/bridge/ret_val.h"
#include "nativedriver/bridge/zel_driver_handle.h"
#include "nativedriver/platform/zeldflt_native_methods.h"
#include "platform/text/text.h"
#include "zelcore/exceptions.h"

namespace Zelkit::Drivers {

// The request record: a count and 14 tag/value pairs of 32 bits each.
static_assert(sizeof(TAGLIST) == 116 && offsetof(TAGLIST, entries) == 4 &&
              sizeof(TAGLIST::entries) == NativeAutoPipe::kMaxOutTags * 8);

std::mutex NativeAutoPipe::m_AutoPipeLock;

NativeAutoPipe::NativeAutoPipe() {
  RetVal{ZelDflt::NativeMethods::ZelAutoPipeInit()};
  m_Open = true;
}

NativeAutoPipe::~NativeAutoPipe() {
  Dispose();
}

void NativeAutoPipe::Dispose() {
  // Clearing the flag first makes a second call, such as the destructor's after an explicit
  // Dispose, return at once. The closing result is dropped, so a refused close raises nothing.
  if (!m_Open) return;
  m_Open = false;
  ZelAutoPipeDone();
}

int32_t NativeAutoPipe::ZelAutoPipeOzix(ZelDrvHandle* source, const TAGLIST* tags, char* buffer) {
  std::lock_guard lock(m_AutoPipeLock);
  return ZelDflt::NativeMethods::ZelAutoPipeOzix(source, tags, buffer);
}

int32_t NativeAutoPipe::ZelAutoPipeDone() {
  std::lock_guard lock(m_AutoPipeLock);
  return ZelDflt::NativeMethods::ZelAutoPipeDone();
}

std::string NativeAutoPipe::GetPipeString(NativeDriver& sourceDriver,
                                          const std::vector<std::shared_ptr<ITag>>& outTags) {
  if (!m_Open) throw InvalidStateException("The automatic pipe service is closed.");
  // The record has room for 14 entries; more are refused rather than cut.
  if (outTags.size() > kMaxOutTags)
    throw InvalidArgumentException("outTags: at most 14 tags fit one automatic pipe request");
  TAGLIST list{};
  list.count = static_cast<int32_t>(outTags.size());
  for (size_t k = 0; k < outTags.size(); ++k) {
    const std::shared_ptr<ITag>& tag = outTags[k];
    if (tag == nullptr) throw MissingArgumentException("tag");
    const std::vector<int32_t>& values = tag->ValuesAs<int32_t>();
    // Only the first value travels, so an empty tag has nothing to send. TagInt(258, 1) fills its
    // entry with tag 258 and value 1.
    if (values.empty()) throw InvalidArgumentException("value");
    list.entries[k].tag = static_cast<int32_t>(tag->TagId());
    list.entries[k].value = values[0];
  }
  const std::shared_ptr<ZelDriverHandle>& source = sourceDriver.Handle();
  char buffer[ZEL_AUTOPIPE_TEXT_SIZE] = {};
  RetVal{ZelAutoPipeOzix(source != nullptr ? source->Record() : nullptr, &list, buffer)};
  // The conversion reads up to a NUL, so the last byte is forced to one in case the toolkit filled
  // the whole buffer.
  buffer[ZEL_AUTOPIPE_TEXT_SIZE - 1] = '\0';
  return Platform::Text::FromAnsi(buffer);
}

}  // namespace Zelkit::Drivers
