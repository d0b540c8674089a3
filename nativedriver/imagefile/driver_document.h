// The document a driver handle holds for a file driver: the image-file document a native
// file-reading driver reads from, or a file-writing driver writes into. While it holds one,
// the driver handle owns one reference on it (ZelDriverHandle::m_DocHandle); the handle's
// release drops it after the driver is unloaded.
#pragma once

#include <memory>

namespace Zelkit::Drivers {

class ZelDriverHandle;
class ZelIFDocHandle;

// Sets the driver's tag 4884 to the document (the reader reads from it), then holds it.
void AssignReadHandle(ZelDriverHandle& driver, const std::shared_ptr<ZelIFDocHandle>& ifHandle);
// Hands the document to the driver with ZelDrvCreateIF (the writer writes into it), then holds
// the document the driver leaves: the same one, or one the driver made in its place.
void AssignWriteHandle(ZelDriverHandle& driver, const std::shared_ptr<ZelIFDocHandle>& ifHandle);
// Holds no document any more.
void ResetDocHandle(ZelDriverHandle& driver);
// The document the driver handle holds, or none.
std::shared_ptr<ZelIFDocHandle> HeldDocument(const ZelDriverHandle& driver);

}  // namespace Zelkit::Drivers
