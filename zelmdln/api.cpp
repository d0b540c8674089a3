// The C entry points: handle look-ups, argument checks, and the one place where C++ failures
// become result codes.
#include <cstddef>
#include <memory>
#include <new>

#include "platform/cabi/boundary.h"
#include "zelmdln/core/handle_table.h"
#include "zelmdln/core/page.h"
#include "zelmdln/core/palette.h"
#include "zelmdln/core/settings.h"
#include "zelmdln/paint/paint.h"
#include "zelmdln/render/render.h"
#include "zelmdln/zelmdln.h"

// Callers pass these structs by pointer, so their byte layout is part of the interface. Four
// 4-byte fields at offsets 0, 4, 8 and 12 fill 16 bytes without padding; moving or resizing one
// stops the build.
static_assert(sizeof(ZELM_RECT) == 16 && offsetof(ZELM_RECT, left) == 0 &&
              offsetof(ZELM_RECT, top) == 4 && offsetof(ZELM_RECT, right) == 8 &&
              offsetof(ZELM_RECT, bottom) == 12);
static_assert(sizeof(ZELM_POINT) == 8 && offsetof(ZELM_POINT, x) == 0 &&
              offsetof(ZELM_POINT, y) == 4);

namespace Zelkit::Mdln {
namespace {

// Highest count ZelmSettingsNew accepts. It bounds the vector that one settings handle can
// allocate.
constexpr int kMaxSettingsSets = 64;

// The tables live until the process ends: objects with static lifetime elsewhere (an
// application's page kept in a global) may still release their handles during exit.
HandleTable<Page, kPageLayout>& Pages() {
  // Built on the first call, once even if threads race for it. A reference to a heap object
  // registers no destructor for exit.
  static auto& table = *new HandleTable<Page, kPageLayout>;
  return table;
}
HandleTable<Settings, kSettingsLayout>& SettingsTable() {
  static auto& table = *new HandleTable<Settings, kSettingsLayout>;
  return table;
}
HandleTable<Palette, kPaletteLayout>& Palettes() {
  static auto& table = *new HandleTable<Palette, kPaletteLayout>;
  return table;
}

using Zelkit::CAbi::Guard;

// The caller's variable is written only on success. Each layout has a nonzero kind in its top
// bits, so 0 cannot be a real handle and can mean that the table gave none.
template <typename Table, typename T>
ZELRESULT Create(Table& table, std::shared_ptr<T> object, int32_t* handle) {
  const int32_t h = table.Add(std::move(object));
  if (!h) return ZEL_ERR_TOOMANY;
  *handle = h;
  return ZEL_SUCCESS;
}

// A copy of one parameter set of a settings object.
ZELRESULT SettingsSet(int32_t settings, int32_t index, RenderSettings* out) {
  // The shared pointer keeps the settings alive during the copy, even if another thread frees the
  // handle now.
  auto s = SettingsTable().Find(settings);
  if (!s) return ZEL_ERR_BAD_HANDLE;
  return s->Snapshot(index, out) ? ZEL_SUCCESS : ZEL_ERR_PARAM;
}

// Common body of the two point conversions, which differ only in toClient. Handles and index are
// checked in the order page, settings, set; rect, points and count go on to TransformPoints as
// received.
ZELRESULT TransPoints(int32_t pageHandle, int32_t settings, int32_t index, const ZELM_RECT* rect,
                      ZELM_POINT* points, int32_t count, bool toClient) {
  return Guard([&]() -> ZELRESULT {
    auto page = Pages().Find(pageHandle);
    if (!page) return ZEL_ERR_BAD_HANDLE;
    RenderSettings s;
    // Only negative codes stop the call, so every failure code SettingsSet returns has to be below
    // zero.
    if (ZELRESULT r = SettingsSet(settings, index, &s); r < 0) return r;
    return TransformPoints(*page, s, rect, points, count, toClient);
  });
}

}  // namespace
}  // namespace Zelkit::Mdln

using namespace Zelkit::Mdln;

