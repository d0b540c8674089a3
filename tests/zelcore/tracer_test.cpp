/*
 * Tests the text formatter and the tracer that builds its lines with it. The formatter fills
 * numbered placeholders and leaves other braces mostly as they are. Tracers are switched on by
 * name through one shared configuration, which also names the output file, so the fixture resets
 * it after each test. The file tests read the trace back to check its lines, including lines
 * written by several threads at once.
 */
#include "zelcore/tracer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "zelcore/color_format.h"
#include "zelcore/rational.h"

namespace Zelkit::Drivers {
namespace {

TEST(FormatText, FillsNumberedPlaceholders) {
  EXPECT_EQ(FormatText("Seek to offset {0}", 42), "Seek to offset 42");
  EXPECT_EQ(FormatText("{1} before {0}, {1} again", "a", "b"), "b before a, b again");
  EXPECT_EQ(FormatText("Rational tag ignored: TagId = {0} Value: {1}/{2} !", 300, 7, 0),
            "Rational tag ignored: TagId = 300 Value: 7/0 !");
  EXPECT_EQ(FormatText("newChoice:\n{0}", std::string("{1, 2}")), "newChoice:\n{1, 2}");
}

// With the single argument "v", index 0 is the one that can be filled. An index without an
// argument, one too large for an integer and an unclosed brace stay as written, while doubled
// braces shrink to single ones.
TEST(FormatText, KeepsWhatIsNotAPlaceholder) {
  struct Case {
    const char* format;
    const char* text;
  } cases[] = {
      {"{2} has no value", "{2} has no value"},
      {"{x} {} {-1}", "{x} {} {-1}"},
      {"open { and close }", "open { and close }"},
      {"{{0}} is escaped", "{0} is escaped"},
      {"ends with {0", "ends with {0"},
      {"{99999999999999999999}", "{99999999999999999999}"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatText(c.format, "v"), c.text) << c.format;
}

// The 8-bit integers must print as numbers although streams treat them as characters; a plain char
// still prints as a character. An enumeration value without a name prints its number, and empty
// pointers and optionals print null.
TEST(FormatText, TextFormsOfValues) {
  EXPECT_EQ(FormatText("{0} {1} {2}", true, false, 'c'), "True False c");
  EXPECT_EQ(FormatText("{0} {1}", int8_t{-5}, uint8_t{200}), "-5 200");
  EXPECT_EQ(FormatText("{0} {1}", 0.25, -1e300), "0.25 -1e+300");
  EXPECT_EQ(FormatText("{0}", Rational(300, 72)), "300/72");
  EXPECT_EQ(FormatText("{0}", ZelFileType::TIFF), "TIFF");
  EXPECT_EQ(FormatText("{0}", static_cast<ZelCompression>(99)), "99");
  EXPECT_EQ(FormatText("{0}", ColorFormat::Bgr), "Bgr");
  EXPECT_EQ(FormatText("{0} {1}", std::shared_ptr<Rational>(), std::optional<int>()), "null null");
}

// Counts how often its text form is made.
struct Counted {
  // A pointer, so that the count reaches the test even if the argument is copied, and so that the
  // const ToString can change it.
  int* calls;
  std::string ToString() const {
    ++*calls;
    return "counted";
  }
};

class TracerTest : public ::testing::Test {
 protected:
  // The configuration is shared by the process, so without this a test would leave tracing on for
  // the next one.
  void TearDown() override { ZelkitTracer::Configure("", std::nullopt); }

  // One file per test and process: CTest runs the tests of this suite in parallel.
  std::string TraceFile() const {
    return ::testing::TempDir() + "/zelcore_tracer_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
           std::to_string(::getpid()) + ".log";
  }

  std::vector<std::string> ReadLines() const {
    std::ifstream in(TraceFile());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(TracerTest, DisabledTracerFormatsNothing) {
  ZelkitTracer::Configure("Other", std::nullopt);
  ZelkitTracer tracer("Quiet");
  int calls = 0;
  EXPECT_FALSE(tracer.Enabled());
  tracer.Info("value {0}", Counted{&calls});
  tracer.Error("value {0}", Counted{&calls});
  EXPECT_EQ(calls, 0);
}

TEST_F(TracerTest, EnabledByNameOrStarAndWritesWholeLines) {
  // A file left by an earlier run with the same process id could otherwise add to the line count
  // below.
  std::remove(TraceFile().c_str());
  // The spaces around the names are deliberate: they must be ignored when names are matched.
  ZelkitTracer::Configure(" Zelkit.ZelScan , NativeDriver", TraceFile());
  ZelkitTracer scan("Zelkit.ZelScan");
  ZelkitTracer other("NativeChoice");
  EXPECT_TRUE(scan.Enabled());
  EXPECT_FALSE(other.Enabled());
  int calls = 0;
  scan.Info("Supported {0} formats for {1}", 3, "write");
  scan.Error("Exception info: {0}", Counted{&calls});
  other.Info("never written");
  EXPECT_EQ(calls, 1);

  // The configuration is still active and nothing has been closed, so the lines must have reached
  // the file by the time the calls return.
  const auto lines = ReadLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Zelkit.ZelScan INFO: Supported 3 formats for write"), std::string::npos);
  EXPECT_NE(lines[1].find("Zelkit.ZelScan ERROR: Exception info: counted"), std::string::npos);

  // Switching the configuration reaches tracers that already exist.
  ZelkitTracer::Configure("*", TraceFile());
  EXPECT_TRUE(other.Enabled());
  ZelkitTracer::Configure("", std::nullopt);
  EXPECT_FALSE(scan.Enabled());
}

TEST_F(TracerTest, LinesFromManyThreadsStayWhole) {
  std::remove(TraceFile().c_str());
  ZelkitTracer::Configure("*", TraceFile());
  ZelkitTracer tracer("Threads");
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The loop variable t is captured by value because it changes while the threads run; the
    // tracer is shared by reference and outlives them through the joins below.
    threads.emplace_back([&tracer, t] {
      for (int i = 0; i < kLines; ++i) tracer.Info("thread {0} line {1} end", t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  const auto lines = ReadLines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  for (const auto& line : lines) {
    ASSERT_NE(line.find("Threads INFO: thread "), std::string::npos) << line;
    // The check above has already found a longer piece of text in the line, so size() - 4 cannot
    // wrap around.
    ASSERT_EQ(line.substr(line.size() - 4), " end") << line;
  }
}

}  // namespace
}  // namespace Zelkit::Drivers
