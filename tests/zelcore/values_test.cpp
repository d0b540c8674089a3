// The framework's value types: colour formats, enumeration names, failures, data, choices.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "zelcore/zelcore.h"
#include "zeldfltn/zelresult.h"

namespace Zelkit::Drivers {
namespace {

TEST(ColorFormat, NamedFormatsEmptinessAndOrder) {
  EXPECT_EQ(ColorFormat::Bgr, ColorFormat(3, 8, ZelPhotometric::BGR));
  EXPECT_EQ(ColorFormat::BlackWhite1.Depth(), 1);
  // Depth is bits per pixel: 3 samples of 8 bits give 24.
  EXPECT_EQ(ColorFormat::Bgr.Depth(), 24);
  EXPECT_TRUE(ColorFormat::Empty.IsEmpty());
  // A format with no samples and no bits is empty whatever its photometric value.
  EXPECT_TRUE(ColorFormat(0, 0, ZelPhotometric::Palette).IsEmpty());
  EXPECT_FALSE(ColorFormat::BlackWhite0.IsEmpty());

  EXPECT_EQ(ColorFormat::Gray4White0.ToString(), "Gray4White0");
  EXPECT_EQ(ColorFormat(1, 8, ZelPhotometric::Palette).ToString(), "1x8 Palette");
  EXPECT_EQ(ColorFormat::Empty.ToString(), "Empty");

  // Usable as a map key: one entry per format.
  std::map<ColorFormat, int> formats;
  formats[ColorFormat::BlackWhite0] = 1;
  formats[ColorFormat::BlackWhite1] = 2;
  // This equals BlackWhite0, so it overwrites the value 1 instead of adding a third key. It works
  // only while the ordering and equality of formats agree.
  formats[ColorFormat(1, 1, ZelPhotometric::WhiteIsZero)] = 3;
  EXPECT_EQ(formats.size(), 2u);
  EXPECT_EQ(formats[ColorFormat::BlackWhite0], 3);
}

TEST(Enumerations, FixedValuesAndNames) {
  // These numbers are pinned because code that stores or passes them as plain integers would break
  // if an enumerator moved.
  EXPECT_EQ(static_cast<int32_t>(ZelFileType::TIFF), 196608);
  EXPECT_EQ(static_cast<int32_t>(ZelCompression::JPEG), 7);
  EXPECT_EQ(static_cast<int32_t>(ZelCompression::CCITTG4), 4);
  EXPECT_EQ(static_cast<int32_t>(ZelPhotometric::BGR), 120);
  EXPECT_EQ(static_cast<int32_t>(ZelIFMode::Read), 8);
  EXPECT_EQ(static_cast<int32_t>(StackPage::PageLoaded), 2);

  std::ostringstream out;
  out << ZelFileType::TIFF << " " << ZelCompression::PackBits << " " << ZelOrientation::RightTop
      << " " << static_cast<ZelFileType>(5) << " " << CommandId::PutTag << " " << CommandId(12)
      << " " << DriverType::Scanner << " " << TagId(256);
  // File type 5 and command 12 have no name, so the stream shows their numbers.
  EXPECT_EQ(out.str(), "TIFF PackBits RightTop 5 PutTag 12 Scanner 256");
}

TEST(Failures, KindsCarryTheirCodeAndRethrowAsThemselves) {
  struct Case {
    std::shared_ptr<ZelException> failure;
    int32_t code;
  } cases[] = {
      {std::make_shared<ZelPaperJamException>("jam"), ZEL_ERR_JAM},
      {std::make_shared<ZelDoubleFeedException>("feed"), ZEL_ERR_MULTIFEED},
      {std::make_shared<ZelFeederEmptyException>("empty"), ZEL_ERR_NOPAGE},
      {std::make_shared<ZelCantOpenFileException>("open"), ZEL_ERR_OPEN},
      {std::make_shared<ZelNotSupportedTagException>("tag"), ZEL_ERR_BADTAG},
      {std::make_shared<ZelJobSeparatorException>("sep"), ZEL_ERR_BATCHSEP},
      {std::make_shared<ZelInvalidOrUnsupportedImageFileException>("file"), ZEL_ERR_FBADFMT},
      {std::make_shared<ZelInvalidTypeException>(), ZEL_ERR_BADTYPE},
      {std::make_shared<ZelNotImplementedException>(), ZEL_ERR_NOFUNC},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure->TypeName());
    EXPECT_EQ(c.failure->ErrCode(), c.code);
    // Set after construction, so the check below shows that the rethrown object carries later
    // changes and not just the constructor's message.
    c.failure->SetDriverDescription("detail");
    // Rethrowing through a base reference must still throw the derived kind. A plain throw of
    // *this in the base class would slice the object, and the typeid comparison would fail.
    const ZelException& asBase = *c.failure;
    try {
      asBase.Rethrow();
    } catch (const ZelException& caught) {
      const ZelException& expected = *c.failure;
      EXPECT_EQ(typeid(caught), typeid(expected));
      EXPECT_EQ(caught.Message(), c.failure->Message());
      EXPECT_EQ(caught.DriverDescription(), "detail");
    }
  }
}

TEST(Failures, PlainFailuresAreNotDriverFailures) {
  // Without a code of its own, ErrCode is empty but ResultCode still gives a number, falling back
  // to ZEL_ERR_ERROR. Once a code is set, ResultCode returns that one.
  ZelException plain("x");
  EXPECT_FALSE(plain.ErrCode().has_value());
  EXPECT_EQ(plain.ResultCode(), ZEL_ERR_ERROR);
  plain.SetErrCode(-4522);
  EXPECT_EQ(plain.ResultCode(), -4522);

  const MissingArgumentException missing("buffer");
  EXPECT_EQ(missing.ArgumentName(), "buffer");
  EXPECT_EQ(InvalidArgumentException("r, g, b").Message(), "r, g, b");
  EXPECT_EQ(std::string(InvalidStateException("busy").what()), "busy");
  // Argument failures share the ZelkitFailure base but are not ZelException, so a handler for
  // driver failures does not catch them. Going through the base pointer makes this a real run-time
  // check.
  EXPECT_EQ(dynamic_cast<const ZelException*>(static_cast<const ZelkitFailure*>(&missing)),
            nullptr);
}

TEST(Data, PassedRangeStaysInsideTheBuffer) {
  BaseData data(std::vector<uint8_t>(100), 40);  // a larger buffer of which 40 bytes count
  EXPECT_EQ(data.BufferSize(), 40);
  EXPECT_EQ(data.PassedDataSize(), 40);
  EXPECT_EQ(data.PassedIndex(), 0);
  // Moving the index leaves the passed size at 40, and the setter accepts that. The combined range
  // is checked when PassedData is called, so index and size can be changed one after the other.
  data.SetPassedIndex(30);
  EXPECT_THROW(data.PassedData(), InvalidArgumentException);  // 30 + 40 > 40
  data.SetPassedDataSize(10);
  EXPECT_EQ(data.PassedData().size(), 10u);
  // The passed data is a view into the buffer, not a copy: it starts 30 bytes in.
  EXPECT_EQ(data.PassedData().data(), data.Buffer() + 30);
  // The limit is the 40 bytes that count, not the 100 allocated.
  EXPECT_THROW(data.SetPassedIndex(41), InvalidArgumentException);
  EXPECT_THROW(data.SetPassedDataSize(-1), InvalidArgumentException);
  EXPECT_THROW(BaseData(std::vector<uint8_t>(10), 11), InvalidArgumentException);
  EXPECT_THROW(BaseData(static_cast<uint8_t*>(nullptr), 5), InvalidArgumentException);

  auto shared = std::shared_ptr<uint8_t[]>(new uint8_t[8]{});
  BaseData sharing(shared, 8);
  // Data built from a shared pointer uses the caller's memory, so both see the same bytes.
  EXPECT_EQ(sharing.Buffer(), shared.get());
}

TEST(Choices, TextFormsAndConditions) {
  auto list = std::make_shared<ChoiceItem<int32_t>>(std::vector<int32_t>{100, 200, 300});
  // Conditions are added to the item after it is built; its text form joins them with "and" after
  // a single "if".
  list->Conditions().emplace_back(std::make_shared<TagInt>(258, 8));
  list->Conditions().emplace_back(std::make_shared<TagInt>(277, 3));
  auto texts = std::make_shared<ChoiceItem<std::string>>(std::vector<std::string>{"A4", "Letter"});
  auto range = std::make_shared<IntRangeChoiceItem>(50, 600, 10);
  auto rationals =
      std::make_shared<RationalRangeChoiceItem>(Rational(1, 4), Rational(4), Rational(1, 4));
  ChoiceCollection collection({list, texts, range, rationals});
  // Items appear one per line in the order given. Strings are quoted, and the whole number 4
  // prints as 4/1 because rationals show both terms.
  EXPECT_EQ(collection.ToString(),
            "{100, 200, 300} if Tag(258: 8) and Tag(277: 3)\n"
            "{\"A4\", \"Letter\"}\n"
            "[50..600 step 10]\n"
            "[1/4..4/1 step 1/4]");

  const ChoiceCondition& condition = list->Conditions()[0];
  // Without a comparison function, a condition is met by an equal tag.
  EXPECT_TRUE(condition.IsMet(TagInt(258, 8)));
  EXPECT_FALSE(condition.IsMet(TagInt(258, 1)));
  // The function receives the condition's own tag first and the tested tag second. Here 8 >= 4 is
  // met and 1 >= 4 is not; swapped arguments would reverse both results.
  const ChoiceCondition atLeast(std::make_shared<TagInt>(258, 4),
                                [](const ITag& wanted, const ITag& current) {
                                  return current.ValueAsInt32(0) >= wanted.ValueAsInt32(0);
                                });
  EXPECT_TRUE(atLeast.IsMet(TagInt(258, 8)));
  EXPECT_FALSE(atLeast.IsMet(TagInt(258, 1)));

  // Values must lie on a step counted from the lower bound: 60 is 50 + 10, 65 falls between steps,
  // and 610 is on a step but above 600.
  EXPECT_TRUE(range->Contains(60));
  EXPECT_FALSE(range->Contains(65));
  EXPECT_FALSE(range->Contains(610));
  // A step of 0 must not be used as a divisor; 3 is accepted because it lies between 1 and 5.
  EXPECT_TRUE(IntRangeChoiceItem(1, 5, 0).Contains(3));
}

}  // namespace
}  // namespace Zelkit::Drivers