extern "C" {

// There is nothing to set up, because each handle table is created by the first call that needs
// it.
ZELRESULT ZelmInitialize(void) {
  return ZEL_SUCCESS;
}

// The null check cannot throw and stays outside Guard; the allocation can throw and must be
// inside, so that no C++ exception crosses into a C caller.
ZELRESULT ZelmPageNew(int32_t* page) {
  if (!page) return ZEL_ERR_PARAM;
  return Guard([&]() -> ZELRESULT { return Create(Pages(), std::make_shared<Page>(), page); });
}

// Ends the handle, not necessarily the page: a call that already got the page from Find holds a
// reference and finishes on a live object.
ZELRESULT ZelmPageFree(int32_t page) {
  return Guard(
      [&]() -> ZELRESULT { return Pages().Remove(page) ? ZEL_SUCCESS : ZEL_ERR_BAD_HANDLE; });
}

ZELRESULT ZelmPageGet(int32_t page, int32_t tag, int32_t* val) {
  if (!val) return ZEL_ERR_PARAM;
  return Guard([&]() -> ZELRESULT {
    auto p = Pages().Find(page);
    return p ? p->Get(tag, val) : ZEL_ERR_BAD_HANDLE;
  });
}

ZELRESULT ZelmPageSet(int32_t page, int32_t tag, int32_t val) {
  return Guard([&]() -> ZELRESULT {
    auto p = Pages().Find(page);
    return p ? p->Set(tag, val) : ZEL_ERR_BAD_HANDLE;
  });
}

// bufSize counts 16-bit values, not bytes or colours: a map of 256 colours passes 768. The handle
// is checked before the tag, so a bad handle is reported first.
ZELRESULT ZelmPageSetMany(int32_t page, int32_t tag, int32_t bufSize, const uint16_t* buf) {
  return Guard([&]() -> ZELRESULT {
    auto p = Pages().Find(page);
    if (!p) return ZEL_ERR_BAD_HANDLE;
    if (tag != ZELM_TAG_COLORMAP) return ZEL_ERR_BADTAG;
    return p->SetColormap(buf, bufSize);
  });
}

ZELRESULT ZelmPageStoreHuge(int32_t page, const void* buffer, int64_t count) {
  // Must come before the unsigned cast below, which would turn -1 into 18446744073709551615 bytes.
  if (count < 0) return ZEL_ERR_PARAM;
  return Guard([&]() -> ZELRESULT {
    auto p = Pages().Find(page);
    return p ? p->Append(buffer, static_cast<uint64_t>(count)) : ZEL_ERR_BAD_HANDLE;
  });
}

// Every 32-bit unsigned count fits in int64_t, so the negative check in the huge variant cannot
// reject a large store.
ZELRESULT ZelmPageStore(int32_t page, const void* buffer, uint32_t count) {
  return ZelmPageStoreHuge(page, buffer, count);
}

// ZEL_ERR_TOOSMALL can come back from a page that has nevertheless ended, with its missing rows
// reading as white.
ZELRESULT ZelmPageEnd(int32_t newPage) {
  return Guard([&]() -> ZELRESULT {
    auto p = Pages().Find(newPage);
    return p ? p->End() : ZEL_ERR_BAD_HANDLE;
  });
}

ZELRESULT ZelmRectGetEx(int32_t page, int32_t settings, int32_t index, const ZELM_RECT* rect,
                        void* buffer, int32_t iBpl, int32_t invertion, int32_t format) {
  return Guard([&]() -> ZELRESULT {
    auto p = Pages().Find(page);
    if (!p) return ZEL_ERR_BAD_HANDLE;
    RenderSettings s;
    if (ZELRESULT r = SettingsSet(settings, index, &s); r < 0) return r;
    std::shared_ptr<Palette> fill;
    // One integer carries the colour format, the fill flag and a palette handle, which works
    // because the palette layout leaves the other fields' bits clear. With 5 in the slot bits and
    // 3 in the generation bits a handle is 0x30000503. Zero here means no fill palette, and fill
    // stays null.
    if (const int32_t paletteHandle = format & ZELM_PALETTE_HANDLE_MASK) {
      // Handle bits without the fill flag are refused rather than ignored.
      if (!(format & ZELM_COLOR_FILLPALETTE)) return ZEL_ERR_PARAM;
      fill = Palettes().Find(paletteHandle);
      if (!fill) return ZEL_ERR_BAD_HANDLE;
    }
    // The raw palette pointer is good for the whole call because fill holds a reference, even if
    // the handle is released meanwhile.
    return RenderRect(*p, s, rect, buffer, iBpl, invertion != 0, format, fill.get());
  });
}

// The unnamed arguments are accepted and ignored.
ZELRESULT ZelmRectPaint(intptr_t, intptr_t hDC, int32_t page, int32_t settings, int32_t index,
                        const ZELM_RECT* rectDest, const ZELM_RECT* rectClip, void*, int32_t,
                        int32_t, int32_t rop, intptr_t) {
  return Guard([&]() -> ZELRESULT {
    auto p = Pages().Find(page);
    if (!p) return ZEL_ERR_BAD_HANDLE;
    RenderSettings s;
    if (ZELRESULT r = SettingsSet(settings, index, &s); r < 0) return r;
    return Paint(*p, s, hDC, rectDest, rectClip, rop);
  });
}

ZELRESULT ZelmTransPage2Client(intptr_t, intptr_t, int32_t pPage, int32_t pSettings, int32_t uIndex,
                               const ZELM_RECT* rect, int32_t, ZELM_POINT* lpPoints,
                               int32_t uPointCount) {
  return TransPoints(pPage, pSettings, uIndex, rect, lpPoints, uPointCount, true);
}

ZELRESULT ZelmTransClient2Page(intptr_t, intptr_t, int32_t pPage, int32_t pSettings, int32_t uIndex,
                               const ZELM_RECT* lpRectDest, int32_t, ZELM_POINT* lpPoints,
                               int32_t uPointCount) {
  return TransPoints(pPage, pSettings, uIndex, lpRectDest, lpPoints, uPointCount, false);
}

// Valid set indexes run from 0 to count - 1, and each set starts with the RenderSettings defaults.
// The range check precedes the constructor, whose size_t cast would make a negative count
// enormous.
ZELRESULT ZelmSettingsNew(int32_t* settings, int32_t count) {
  if (!settings || count < 1 || count > kMaxSettingsSets) return ZEL_ERR_PARAM;
  return Guard([&]() -> ZELRESULT {
    return Create(SettingsTable(), std::make_shared<Settings>(count), settings);
  });
}

ZELRESULT ZelmSettingsFree(int32_t settings) {
  return Guard([&]() -> ZELRESULT {
    return SettingsTable().Remove(settings) ? ZEL_SUCCESS : ZEL_ERR_BAD_HANDLE;
  });
}

ZELRESULT ZelmSettingsSet(int32_t settings, int32_t tag, int32_t index, int32_t, int32_t value) {
  return Guard([&]() -> ZELRESULT {
    auto s = SettingsTable().Find(settings);
    return s ? s->Set(tag, index, value) : ZEL_ERR_BAD_HANDLE;
  });
}

ZELRESULT ZelmSettingsGet(int32_t settings, int32_t tag, int32_t index, int32_t* value) {
  if (!value) return ZEL_ERR_PARAM;
  return Guard([&]() -> ZELRESULT {
    auto s = SettingsTable().Find(settings);
    return s ? s->Get(tag, index, value) : ZEL_ERR_BAD_HANDLE;
  });
}

ZELRESULT ZelmPaletteNew(intptr_t, int32_t* palette) {
  if (!palette) return ZEL_ERR_PARAM;
  return Guard(
      [&]() -> ZELRESULT { return Create(Palettes(), std::make_shared<Palette>(), palette); });
}

// Drops the handle; ZelmPaletteDone, by contrast, only empties the palette and leaves the handle
// usable.
ZELRESULT ZelmPaletteRelease(int32_t palette) {
  return Guard(
      [&]() -> ZELRESULT { return Palettes().Remove(palette) ? ZEL_SUCCESS : ZEL_ERR_BAD_HANDLE; });
}

ZELRESULT ZelmPaletteGet(int32_t palette, int32_t tag, int32_t* val) {
  if (!val) return ZEL_ERR_PARAM;
  return Guard([&]() -> ZELRESULT {
    auto p = Palettes().Find(palette);
    if (!p) return ZEL_ERR_BAD_HANDLE;
    if (tag != ZELMPALT_NUMCOLORS) return ZEL_ERR_BADTAG;
    *val = static_cast<int32_t>(p->Colors().size());
    return ZEL_SUCCESS;
  });
}

// Writes 3 * count values in planes spaced by count, not by the palette size. With start 2 and
// count 4, entries 2 to 5 put reds in colors[0..3], greens in [4..7] and blues in [8..11].
ZELRESULT ZelmPaletteGetColors(int32_t palette, int32_t start, int32_t count, uint16_t* colors) {
  return Guard([&]() -> ZELRESULT {
    auto p = Palettes().Find(palette);
    if (!p) return ZEL_ERR_BAD_HANDLE;
    // Working on a copy keeps the range check and the loop on the same colours if another thread
    // reassigns the palette.
    const std::vector<Rgb> all = p->Colors();
    // The sum is 64-bit because two large int32_t values would overflow. A count of 0 passes with
    // a null buffer, even with start at the palette's size.
    if (start < 0 || count < 0 || int64_t{start} + count > static_cast<int64_t>(all.size()) ||
        (count > 0 && !colors))
      return ZEL_ERR_PARAM;
    for (int32_t i = 0; i < count; ++i) {
      const Rgb& c = all[static_cast<size_t>(start + i)];
      colors[i] = Widen(c.r);
      colors[count + i] = Widen(c.g);
      colors[2 * count + i] = Widen(c.b);
    }
    return ZEL_SUCCESS;
  });
}

// Planes become triples: for two colours, R0 R1 G0 G1 B0 B1 turns into R0 G0 B0 R1 G1 B1. The
// buffers must not overlap, since byte 2 would overwrite the second red before it is read. Narrow
// rounds: 4660 gives (4660 + 128) / 257 = 18.
ZELRESULT ZelmPaletteConvertFromTiff(int32_t colorCount, const uint16_t* tiffColors,
                                     uint8_t* byteColors) {
  if (colorCount < 0 || colorCount > kMaxPaletteColors) return ZEL_ERR_PARAM;
  if (colorCount > 0 && (!tiffColors || !byteColors)) return ZEL_ERR_PARAM;
  for (int32_t i = 0; i < colorCount; ++i) {
    byteColors[3 * i] = Narrow(tiffColors[i]);
    byteColors[3 * i + 1] = Narrow(tiffColors[colorCount + i]);
    byteColors[3 * i + 2] = Narrow(tiffColors[2 * colorCount + i]);
  }
  return ZEL_SUCCESS;
}

// Inverse of the conversion above. Byte values survive the round trip exactly: 128 widens to
// 32896, and (32896 + 128) / 257 is 128 again.
ZELRESULT ZelmPaletteConvertToTiff(int32_t colorCount, const uint8_t* byteColors,
                                   uint16_t* tiffColors) {
  if (colorCount < 0 || colorCount > kMaxPaletteColors) return ZEL_ERR_PARAM;
  if (colorCount > 0 && (!tiffColors || !byteColors)) return ZEL_ERR_PARAM;
  for (int32_t i = 0; i < colorCount; ++i) {
    tiffColors[i] = Widen(byteColors[3 * i]);
    tiffColors[colorCount + i] = Widen(byteColors[3 * i + 1]);
    tiffColors[2 * colorCount + i] = Widen(byteColors[3 * i + 2]);
  }
  return ZEL_SUCCESS;
}

// colors must hold 3 * count values. The 16-bit count allows 65535 colours at most, and 0 empties
// the palette.
ZELRESULT ZelmPaletteSetColors(int32_t palette, uint16_t count, const uint16_t* colors) {
  if (count > 0 && !colors) return ZEL_ERR_PARAM;
  return Guard([&]() -> ZELRESULT {
    auto p = Palettes().Find(palette);
    if (!p) return ZEL_ERR_BAD_HANDLE;
    // The new list is complete before Assign takes the lock, so readers see the old colours or the
    // new ones, and a failed allocation leaves the old ones in place.
    p->Assign(ColorsFromFileForm(colors, count));
    return ZEL_SUCCESS;
  });
}

ZELRESULT ZelmPaletteDone(int32_t palette) {
  return Guard([&]() -> ZELRESULT {
    auto p = Palettes().Find(palette);
    if (!p) return ZEL_ERR_BAD_HANDLE;
    p->Assign({});
    return ZEL_SUCCESS;
  });
}

}  // extern "C"
