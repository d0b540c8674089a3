// Building blocks of the fast kernels: bit-stream access to packed rows, bit reversal and
// 8 x 8 bit-matrix transposition on 64-bit words, and the tables that turn a level into its
// output code by the job's rules (so a kernel never restates those rules).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zelmdln/render/job.h"

namespace Zelkit::Mdln {

// The widest vector instructions the kernels may use on this processor: a cached run-time
// check (not an ifunc, whose resolver runs before sanitizer runtimes start). ZELMDLN_SIMD=sse2
// keeps them to the x86-64 baseline, so tests can cover both paths on one machine.
enum class Simd { Sse2, Avx2 };
inline Simd SimdLevel() {
  static const Simd level = [] {
    const char* forced = std::getenv("ZELMDLN_SIMD");
    if (forced && std::strcmp(forced, "sse2") == 0) return Simd::Sse2;
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? Simd::Avx2 : Simd::Sse2;
  }();
  return level;
}

inline uint64_t LoadBE64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}
inline void StoreBE64(uint8_t* p, uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}
// Stores the high `bytes` bytes of v (bytes < 8 at the end of a row).
inline void StoreBE(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}

// The 64 bits of a row from bit `bit` on, high bit first; bits past the row's `rowBytes`
// read as 0.
inline uint64_t BitsAt(const uint8_t* row, int64_t rowBytes, int64_t bit) {
  const int64_t byte = bit >> 3;
  const int shift = static_cast<int>(bit & 7);
  if (byte + 9 <= rowBytes) {
    const uint64_t v = LoadBE64(row + byte);
    return shift ? (v << shift) | (row[byte + 8] >> (8 - shift)) : v;
  }
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | (byte + i < rowBytes ? row[byte + i] : 0u);
  if (shift) v = (v << shift) | ((byte + 8 < rowBytes ? row[byte + 8] : 0u) >> (8 - shift));
  return v;
}

inline uint64_t ReverseBits64(uint64_t v) {
  v = __builtin_bswap64(v);
  v = ((v >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((v & 0x0F0F0F0F0F0F0F0Full) << 4);
  v = ((v >> 2) & 0x3333333333333333ull) | ((v & 0x3333333333333333ull) << 2);
  v = ((v >> 1) & 0x5555555555555555ull) | ((v & 0x5555555555555555ull) << 1);
  return v;
}

// Transposes the 8 x 8 bit matrix whose row i is byte i of v (byte 0 the high byte, bit 0
// of a row its high bit).
inline uint64_t Transpose8x8(uint64_t x) {
  uint64_t t;
  t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  x ^= t ^ (t << 28);
  return x;
}

// For bi-level sources rendered to 1 bit without a positional decision: the output bit of a
// source bit, as two masks: output = (bits & one) | (~bits & zero).
struct BitMap {
  uint64_t one, zero;
  uint64_t Apply(uint64_t bits) const { return (bits & one) | (~bits & zero); }
};

// Can a level table (LevelCodes) express the job's rule? Not for colour outputs, palette
// index copies, dithering or Sauvola windows, whose codes depend on more than the level.
inline bool HasLevelCodes(const Job& j) {
  return !j.ColorOutput() && j.paletteMode != PaletteMode::IndexCopy &&
         j.decision != Decision::Dither && j.decision != Decision::Sauvola;
}

// Output code of each raw visual level of grey and bi-level sources. With `alreadyToned`, the index
// is a level after the tone curves instead (the luminance of toned colour channels); an Otsu
// decision then needs a neutral tone, where both are the same.
inline uint8_t LevelCode(const Job& j, int level, bool alreadyToned = false) {
  const int toned = alreadyToned ? level : j.toneY[level];
  if (!j.Decides()) return j.EncodeLevel(j.invertImage ? 255 - toned : toned);
  bool black = false;
  switch (j.decision) {
    case Decision::Cut:
      black = toned < 128;
      break;
    case Decision::Fixed:
      black = toned < j.fixedLevel;
      break;
    case Decision::Otsu:
      black = level < j.otsuLevel;
      break;
    default:
      break;
  }
  return j.EncodeBlack(black != j.invertImage);
}
inline void LevelCodes(const Job& j, uint8_t codes[256], bool alreadyToned = false) {
  for (int level = 0; level < 256; ++level) codes[level] = LevelCode(j, level, alreadyToned);
}

inline BitMap BilevelBitMap(const Job& j) {
  const bool forOne = j.blackBit ? LevelCode(j, 0) : LevelCode(j, 255);
  const bool forZero = j.blackBit ? LevelCode(j, 255) : LevelCode(j, 0);
  return {forOne ? ~0ull : 0ull, forZero ? ~0ull : 0ull};
}

inline bool IsIdentity(const Orientation& o) {
  return !o.transpose && !o.flipX && !o.flipY;
}
inline bool IsOneToOne(const Axis& a) {
  return a.n == a.d;
}
// An integer reduction factor k (scale 1/k), or 0.
inline int64_t ReductionFactor(const Axis& a) {
  return (a.d > a.n && a.d % a.n == 0) ? a.d / a.n : 0;
}

}  // namespace Zelkit::Mdln
