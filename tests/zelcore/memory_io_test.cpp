/*
 * Tests an in-memory file store whose streams are reached through std::any tokens. One test
 * writes, seeks and closes, then reopens the same bytes by name; the other tries missing names, an
 * unlinked file and made-up tokens. Failure shows in the return value: an empty any, false, 0 or
 * -1, depending on the call.
 */
#include "zelcore/memory_io.h"

#include <gtest/gtest.h>

namespace Zelkit::Drivers {
namespace {

TEST(MemoryIO, WriteSeekAndReadBack) {
  MemoryIO io;
  const std::any out = io.Create("a.tif", ZelFileType::TIFF);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(io.Write(out, {1, 2, 3, 4}));
  EXPECT_EQ(io.Seek(out, 6, SeekOrigin::Begin), 6);
  EXPECT_TRUE(io.Write(out, {9}));  // past the end: the gap is zero-filled
  EXPECT_EQ(io.Seek(out, -1, SeekOrigin::End), 6);
  // The position is 6, so moving back 10 would land at -4, which is refused with -1.
  EXPECT_EQ(io.Seek(out, -10, SeekOrigin::Current), -1);
  EXPECT_TRUE(io.Close(out));
  EXPECT_FALSE(io.Close(out));
  EXPECT_EQ(io.File("a.tif"), (std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 9}));

  const std::any in =
      io.Open("a.tif", ZelFileType::TIFF, ZelFileAccess::Read, ZelFileShare::DenyWrite);
  std::vector<uint8_t> buffer(5);
  EXPECT_EQ(io.Read(in, buffer, 5), 5);
  EXPECT_EQ(buffer, (std::vector<uint8_t>{1, 2, 3, 4, 0}));
  EXPECT_EQ(io.Read(in, buffer, 5), 2);  // only two bytes left
  EXPECT_EQ(io.Read(in, buffer, 5), 0);
  EXPECT_FALSE(io.Write(in, {1}));  // opened for reading
  EXPECT_EQ(io.OpenStreams(), 1);
}

TEST(MemoryIO, MissingFilesAndStaleTokensFail) {
  MemoryIO io;
  EXPECT_FALSE(io.Open("none", ZelFileType::TIFF, ZelFileAccess::Read, {}).has_value());
  // Unlike the read above, opening a missing name for writing creates the file.
  const std::any created =
      io.Open("new", ZelFileType::TIFF, ZelFileAccess::Write, ZelFileShare::DenyNone);
  ASSERT_TRUE(created.has_value());
  EXPECT_TRUE(io.Unlink("new"));
  EXPECT_FALSE(io.Unlink("new"));
  EXPECT_FALSE(io.Write(created, {1}));  // its file is gone
  std::vector<uint8_t> buffer(4);
  EXPECT_EQ(io.Read(std::any(std::string("forged")), buffer, 4), 0);
  EXPECT_EQ(io.Seek(std::any(int64_t{999}), 0, SeekOrigin::Begin), -1);
}

}  // namespace
}  // namespace Zelkit::Drivers
