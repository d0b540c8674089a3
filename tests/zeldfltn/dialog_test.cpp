// vscan's dialogs run without a window: they answer as a user would, and the area dialog
// paints its preview through the area callback into a device context.
#include <gtest/gtest.h>

#include <fstream>

#include "drivers/vscan/vscan_tags.h"
#include "platform/imaging/device_context.h"
#include "tests/zeldfltn/toolkit_fixture.h"

namespace Zelkit::Testing {
namespace {

using Zelkit::Platform::DeviceContext;
using Zelkit::Platform::Surface;

struct Painted {
  int calls = 0;
  uint32_t request = 0;
  ZelAreaPaintInfo info{};
  bool surfaceLive = false;
  bool darkPixelSeen = false;
  intptr_t lParam = 0;
};
Painted gPainted;

int32_t ZELAPI Paint(uint32_t request, intptr_t info, intptr_t lParam) {
  ++gPainted.calls;
  gPainted.request = request;
  gPainted.lParam = lParam;
  gPainted.info = *reinterpret_cast<const ZelAreaPaintInfo*>(info);
  Surface surface;
  gPainted.surfaceLive = DeviceContext::Lookup(gPainted.info.hdc, &surface);
  if (gPainted.surfaceLive) {
    // The preview is drawn before the callback runs: the frame of the page is dark.
    for (int y = 0; y < surface.height && !gPainted.darkPixelSeen; ++y) {
      for (int x = 0; x < surface.width; ++x) {
        if (surface.pixels[y * surface.stride + x * 3] < 64) gPainted.darkPixelSeen = true;
      }
    }
    // What the application paints lands in the saved preview.
    surface.pixels[0] = 255;
    surface.pixels[1] = 0;
    surface.pixels[2] = 0;
  }
  return 0;
}

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gPainted = Painted{};
    ASSERT_EQ(ZelDrvInitialize(scanner.get(), "vscan", 0), ZEL_SUCCESS);
    // The two ways a caller hands over the callback, as a bridge does.
    ASSERT_EQ(ZelAreaDialogSetCallback(scanner.get(), reinterpret_cast<intptr_t>(&Paint), 0),
              ZEL_SUCCESS);
    ASSERT_EQ(ZelDrvSend(scanner.get(), ZEL_DRV_SET_PAINT_CALLBACK,
                         reinterpret_cast<intptr_t>(&Paint), 0),
              ZEL_SUCCESS);
  }
  LoadedDriver scanner{"vscan"};
};

TEST_F(DialogTest, TheAreaDialogPaintsThePreviewThroughTheCallback) {
  int32_t area[4] = {1000, 2000, 4000, 3000};
  ASSERT_EQ(ZelDrvSend(scanner.get(), ZEL_TAG_SET_LONG_MANY, kTagScanArea | (4 << 16),
                       reinterpret_cast<intptr_t>(area)),
            ZEL_SUCCESS);
  std::string file = TempDirectory() + "/preview.png";
  ASSERT_EQ(ZelTagSetAscii(scanner.get(), kTagPreviewFile, file.c_str()), ZEL_SUCCESS);
  ASSERT_EQ(ZelDrvSend(scanner.get(), ZEL_DRV_AREA_DIALOG, 0, 14), ZEL_SUCCESS);
  ASSERT_EQ(gPainted.calls, 1);
  EXPECT_EQ(gPainted.request, static_cast<uint32_t>(ZEL_AREA_PAINT));
  EXPECT_EQ(gPainted.info.size, static_cast<int32_t>(sizeof(ZelAreaPaintInfo)));
  EXPECT_TRUE(gPainted.surfaceLive);
  EXPECT_TRUE(gPainted.darkPixelSeen);
  // A4 at the preview's 20 dpi, and the scan area in the same pixels.
  EXPECT_EQ(gPainted.info.page.width, 165);
  EXPECT_EQ(gPainted.info.page.height, 234);
  EXPECT_EQ(std::vector<int32_t>({gPainted.info.area.x, gPainted.info.area.y,
                                  gPainted.info.area.width, gPainted.info.area.height}),
            std::vector<int32_t>({20, 40, 80, 60}));
  // The surface is gone after the dialog; the preview file holds it.
  Surface surface;
  EXPECT_FALSE(DeviceContext::Lookup(gPainted.info.hdc, &surface));
  std::ifstream png(file, std::ios::binary);
  char signature[8] = {};
  png.read(signature, 8);
  EXPECT_EQ(std::string(signature + 1, 3), "PNG");
}

