// Storage an application supplies in place of the file system, for documents it wants read
// from or written to somewhere else (memory, a database, a network).
#pragma once

#include <any>
#include <cstdint>
#include <string>
#include <vector>

#include "zelcore/enums.h"

namespace Zelkit::Drivers {

// A stream is identified by a token of the implementation's choice (any value); an empty
// token means the stream could not be made. File names are UTF-8. An implementation may
// raise a ZelException from any operation; the caller turns it into the operation's failure.
class IReplaceableIO {
 public:
  virtual ~IReplaceableIO() = default;

  // A new, empty stream of that name (replacing an old one).
  virtual std::any Create(const std::string& fileName, ZelFileType fileType) = 0;
  virtual std::any Open(const std::string& fileName, ZelFileType fileType, ZelFileAccess access,
                        ZelFileShare share) = 0;
  virtual bool Close(const std::any& token) = 0;
  // Writes all of `data` at the current position.
  virtual bool Write(const std::any& token, const std::vector<uint8_t>& data) = 0;
  // Reads up to `count` bytes into the start of `buffer` (which holds at least `count` bytes);
  // the number read, 0 at the end.
  virtual int32_t Read(const std::any& token, std::vector<uint8_t>& buffer, int32_t count) = 0;
  // Moves the position; the new position from the start, or a negative value on failure.
  virtual int32_t Seek(const std::any& token, int32_t offset, SeekOrigin origin) = 0;
  // Removes the stream of that name.
  virtual bool Unlink(const std::string& fileName) = 0;
};

}  // namespace Zelkit::Drivers
