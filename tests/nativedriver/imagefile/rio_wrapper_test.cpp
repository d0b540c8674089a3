// The I/O bridge on its own: the callback record, handle numbering, and every outcome of the
// I/O object turned into the library's codes. The record is called as the library calls it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nativedriver/bridge/zeldflt.h"
#include "nativedriver/imagefile/rio_wrapper.h"
#include "zelcore/exceptions.h"
#include "zelcore/memory_io.h"

namespace Zelkit::Drivers {
namespace {

// An I/O object whose answers a test scripts, and which records what it was asked.
class ScriptedIO : public IReplaceableIO {
 public:
  std::any Create(const std::string& name, ZelFileType type) override {
    calls.push_back("Create " + name + " " + std::to_string(static_cast<int32_t>(type)));
    if (raise) throw ZelException("broken storage");
    return nextToken;
  }
  std::any Open(const std::string& name, ZelFileType, ZelFileAccess access,
                ZelFileShare share) override {
    calls.push_back("Open " + name + " " + std::to_string(static_cast<int32_t>(access)) + " " +
                    std::to_string(static_cast<int32_t>(share)));
    // Raises a type unrelated to the ZelException of the other methods, so a bridge that catches
    // just ZelException would fail the test.
    if (raise) throw std::runtime_error("not even a ZelException");
    return nextToken;
  }
  bool Close(const std::any& token) override {
    // The cast raises if the token is not an int, so this also checks that the bridge returns the
    // token it was given.
    calls.push_back("Close " + std::to_string(std::any_cast<int>(token)));
    if (raise) throw ZelException("broken storage");
    return answer;
  }
  bool Write(const std::any&, const std::vector<uint8_t>& data) override {
    // Stored before the failure switch is looked at, so the data is recorded even when the call
    // then raises.
    written = data;
    if (raise) throw ZelException("broken storage");
    return answer;
  }
  int32_t Read(const std::any&, std::vector<uint8_t>& buffer, int32_t count) override {
    if (raise) throw ZelException("broken storage");
    // Fills all the requested bytes with 1, 2, 3 and so on, whatever number is then reported. That
    // lets a test see whether the bridge copies by the reported number or by the requested one.
    for (int32_t i = 0; i < count; ++i)
      buffer[static_cast<size_t>(i)] = static_cast<uint8_t>(i + 1);
    return readAnswer;
  }
  int32_t Seek(const std::any&, int32_t offset, SeekOrigin origin) override {
    if (raise) throw ZelException("broken storage");
    // Folds both arguments into the result so that a lost or swapped one shows: offset 12 with
    // origin 2 gives 122.
    return offset * 10 + static_cast<int32_t>(origin);
  }
  bool Unlink(const std::string& name) override {
    calls.push_back("Unlink " + name);
    if (raise) throw ZelException("broken storage");
    return answer;
  }

