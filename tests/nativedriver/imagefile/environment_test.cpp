// The process-wide image-file environment: catalogues from the real format drivers, their
// refresh on a language change, JPEG in TIFF, environment tags and the required tags.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "nativedriver/bridge/zeldflt.h"
#include "nativedriver/imagefile/zel_if_environment.h"
#include "nativedriver/imagefile/zel_if_handles.h"
#include "nativedriver/platform/scoped_import.h"
#include "nativedriver/platform/zeltiffn_native_methods.h"
#include "zelcore/support.h"

namespace Zelkit::Drivers {
namespace {

using Native = ZelTiffn::NativeMethods;

// Counts the catalogue queries per query kind.
struct CatalogueQueries {
  // Tags of the count queries in call order. An empty vector means that no format count was asked
  // for while this object lived, which the tests take as "no catalogue was rebuilt".
  std::vector<int32_t> kinds;
  ScopedImport<&Native::ZelIFEnvGetFormatCount> count{
      [this](const ZelIFFormat* f, int32_t tag, int16_t* n) {
        // The query is noted and then passed to the library's own function, so the catalogues
        // built meanwhile hold real data. The lambda captures this, so the object has to stay
        // where it was constructed.
        kinds.push_back(tag);
        return ::ZelIFEnvGetFormatCount(f, tag, n);
      }};
  int Of(int32_t kind) const {
    return static_cast<int>(std::count(kinds.begin(), kinds.end(), kind));
  }
};

TEST(ZelIFEnvironment, TheCataloguesDescribeTheRealFormats) {
  ZelIFEnvironment& env = ZelIFEnvironment::Instance();
  const IFDriversInfo& write = env.WriteDrivers();
  const ZelIFDriverInfo* tiff = write.Find(ZelFileType::TIFF);
  ASSERT_NE(tiff, nullptr);
  EXPECT_FALSE(tiff->FormatName().empty());
  EXPECT_EQ(tiff->ToString(), tiff->FormatName());
  // Comparing three characters lets both "tif" and a list such as "tif;*.tiff" pass.
  EXPECT_EQ(tiff->FileExtension().substr(0, 3), "tif");
  EXPECT_NE(tiff->Features() & ZEL_IF_FEATURE_MULTIPAGE, 0);
  const ZelIFColorFormat* bilevel = tiff->ColorFormats().Find(ColorFormat::BlackWhite0);
  ASSERT_NE(bilevel, nullptr);
  EXPECT_TRUE(bilevel->CompressionList().Contains(ZelCompression::CCITTG4));
  EXPECT_FALSE(bilevel->DisplayName().empty());
  const ZelIFColorFormat* rgb = tiff->ColorFormats().Find(ColorFormat(3, 8, ZelPhotometric::RGB));
  ASSERT_NE(rgb, nullptr);
  EXPECT_TRUE(rgb->CompressionList().Contains(ZelCompression::LZW));
  EXPECT_NE(env.ReadDrivers().Find(ZelFileType::TIFF), nullptr);
  EXPECT_EQ(&ZelIFEnvironment::Instance(), &env);
}

TEST(ZelIFEnvironment, ExtensionsComeAfterTheDisplayNamesNul) {
  struct Case {
    std::u16string buffer;
    int32_t length;
    std::u16string extension;  // u"-" for none
  };
  using namespace std::string_literals;
  // The s suffix keeps the embedded NULs; without it each string would end at its first one. In
  // the first two rows the length also counts the string's own terminator: "TIFF" and its NUL are
  // 5, "*.tif" is 5, the written NUL 1 and the terminator 1, which makes 12.
  const Case cases[] = {
      {u"TIFF\0*.tif\0"s, 12, u"tif"},
      {u"TIFF\0*.tif;*.tiff\0"s, 19, u"tif;*.tiff"},
      {u"TIFF\0\0"s, 6, u"-"},
      {u"a*.b\0"s, 5, u"-"},         // the pair in the display name does not count
      {u"TIFF\0x*.\0"s, 9, u"\0"s},  // the extension runs to the next NUL
      {u"TIFF\0*"s, 6, u"-"},        // a '*' on the last character has no '.' after it
      {u"TIFF"s, 4, u"-"},           // no NUL within the buffer
  };
  for (const Case& c : cases) {
    const char16_t* found = GetExtensionFromFormatName(c.buffer.data(), c.length);
    // A separate marker is needed because an empty extension is a valid result: the "x*." row
    // expects a non-null pointer to an empty string, not nullptr.
    if (c.extension == u"-") {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      // Both sides are read up to their first NUL, so the expected u"\0"s of the "x*." row
      // compares as an empty string.
      EXPECT_EQ(std::u16string(found), c.extension.c_str());
    }
  }
}

TEST(ZelIFEnvironment, ALanguageChangeRebuildsBothCataloguesInPlace) {
  ZelIFEnvironment& env = ZelIFEnvironment::Instance();
  const int32_t english = ZelLocalizer::Language();
  const IFDriversInfo& write = env.WriteDrivers();
  const IFDriversInfo& read = env.ReadDrivers();
  // The name is copied into a string of its own, because the rebuild replaces the text inside the
  // catalogue that the reference points to.
  const std::string englishName = write.at(ZelFileType::TIFF).FormatName();
  {
    CatalogueQueries queries;
    // With the language unchanged, the accessors hand out the existing catalogues without asking
    // the library again.
    env.WriteDrivers();
    env.ReadDrivers();
    EXPECT_TRUE(queries.kinds.empty());

    // Picks a language that differs from the active one, whichever that is: 0x07 gives 0x0C,
    // anything else gives 0x07. Setting the same language again would not test a change.
    ZelLocalizer::SetLanguage(english == 0x07 ? 0x0C : 0x07);
    // ReadDrivers() is the one accessor called between the change and the two counts, yet both
    // query kinds must show up: the two catalogues are refreshed together, not each on its own
    // next access.
    EXPECT_EQ(&env.ReadDrivers(), &read);
    EXPECT_GT(queries.Of(ZelTiffn::ZEL_IF_PACKAGE), 0);
    EXPECT_GT(queries.Of(ZelTiffn::ZEL_IF_PACKAGE_READ_ALL), 0);
    // The address must not change, since callers keep references to the catalogue. The next check
    // reads the new name through the reference taken before the change.
    EXPECT_EQ(&env.WriteDrivers(), &write);
    EXPECT_NE(write.at(ZelFileType::TIFF).FormatName(), englishName);
  }
  // The language and the environment are process-wide, so the old language is put back for the
  // other tests, and the name is checked to have returned with it.
  ZelLocalizer::SetLanguage(english);
  EXPECT_EQ(env.WriteDrivers().at(ZelFileType::TIFF).FormatName(), englishName);
}

TEST(ZelIFEnvironment, JpegInTiffRebuildsOnlyTheWriteCatalogueWhenItChanges) {
  ZelIFEnvironment& env = ZelIFEnvironment::Instance();
  // The test works from the current setting and its opposite, so it holds for either starting
  // value.
  const bool before = env.EnableJpegInTiffCompression();
  // Fetches the catalogue entry anew on each call, so it holds no reference to an entry that a
  // rebuild may have replaced.
  auto hasJpeg = [&] {
    return env.WriteDrivers()
        .at(ZelFileType::TIFF)
        .ColorFormats()
        .at(ColorFormat(3, 8, ZelPhotometric::RGB))
        .CompressionList()
        .Contains(ZelCompression::JPEG);
  };
  EXPECT_EQ(hasJpeg(), before);
  {
    CatalogueQueries queries;
    // Setting the value that is already active must cost no query.
    env.SetEnableJpegInTiffCompression(before);
    EXPECT_TRUE(queries.kinds.empty());
    // No accessor runs between this call and the counts, so the rebuild has to happen inside the
    // setter. The read catalogue does not depend on the setting and is left alone.
    env.SetEnableJpegInTiffCompression(!before);
    EXPECT_GT(queries.Of(ZelTiffn::ZEL_IF_PACKAGE), 0);
    EXPECT_EQ(queries.Of(ZelTiffn::ZEL_IF_PACKAGE_READ_ALL), 0);
  }
  EXPECT_EQ(env.EnableJpegInTiffCompression(), !before);
  EXPECT_EQ(hasJpeg(), !before);
  env.SetEnableJpegInTiffCompression(before);
  EXPECT_EQ(hasJpeg(), before);
}

TEST(ZelIFEnvironment, TagsAreMadeOnFirstWriteAndRewrittenAfter) {
  ZelIFEnvironment& env = ZelIFEnvironment::Instance();
  // The checks below need a tag number that nothing has set yet; the removal at the end restores
  // this state.
  EXPECT_EQ(env.GetTag(41001), nullptr);
  env.SetTag(TagString(41001, "first"));
  const int32_t list = ::ZelIFEnvGetTags(ZelIFEnvironment::SharedHandle()->Value(), 0);
  const int32_t made = ::ZeltListFind(list, 41001);
  int32_t flags = 0;
  int32_t type = 0;
  ::ZeltTagGetFlags(made, &flags);
  ::ZeltTagGetType(made, &type);
  // Of the two masked flags just the write flag may be set. A clear Unicode flag goes with the
  // ZELT_ASCII type checked next.
  EXPECT_EQ(flags & (ZELT_FLAG_WRITE | ZELT_FLAG_UNICODE), ZELT_FLAG_WRITE);
  EXPECT_EQ(type, ZELT_ASCII);

  env.SetTag(TagString(41001, "second"));
  // The same tag handle as after the first write shows that the second one changed the value in
  // place and did not replace the tag or add another.
  EXPECT_EQ(::ZeltListFind(list, 41001), made);
  EXPECT_EQ(env.GetTag(41001)->ValueAs<std::string>(), "second");
  ::ZeltListRemove(list, 41001);
}

TEST(ZelIFEnvironment, PdfRenderingSettingsTravelInTheirFourTags) {
  ZelIFEnvironment& env = ZelIFEnvironment::Instance();
  const PDFRenderingSettings saved = env.PDFRendering();
  const PDFRenderingSettings wanted{true, 150, true, ZelPDFSmoothing::Text};
  env.SetPDFRendering(wanted);
  EXPECT_EQ(env.PDFRendering(), wanted);
  // Reads one tag directly, so the test also pins where the value 150 is stored and not just that
  // setter and getter agree.
  EXPECT_EQ(env.GetTag(5842)->ValueAsInt32(0), 150);
  env.SetPDFRendering(saved);
}

TEST(ZelIFEnvironment, RequiredTagsAreCappedAtFourteenPairs) {
  ZelIFEnvironment& env = ZelIFEnvironment::Instance();
  // Builds the catalogue before the fake is installed. The fake answers 0 without writing a name,
  // so it must not be what the catalogue is built from.
  env.WriteDrivers();
  // Covers none, a normal count, one above the cap and a negative one: they must give 0, 3, 14 and
  // 0 tags.
  for (int32_t count : {0, 3, 20, -4}) {
    ScopedImport<&Native::ZelIFEnvGetFormatW> fake(
        [count](const ZelIFFormat*, int32_t tag, int16_t, char16_t*, void* value) {
          if (tag == ZelTiffn::ZEL_IF_REQUIRED) {
            auto* list = static_cast<TAGLIST*>(value);
            list->count = count;
            // All 14 entries are filled whatever the count says, so a wrong number of tags shows
            // up as a wrong size and not as unset data. Entry i is tag 300 + i with value i.
            for (int32_t i = 0; i < 14; ++i) list->entries[i] = {300 + i, i};
          }
          return int32_t{0};
        });
    const TagList tags =
        env.GetAutopipeTags(ZelFileType::TIFF, ColorFormat::BlackWhite0, ZelCompression::CCITTG4);
    EXPECT_EQ(tags.size(), static_cast<size_t>(std::clamp(count, 0, 14))) << count;
    // back() on an empty list is undefined, and the counts 0 and -4 give one. For 20 the last
    // index is 13, so the tag must be 313 with value 13.
    if (!tags.empty()) {
      const int32_t last = static_cast<int32_t>(tags.size()) - 1;
      EXPECT_TRUE(tags.back()->Equals(TagInt(300 + last, last)));
    }
  }
}

// The missing write entry has to raise before the library is asked for the required tags, hence
// the call counter that must stay at 0.
TEST(ZelIFEnvironment, RequiredTagsOfAFormatWithoutWriteEntryFailFirst) {
  ZelIFEnvironment& env = ZelIFEnvironment::Instance();
  CatalogueQueries queries;
  int calls = 0;
  ScopedImport<&Native::ZelIFEnvGetFormatW> count(
      [&](const ZelIFFormat* f, int32_t t, int16_t i, char16_t* n, void* v) {
        ++calls;
        return ::ZelIFEnvGetFormatW(f, t, i, n, v);
      });
  EXPECT_THROW(env.GetAutopipeTags(ZelFileType::GIF, ColorFormat::Bgr, ZelCompression::None),
               ZelException);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(queries.kinds.empty());
}

TEST(ZelIFEnvironment, ADisposedEnvironmentKeepsItsCataloguesAndRefusesTags) {
  // Holding this pointer keeps the earlier shared handle alive after the new environment takes its
  // place, so the two can be compared.
  const std::shared_ptr<ZelIFEnvHandle> shared = ZelIFEnvironment::SharedHandle();
  {
    ZelIFEnvironment own;
    // Constructing an environment makes its handle the shared one for the process.
    EXPECT_NE(ZelIFEnvironment::SharedHandle(), shared);
    const size_t formats = own.WriteDrivers().size();
    own.Dispose();
    // A second Dispose() must be harmless and must not release the handle again.
    own.Dispose();
    // The catalogues are data of the environment object and outlive its handle; reading a tag
    // needs the handle and raises instead.
    EXPECT_EQ(own.WriteDrivers().size(), formats);
    try {
      own.GetTag(5841);
      ADD_FAILURE() << "nothing raised";
    } catch (const ZelException& e) {
      EXPECT_EQ(e.ErrCode(), ZelDflt::ZEL_ERR_UNSAFE_DRIVER);
    }
  }
  // Documents of the rest of the process need a shared environment again; it stays for the
  // process, as Instance() does.
  static ZelIFEnvironment* const restored = new ZelIFEnvironment();
  EXPECT_NE(restored, nullptr);
}

}  // namespace
}  // namespace Zelkit::Drivers
