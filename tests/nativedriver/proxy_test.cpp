// The exact toolkit calls the proxy makes, seen through recording fakes in the import table
// where the real toolkit and drivers cannot show them.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "bridge_test_support.h"
#include "nativedriver/bridge/proxy.h"
#include "nativedriver/bridge/tag_many.h"
#include "nativedriver/bridge/zel_driver_handle.h"
#include "nativedriver/platform/scoped_import.h"
#include "nativedriver/platform/zeldflt_native_methods.h"

namespace Zelkit::Drivers {
namespace {

using Native = ZelDflt::NativeMethods;

// One recorded toolkit call. The defaulted equality compares the name, the tag and both numbers,
// so a whole vector of calls can be checked for content and order at once. Fakes put 0 in a number
// they have no use for.
struct Call {
  std::string name;
  int32_t tag;
  intptr_t a;
  intptr_t b;
  friend bool operator==(const Call&, const Call&) = default;
};

// Lets a failed comparison print the calls as text, such as length(300, 3, 0). Without it the test
// library would fall back to printing the raw bytes of the struct.
std::ostream& operator<<(std::ostream& out, const Call& c) {
  return out << c.name << "(" << c.tag << ", " << c.a << ", " << c.b << ")";
}

// Records the tag-setting calls and the messages; answers `sendResult` to messages.
struct SetRecorder {
  std::vector<Call> calls;
  // The texts of the "ascii" calls, in call order. They are kept apart because a Call has room for
  // numbers only, and they are copied because the pointer belongs to the caller.
  std::vector<std::string> texts;
  // Read at the moment of each message, so a test can change the answer between two calls on the
  // same recorder.
  int32_t sendResult = 0;
  // The fakes capture `this`, so a recorder must stay at the address where it was built. They are
  // declared after the fields they use, which therefore exist before the first fake and outlive
  // the last one.
  ScopedImport<&Native::ZelTagSetLength> length{[this](ZelDrvHandle*, int32_t tag, int32_t n) {
    calls.push_back({"length", tag, n, 0});
    return 0;
  }};
  ScopedImport<&Native::ZelTagSetLong> setLong{
      [this](ZelDrvHandle*, int32_t tag, int32_t i, intptr_t v) {
        calls.push_back({"long", tag, i, v});
        return 0;
      }};
  ScopedImport<&Native::ZelTagSetAscii> ascii{[this](ZelDrvHandle*, int32_t tag, const char* text) {
    calls.push_back({"ascii", tag, 0, 0});
    texts.emplace_back(text);
    return 0;
  }};
  // The message number goes into the tag slot of the Call. The second message parameter is
  // dropped, so an expected list says nothing about it.
  ScopedImport<&Native::ZelDrvSend> send{
      [this](ZelDrvHandle*, int32_t message, intptr_t p1, intptr_t) {
        calls.push_back({"send", message, p1, 0});
        return sendResult;
      }};
};

class ProxyTest : public ::testing::Test {
 protected:
  // Built with the fixture, before a test body installs its fakes, and destroyed after those local
  // fakes are gone. Toolkit calls made while it is built or destroyed are therefore never
  // recorded.
  Proxy proxy{&Testing::EchoDriverMain};
};

TEST_F(ProxyTest, TagValuesTravelInTheFormTheirTypeChooses) {
  SetRecorder recorder;
  // The length is announced first, then one message carries the values. Its first parameter packs
  // the tag into the low 16 bits and the count above them: 300 + 3 * 65536 = 196908. 16-bit values
  // use message 881, while the 32-bit ones in the next test use 880.
  proxy.SetTag(std::make_shared<TagMany<int16_t>>(300, std::vector<int16_t>{1, 2, 3}));
  // A plain Tag goes value by value: after the length, one "long" call for each value with its
  // index, here 5 at index 0 and 6 at index 1.
  proxy.SetTag(std::make_shared<Tag<int32_t>>(301, std::vector<int32_t>{5, 6}));
  proxy.SetTag(std::make_shared<Tag<std::string>>(302));
  // In UTF-8 this text has 5 bytes, since the last letter takes two. The toolkit gets it with one
  // byte per character, so the announced length must be 4, counted after the conversion.
  proxy.SetTag(std::make_shared<Tag<std::string>>(303, "caf\u00e9"));
  proxy.SetTag(std::make_shared<Tag<DriverType>>(304, DriverType::Processor));
  EXPECT_EQ(recorder.calls, (std::vector<Call>{
                                {"length", 300, 3, 0},
                                {"send", 881, 300 + 3 * 65536, 0},
                                {"length", 301, 2, 0},
                                {"long", 301, 0, 5},
                                {"long", 301, 1, 6},
                                {"length", 302, 1, 0},  // no value: the empty text, length 1
                                {"ascii", 302, 0, 0},
                                {"length", 303, 4, 0},  // counted in the 8-bit form
                                {"ascii", 303, 0, 0},
                                {"length", 304, 1, 0},  // an enumeration by its number
                                {"long", 304, 0, 2},
                            }));
  // One text for each "ascii" call. The tag without a value still hands over a pointer to an empty
  // text, as building the copy from a null pointer would not be allowed.
  EXPECT_EQ(recorder.texts, (std::vector<std::string>{"", "caf\xE9"}));
}

// A type derived further from TagMany<T> is not a TagMany<T>: it travels value by value.
TEST_F(ProxyTest, OnlyTheExactManyTypeTravelsInOneMessage) {
  // Adds nothing but the inherited constructors, so the dynamic type is the one thing that can
  // make the proxy treat it differently.
  struct Derived : TagMany<int32_t> {
    using TagMany<int32_t>::TagMany;
  };
  SetRecorder recorder;
  proxy.SetTag(std::make_shared<TagMany<int32_t>>(310, std::vector<int32_t>{1, 2}));
  // A dynamic_cast to TagMany<int32_t> would succeed for this object too. The expected "long" call
  // therefore holds only if the exact type is compared.
  proxy.SetTag(std::make_shared<Derived>(311, std::vector<int32_t>{1}));
  EXPECT_EQ(recorder.calls, (std::vector<Call>{{"length", 310, 2, 0},
                                               {"send", 880, 310 + 2 * 65536, 0},
                                               {"length", 311, 1, 0},
                                               {"long", 311, 0, 1}}));
}

// Answers of the tag-reading calls for one tag.
struct ReadFakes {
  int32_t type = ZelDflt::ZELTAG_ASCII;
  // The result code of the type call. The fake fills in the type even when this is a failure code.
  int32_t typeResult = 0;
  std::string bytes;  // the text tag's buffer, as long as the length call says
  ScopedImport<&Native::ZelTagGetType> getType{[this](ZelDrvHandle*, int32_t, int32_t* t) {
    *t = type;
    return typeResult;
  }};
  // Reports the size of `bytes` as it is at the time of the call, so a test changes the tag's
  // length just by assigning a new text.
  ScopedImport<&Native::ZelTagGetLength> getLength{[this](ZelDrvHandle*, int32_t, int32_t* n) {
    *n = static_cast<int32_t>(bytes.size());
    return 0;
  }};
  // Copies at most n bytes and adds no terminator, so the reader gets exactly what `bytes` holds.
  // The smaller of both sizes keeps the copy inside the source even if n is larger.
  ScopedImport<&Native::ZelTagGetAscii> getAscii{
      [this](ZelDrvHandle*, int32_t, int32_t n, char* buffer) {
        std::memcpy(buffer, bytes.data(), std::min<size_t>(n, bytes.size()));
        return 0;
      }};
};

TEST_F(ProxyTest, TextTagsAreReadWithoutTrailingZeros) {
  ReadFakes fakes;
  // The explicit size is needed: from the bare literal the string would stop at the first zero and
  // hold 4 characters instead of 4 + 3 = 7.
  fakes.bytes = std::string("scan\0\0\0", 7);
  EXPECT_EQ(proxy.GetTag(305)->ValueAs<std::string>(), "scan");
  fakes.bytes.clear();
  // A length of 0 gives a text tag with no values at all, which differs from a tag holding one
  // empty text.
  const auto empty = proxy.GetTag(305);
  EXPECT_TRUE(empty->HoldsValuesOf<std::string>());
  EXPECT_EQ(empty->Length(), 0);
  // A type the reader has no case for raises a failure instead of giving an empty tag. Compare the
  // tag list below, where such a tag is kept.
  fakes.type = 7;
  try {
    proxy.GetTag(305);
    FAIL() << "no failure";
  } catch (const ZelException& e) {
    EXPECT_EQ(e.Message(), "UnknownTagType");
  }
}

TEST_F(ProxyTest, TagExistsIsFalseOnlyForTheDriverFormOfBadTag) {
  ReadFakes fakes;
  // Each pair is the result of the type call and the expected answer. Both the code and its form
  // count: the same code in plain form, or another code in driver form, still answers true.
  const std::pair<int32_t, bool> cases[] = {
      {0, true},
      {ZEL_DRIVER_RESULT(ZEL_ERR_BADTAG, 1), false},
      {ZEL_ERR_BADTAG, true},  // plain form
      {ZEL_DRIVER_RESULT(ZEL_ERR_PARAM, 1), true},
  };
  for (const auto& [result, exists] : cases) {
    fakes.typeResult = result;
    EXPECT_EQ(proxy.TagExists(300), exists) << result;
  }
}

TEST_F(ProxyTest, DriverWithoutTagsHasNoTagList) {
  // No fakes here: the answer comes from the real toolkit with the echo driver. A driver without a
  // list gives no value, not an empty list.
  EXPECT_EQ(proxy.GetTagList(), std::nullopt);
}

// A tag whose native type the bridge cannot read stays in the list, by its number only.
TEST_F(ProxyTest, TagListHasOneEntryPerTagInTheDriversOrder) {
  // Tag 300 has the unreadable type 9. The map itself iterates 300 before 301, so the order
  // expected below cannot come from it.
  const std::map<int32_t, int32_t> types = {{301, ZelDflt::ZELTAG_LONG}, {300, 9}};
  ScopedImport<&Native::ZelTagGetLength> getLength{[](ZelDrvHandle*, int32_t tag, int32_t* n) {
    *n = tag == ZEL_TAG_LIST ? 2 : 1;
    return 0;
  }};
  // The list call yields 301 at index 0 and 300 at index 1. The descending order shows up a list
  // that was sorted by number on the way. The value of an ordinary tag is 5.
  ScopedImport<&Native::ZelTagGetLong> getLong{
      [](ZelDrvHandle*, int32_t tag, int32_t i, int32_t* v) {
        *v = tag == ZEL_TAG_LIST ? 301 - i : 5;
        return 0;
      }};
  // at() throws for a number that is not in the map, so a type query for a tag outside the list is
  // not quietly answered.
  ScopedImport<&Native::ZelTagGetType> getType{[&](ZelDrvHandle*, int32_t tag, int32_t* t) {
    *t = types.at(tag);
    return 0;
  }};
  const auto list = proxy.GetTagList();
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0]->TagId(), 301);
  EXPECT_EQ((*list)[0]->ValuesAs<int32_t>(), std::vector<int32_t>{5});
  EXPECT_EQ((*list)[1]->TagId(), 300);
  // The length call reported 1 for this tag, yet its entry stays empty because no value could be
  // read for its type.
  EXPECT_EQ((*list)[1]->Length(), 0);
}