  std::vector<std::string> calls;
  // An empty value here stands for an object that could not create or open the file.
  std::any nextToken = 7;
  bool answer = true;
  bool raise = false;
  int32_t readAnswer = 0;
  std::vector<uint8_t> written;
};

class Bridge : public ::testing::Test {
 protected:
  // Must be declared before m_Bridge, which is constructed from it; members are initialised in
  // declaration order.
  std::shared_ptr<ScriptedIO> m_IO = std::make_shared<ScriptedIO>();
  RIOWrapper m_Bridge{m_IO};
  const ZelIOStruct& Record() {
    // The tag value is the address of the callback record as an integer. The record belongs to
    // m_Bridge, so the reference must not be used after the bridge is released.
    return *reinterpret_cast<const ZelIOStruct*>(m_Bridge.GetRIOTagValue());
  }
};

TEST_F(Bridge, TheRecordHasVersionFourAndOnlyTheSevenCallbacks) {
  const ZelIOStruct& record = Record();
  EXPECT_EQ(record.version, 4);
  // The casts to const void* bring callbacks of different signatures into one list for the null
  // check.
  for (const void* f :
       {(const void*)record.create, (const void*)record.unlink, (const void*)record.open,
        (const void*)record.close, (const void*)record.write, (const void*)record.read,
        (const void*)record.seek}) {
    EXPECT_NE(f, nullptr);
  }
  EXPECT_EQ(record.getBlock, nullptr);
  EXPECT_EQ(record.mkDir, nullptr);
  EXPECT_EQ(record.findFirst, nullptr);
  EXPECT_EQ(record.findNext, nullptr);
  EXPECT_EQ(record.findClose, nullptr);
  EXPECT_EQ(&Record(), &record);  // built once
  EXPECT_EQ(m_Bridge.RIO(), m_IO);
}

TEST_F(Bridge, HandlesCountUpAndAreNeverReused) {
  const ZelIOStruct& r = Record();
  EXPECT_EQ(r.create(u"a.tif", 0x30000, 0, 0, 0), 1);
  // Create and open draw from the same counter.
  EXPECT_EQ(r.open(u"a.tif", 0x30000, 0, 0, 0x23), 2);
  EXPECT_EQ(r.close(1), 0);
  // Handle 1 is free again by now, but the count goes on to 3, so a stale handle cannot end up
  // naming a newer file.
  EXPECT_EQ(r.create(u"b.tif", 0x30000, 0, 0, 0), 3);
  // An empty token uses up no handle.
  m_IO->nextToken = std::any();
  EXPECT_EQ(r.create(u"c.tif", 0, 0, 0, 0), ZelDflt::ZEL_ERR_CREAT);
  EXPECT_EQ(r.open(u"c.tif", 0, 0, 0, 0), ZelDflt::ZEL_ERR_OPEN);
  m_IO->nextToken = 9;
  // The two failed calls before this one took no number, so the handle after 3 is 4.
  EXPECT_EQ(r.open(u"d.tif", 0, 0, 0, 1), 4);
  // The file type arrives unchanged: 0x30000 is 196608.
  EXPECT_EQ(m_IO->calls[0], "Create a.tif 196608");
  // The open's attribute: access in the low four bits, share mode kept in place.
  EXPECT_EQ(m_IO->calls[1], "Open a.tif 3 32");
}

TEST_F(Bridge, CloseForgetsTheHandleWhateverTheOutcome) {
  const ZelIOStruct& r = Record();
  EXPECT_EQ(r.close(5), ZelDflt::ZEL_ERR_CLOSE);  // never handed out
  // An unknown handle is refused by the bridge itself, without a call to the object.
  EXPECT_TRUE(m_IO->calls.empty());
  const int32_t hand = r.create(u"x", 0, 0, 0, 0);
  m_IO->answer = false;
  // The object reports failure, and the handle is dropped all the same.
  EXPECT_EQ(r.close(hand), ZelDflt::ZEL_ERR_CLOSE);
  m_IO->answer = true;
  EXPECT_EQ(r.close(hand), ZelDflt::ZEL_ERR_CLOSE);  // gone from the map
  // The second close of the same handle did not reach the object; 7 is the token, not the handle.
  EXPECT_EQ(std::count(m_IO->calls.begin(), m_IO->calls.end(), "Close 7"), 1);
}

TEST_F(Bridge, ReadsCopyWhatTheObjectReportsAndWritesAnswerZero) {
  const ZelIOStruct& r = Record();
  const int32_t hand = r.create(u"x", 0, 0, 0, 0);
  // 0xEE marks bytes that the bridge has not written.
  std::vector<uint8_t> buffer(100, 0xEE);
  m_IO->readAnswer = 40;
  EXPECT_EQ(r.read(hand, buffer.data(), 100), 40);
  // Byte i holds i + 1, so index 39 is the last of the 40 copied bytes and index 40 must keep its
  // marker.
  EXPECT_EQ(buffer[39], 40);
  EXPECT_EQ(buffer[40], 0xEE);
  m_IO->readAnswer = 0;
  // Zero bytes read is a valid answer and not an error.
  EXPECT_EQ(r.read(hand, buffer.data(), 100), 0);
  // A negative count and one above the 100 requested are both refused before any copying; 101
  // bytes would run past the caller's buffer.
  for (int32_t bad : {-1, 101}) {
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    m_IO->readAnswer = bad;
    EXPECT_EQ(r.read(hand, buffer.data(), 100), ZelDflt::ZEL_ERR_READ);
    EXPECT_EQ(buffer[0], 0xEE);  // nothing copied
  }
  const uint8_t bytes[] = {1, 2, 3};
  // Success is 0, not the number of bytes written.
  EXPECT_EQ(r.write(hand, bytes, 3), 0);
  EXPECT_EQ(m_IO->written, (std::vector<uint8_t>{1, 2, 3}));
  m_IO->answer = false;
  EXPECT_EQ(r.write(hand, bytes, 3), ZelDflt::ZEL_ERR_WRITE);
  EXPECT_EQ(r.seek(hand, 12, 2), 122);  // passed on unchanged
  // This number was not handed out, so the bridge answers with the seek error.
  EXPECT_EQ(r.seek(hand + 50, 12, 2), ZelDflt::ZEL_ERR_SEEK);
  EXPECT_EQ(r.unlink(u"gone", 0), ZelDflt::ZEL_ERR_UNLINK);
  m_IO->answer = true;
  EXPECT_EQ(r.unlink(u"gone", 0), 0);
}

// The library calls these functions through plain pointers, so an exception must not pass through
// them. Each callback turns it into its own error code.
TEST_F(Bridge, NoFailureOfTheObjectLeavesACallback) {
  const ZelIOStruct& r = Record();
  // Made before the object starts to raise, because the calls below need a handle that exists.
  const int32_t hand = r.create(u"x", 0, 0, 0, 0);
  m_IO->raise = true;
  uint8_t buffer[4] = {};
  EXPECT_EQ(r.create(u"y", 0, 0, 0, 0), ZelDflt::ZEL_ERR_CREAT);
  EXPECT_EQ(r.open(u"y", 0, 0, 0, 0), ZelDflt::ZEL_ERR_OPEN);
  EXPECT_EQ(r.write(hand, buffer, 4), ZelDflt::ZEL_ERR_WRITE);
  EXPECT_EQ(r.read(hand, buffer, 4), ZelDflt::ZEL_ERR_READ);
  EXPECT_EQ(r.seek(hand, 0, 0), ZelDflt::ZEL_ERR_SEEK);
  EXPECT_EQ(r.unlink(u"y", 0), ZelDflt::ZEL_ERR_UNLINK);
  // Close comes last of these because it forgets the handle that write, read and seek need, even
  // when the object raises.
  EXPECT_EQ(r.close(hand), ZelDflt::ZEL_ERR_CLOSE);
  // Arguments the bridge itself cannot use.
  m_IO->raise = false;
  EXPECT_EQ(r.create(nullptr, 0, 0, 0, 0), ZelDflt::ZEL_ERR_CREAT);
  // 0x80000000 is one more than the largest int32_t, 2147483647, so it cannot be passed on as a
  // file type.
  EXPECT_EQ(r.create(u"z", 0x80000000u, 0, 0, 0), ZelDflt::ZEL_ERR_CREAT);
  EXPECT_EQ(r.read(hand, nullptr, 4), ZelDflt::ZEL_ERR_READ);
  EXPECT_EQ(r.write(hand, buffer, -1), ZelDflt::ZEL_ERR_WRITE);
}

TEST(RIOWrapper, ReleasingARecordNeverBuiltDoesNothingAndReleaseRunsOnce) {
  // The record is built on the first GetRIOTagValue(). Until then the wrapper counts as invalid
  // and Dispose() has nothing to release.
  RIOWrapper unused(std::make_shared<MemoryIO>());
  EXPECT_TRUE(unused.IsInvalid());
  unused.Dispose();
  EXPECT_TRUE(unused.IsInvalid());

  RIOWrapper used(std::make_shared<MemoryIO>());
  used.GetRIOTagValue();
  EXPECT_FALSE(used.IsInvalid());
  used.Dispose();
  used.Dispose();
  EXPECT_TRUE(used.IsInvalid());
  // After a release the wrapper does not build a new record but raises, so it cannot be used
  // again.
  EXPECT_THROW(used.GetRIOTagValue(), InvalidStateException);
}

}  // namespace
}  // namespace Zelkit::Drivers
