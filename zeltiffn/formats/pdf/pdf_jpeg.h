// The libjpeg error seam the PDF encoder and the page-image decoder share: libjpeg reports a
// fatal error by calling error_exit, which must not return, so it keeps the message and jumps
// back to the setjmp of the caller that owns the codec.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace Zelkit::Tiffn::Pdf {

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

inline void OnJpegError(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, error->message);
  std::longjmp(error->jump, 1);
}

}  // namespace Zelkit::Tiffn::Pdf
