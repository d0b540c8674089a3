// The toolkit's proposal of a pipe: for a source driver, as it is set now, and the tag
// values wanted at the end of the pipe, a pipe string of installed drivers
// ("vscan;threshold"; the toolkit's format, zeldfltn/src/auto_pipe.cpp).
//
//   NativeAutoPipe autoPipe;
//   std::string pipe = autoPipe.GetPipeString(*scanner, {std::make_shared<TagInt>(258, 1)});
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zelcore/tags.h"
#include "zeldfltn/zeldfltn.h"

namespace Zelkit::Drivers {

class NativeDriver;

class NativeAutoPipe {
 public:
  // The most tags one request holds.
  static constexpr size_t kMaxOutTags = 14;

  // Opens the toolkit's service; a refusal is raised and no object results.
  NativeAutoPipe();
  ~NativeAutoPipe();
  NativeAutoPipe(const NativeAutoPipe&) = delete;
  NativeAutoPipe& operator=(const NativeAutoPipe&) = delete;

  // Each tag's value must be a signed 32-bit integer (ZelInvalidTypeException otherwise);
  // more than kMaxOutTags tags raise InvalidArgumentException. Both before the toolkit is
  // asked.
  std::string GetPipeString(NativeDriver& sourceDriver,
                            const std::vector<std::shared_ptr<ITag>>& outTags);

  // Closes the service; later calls do nothing.
  void Dispose();

 private:
  static int32_t ZelAutoPipeOzix(ZelDrvHandle* source, const TAGLIST* tags, char* buffer);
  static int32_t ZelAutoPipeDone();

  static std::mutex m_AutoPipeLock;
  bool m_Open = false;
};

}  // namespace Zelkit::Drivers
