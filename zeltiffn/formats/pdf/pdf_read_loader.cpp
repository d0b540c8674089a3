// Existing PDF files are read through qpdf, which (with the libraries it needs) costs a program
// more at start-up than all the rest of the image-file library: that part lives in a module of
// its own beside this library, loaded the first time an existing PDF file is opened. Writing
// new PDF files needs no module.
#include <dlfcn.h>

#include <mutex>
#include <string>

#include "zeltiffn/core/error.h"
#include "zeltiffn/formats/pdf/pdf_internal.h"

namespace Zelkit::Tiffn::Pdf {

namespace {

using OpenFunction = std::unique_ptr<FormatFile> (*)(const OpenRequest&, const Packaging&);

std::string ModuleDirectory() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&ModuleDirectory), &info) || !info.dli_fname) return {};
  const std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The module's reader, loaded once and kept for the life of the process; null when the module
// cannot be loaded (its error in `problem`).
OpenFunction Reader(std::string& problem) {
  static std::once_flag once;
  static OpenFunction reader = nullptr;
  static std::string failure;
  std::call_once(once, [] {
    const std::string path = ModuleDirectory() + "libzeltiffn_pdfread.so";
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* text = dlerror();
      failure = text != nullptr ? text : path + ": cannot be loaded";
      return;
    }
    using Entry = void* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(handle, "ZeltiffnPdfReader"));
    reader = entry != nullptr ? reinterpret_cast<OpenFunction>(entry()) : nullptr;
    if (reader == nullptr) failure = path + ": not the PDF reading module";
  });
  problem = failure;
  return reader;
}

}  // namespace

std::unique_ptr<FormatFile> OpenFile(const OpenRequest& request, const Packaging& packaging) {
  std::string problem;
  OpenFunction reader = Reader(problem);
  if (reader == nullptr) Fail(ZEL_ERR_NOTLOADED, "PDF files cannot be read: " + problem);
  return reader(request, packaging);
}

}  // namespace Zelkit::Tiffn::Pdf
