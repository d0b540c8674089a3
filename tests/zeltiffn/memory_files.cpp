/*
 * Keeps files as byte vectors under their UTF-16 names and serves the library's I/O callbacks from
 * them. Create and Open hand out a handle that stands for a name and a position; Read, Write and
 * Seek look it up, work on the vector of that name and move the position. All of them share one
 * global store without a lock, which tests reach through Memory() to preload files, inspect
 * results or limit writing.
 */
#include "memory_files.h"

#include <algorithm>
#include <cstring>

namespace Zelkit::Testing {
namespace {

MemoryFiles g_files;

int32_t Create(const char16_t* name, uint32_t, int32_t, int32_t, int32_t) {
  g_files.files[name].clear();
  g_files.open[g_files.next] = {name, 0};
  return g_files.next++;
}

int32_t Open(const char16_t* name, uint32_t, int32_t, int32_t, int32_t attribute) {
  g_files.openAttributes.push_back(attribute);
  if (!g_files.files.count(name)) return ZEL_ERR_OPEN;
  g_files.open[g_files.next] = {name, 0};
  return g_files.next++;
}

int32_t Close(int32_t hand) {
  return g_files.open.erase(hand) ? 0 : ZEL_ERR_CLOSE;
}

int32_t Write(int32_t hand, const void* buffer, int32_t count) {
  auto it = g_files.open.find(hand);
  if (it == g_files.open.end()) return ZEL_ERR_WRITE;
  if (g_files.writeBudget >= 0) {
    // A call is written in full or not at all: with a budget of 100, a write of 60 leaves 40 and a
    // second one of 60 fails.
    if (g_files.writeBudget < count) return ZEL_ERR_WRITE;
    g_files.writeBudget -= count;
  }
  auto& bytes = g_files.files[it->second.name];
  // resize fills with zeros, so a write after a seek past the end leaves a zeroed gap.
  if (bytes.size() < static_cast<size_t>(it->second.position + count))
    bytes.resize(it->second.position + count);
  std::memcpy(bytes.data() + it->second.position, buffer, count);
  it->second.position += count;
  return 0;
}

int32_t Read(int32_t hand, void* buffer, int32_t count) {
  auto it = g_files.open.find(hand);
  if (it == g_files.open.end()) return ZEL_ERR_READ;
  const auto& bytes = g_files.files[it->second.name];
  // 10 bytes, position 8 and count 4 give 2. Past the end the unsigned difference wraps, turns
  // negative as int64_t and is raised to 0, so the caller gets 0 bytes and no error.
  const int64_t n =
      std::max<int64_t>(0, std::min<int64_t>(count, bytes.size() - it->second.position));
  std::memcpy(buffer, bytes.data() + it->second.position, n);
  it->second.position += n;
  return static_cast<int32_t>(n);
}

int32_t Seek(int32_t hand, int32_t offset, int32_t origin) {
  auto it = g_files.open.find(hand);
  if (it == g_files.open.end()) return ZEL_ERR_SEEK;
  const int64_t base = origin == 0   ? 0
                       : origin == 1 ? it->second.position
                                     : g_files.files[it->second.name].size();
  if (base + offset < 0) return ZEL_ERR_SEEK;
  it->second.position = base + offset;
  return static_cast<int32_t>(it->second.position);
}

int32_t Unlink(const char16_t* name, int16_t) {
  return g_files.files.erase(name) ? 0 : ZEL_ERR_UNLINK;
}

const ZelIOStruct kRecord = {ZEL_IO_VERSION, Create,  Unlink,  Open,    Close,   Write,  Read,
                             Seek,           nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

MemoryFiles& Memory() {
  return g_files;
}

const ZelIOStruct& MemoryIo() {
  return kRecord;
}

}  // namespace Zelkit::Testing
