/*
 * Keeps named files as byte vectors and hands out numbered streams over them. Create and Open
 * register a stream and return its number as the token; Read, Write and Seek resolve that token
 * through Find and move the stream's position, until Close drops it. The public methods hold
 * m_Mutex for their whole run.
 */
#include "zelcore/memory_io.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace Zelkit::Drivers {
namespace {

bool CanRead(ZelFileAccess access) {
  return access == ZelFileAccess::Read || access == ZelFileAccess::ReadWrite;
}
bool CanWrite(ZelFileAccess access) {
  return access == ZelFileAccess::Write || access == ZelFileAccess::ReadWrite;
}

}  // namespace

// Call with m_Mutex held; the pointer is good only while the stream stays in m_Streams.
MemoryIO::Stream* MemoryIO::Find(const std::any& token) {
  // any_cast matches the exact type, so an empty token or one holding a plain int yields null.
  const int64_t* id = std::any_cast<int64_t>(&token);
  if (id == nullptr) return nullptr;
  auto stream = m_Streams.find(*id);
  // A stream whose file is gone counts as not open. This also keeps the m_Files[...] lookups in
  // Write, Read and Seek from creating a file.
  if (stream == m_Streams.end() || m_Files.count(stream->second.fileName) == 0) return nullptr;
  return &stream->second;
}

std::any MemoryIO::Create(const std::string& fileName, ZelFileType) {
  std::lock_guard lock(m_Mutex);
  // Streams already open on this name keep their positions, which may now lie past the end.
  m_Files[fileName].clear();
  m_Streams.emplace(++m_LastToken, Stream{fileName, ZelFileAccess::ReadWrite});
  return m_LastToken;
}

std::any MemoryIO::Open(const std::string& fileName, ZelFileType, ZelFileAccess access,
                        ZelFileShare) {
  std::lock_guard lock(m_Mutex);
  // ReadWrite takes the other branch: it needs an existing file and keeps its bytes.
  if (access == ZelFileAccess::Write) {
    m_Files[fileName].clear();
  } else if (m_Files.count(fileName) == 0) {
    return {};
  }
  m_Streams.emplace(++m_LastToken, Stream{fileName, access});
  return m_LastToken;
}

bool MemoryIO::Close(const std::any& token) {
  std::lock_guard lock(m_Mutex);
  const int64_t* id = std::any_cast<int64_t>(&token);
  // Looks in m_Streams directly, so a stream can still be closed after its file was unlinked. A
  // second Close returns false.
  return id != nullptr && m_Streams.erase(*id) == 1;
}

bool MemoryIO::Write(const std::any& token, const std::vector<uint8_t>& data) {
  std::lock_guard lock(m_Mutex);
  Stream* stream = Find(token);
  if (stream == nullptr || !CanWrite(stream->access)) return false;
  std::vector<uint8_t>& file = m_Files[stream->fileName];
  const int64_t end = stream->position + static_cast<int64_t>(data.size());
  // Checked before anything changes, so a refused write leaves file and position as they were.
  if (end > std::numeric_limits<int32_t>::max()) return false;
  // With 4 bytes in the file and the position at 6, writing 2 bytes resizes to 8; bytes 4 and 5
  // become zero.
  if (static_cast<size_t>(end) > file.size()) file.resize(static_cast<size_t>(end));
  std::copy(data.begin(), data.end(), file.begin() + stream->position);
  stream->position = end;
  return true;
}

int32_t MemoryIO::Read(const std::any& token, std::vector<uint8_t>& buffer, int32_t count) {
  std::lock_guard lock(m_Mutex);
  Stream* stream = Find(token);
  if (stream == nullptr || !CanRead(stream->access) || count <= 0) return 0;
  const std::vector<uint8_t>& file = m_Files[stream->fileName];
  // Must come before the subtraction below, which would wrap for a position past the end.
  if (stream->position >= static_cast<int64_t>(file.size())) return 0;
  const size_t available = file.size() - static_cast<size_t>(stream->position);
  // The buffer is never grown: at position 7 of a 10-byte file, count 8 and a 5-byte buffer give
  // min(3, 8, 5) = 3.
  const size_t n = std::min({available, static_cast<size_t>(count), buffer.size()});
  std::memcpy(buffer.data(), file.data() + stream->position, n);
  stream->position += static_cast<int64_t>(n);
  return static_cast<int32_t>(n);
}

int32_t MemoryIO::Seek(const std::any& token, int32_t offset, SeekOrigin origin) {
  std::lock_guard lock(m_Mutex);
  Stream* stream = Find(token);
  if (stream == nullptr) return -1;
  int64_t base = 0;
  switch (origin) {
    case SeekOrigin::Begin:
      break;
    case SeekOrigin::Current:
      base = stream->position;
      break;
    case SeekOrigin::End:
      base = static_cast<int64_t>(m_Files[stream->fileName].size());
      break;
    default:
      return -1;
  }
  // Added in 64 bits, so it cannot overflow. In a 10-byte file, End with -3 gives 7; with -11 it
  // fails and the position stays.
  const int64_t position = base + offset;
  if (position < 0 || position > std::numeric_limits<int32_t>::max()) return -1;
  stream->position = position;
  return static_cast<int32_t>(position);
}

bool MemoryIO::Unlink(const std::string& fileName) {
  std::lock_guard lock(m_Mutex);
  // Streams on the file stay registered and count in OpenStreams until closed.
  return m_Files.erase(fileName) == 1;
}

std::optional<std::vector<uint8_t>> MemoryIO::File(const std::string& fileName) const {
  std::lock_guard lock(m_Mutex);
  auto file = m_Files.find(fileName);
  if (file == m_Files.end()) return std::nullopt;
  // Returns a copy made under the lock, so later writes do not show in it.
  return file->second;
}

void MemoryIO::SetFile(const std::string& fileName, std::vector<uint8_t> bytes) {
  std::lock_guard lock(m_Mutex);
  // Open streams on this name keep their positions and see the new bytes.
  m_Files[fileName] = std::move(bytes);
}

std::vector<std::string> MemoryIO::FileNames() const {
  std::lock_guard lock(m_Mutex);
  std::vector<std::string> names;
  for (const auto& [name, bytes] : m_Files) names.push_back(name);
  return names;
}

int MemoryIO::OpenStreams() const {
  std::lock_guard lock(m_Mutex);
  return static_cast<int>(m_Streams.size());
}

}  // namespace Zelkit::Drivers
