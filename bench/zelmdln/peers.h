// The peer libraries the kernels are measured against. Each loads a page into its own image
// type once (outside the timing) and runs an operation, discarding the result.
#pragma once

#include <memory>

#include "pages.h"

namespace bench {

enum class Op {
  ScaleToGray2,
  ScaleToGray3,
  ScaleToGray4,
  Reduce2,  // 8-bit grey, area average
  Reduce3,
  Rotate90,
  Rotate180,
  Threshold,  // 8-bit grey to 1 bit at level 128
  Invert,     // bi-level
  ColorToGray,
  ScaleToGrayFraction,  // bi-level to grey at 8/25 (300 dpi shown at 96 dpi)
  ReduceFraction,       // 8-bit grey, area average at 8/25
  ReduceTwoThirds,      // 8-bit grey, area average at 2/3
  ReduceThreeQuarters,  // 8-bit grey, area average at 3/4
  ScaleToGray3Bits4,    // bi-level to 4-bit grey by 3 (two passes where a peer has no such one)
  Tiles,                // the page at scale 1 cut into 256 x 256 tiles, one call each
  Rotate90Gray3,        // bi-level turned by 90 and scaled to grey by 3 (two passes for peers)
  Rotate270,
};

// The tile grid of Op::Tiles.
constexpr int kTileSize = 256;

class PeerImage {
 public:
  virtual ~PeerImage() = default;
};

struct Peer {
  const char* name;
  std::unique_ptr<PeerImage> (*load)(const Image&);
  // false when the peer has no such operation for this image.
  bool (*run)(Op op, PeerImage& image);
  // The result of the operation as packed rows of 1 (1 = black), 8 or 24 bits, for
  // comparing; false when the peer cannot give it (nullptr: never).
  bool (*result)(Op op, PeerImage& image, Image* out);
};

#if ZELMDLN_BENCH_LEPTONICA
extern const Peer kLeptonica;
#endif
#if ZELMDLN_BENCH_VIPS
extern const Peer kVips;
void StartVips(const char* argv0, int threads = 1);
#endif

}  // namespace bench
