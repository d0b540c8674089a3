// The settings-file callbacks as the toolkit calls them: plain C function pointers with a
// context value, texts in the 8-bit code page.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "nativedriver/tags/tag_save_load_wrapper.h"
#include "zelcore/exceptions.h"
#include "zeldfltn/zelresult.h"

namespace Zelkit::Drivers {
namespace {

TEST(TagSaveLoadWrapper, SaveCallbackHandsTheValueAndParametersToTheSaveFunction) {
  std::vector<std::string> saved;
  SaveTagParameters params;
  // The explicit std::string matters: a bare literal would be stored in the std::any as const
  // char*, and the any_cast<std::string> in the function would throw.
  params.SaveParams = std::string("store");
  // Joins the four inputs into one text, so a swapped section, tag, value or store shows up in a
  // single comparison.
  params.SaveFunc = [&](const std::string& section, const std::string& tag,
                        const std::string& value, std::any& store) {
    saved.push_back(std::any_cast<std::string>(store) + ":" + section + "/" + tag + "=" + value);
  };
  TagSaveLoadWrapper wrapper(params);
  ZelSaveTagCallback save = wrapper.Callback();
  ASSERT_NE(save, nullptr);
  // The object returned by Callback() converts to either function pointer type. A wrapper built
  // from save parameters has no load callback.
  EXPECT_EQ(static_cast<ZelLoadTagCallback>(wrapper.Callback()), nullptr);

  EXPECT_EQ(save("vscan", "Resolution", "300", wrapper.CallbackParams()), 0);
  // The single byte E9 is converted before the function sees it: the expected text below holds é
  // as the source file's own characters.
  EXPECT_EQ(save("vscan", "Name", "caf\xE9", wrapper.CallbackParams()), 0);  // 8-bit é
  EXPECT_EQ(saved,
            (std::vector<std::string>{"store:vscan/Resolution=300", "store:vscan/Name=café"}));
  // A context value the wrapper did not hand out is refused without calling the function.
  EXPECT_EQ(save("vscan", "Resolution", "300", wrapper.CallbackParams() + 1), ZEL_ERR_PARAM);
  // Still two entries, so the refused call did not reach the save function.
  EXPECT_EQ(saved.size(), 2u);
}

// The callbacks are called through C function pointers, so an exception must end inside them and
// become a number. Toolkit exceptions give their own code; whatever else is thrown, even a plain
// int, gives ZEL_ERR_ERROR.
TEST(TagSaveLoadWrapper, FailuresOfTheFunctionsBecomeResultCodes) {
  struct Case {
    std::function<void()> raise;
    int32_t expected;
  };
  const Case cases[] = {
      {[] { throw ZelPaperJamException("jam"); }, ZEL_ERR_JAM},
      {[] {
         ZelException e("custom");
         // A code set by hand on a general exception is passed through unchanged, so the answer is
         // not limited to the predefined codes.
         e.SetErrCode(-4437);
         throw e;
       },
       -4437},
      {[] { throw std::runtime_error("not ours"); }, ZEL_ERR_ERROR},
      {[] { throw 42; }, ZEL_ERR_ERROR},
  };
  for (const Case& c : cases) {
    SaveTagParameters save{
        [&](const std::string&, const std::string&, const std::string&, std::any&) { c.raise(); },
        {}};
    TagSaveLoadWrapper saveWrapper(save);
    EXPECT_EQ(saveWrapper.Callback().save("s", "t", "v", saveWrapper.CallbackParams()), c.expected);

    LoadTagParameters load{[&](const std::string&, const std::string&, const std::string&,
                               std::string& value, std::any&) {
                             // The value is changed before the exception is raised, so that the
                             // buffer check below can tell whether a half-finished load is written
                             // back.
                             value = "changed";
                             c.raise();
                           },
                           {}};
    TagSaveLoadWrapper loadWrapper(load);
    char buffer[16] = "current";
    EXPECT_EQ(loadWrapper.Callback().load("s", "t", "d", buffer, sizeof buffer,
                                          loadWrapper.CallbackParams()),
              c.expected);
    // The buffer keeps its text because the value is copied back after the function has returned
    // normally, not while it runs.
    EXPECT_STREQ(buffer, "current");
  }
}

TEST(TagSaveLoadWrapper, LoadCallbackWritesTheValueIntoTheBuffer) {
  struct Case {
    const char* loaded;  // nullptr: the function leaves the value alone
    // The capacity told to the callback, including room for the terminating zero. The real buffer
    // is larger, so an overrun can be detected without leaving the array.
    int32_t size;
    const char* expectedText;
    int32_t expectedResult;
  };
  // The result is the number of bytes written without the terminating zero. With size 10 at most 9
  // bytes fit: the 12 characters of "1234567890AB" are cut to "123456789" and 9 is returned, the
  // same result as for a text that fits exactly.
  const Case cases[] = {
      {nullptr, 16, "current", 7},  // unchanged: the same bytes again
      {"1200", 16, "1200", 4},
      {"", 16, "", 0},
      {"caf\u00e9", 16, "caf\xE9", 4},       // counted in the 8-bit form
      {"123456789", 10, "123456789", 9},     // exactly valueSize - 1 bytes
      {"1234567890AB", 10, "123456789", 9},  // too long: cut to the buffer's capacity
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loaded ? c.loaded : "(unchanged)");
    std::string seenDefault;
    LoadTagParameters params{[&](const std::string& section, const std::string& tag,
                                 const std::string& defaultValue, std::string& value, std::any&) {
                               EXPECT_EQ(section, "vscan");
                               EXPECT_EQ(tag, "Resolution");
                               // The buffer's present text is handed in as the starting value,
                               // which is why a function that assigns nothing leaves "current" in
                               // place.
                               EXPECT_EQ(value, "current");
                               seenDefault = defaultValue;
                               if (c.loaded) value = c.loaded;
                             },
                             {}};
    TagSaveLoadWrapper wrapper(params);
    char buffer[32];
    // The filler makes each byte behind the text recognisable, so a write beyond the given size
    // changes an 'x'.
    std::memset(buffer, 'x', sizeof buffer);
    std::strcpy(buffer, "current");
    EXPECT_EQ(wrapper.Callback().load("vscan", "Resolution", "300", buffer, c.size,
                                      wrapper.CallbackParams()),
              c.expectedResult);
    EXPECT_STREQ(buffer, c.expectedText);
    // Index c.size is the first byte the callback may not touch. For size 10 the text takes 0 to
    // 8, the zero is at 9 and the 'x' at 10 must remain.
    EXPECT_EQ(buffer[c.size], 'x') << "wrote past the buffer";
    // Also proves that the load function ran, since seenDefault starts out empty in each round.
    EXPECT_EQ(seenDefault, "300");
  }
}

}  // namespace
}  // namespace Zelkit::Drivers
