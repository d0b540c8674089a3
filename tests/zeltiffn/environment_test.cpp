// Environments and their catalogue queries, as the bridge asks them.
#include <algorithm>

#include "platform/system/ui_language.h"
#include "support.h"

namespace Zelkit::Testing {
namespace {

// Asks the format catalogue through a record that starts out zeroed and is narrowed field by
// field: first for the number of entries of a kind, then for one entry by index, which yields a
// value and, if a buffer is given, a name. Tests that only query use the shared environment. Those
// that load drivers or hide formats create their own, because such changes would show up in other
// tests. The user interface language is shared by the process too, so the test that switches it
// puts it back.
std::u16string NameOf(const char16_t* buffer) {
  return std::u16string(buffer);
}

// The text after the name's NUL, as far as the next NUL.
std::u16string FilterOf(const char16_t* buffer) {
  // For "AB", NUL, "*.x", NUL the length is 2 and the filter starts at index 3. The callers zero
  // their buffers first, so a name without a filter gives an empty string here.
  const size_t n = std::char_traits<char16_t>::length(buffer);
  return std::u16string(buffer + n + 1);
}

ZelIFFormat Record(int32_t driver, int32_t packaging = 0) {
  ZelIFFormat r{};
  r.pEnv = Environment();
  r.iDriver = driver;
  r.lPackaging = packaging;
  return r;
}

TEST(Environment, LoadsEveryDriverOnceWithItsTags) {
  ZELIFENV env = 0;
  ASSERT_EQ(ZelIFEnvNew(&env), 0);
  int32_t count = -1;
  EXPECT_EQ(ZelIFEnvGetCount(env, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ZelIFEnvAdd(env, "TIFF"), 0);
  // "*" covers TIFF as well, and it is added twice: loading what is already there has to succeed.
  // The failed add further down must leave the count unchanged.
  EXPECT_EQ(ZelIFEnvAdd(env, "*"), 0);
  EXPECT_EQ(ZelIFEnvAdd(env, "*"), 0);
  EXPECT_EQ(ZelIFEnvGetCount(env, &count), 0);
  EXPECT_GE(count, 1);
  const int32_t all = count;
  EXPECT_EQ(ZelIFEnvAdd(env, "NoSuchFormat"), ZEL_ERR_SECTIONNOTFOUND);
  EXPECT_EQ(ZelIFError(env), ZEL_ERR_SECTIONNOTFOUND);
  EXPECT_EQ(ZelIFEnvGetCount(env, &count), 0);
  EXPECT_EQ(count, all);

  const int32_t tags = ZelIFEnvGetTags(env, 0);
  ASSERT_GT(tags, 0);
  EXPECT_EQ(ZelIFEnvGetTags(env, 1), 0);
  for (int32_t id : {5841, 5842, 5843, 5844}) EXPECT_GE(GetLong(tags, id), 0) << id;

  // A document keeps its environment alive after the environment's owner lets go.
  ZELIFDOC doc = 0;
  ASSERT_EQ(ZelIFNew(&doc, env), 0);
  EXPECT_EQ(ZelIFEnvFree(env), 0);
  // The owner's handle is dead after the first free even though the document still holds the
  // environment. The document's tags remain readable until it is freed in turn.
  EXPECT_EQ(ZelIFEnvFree(env), ZEL_ERR_BAD_HANDLE);
  EXPECT_EQ(GetLong(ZelIFDocTags(doc), ZEL_IF_TAG_BOOKMARKS), 0)
      << "every new document has tag 5845";
  EXPECT_EQ(ZelIFFree(doc), 0);
}

TEST(Catalogue, TiffPackagingNamesItsFilterInTheUserInterfaceLanguage) {
  ZelIFFormat r = Record(0);
  int16_t n = 0;
  EXPECT_EQ(ZelIFEnvGetFormatCount(&r, ZEL_IF_PACKAGE, &n), 0);
  ASSERT_EQ(n, 1);
  char16_t name[1024] = {};
  int32_t packaging = 0;
  EXPECT_EQ(ZelIFEnvGetFormatW(&r, ZEL_IF_PACKAGE, 0, name, &packaging), 0);
  EXPECT_EQ(packaging, ZEL_IF_FILETYPE_TIFF);
  EXPECT_EQ(NameOf(name), u"Tagged Image File Format (TIFF)");
  EXPECT_EQ(FilterOf(name), u"*.tif;*.tiff");

  // Between the switch and the restore stand only EXPECT checks. An ASSERT that failed there would
  // leave the test early and pass German on to later tests.
  const int32_t saved = Zelkit::Platform::UiLanguage();
  Zelkit::Platform::SetUiLanguage(Zelkit::Platform::kLanguageGerman);
  // Cleared so that the English text of the previous call cannot be taken for a result.
  std::fill(std::begin(name), std::end(name), 0);
  EXPECT_EQ(ZelIFEnvGetFormatW(&r, ZEL_IF_PACKAGE, 0, name, &packaging), 0);
  EXPECT_EQ(NameOf(name), u"TIFF-Datei (Tagged Image File Format)");
  r.lPackaging = ZEL_IF_FILETYPE_TIFF;
  int32_t cf = 0;
  EXPECT_EQ(ZelIFEnvGetFormatW(&r, ZEL_IF_COLORFORMAT, 0, name, &cf), 0);
  EXPECT_EQ(NameOf(name), u"Schwarzweiß (1 Bit)");
  Zelkit::Platform::SetUiLanguage(saved);

  int32_t features = 0;
  // Features come back as bits in the value. There is no name to fetch, so the buffer may be null.
  EXPECT_EQ(ZelIFEnvGetFormatW(&r, ZEL_IF_FEATURES, 0, nullptr, &features), 0);
  EXPECT_TRUE(features & ZEL_IF_FEATURE_MULTIPAGE);
  EXPECT_TRUE(features & ZEL_IF_FEATURE_BOOKMARKS);

  // An entry that does not exist leaves the value as the caller set it.
  int32_t untouched = 12345;
  EXPECT_EQ(ZelIFEnvGetFormatW(&r, ZEL_IF_PACKAGE, 5, nullptr, &untouched), ZEL_ERR_PARAM);
  EXPECT_EQ(untouched, 12345);
  ZelIFFormat bad = Record(99);
  // Preset to show the difference from the call above: a failed count is set to 0, while a failed
  // entry query leaves the value alone.
  n = 7;
  EXPECT_LT(ZelIFEnvGetFormatCount(&bad, ZEL_IF_PACKAGE, &n), 0);
  EXPECT_EQ(n, 0);
}

TEST(Catalogue, ColorFormatsAndTheirPartsAndRestrictions) {
  ZelIFFormat r = Record(0, ZEL_IF_FILETYPE_TIFF);
  int16_t n = 0;
  ZelIFEnvGetFormatCount(&r, ZEL_IF_COLORFORMAT, &n);
  ASSERT_EQ(n, 7);
  // Each colour format's parts, as the catalogue build asks them.
  struct Expected {
    int32_t id, spp, bps, photo;
  } expected[] = {{1, 1, 1, 0}, {2, 1, 1, 1}, {3, 1, 4, 1}, {4, 1, 8, 1},
                  {5, 1, 4, 3}, {6, 1, 8, 3}, {7, 3, 8, 2}};
  for (int16_t i = 0; i < n; ++i) {
    int32_t id = 0;
    ZelIFEnvGetFormatW(&r, ZEL_IF_COLORFORMAT, i, nullptr, &id);
    // Works on a copy, so the restriction to one colour format does not carry over into the next
    // round.
    ZelIFFormat part = r;
    part.lColorFormat = id;
    part.dwFlags |= ZEL_IF_RESTRICTPARTS_CF;
    // photo starts at -1 because 0 is a valid answer, the one expected for colour format 1. A
    // query that wrote nothing would otherwise pass there.
    int32_t spp = 0, bps = 0, photo = -1;
    ZelIFEnvGetFormatW(&part, ZEL_IF_SPP, 0, nullptr, &spp);
    ZelIFEnvGetFormatW(&part, ZEL_IF_BPS, 0, nullptr, &bps);
    ZelIFEnvGetFormatW(&part, ZEL_IF_PHOTO, 0, nullptr, &photo);
    EXPECT_EQ(id, expected[i].id);
    EXPECT_EQ(spp, expected[i].spp);
    EXPECT_EQ(bps, expected[i].bps);
    EXPECT_EQ(photo, expected[i].photo);
  }
  // Restricted by samples, bits and photometric, as the automatic pipe asks.
  ZelIFFormat gray = r;
  // One sample of 8 bits fits rows 4 and 6 of the table above, grey and palette. The answer has to
  // be a single entry, the grey one.
  gray.ucSamplesPerPixel = 1;
  gray.ucBitsPerSample = 8;
  gray.dwFlags = 1 | ZEL_IF_RESTRICTCF_ALL;
  ZelIFEnvGetFormatCount(&gray, ZEL_IF_COLORFORMAT, &n);
  EXPECT_EQ(n, 1);
  int32_t id = 0;
  ZelIFEnvGetFormatW(&gray, ZEL_IF_COLORFORMAT, 0, nullptr, &id);
  EXPECT_EQ(id, ZEL_IF_CF_GRAY8);
  gray.lColorFormat = id;
  gray.lCompression = ZEL_IF_COMP_LZW;
  // What the value pointer must point to depends on the question: here it is a whole tag list and
  // not an int32_t. The bits come first and the chosen compression last.
  TAGLIST required{};
  EXPECT_EQ(ZelIFEnvGetFormatW(&gray, ZEL_IF_REQUIRED, 0, nullptr, &required), 0);
  ASSERT_EQ(required.count, 4);
  EXPECT_EQ(required.entries[0].tag, 258);
  EXPECT_EQ(required.entries[0].value, 8);
  EXPECT_EQ(required.entries[3].tag, 259);
  EXPECT_EQ(required.entries[3].value, ZEL_IF_COMP_LZW);
}

TEST(Catalogue, HidingJpegInTiffTakesItOutOfTheCompressionsOnly) {
  ZELIFENV env = 0;
  ASSERT_EQ(ZelIFEnvNew(&env), 0);
  ASSERT_EQ(ZelIFEnvAdd(env, "*"), 0);
  ZelIFFormat r{};
  r.pEnv = env;
  r.lPackaging = ZEL_IF_FILETYPE_TIFF;
  r.lColorFormat = ZEL_IF_CF_RGB24;
  r.dwFlags = ZEL_IF_RESTRICTPARTS_CF;
  // Asks the catalogue afresh on each call, so the result follows the hiding and showing below.
  auto compressions = [&] {
    std::vector<int32_t> out;
    int16_t n = 0;
    ZelIFEnvGetFormatCount(&r, ZEL_IF_COMPRESSION, &n);
    for (int16_t i = 0; i < n; ++i) {
      int32_t c = 0;
      ZelIFEnvGetFormatW(&r, ZEL_IF_COMPRESSION, i, nullptr, &c);
      out.push_back(c);
    }
    return out;
  };
  auto hasJpeg = [&] {
    auto c = compressions();
    return std::find(c.begin(), c.end(), ZEL_IF_COMP_JPEG) != c.end();
  };
  EXPECT_TRUE(hasJpeg());
  EXPECT_EQ(ZelIFEnvIsHiddenSaveFormat(env, ZEL_IF_FILETYPE_TIFF, -1, ZEL_IF_COMP_JPEG), 0);
  // A colour format of -1 stands for all of them. The first call changes something and returns 0;
  // the same call again finds nothing to do and says so with ZEL_SUCCESS_DONE, which is not an
  // error.
  EXPECT_EQ(ZelIFEnvHideSaveFormat(env, ZEL_IF_FILETYPE_TIFF, -1, ZEL_IF_COMP_JPEG), 0);
  EXPECT_EQ(ZelIFEnvHideSaveFormat(env, ZEL_IF_FILETYPE_TIFF, -1, ZEL_IF_COMP_JPEG),
            ZEL_SUCCESS_DONE);
  EXPECT_NE(ZelIFEnvIsHiddenSaveFormat(env, ZEL_IF_FILETYPE_TIFF, -1, ZEL_IF_COMP_JPEG), 0);
  // Hiding with -1 also answers for a single colour format that was not named.
  EXPECT_NE(
      ZelIFEnvIsHiddenSaveFormat(env, ZEL_IF_FILETYPE_TIFF, ZEL_IF_CF_GRAY8, ZEL_IF_COMP_JPEG), 0);
  EXPECT_FALSE(hasJpeg());
  EXPECT_EQ(compressions().size(), 4u);
  // Showing one colour format keeps the others hidden.
  EXPECT_EQ(ZelIFEnvShowSaveFormat(env, ZEL_IF_FILETYPE_TIFF, ZEL_IF_CF_RGB24, ZEL_IF_COMP_JPEG),
            0);
  EXPECT_TRUE(hasJpeg());
  EXPECT_NE(
      ZelIFEnvIsHiddenSaveFormat(env, ZEL_IF_FILETYPE_TIFF, ZEL_IF_CF_GRAY8, ZEL_IF_COMP_JPEG), 0);
  // Asked with -1, a compression counts as hidden only while no colour format shows it. With RGB24
  // visible again the answer is 0, although GRAY8 is still hidden.
  EXPECT_EQ(ZelIFEnvIsHiddenSaveFormat(env, ZEL_IF_FILETYPE_TIFF, -1, ZEL_IF_COMP_JPEG), 0);
  // Returns 0 and not ZEL_SUCCESS_DONE, since colour formats other than RGB24 were still hidden.
  EXPECT_EQ(ZelIFEnvShowSaveFormat(env, ZEL_IF_FILETYPE_TIFF, -1, ZEL_IF_COMP_JPEG), 0);
  EXPECT_EQ(ZelIFEnvShowSaveFormat(env, ZEL_IF_FILETYPE_TIFF, -1, ZEL_IF_COMP_JPEG),
            ZEL_SUCCESS_DONE);
  EXPECT_EQ(
      ZelIFEnvIsHiddenSaveFormat(env, ZEL_IF_FILETYPE_TIFF, ZEL_IF_CF_GRAY8, ZEL_IF_COMP_JPEG), 0);
  EXPECT_EQ(ZelIFEnvFree(env), 0);
}

}  // namespace
}  // namespace Zelkit::Testing