TEST_F(ProxyTest, PutDataSendsTheCallersBytesInPlaceAndReportsTheEndOfAZone) {
  std::vector<std::pair<intptr_t, intptr_t>> sent;  // size, address
  int32_t answer = 0;
  ScopedImport<&Native::ZelDrvSend> send{[&](ZelDrvHandle*, int32_t, intptr_t size, intptr_t at) {
    sent.emplace_back(size, at);
    return answer;
  }};
  // Null data and an empty buffer both count as done: the answer is true and the driver hears
  // nothing.
  EXPECT_TRUE(proxy.PutData(nullptr));
  EXPECT_TRUE(proxy.PutData(std::make_shared<BaseData>(std::vector<uint8_t>{})));
  EXPECT_TRUE(sent.empty());

  auto data = std::make_shared<BaseData>(std::vector<uint8_t>(64, 1));
  // Of the 64 bytes only 8 from offset 16 are to be sent. The message must carry size 8 and the
  // address of byte 16 in the caller's own buffer, which would differ if the proxy made a copy.
  data->SetPassedIndex(16);
  data->SetPassedDataSize(8);
  EXPECT_TRUE(proxy.PutData(data));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], std::make_pair(intptr_t{8}, reinterpret_cast<intptr_t>(data->Buffer() + 16)));

  // In driver form the end of a zone is an ordinary answer, reported as false without a failure
  // being raised.
  answer = ZEL_DRIVER_RESULT(ZEL_ERR_ENDZONE, 1);
  EXPECT_FALSE(proxy.PutData(data));
  answer = ZEL_ERR_ENDZONE;  // plain: a failure
  EXPECT_THROW(proxy.PutData(data), ZelException);
  // A passed part reaching past the buffer is refused before anything is sent.
  data->SetPassedDataSize(60);
  // The part would run from 16 to 16 + 60 = 76, beyond the 64 bytes of the buffer.
  EXPECT_THROW(proxy.PutData(data), InvalidArgumentException);
  // Three messages: the accepted part, the end of the zone and the plain failure. The refused part
  // added none.
  EXPECT_EQ(sent.size(), 3u);
}

