// Caller I/O over files kept in memory: documents read from and written to byte buffers
// instead of the file system. Streams are positioned byte ranges of named in-memory files;
// share modes are not enforced. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zelcore/replaceable_io.h"

namespace Zelkit::Drivers {

class MemoryIO : public IReplaceableIO {
 public:
  // Create makes an empty file (replacing one of that name). Open finds an existing file (an
  // empty token when there is none), except that write access without read makes it as
  // Create does. Read, Write and Seek on a token that is not open fail (0 bytes, false, -1).
  std::any Create(const std::string& fileName, ZelFileType fileType) override;
  std::any Open(const std::string& fileName, ZelFileType fileType, ZelFileAccess access,
                ZelFileShare share) override;
  bool Close(const std::any& token) override;
  bool Write(const std::any& token, const std::vector<uint8_t>& data) override;
  int32_t Read(const std::any& token, std::vector<uint8_t>& buffer, int32_t count) override;
  // Positions before the start fail; positions past the end are allowed, and a write there
  // fills the gap with zero bytes.
  int32_t Seek(const std::any& token, int32_t offset, SeekOrigin origin) override;
  bool Unlink(const std::string& fileName) override;

  // The bytes of a file, or none.
  std::optional<std::vector<uint8_t>> File(const std::string& fileName) const;
  void SetFile(const std::string& fileName, std::vector<uint8_t> bytes);
  std::vector<std::string> FileNames() const;
  // Streams open now.
  int OpenStreams() const;

 private:
  struct Stream {
    std::string fileName;
    ZelFileAccess access;
    int64_t position = 0;
  };

  Stream* Find(const std::any& token);

  mutable std::mutex m_Mutex;
  // Files are shared by name: a stream reaches its file through the name, so an unlinked
  // file's open streams fail from then on.
  std::map<std::string, std::vector<uint8_t>> m_Files;
  std::map<int64_t, Stream> m_Streams;
  int64_t m_LastToken = 0;
};

}  // namespace Zelkit::Drivers
