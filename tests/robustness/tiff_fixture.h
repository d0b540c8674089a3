// Small TIFF files written with libtiff for the tests: one page per description, rows given
// as raw sample bytes in the file's layout.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zelrobust {

struct FixturePage {
  uint32_t width = 4, height = 2;
  uint16_t bitsPerSample = 8, samplesPerPixel = 1, photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  std::vector<uint8_t> data;       // all rows, as stored
  std::vector<uint16_t> colorMap;  // palette pages: reds, greens, blues
  double sMin = 0, sMax = 0;       // written when sMax > sMin
  uint16_t inkSet = 0;             // written when not 0
};

// Writes the pages into a new file; false when libtiff refuses.
inline bool WriteFixture(const std::string& path, const std::vector<FixturePage>& pages) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  bool ok = true;
  for (const FixturePage& p : pages) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, p.bitsPerSample);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, p.samplesPerPixel);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, p.photometric);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, p.sampleFormat);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, p.height);
    if (p.inkSet) TIFFSetField(tif, TIFFTAG_INKSET, p.inkSet);
    if (p.sMax > p.sMin) {
      TIFFSetField(tif, TIFFTAG_SMINSAMPLEVALUE, p.sMin);
      TIFFSetField(tif, TIFFTAG_SMAXSAMPLEVALUE, p.sMax);
    }
    if (!p.colorMap.empty()) {
      const size_t n = p.colorMap.size() / 3;
      std::vector<uint16_t> map = p.colorMap;
      TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
    }
    std::vector<uint8_t> data = p.data;
    ok = ok &&
         TIFFWriteEncodedStrip(tif, 0, data.data(), static_cast<tmsize_t>(data.size())) >= 0 &&
         TIFFWriteDirectory(tif);
  }
  TIFFClose(tif);
  return ok;
}

// The bytes of 16-, 32- and 64-bit values in the host's order (as libtiff writes them).
template <class T>
std::vector<uint8_t> Bytes(const std::vector<T>& values) {
  std::vector<uint8_t> bytes(values.size() * sizeof(T));
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

}  // namespace zelrobust