TEST_F(ProxyTest, DialogTypesChooseTheCommandAndOnlyCancelAnswersCancel) {
  SetRecorder recorder;
  // Simple shares command 288 with Settings, and a value outside the enumeration, such as 77,
  // falls back to it as well.
  const std::pair<DialogType, int32_t> commands[] = {
      {DialogType::Settings, 288},        {DialogType::More, 291}, {DialogType::About, 289},
      {DialogType::Simple, 288},          {DialogType::Area, 292}, {DialogType::Configure, 290},
      {static_cast<DialogType>(77), 288},
  };
  for (const auto& [type, command] : commands) {
    // Cleared for each type, so that the size check below counts the messages of one dialog alone.
    recorder.calls.clear();
    ConfigurationDialogParameter parameter;
    parameter.DialogType = type;
    EXPECT_EQ(proxy.ShowSettingsDialog(parameter), Platform::DialogResult::OK);
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].tag, command);
  }
  ConfigurationDialogParameter parameter;
  recorder.sendResult = ZEL_ERR_CANCEL;  // plain form: its high 16 bits are all ones
  EXPECT_EQ(proxy.ShowSettingsDialog(parameter), Platform::DialogResult::OK);
  // The same code in driver form is the one that means the user cancelled. The plain form above is
  // neither raised as a failure nor taken for a cancel.
  recorder.sendResult = ZEL_DRIVER_RESULT(ZEL_ERR_CANCEL, 9);
  EXPECT_EQ(proxy.ShowSettingsDialog(parameter), Platform::DialogResult::Cancel);
}

