/*
 * Serves the image-file library's file operations from an application's I/O object. GetRIOTagValue
 * builds the closures and the record that points at them; the library then calls Create or Open,
 * which store the object's stream token under a new integer handle, and later passes that handle
 * to Read, Write, Seek and Close, which look the token up again. Exceptions from the I/O object
 * end as the matching ZEL_ERR code. Dispose ends the record's life and must come after the
 * library's last call.
 */
#include "nativedriver/imagefile/rio_wrapper.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "nativedriver/bridge/native_tracer.h"
#include "nativedriver/bridge/zeldflt.h"
#include "platform/text/text.h"
#include "zelcore/exceptions.h"

namespace Zelkit::Drivers {
namespace {

// The library's file names: NUL-terminated UTF-16.
std::string NameOf(const char16_t* fileName) {
  if (fileName == nullptr) throw InvalidArgumentException("fileName");
  return Platform::Text::FromUtf16(std::u16string_view(fileName));
}

// The name for a trace, also when it cannot be read.
std::string TraceName(const char16_t* fileName) {
  return fileName == nullptr ? std::string()
                             : Platform::Text::FromUtf16(std::u16string_view(fileName));
}

ZelFileType ToFileType(uint32_t fileType) {
  // Values above 2147483647 do not fit the signed conversion below, so 0x80000000 and up are
  // rejected; inside Create and Open that becomes the error code.
  if (fileType > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    throw InvalidArgumentException("fileType");
  }
  return static_cast<ZelFileType>(static_cast<int32_t>(fileType));
}

ZelkitTracer& Tracer() {
  return NativeTracer::Tracer();
}

}  // namespace

RIOWrapper::RIOWrapper(std::shared_ptr<IReplaceableIO> rio) : m_IO(std::move(rio)) {
  if (m_IO == nullptr) throw MissingArgumentException("rio");
}

RIOWrapper::~RIOWrapper() {
  Dispose();
}

bool RIOWrapper::IsInvalid() const {
  return m_StructMemory == nullptr;
}

intptr_t RIOWrapper::GetRIOTagValue() {
  if (m_StructMemory != nullptr) return reinterpret_cast<intptr_t>(m_StructMemory.get());
  // Dispose frees the record, so without this check a call after it would build a second one.
  if (m_Released) throw InvalidStateException("The I/O bridge has been released.");
  try {
    // The closures capture `this`, so neither they nor the record may be called once the wrapper
    // is gone.
    m_Create = std::make_unique<CreateFunc>([this](const char16_t* name, uint32_t type, int32_t,
                                                   int32_t, int32_t) { return Create(name, type); },
                                            ZelDflt::ZEL_ERR_CREAT);
    m_Open = std::make_unique<OpenFunc>(
        [this](const char16_t* name, uint32_t type, int32_t, int32_t, int32_t attribute) {
          return Open(name, type, attribute);
        },
        ZelDflt::ZEL_ERR_OPEN);
    m_Close = std::make_unique<CloseFunc>([this](int32_t hand) { return Close(hand); },
                                          ZelDflt::ZEL_ERR_CLOSE);
    m_Write =
        std::make_unique<WriteFunc>([this](int32_t hand, const void* buffer,
                                           int32_t count) { return Write(hand, buffer, count); },
                                    ZelDflt::ZEL_ERR_WRITE);
    m_Read = std::make_unique<ReadFunc>(
        [this](int32_t hand, void* buffer, int32_t count) { return Read(hand, buffer, count); },
        ZelDflt::ZEL_ERR_READ);
    m_Seek = std::make_unique<SeekFunc>(
        [this](int32_t hand, int32_t offset, int32_t origin) { return Seek(hand, offset, origin); },
        ZelDflt::ZEL_ERR_SEEK);
    m_Unlink = std::make_unique<UnlinkFunc>(
        [this](const char16_t* name, int16_t) { return Unlink(name); }, ZelDflt::ZEL_ERR_UNLINK);

    auto record = std::make_unique<ZelIOStruct>();
    // Fields not assigned below reach the library as zero.
    std::memset(record.get(), 0, sizeof(ZelIOStruct));
    record->version = ZEL_IO_VERSION;
    record->create = m_Create->get();
    record->unlink = m_Unlink->get();
    record->open = m_Open->get();
    record->close = m_Close->get();
    record->write = m_Write->get();
    record->read = m_Read->get();
    record->seek = m_Seek->get();
    // Stored last: until here m_StructMemory is null, so IsInvalid stays true, and after a failure
    // the next call starts afresh.
    m_StructMemory = std::move(record);
  } catch (...) {
    ReleaseCallbacks();
    throw;
  }
  return reinterpret_cast<intptr_t>(m_StructMemory.get());
}

void RIOWrapper::Dispose() {
  if (m_StructMemory == nullptr || m_Released) return;
  m_Released = true;
  ReleaseCallbacks();
  m_StructMemory.reset();
  std::lock_guard lock(m_Mutex);
  m_FileHandles.clear();
}

void RIOWrapper::ReleaseCallbacks() {
  m_Create.reset();
  m_Open.reset();
  m_Close.reset();
  m_Write.reset();
  m_Read.reset();
  m_Seek.reset();
  m_Unlink.reset();
}

int32_t RIOWrapper::GenerateFileHandle() {
  // Not guarded here: AddStream calls it with m_Mutex already held, and that mutex is not
  // recursive.
  return ++m_FileHandleCount;
}

int32_t RIOWrapper::AddStream(const std::any& token, int32_t failure) {
  // An empty token means the I/O object gave no stream; no handle number is used up for it.
  if (!token.has_value()) return failure;
  std::lock_guard lock(m_Mutex);
  const int32_t hand = GenerateFileHandle();
  m_FileHandles.emplace(hand, token);
  return hand;
}

std::any RIOWrapper::TokenOf(int32_t hand) const {
  std::lock_guard lock(m_Mutex);
  const auto found = m_FileHandles.find(hand);
  if (found == m_FileHandles.end()) throw InvalidArgumentException("hand");
  // A copy of the token leaves the lock, so the caller can use it even if another thread erases
  // the handle meanwhile.
  return found->second;
}

int32_t RIOWrapper::Create(const char16_t* fileName, uint32_t fileType) {
  if (Tracer().Enabled()) Tracer().Info("Try to create file: {0}", TraceName(fileName));
  try {
    return AddStream(m_IO->Create(NameOf(fileName), ToFileType(fileType)), ZelDflt::ZEL_ERR_CREAT);
  } catch (...) {
    if (Tracer().Enabled()) Tracer().Info("Error during creating file: {0}", TraceName(fileName));
    return ZelDflt::ZEL_ERR_CREAT;
  }
}

int32_t RIOWrapper::Open(const char16_t* fileName, uint32_t fileType, int32_t attribute) {
  if (Tracer().Enabled()) Tracer().Info("Try to open file: {0}", TraceName(fileName));
  try {
    // The low four bits are the access and the next four the share mode: 0x42 gives access 0x02
    // and share 0x40, not shifted down. Higher bits are dropped.
    const auto access = static_cast<ZelFileAccess>(attribute & 0x0F);
    const auto share = static_cast<ZelFileShare>(attribute & 0xF0);
    return AddStream(m_IO->Open(NameOf(fileName), ToFileType(fileType), access, share),
                     ZelDflt::ZEL_ERR_OPEN);
  } catch (...) {
    if (Tracer().Enabled()) Tracer().Info("Error during opening file: {0}", TraceName(fileName));
    return ZelDflt::ZEL_ERR_OPEN;
  }
}

int32_t RIOWrapper::Close(int32_t hand) {
  if (Tracer().Enabled()) Tracer().Info("Try to close file with handle: {0}", hand);
  int32_t result = ZelDflt::ZEL_ERR_CLOSE;
  try {
    result = m_IO->Close(TokenOf(hand)) ? 0 : ZelDflt::ZEL_ERR_CLOSE;
  } catch (...) {
    result = ZelDflt::ZEL_ERR_CLOSE;
  }
  // The handle is forgotten even when closing failed, so a second Close of it answers
  // ZEL_ERR_CLOSE. TokenOf has released the mutex by now, so it can be locked again.
  std::lock_guard lock(m_Mutex);
  m_FileHandles.erase(hand);
  return result;
}

int32_t RIOWrapper::Write(int32_t hand, const void* buffer, int32_t count) {
  if (Tracer().Enabled()) Tracer().Info("Try to write {0} bytes", count);
  try {
    if (count < 0 || (count > 0 && buffer == nullptr)) return ZelDflt::ZEL_ERR_WRITE;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // The I/O object gets a copy of exactly count bytes; a null buffer with count 0 gives an empty
    // vector, which is still passed on. Success is answered as 0, not as the number of bytes
    // written.
    const std::vector<uint8_t> data(bytes, bytes + count);
    return m_IO->Write(TokenOf(hand), data) ? 0 : ZelDflt::ZEL_ERR_WRITE;
  } catch (...) {
    return ZelDflt::ZEL_ERR_WRITE;
  }
}

int32_t RIOWrapper::Read(int32_t hand, void* buffer, int32_t count) {
  if (Tracer().Enabled()) Tracer().Info("Try to read {0} bytes", count);
  try {
    if (count < 0 || (count > 0 && buffer == nullptr)) return ZelDflt::ZEL_ERR_READ;
    std::vector<uint8_t> data(static_cast<size_t>(count));
    const int32_t n = m_IO->Read(TokenOf(hand), data, count);
    // The reported count must fit both the request and the vector as it is after the call. For a
    // request of 100, an answer of 120 is ZEL_ERR_READ, while 40 copies 40 bytes and leaves the
    // rest of the library's buffer as it was.
    if (n < 0 || n > count || static_cast<size_t>(n) > data.size()) return ZelDflt::ZEL_ERR_READ;
    if (n > 0) std::memcpy(buffer, data.data(), static_cast<size_t>(n));
    return n;
  } catch (...) {
    return ZelDflt::ZEL_ERR_READ;
  }
}

int32_t RIOWrapper::Seek(int32_t hand, int32_t offset, int32_t origin) {
  if (Tracer().Enabled()) Tracer().Info("Seek to offset {0}", offset);
  try {
    // The I/O object's result goes back unchanged, unlike in Close, Write and Unlink, which turn
    // success into 0.
    return m_IO->Seek(TokenOf(hand), offset, static_cast<SeekOrigin>(origin));
  } catch (...) {
    return ZelDflt::ZEL_ERR_SEEK;
  }
}

int32_t RIOWrapper::Unlink(const char16_t* fileName) {
  if (Tracer().Enabled()) Tracer().Info("Try to unlink file {0}", TraceName(fileName));
  try {
    return m_IO->Unlink(NameOf(fileName)) ? 0 : ZelDflt::ZEL_ERR_UNLINK;
  } catch (...) {
    return ZelDflt::ZEL_ERR_UNLINK;
  }
}

}  // namespace Zelkit::Drivers
