// RIOWrapper: lets the image-file library read and write a document through an application's
// own storage (IReplaceableIO) instead of the file system. It builds the library's I/O
// callback record, whose seven callbacks forward every file operation to the I/O object,
// translating the library's integer file handles into the object's stream tokens and every
// outcome into the library's result codes. No failure ever leaves a callback.
//
// The library calls the callbacks on the thread of the document operation that needs them;
// a file driver given the same document may do so from its own thread while the document
// driver works on another, so the handle counter and map are guarded. The I/O object is
// called outside that guard.
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "nativedriver/imagefile/zel_tiffn.h"
#include "platform/callback/native_closure.h"
#include "zelcore/replaceable_io.h"

namespace Zelkit::Drivers {

class RIOWrapper {
 public:
  // Keeps `rio` (shared: it stays alive while the library may call it); builds nothing yet.
  explicit RIOWrapper(std::shared_ptr<IReplaceableIO> rio);
  RIOWrapper(const RIOWrapper&) = delete;
  RIOWrapper& operator=(const RIOWrapper&) = delete;
  ~RIOWrapper();

  // Builds the callback record (once) and answers its address for ZelIFSetIOFnsW. The record
  // stays where it is until the release.
  intptr_t GetRIOTagValue();
  const std::shared_ptr<IReplaceableIO>& RIO() const { return m_IO; }
  // Nothing to release: no record built yet, or released already.
  bool IsInvalid() const;

  // Gives up the callbacks, frees the record and forgets every file handle (open streams are
  // not closed through the I/O object). Does its work once, and only after the record was
  // built; the library must no longer call the record.
  void Dispose();

 private:
  // Frees the seven native-callable closures (the record that points at them stays).
  void ReleaseCallbacks();
  using CreateFunc =
      Platform::NativeClosure<int32_t(const char16_t*, uint32_t, int32_t, int32_t, int32_t)>;
  using OpenFunc = CreateFunc;
  using CloseFunc = Platform::NativeClosure<int32_t(int32_t)>;
  using WriteFunc = Platform::NativeClosure<int32_t(int32_t, const void*, int32_t)>;
  using ReadFunc = Platform::NativeClosure<int32_t(int32_t, void*, int32_t)>;
  using SeekFunc = Platform::NativeClosure<int32_t(int32_t, int32_t, int32_t)>;
  using UnlinkFunc = Platform::NativeClosure<int32_t(const char16_t*, int16_t)>;

  int32_t Create(const char16_t* fileName, uint32_t fileType);
  int32_t Open(const char16_t* fileName, uint32_t fileType, int32_t attribute);
  int32_t Close(int32_t hand);
  int32_t Write(int32_t hand, const void* buffer, int32_t count);
  int32_t Read(int32_t hand, void* buffer, int32_t count);
  int32_t Seek(int32_t hand, int32_t offset, int32_t origin);
  int32_t Unlink(const char16_t* fileName);

  // A new file handle: 1, 2, 3, ... never reused within this wrapper.
  int32_t GenerateFileHandle();
  // Maps a new handle to the token, or answers `failure` for an empty token.
  int32_t AddStream(const std::any& token, int32_t failure);
  // The token of a handle; ZelException when the handle is not in the map.
  std::any TokenOf(int32_t hand) const;

  std::shared_ptr<IReplaceableIO> m_IO;
  std::unique_ptr<CreateFunc> m_Create;
  std::unique_ptr<OpenFunc> m_Open;
  std::unique_ptr<CloseFunc> m_Close;
  std::unique_ptr<WriteFunc> m_Write;
  std::unique_ptr<ReadFunc> m_Read;
  std::unique_ptr<SeekFunc> m_Seek;
  std::unique_ptr<UnlinkFunc> m_Unlink;
  std::unique_ptr<ZelIOStruct> m_StructMemory;
  bool m_Released = false;

  mutable std::mutex m_Mutex;
  std::map<int32_t, std::any> m_FileHandles;
  int32_t m_FileHandleCount = 0;
};

}  // namespace Zelkit::Drivers
