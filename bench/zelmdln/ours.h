// The image-page library set up for one benchmark operation: a page holding the image,
// settings for the operation and an output buffer of the whole result.
#pragma once

#include <cstdint>
#include <vector>

#include "pages.h"
#include "peers.h"

namespace bench {

// Whether the operation is measured on this image.
bool Applies(Op op, const Image& img);

// Threads of each rendering (TAG_ZELM_THREADS); 1 unless a benchmark asks for more, since the
// peers run on one.
void SetOurThreads(int threads);

class Ours {
 public:
  Ours(const Image& img, Op op);
  // The page as it is, in its own format, for the band benchmarks.
  explicit Ours(const Image& img);
  ~Ours();
  Ours(const Ours&) = delete;
  Ours& operator=(const Ours&) = delete;

  // The operation once: the whole output in one call (or in tiles for Op::Tiles).
  bool Run();
  // The whole output in bands of at most 32767 bytes, as the page wrapper renders.
  bool Bands();

  int Width() const { return width_; }
  int Height() const { return height_; }
  int Bpl() const { return bpl_; }
  int32_t Format() const { return format_; }
  const std::vector<uint8_t>& Output() const { return out_; }

 private:
  void Set(int32_t tag, int32_t value);
  bool Render(int left, int top, int right, int bottom, uint8_t* at) const;

  Op op_;
  int32_t page_ = 0, settings_ = 0, format_ = 0;
  int width_ = 0, height_ = 0, bpl_ = 0;
  std::vector<uint8_t> out_;
};

}  // namespace bench
