// Result codes become typed failures: which toolkit calls are made for which form of code,
// which failure kind results, and what it carries.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <typeindex>

#include "nativedriver/bridge/ret_val.h"
#include "nativedriver/bridge/zel_driver_handle.h"
#include "nativedriver/platform/scoped_import.h"
#include "nativedriver/platform/zeldflt_native_methods.h"
#include "platform/text/text.h"
#include "zelcore/tracer.h"

namespace Zelkit::Drivers {
namespace {

using Native = ZelDflt::NativeMethods;

// One request for an error text: which driver record was passed, null for none, and the code
// exactly as it was handed over.
struct ErrorTextCall {
  ZelDrvHandle* driver;
  int32_t code;
};

// Records the error-text calls; the texts come from the real toolkit unless told otherwise.
struct ErrorTextRecorder {
  std::vector<ErrorTextCall> unicodeCalls;
  std::vector<ErrorTextCall> ansiCalls;
  // The answer of the description call. When it is negative the fake leaves the buffer untouched,
  // as a failed call would.
  int32_t ansiResult = 0;
  std::string description = "sensor 3 is dirty";

  // Records what the code under test passed, then forwards to the real toolkit. The driver is
  // replaced by null there, because the record behind FakeDriver is an empty one that no toolkit
  // call set up.
  ScopedImport<&Native::ZelDrvGetErrorUnicode> unicode{
      [this](void* root, ZelDrvHandle* drv, int32_t code, char16_t* buffer, int32_t size) {
        unicodeCalls.push_back({drv, code});
        // The real toolkit describes a driver-form code by its code.
        return unicode.Original()(root, nullptr, code, buffer, size);
      }};
  // Never reaches the real toolkit: the fake record has no driver behind it that could describe
  // its own errors.
  ScopedImport<&Native::ZelDrvGetError> ansi{
      [this](void*, ZelDrvHandle* drv, int32_t code, char* buffer, int32_t size) {
        ansiCalls.push_back({drv, code});
        if (ansiResult >= 0)
          std::snprintf(buffer, static_cast<size_t>(size), "%s", description.c_str());
        return ansiResult;
      }};
};

// A handle over a record address that is never dereferenced by the fakes; as a sub-driver it
// is not unloaded, and the real toolkit refuses to free an address it did not hand out.
ZelDriverHandle FakeDriver() {
  // Static, so the address stays valid after the return. The handles made here share this one
  // record, which is why tests compare driver pointers against Record().
  static ZelDrvHandle record{};
  return ZelDriverHandle(reinterpret_cast<intptr_t>(&record), true);
}

std::string ToolkitText(int32_t code) {
  char16_t buffer[132] = {};
  // Called directly and not through the import table, so asking for the expected text adds nothing
  // to a recorder that is installed at the time. The tests that expect exactly one recorded call
  // depend on this.
  ZelDrvGetErrorUnicode(nullptr, nullptr, code, buffer, 132);
  return Platform::Text::FromUtf16(buffer);
}

TEST(RetVal, NonNegativeResultsPassWithoutAnyToolkitCall) {
  ErrorTextRecorder recorder;
  ZelDriverHandle drv = FakeDriver();
  // Zero and the positive results up to the largest 32-bit value are not failures, with or without
  // a driver.
  for (int32_t value : {0, 1, 2, 4096, 0x7FFFFFFF}) {
    // The braces matter: RetVal(value) as a statement would declare a variable named value instead
    // of checking the result.
    EXPECT_NO_THROW(RetVal{value});
    EXPECT_NO_THROW(RetVal(&drv, value));
  }
  EXPECT_TRUE(recorder.unicodeCalls.empty());
  EXPECT_TRUE(recorder.ansiCalls.empty());
}

TEST(RetVal, PlainCodeWithDriverIsNotDescribedByTheDriver) {
  ErrorTextRecorder recorder;
  ZelDriverHandle drv = FakeDriver();
  try {
    // The driver is at hand, but a plain code is the toolkit's own. The text call must therefore
    // get a null driver, and the description call must not happen.
    RetVal(&drv, ZEL_ERR_JAM);
    FAIL() << "no failure raised";
  } catch (const ZelPaperJamException& e) {
    EXPECT_EQ(e.ErrCode(), -4426);
    EXPECT_FALSE(e.DriverDescription().has_value());
    EXPECT_EQ(e.Message(), ToolkitText(ZEL_ERR_JAM));
    EXPECT_FALSE(e.Message().empty());
  }
  ASSERT_EQ(recorder.unicodeCalls.size(), 1u);
  EXPECT_EQ(recorder.unicodeCalls[0].driver, nullptr);
  EXPECT_EQ(recorder.unicodeCalls[0].code, ZEL_ERR_JAM);
  EXPECT_TRUE(recorder.ansiCalls.empty());
}

TEST(RetVal, DriverFormCodeAsksTheDriverForItsDescription) {
  ErrorTextRecorder recorder;
  ZelDriverHandle drv = FakeDriver();
  // The driver form carries two numbers: the toolkit's code and the driver's own, here 3.
  const int32_t result = ZEL_DRIVER_RESULT(ZEL_ERR_ENDZONE, 3);
  try {
    RetVal(&drv, result);
    FAIL() << "no failure raised";
  } catch (const ZelException& e) {
    // The handler also accepts derived kinds, so the exact type is compared to show that this code
    // has no kind of its own.
    EXPECT_EQ(std::type_index(typeid(e)), std::type_index(typeid(ZelException)));
    // The failure carries the plain code, although the text call below received the whole
    // driver-form result.
    EXPECT_EQ(e.ErrCode(), -4522);
    EXPECT_EQ(e.DriverDescription(), "sensor 3 is dirty");
  }
  ASSERT_EQ(recorder.unicodeCalls.size(), 1u);
  EXPECT_EQ(recorder.unicodeCalls[0].driver, drv.Record());
  EXPECT_EQ(recorder.unicodeCalls[0].code, result);
  ASSERT_EQ(recorder.ansiCalls.size(), 1u);
  EXPECT_EQ(recorder.ansiCalls[0].driver, drv.Record());
  // The description call gets a third form of the code: the driver's own number 3 in the low 16
  // bits under the fixed upper half 0xFF80.
  EXPECT_EQ(static_cast<uint32_t>(recorder.ansiCalls[0].code), 0xFF800003u);
}

TEST(RetVal, DriverFormCodeWithoutDriverBecomesThePlainCode) {
  ErrorTextRecorder recorder;
  try {
    // With no driver to ask, the driver's number 3 is dropped and the result is handled as the
    // plain code -4522, both in the failure and in the text call.
    RetVal{ZEL_DRIVER_RESULT(ZEL_ERR_ENDZONE, 3)};
    FAIL() << "no failure raised";
  } catch (const ZelException& e) {
    EXPECT_EQ(e.ErrCode(), -4522);
    EXPECT_FALSE(e.DriverDescription().has_value());
    EXPECT_EQ(e.Message(), ToolkitText(ZEL_ERR_ENDZONE));
  }
  ASSERT_EQ(recorder.unicodeCalls.size(), 1u);
  EXPECT_EQ(recorder.unicodeCalls[0].driver, nullptr);
  EXPECT_EQ(recorder.unicodeCalls[0].code, ZEL_ERR_ENDZONE);
  EXPECT_TRUE(recorder.ansiCalls.empty());
}

TEST(RetVal, FailedDescriptionCallLeavesNoDescriptionButTheMessage) {
  ErrorTextRecorder recorder;
  // A failing description call must not replace the failure being reported: the code stays
  // ZEL_ERR_LAMP, the message is still there and only the description is left out.
  recorder.ansiResult = ZEL_ERR_NOTFOUND;
  ZelDriverHandle drv = FakeDriver();
  try {
    RetVal(&drv, ZEL_DRIVER_RESULT(ZEL_ERR_LAMP, 9));
    FAIL() << "no failure raised";
  } catch (const ZelException& e) {
    EXPECT_EQ(e.ErrCode(), ZEL_ERR_LAMP);
    EXPECT_FALSE(e.DriverDescription().has_value());
    EXPECT_FALSE(e.Message().empty());
  }
}

// Only the codes of the kinds table get a kind of their own; the neighbours stay plain.
TEST(RetVal, FailureKindFollowsTheCode) {
  // The expected kind is held as a type_index because a type_info cannot be copied. Three image
  // file codes share one kind, while ZEL_ERR_DOUBLEFEEDDETECTED stays a plain failure despite its
  // closeness to ZEL_ERR_MULTIFEED.
  const std::pair<int32_t, std::type_index> cases[] = {
      {ZEL_ERR_MULTIFEED, typeid(ZelDoubleFeedException)},
      {ZEL_ERR_DOUBLEFEEDDETECTED, typeid(ZelException)},
      {ZEL_ERR_OPEN, typeid(ZelCantOpenFileException)},
      {ZEL_ERR_BADTAG, typeid(ZelNotSupportedTagException)},
      {ZEL_ERR_BATCHSEP, typeid(ZelJobSeparatorException)},
      {ZEL_ERR_FUNSUPP, typeid(ZelInvalidOrUnsupportedImageFileException)},
      {ZEL_ERR_FBADFMT, typeid(ZelInvalidOrUnsupportedImageFileException)},
      {ZEL_ERR_FREADER, typeid(ZelInvalidOrUnsupportedImageFileException)},
      {ZEL_ERR_JAM, typeid(ZelPaperJamException)},
      {ZEL_ERR_NOPAGE, typeid(ZelFeederEmptyException)},
      {ZEL_ERR_NOTREADY, typeid(ZelException)},
      {ZEL_ERR_VERSION, typeid(ZelException)},
  };
  for (const auto& [code, kind] : cases) {
    SCOPED_TRACE(code);
    try {
      RetVal{code};
      // Records the failure without leaving the test, so the remaining codes are still checked.
      // FAIL() would return at once.
      ADD_FAILURE() << "no failure raised";
    } catch (const ZelException& e) {
      // typeid on a reference to a polymorphic object gives the type that was thrown, not the type
      // named in the handler.
      EXPECT_EQ(std::type_index(typeid(e)), kind);
      EXPECT_EQ(e.ErrCode(), code);
    }
  }
}

TEST(RetVal, FailureIsTracedWithItsTypeName) {
  const std::string path = ::testing::TempDir() + "retval_trace.txt";
  // Removes a file left by an earlier run, whose text could otherwise satisfy the search below.
  std::remove(path.c_str());
  ZelkitTracer::Configure("Zelkit.ZelScan", path);
  EXPECT_THROW(RetVal{ZEL_ERR_JAM}, ZelPaperJamException);
  // Tracing is global, so it is set back before the file is read. Otherwise failures raised in
  // later tests could still be traced to this path.
  ZelkitTracer::Configure("", std::nullopt);

  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  // Searches for the part that is fixed, so whatever the tracer writes around it does not matter.
  // The plain code has no driver description, hence nothing is expected after the last equals
  // sign.
  EXPECT_NE(
      text.str().find("Exception info: Type = Zelkit::Drivers::ZelPaperJamException Message = " +
                      ToolkitText(ZEL_ERR_JAM) + " ErrCode = -4426 DriverDescription = "),
      std::string::npos)
      << text.str();
}

}  // namespace
}  // namespace Zelkit::Drivers