TEST_F(DialogTest, SettingsDialogsAnswerAsTheTestSettingSays) {
  // The settings dialog paints only when the area preview is enabled (settings 14, not 4).
  EXPECT_EQ(ZelDrvSend(scanner.get(), ZEL_DRV_SET_DIALOG, 0, 4), ZEL_SUCCESS);
  EXPECT_EQ(gPainted.calls, 0);
  EXPECT_EQ(ZelDrvSend(scanner.get(), ZEL_DRV_SET_DIALOG, 0, 14), ZEL_SUCCESS);
  EXPECT_EQ(gPainted.calls, 1);
  ASSERT_EQ(ZelTagSetLong(scanner.get(), kTagDialogAnswer, 0, kAnswerCancel), ZEL_SUCCESS);
  for (int32_t dialog :
       {ZEL_DRV_SET_DIALOG, ZEL_DRV_ABOUT, ZEL_DRV_SET_MORE, ZEL_DRV_EXTENDED_DIALOG}) {
    ZELRESULT r = ZelDrvSend(scanner.get(), dialog, 0, 4);
    EXPECT_TRUE(IsDriverForm(r)) << dialog;
    EXPECT_EQ(Code(r), ZEL_ERR_CANCEL) << dialog;
  }
  // Configuring stores what the dialog chose.
  ASSERT_EQ(ZelTagSetLong(scanner.get(), kTagDialogAnswer, 0, kAnswerOk), ZEL_SUCCESS);
  ASSERT_EQ(ZelTagSetLong(scanner.get(), kTagPort, 0, 3), ZEL_SUCCESS);
  EXPECT_EQ(ZelDrvConfigure(scanner.get(), 0), ZEL_SUCCESS);
  char port[8];
  EXPECT_EQ(ZelEnvGet(nullptr, "vscan", "Port", port, sizeof port), 1);
  EXPECT_STREQ(port, "3");
  // A preview that cannot be saved fails the dialog with the driver's reason.
  ASSERT_EQ(ZelTagSetAscii(scanner.get(), kTagPreviewFile, "/nonexistent/dir/preview.png"),
            ZEL_SUCCESS);
  EXPECT_EQ(Code(ZelDrvSend(scanner.get(), ZEL_DRV_AREA_DIALOG, 0, 14)), ZEL_ERR_WRITE);
}

// A file driver's document handle goes through the toolkit both ways.
ZELRESULT ZELAPI FileDriver(ZelDrvHandle*, int32_t message, intptr_t param1, intptr_t param2) {
  if (message != ZEL_DRV_CREATE_IF) return ZEL_SUCCESS;
  auto* document = reinterpret_cast<intptr_t*>(param2);
  if (param1 != 1 || *document != 1234) return ZEL_ERR_PARAM;
  *document = 5678;
  return ZEL_SUCCESS;
}

TEST(CreateIF, TheDriverReceivesTheDocumentAndMayReplaceIt) {
  LoadedDriver driver(&FileDriver);
  ASSERT_EQ(driver.result(), ZEL_SUCCESS);
  intptr_t document = 1234;
  EXPECT_EQ(ZelDrvCreateIF(driver.get(), &document, 1), ZEL_SUCCESS);
  EXPECT_EQ(document, 5678);
  EXPECT_EQ(ZelDrvCreateIF(driver.get(), nullptr, 1), ZEL_ERR_PARAM);
}

}  // namespace
}  // namespace Zelkit::Testing
