/*
 * Checks the settings object against the native library by comparing what the accessors return
 * with the raw values stored under the native tags. Hooks on the native imports record each write
 * or plant a stored value, while the Native and SetNative helpers go around the accessors to see
 * or set values as the library holds them. A hook works from its construction on, so its place
 * relative to the settings object decides whether the default writes are caught. Copying and text
 * output are then tested as consequences of those encodings.
 */
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "nativedriver/imagepage/zelm_settings.h"
#include "nativedriver/platform/scoped_import.h"
#include "nativedriver/platform/zelmdln_native_methods.h"
#include "test_support.h"

namespace Zelkit {
namespace {

using Drivers::InvalidArgumentException;
using Drivers::Rational;
using Drivers::ScopedImport;
using Drivers::ZelException;
using Platform::Color;
using Testing::FailureText;
using Dln = ZelmSettings::ZelmDln;

// Every ZelmSettingsSet call as (tag, count, value), passed on to the library.
struct SetRecorder {
  // Declared before the hook because members are built in order and destroyed in reverse: the
  // vector must exist whenever the hook can run.
  std::vector<std::tuple<int32_t, int32_t, int32_t>> calls;
  // The hook keeps `this`, so a recorder has to stay at the address where it was constructed.
  ScopedImport<&Dln::ZelmSettingsSet> import{
      [this](int32_t settings, int32_t tag, int32_t index, int32_t count, int32_t value) {
        // Recorded before the call is forwarded, so a write the library refuses is listed too. The
        // handle is not kept: writes to different settings objects would land in one list.
        calls.emplace_back(tag, count, value);
        return import.Original()(settings, tag, index, count, value);
      }};
};

// Reads the value at index 0, past the accessors. EXPECT is used because ASSERT cannot return from
// a function with a result; the test goes on after a failed read.
int32_t Native(const ZelmSettings& settings, int32_t tag) {
  int32_t value = 0;
  EXPECT_GE(Dln::ZelmSettingsGet(settings.SettingsHandle(), tag, 0, &value), 0);
  return value;
}

// Plants values that the setters would refuse or encode differently. A failed ASSERT leaves only
// this helper, not the test that called it.
void SetNative(const ZelmSettings& settings, int32_t tag, int32_t value) {
  ASSERT_GE(Dln::ZelmSettingsSet(settings.SettingsHandle(), tag, 0, 0, value), 0);
}

TEST(ZelmSettingsTest, NewObjectWritesTheDefaultsInOrder) {
  // Must come before the settings object, since the writes under test happen in its constructor.
  SetRecorder recorder;
  ZelmSettings settings;
  using Call = std::tuple<int32_t, int32_t, int32_t>;
  // The comparison covers order and number, so an extra write fails as well. A scale of 1/1 packs
  // to 0x00010001, which looks the same with its halves swapped; the 1/4 case in the next test
  // tells them apart.
  const std::vector<Call> expected = {
      {Dln::TAG_SCALE_X, 0, 0x00010001},
      {Dln::TAG_SCALE_Y, 0, 0x00010001},
      {Dln::TAG_SCALING_EX, 0, 0},
      {Dln::TAG_ORIENTATION, 0, 1},
      {Dln::TAG_INVERT, 0, 0},
      {Dln::TAG_DITHER, 0, 1},
      {Dln::TAG_REDBRIGHTNESS, 0, 127},
      {Dln::TAG_GREENBRIGHTNESS, 0, 127},
      {Dln::TAG_BLUEBRIGHTNESS, 0, 127},
      {Dln::TAG_REDCONTRAST, 0, 127},
      {Dln::TAG_GREENCONTRAST, 0, 127},
      {Dln::TAG_BLUECONTRAST, 0, 127},
      {Dln::TAG_OVERSCAN, 1, Dln::TAG_OVERSCAN_BLACK},
  };
  EXPECT_EQ(recorder.calls, expected);

  EXPECT_EQ(settings.XScale(), Rational(1, 1));
  EXPECT_EQ(settings.YScale(), Rational(1, 1));
  EXPECT_FALSE(settings.Smoothing());
  EXPECT_EQ(settings.Orientation(), ZelOrientation::TopLeft);
  EXPECT_FALSE(settings.Invert());
  EXPECT_TRUE(settings.Dither());
  uint8_t r = 0, g = 0, b = 0;
  settings.GetContrast(r, g, b);
  EXPECT_EQ(std::tie(r, g, b), std::make_tuple(127, 127, 127));
  settings.GetBrightness(r, g, b);
  EXPECT_EQ(std::tie(r, g, b), std::make_tuple(127, 127, 127));
  EXPECT_EQ(settings.Overscan(), Color::FromArgb(255, 0, 0, 0));
  // The threshold tags are not among the default writes, so these zeros come from values the
  // constructor never set.
  EXPECT_EQ(settings.ThresholdMode(), 0);
  EXPECT_EQ(settings.ThresholdType(), 0);
}

TEST(ZelmSettingsTest, EncodingsOnTheNativeSide) {
  ZelmSettings settings;
  settings.SetXScale(Rational(1, 4));
  EXPECT_EQ(Native(settings, Dln::TAG_SCALE_X), 0x00040001);  // numerator low, denominator high
  settings.SetYScale(Rational(3, 2));
  EXPECT_EQ(settings.YScale(), Rational(3, 2));

  settings.SetSmoothing(true);
  EXPECT_EQ(Native(settings, Dln::TAG_SCALING_EX), 500);
  EXPECT_TRUE(settings.Smoothing());
  // Smoothing is true for exactly 500: the neighbours 499 and 501 and small values such as 1 read
  // as false, unlike Invert below.
  for (int32_t other : {4, 16, 499, 501, 1}) {
    SetNative(settings, Dln::TAG_SCALING_EX, other);
    EXPECT_FALSE(settings.Smoothing()) << other;
  }

  // The mode is stored one higher than the caller's number: 7 becomes 8, and -1 becomes 0.
  settings.SetThresholdMode(7);
  EXPECT_EQ(Native(settings, Dln::TAG_ZELM_THRESHOLDMODE), 8);
  EXPECT_EQ(settings.ThresholdMode(), 7);
  settings.SetThresholdMode(-1);
  EXPECT_EQ(Native(settings, Dln::TAG_ZELM_THRESHOLDMODE), 0);
  EXPECT_EQ(settings.ThresholdMode(), 0);  // native 0 reads as "never set", not -1

  SetNative(settings, Dln::TAG_INVERT, 5);
  EXPECT_TRUE(settings.Invert());  // any value but 0 is true
  settings.SetOrientation(ZelOrientation::RightTop);
  EXPECT_EQ(Native(settings, Dln::TAG_ORIENTATION), 6);
  settings.SetXOffset(-12);
  settings.SetYOffset(34);
  EXPECT_EQ(settings.XOffset(), -12);
  EXPECT_EQ(settings.YOffset(), 34);
}

// What counts is how the colour was made, not its components: Color::White() goes out under
// TAG_OVERSCAN, the equal FromArgb(255, 255, 255) under TAG_OVERSCAN_COLOR. Components are packed
// with red lowest, so 0x11, 0x22, 0x33 become 0x332211.
TEST(ZelmSettingsTest, OverscanPicksTheTagByNamedColorIdentity) {
  struct Case {
    Color color;
    int32_t tag;
    int32_t value;
  };
  const Case cases[] = {
      {Color::White(), Dln::TAG_OVERSCAN, Dln::TAG_OVERSCAN_WHITE},
      {Color::Black(), Dln::TAG_OVERSCAN, Dln::TAG_OVERSCAN_BLACK},
      {Color::FromArgb(255, 255, 255), Dln::TAG_OVERSCAN_COLOR, 0xFFFFFF},
      {Color::FromArgb(0, 0, 0), Dln::TAG_OVERSCAN_COLOR, 0},
      {Color::FromArgb(255, 0, 0), Dln::TAG_OVERSCAN_COLOR, 0x0000FF},
      {Color::FromArgb(10, 0x11, 0x22, 0x33), Dln::TAG_OVERSCAN_COLOR, 0x332211},  // alpha dropped
  };
  ZelmSettings settings;
  for (const Case& c : cases) {
    // A new recorder for each case keeps its list to that one write.
    SetRecorder recorder;
    settings.SetOverscan(c.color);
    ASSERT_EQ(recorder.calls.size(), 1u) << c.color.ToString();
    EXPECT_EQ(recorder.calls[0], std::make_tuple(c.tag, 1, c.value)) << c.color.ToString();
  }
  settings.SetOverscan(Color::White());
  const Color read = settings.Overscan();
  EXPECT_EQ(read, Color::FromArgb(255, 255, 255));
  EXPECT_FALSE(read.IsNamedColor());  // always a colour built from components
}

TEST(ZelmSettingsTest, ArgumentChecksWriteNothing) {
  ZelmSettings settings;
  // Built after the settings object, so the default writes are not in it and an empty list means
  // that the refused calls wrote nothing.
  SetRecorder recorder;
  EXPECT_EQ(FailureText<InvalidArgumentException>([&] { settings.SetXScale(Rational(1, 0)); }),
            "value");
  EXPECT_EQ(FailureText<InvalidArgumentException>([&] { settings.SetYScale(Rational(3, 0)); }),
            "value");
  // Only all three channels at 0 are refused; (0, 0, 1) passes further down.
  EXPECT_EQ(FailureText<InvalidArgumentException>([&] { settings.SetContrast(0, 0, 0); }),
            "r, g, b");
  EXPECT_EQ(FailureText<InvalidArgumentException>([&] { settings.SetBrightness(0, 0, 0); }),
            "r, g, b");
  EXPECT_TRUE(recorder.calls.empty());
  EXPECT_EQ(settings.XScale(), Rational(1, 1));

  settings.SetContrast(0, 0, 1);
  // Started at 9 so that the zeros expected below must come from the getter.
  uint8_t r = 9, g = 9, b = 9;
  settings.GetContrast(r, g, b);
  EXPECT_EQ(std::tie(r, g, b), std::make_tuple(0, 0, 1));
}

TEST(ZelmSettingsTest, ChannelsReadTheLowEightBits) {
  ZelmSettings settings;
  // Answers without asking the library, so channel values beyond a byte can be tried. Of 300 the
  // low eight bits are 44 (300 - 256), 255 stays, and 256 leaves 0.
  ScopedImport<&Dln::ZelmSettingsGet> stored([](int32_t, int32_t tag, int32_t, int32_t* value) {
    *value = tag == Dln::TAG_REDBRIGHTNESS ? 300 : tag == Dln::TAG_GREENBRIGHTNESS ? 255 : 256;
    return 0;
  });
  uint8_t r = 0, g = 0, b = 0;
  settings.GetBrightness(r, g, b);
  EXPECT_EQ(std::tie(r, g, b), std::make_tuple(44, 255, 0));
}

TEST(ZelmSettingsTest, NativeFailuresAreRaisedWithTheirCode) {
  ZelmSettings settings;
  try {
    // The setter does not check the range itself; the library's refusal comes back as an exception
    // with its code, and the old orientation stays.
    settings.SetOrientation(static_cast<ZelOrientation>(9));  // the library knows 1 to 8
    FAIL() << "no failure";
  } catch (const ZelException& e) {
    EXPECT_EQ(e.ErrCode(), ZEL_ERR_PARAM);
  }
  EXPECT_EQ(settings.Orientation(), ZelOrientation::TopLeft);
}

TEST(ZelmSettingsTest, CopyGoesThroughTheAccessors) {
  ZelmSettings source;
  // Chosen unlike the defaults the constructor writes, so a property that Copy skipped would show
  // up.
  source.SetBrightness(10, 20, 30);
  source.SetContrast(40, 50, 60);
  source.SetDither(false);
  source.SetInvert(true);
  source.SetOrientation(ZelOrientation::LeftBottom);
  source.SetXScale(Rational(1, 3));
  source.SetYScale(Rational(2, 5));
  source.SetSmoothing(true);
  source.SetThresholdMode(5);
  source.SetThresholdType(2);
  source.SetOverscan(Color::FromArgb(1, 2, 3));
  source.SetXOffset(7);
  source.SetYOffset(8);

  ZelmSettings target;
  target.Copy(source);
  // The text covers orientation, thresholds, scales and smoothing; the properties it leaves out
  // are compared one by one below.
  EXPECT_EQ(target.ToString(), source.ToString());
  uint8_t r = 0, g = 0, b = 0;
  target.GetBrightness(r, g, b);
  EXPECT_EQ(std::tie(r, g, b), std::make_tuple(10, 20, 30));
  target.GetContrast(r, g, b);
  EXPECT_EQ(std::tie(r, g, b), std::make_tuple(40, 50, 60));
  EXPECT_FALSE(target.Dither());
  EXPECT_TRUE(target.Invert());
  EXPECT_EQ(target.Overscan(), Color::FromArgb(1, 2, 3));
  EXPECT_EQ(target.XOffset(), 7);
  EXPECT_EQ(target.YOffset(), 8);
}

// Copying onto itself is no no-op, because each value is read by a getter and written by a setter.
// Default black reads back as an unnamed colour and so moves to TAG_OVERSCAN_COLOR with 0; native
// threshold mode 0 reads as 0 and is written as 1.
TEST(ZelmSettingsTest, CopyOntoItselfRewritesOverscanAndThresholdMode) {
  ZelmSettings settings;
  ASSERT_EQ(Native(settings, Dln::TAG_ZELM_THRESHOLDMODE), 0);
  SetRecorder recorder;
  settings.Copy(settings);
  bool overscanAsColor = false;
  for (const auto& [tag, count, value] : recorder.calls) {
    EXPECT_NE(tag, Dln::TAG_OVERSCAN);
    if (tag == Dln::TAG_OVERSCAN_COLOR) overscanAsColor = count == 1 && value == 0;
  }
  EXPECT_TRUE(overscanAsColor);
  EXPECT_EQ(Native(settings, Dln::TAG_ZELM_THRESHOLDMODE), 1);
  EXPECT_EQ(settings.ThresholdMode(), 0);
}

TEST(ZelmSettingsTest, FailingCopyKeepsWhatWasCopiedBefore) {
  ZelmSettings source;
  source.SetBrightness(10, 20, 30);
  // Written natively because SetContrast refuses three zeros. Copy reads them from the source and
  // fails in its own SetContrast call, after brightness and before dither, with nothing rolled
  // back.
  SetNative(source, Dln::TAG_REDCONTRAST, 0);
  SetNative(source, Dln::TAG_GREENCONTRAST, 0);
  SetNative(source, Dln::TAG_BLUECONTRAST, 0);
  source.SetDither(false);

  ZelmSettings target;
  EXPECT_EQ(FailureText<InvalidArgumentException>([&] { target.Copy(source); }), "r, g, b");
  uint8_t r = 0, g = 0, b = 0;
  target.GetBrightness(r, g, b);
  EXPECT_EQ(std::tie(r, g, b), std::make_tuple(10, 20, 30));
  EXPECT_TRUE(target.Dither());  // after the failing step: not copied
}

TEST(ZelmSettingsTest, ToStringReadsTheNativeObject) {
  ZelmSettings settings;
  EXPECT_EQ(settings.ToString(),
            "ZelmSettings(Orientation=TopLeft; ThresholdMode=0; ThresholdType=0; "
            "Scaling=(1/1;1/1;Smoothing=False))");
  settings.SetOrientation(ZelOrientation::RightTop);
  // Printed as the accessor gives it, 12, not as the stored 13.
  settings.SetThresholdMode(12);
  settings.SetThresholdType(1);
  settings.SetXScale(Rational(1, 4));
  settings.SetSmoothing(true);
  EXPECT_EQ(settings.ToString(),
            "ZelmSettings(Orientation=RightTop; ThresholdMode=12; ThresholdType=1; "
            "Scaling=(1/4;1/1;Smoothing=True))");
}

TEST(ZelmSettingsTest, ReleasedExactlyOnce) {
  int frees = 0;
  // The lambda names the object it is initializing, which works because it runs only after that
  // object is complete.
  ScopedImport<&Dln::ZelmSettingsFree> counting([&](int32_t handle) {
    ++frees;
    return counting.Original()(handle);
  });
  {
    ZelmSettings settings;
    // Kept as a plain number so the library can be asked about the handle after Dispose; it then
    // answers with an error code.
    const int32_t handle = settings.SettingsHandle();
    settings.Dispose();
    settings.Dispose();
    EXPECT_EQ(frees, 1);
    int32_t value = 0;
    EXPECT_LT(Dln::ZelmSettingsGet(handle, Dln::TAG_ORIENTATION, 0, &value), 0);
  }
  EXPECT_EQ(frees, 1);  // the destructor after Dispose does nothing
  { ZelmSettings other; }
  EXPECT_EQ(frees, 2);
}

}  // namespace
}  // namespace Zelkit