TEST(ProxyInformation, ModelDescriptionsGiveNamesAndTypes) {
  Proxy proxy{"vscan"};
  // A leading +, ~ or # is not part of the name, so "+X" gives X and "~-" gives "-". A description
  // that starts with none of them, like "ABC", is the name as a whole.
  const char* const descriptions[] = {"ABC", "+X", "~1", "~-", "#Y"};
  ScopedImport<&Native::ZelDrvGetInfo> info{[&](const char*, uint32_t*, uint32_t*,
                                                char* description, int32_t size, int32_t i,
                                                uint32_t*, uint32_t*, char*, char*, uint32_t) {
    // The proxy asks with rising indexes until it gets this result, so it ends the list after five
    // entries. The cast gives both returns the same type, which the lambda's deduced return type
    // requires.
    if (i >= 5) return static_cast<int32_t>(ZEL_SUCCESS_DONE);
    std::snprintf(description, static_cast<size_t>(size), "%s", descriptions[i]);
    return 0;
  }};
  const auto information = proxy.GetDriverInformation();
  EXPECT_EQ(information->SupportedModels(), (std::vector<std::string>{"ABC", "X", "1", "-", "Y"}));
  EXPECT_EQ(information->DriverType(), DriverType::Other);  // that of the last one
}

TEST(ProxyInformation, FileWithoutVersionNoteHasNoVersion) {
  // The running test program exists but has no version note, and the second path does not exist.
  // Both give no value instead of a failure.
  EXPECT_EQ(Proxy::GetFileVersion("/proc/self/exe"), std::nullopt);
  EXPECT_EQ(Proxy::GetFileVersion("/nonexistent/driver.zdr"), std::nullopt);
}

}  // namespace
}  // namespace Zelkit::Drivers
