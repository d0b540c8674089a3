// Selections: the installed drivers of a directory and the drivers of connected scanners.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/zeldfltn/toolkit_fixture.h"

namespace Zelkit::Testing {
namespace {

namespace fs = std::filesystem;

// Walks driver selections from start to end and checks what they list and which handles they
// refuse. ListInstalled and ListConnected each open a selection, build it until a call no longer
// succeeds, iterate over the result, and release the iteration before the selection. The tests
// feed them directories filled with copied drivers or a list of connected scanners set through the
// environment call. The tests on bad arguments and long paths make the calls one by one to see
// each result.
struct Listed {
  std::vector<std::string> built;
  std::vector<std::string> entries;  // "driver|model|path"
};

// Stores the result of the init call in count, which is the number of driver files found and may
// be larger than the number of paths built. The selection is released here, so the caller gets
// plain strings.
Listed ListInstalled(const char* directory, int32_t* count) {
  Listed listed;
  ZELSELECTION selection = 0;
  *count = ZelSelectionInit(&selection, ZEL_SELECTION_CUSTOM_DIR, directory);
  // The size passed on leaves out the terminator: 260 characters plus one byte.
  char buffer[261];
  while (ZelSelectionBuild(selection, buffer, 260) == ZEL_SUCCESS) listed.built.push_back(buffer);
  ZELITERATION iteration = 0;
  ZELDRIVERINFO info;
  for (ZELRESULT r = ZelSelectionIterateInit(selection, &iteration, &info); r == ZEL_SUCCESS;
       r = ZelSelectionIterateNext(iteration, &info)) {
    // The name fields are char arrays in info, which the next step fills again, so they are copied
    // into a string at once.
    listed.entries.push_back(std::string(info.drvName) + "|" + info.modelName + "|" +
                             info.fullPath);
  }
  // Holds for an empty selection too: the iteration handle is valid and must be released even when
  // the first call found no entry.
  EXPECT_EQ(ZelSelectionIterateDone(iteration), ZEL_SUCCESS);
  EXPECT_EQ(ZelSelectionDone(selection), ZEL_SUCCESS);
  return listed;
}

std::string MakeDirectory(const std::string& name) {
  std::string directory = TempDirectory() + "/" + name;
  // Removes what an earlier run left behind; copy_file fails by default when its target exists.
  fs::remove_all(directory);
  fs::create_directories(directory);
  return directory;
}

TEST(Selection, ListsScannerDriversOfADirectoryOneEntryPerModel) {
  const std::string directory = MakeDirectory("selection");
  fs::copy_file(std::string(ZELKIT_TEST_DRIVER_DIR) + "/vscan.zdr", directory + "/vscan.zdr");
  // A filter has only processor models: not a scanner driver.
  fs::copy_file(std::string(ZELKIT_TEST_DRIVER_DIR) + "/passthru.zdr", directory + "/passthru.zdr");
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // directory is listed.
  std::ofstream(directory + "/broken.zdr") << "not a driver";
  std::ofstream(directory + "/notes.txt") << "ignored";

  int32_t count = 0;
  Listed listed = ListInstalled(directory.c_str(), &count);
  EXPECT_EQ(count, 3);  // the driver files; the broken one is skipped while building
  const std::string path = directory + "/vscan.zdr";
  // passthru.zdr is counted but not built either, which leaves one path of three. That one path
  // gives five entries below, one per model.
  EXPECT_EQ(listed.built, std::vector<std::string>{path});
  EXPECT_EQ(listed.entries, (std::vector<std::string>{
                                "vscan|VScan 300 Flatbed|" + path,
                                "vscan|VScan Mono Sheetfed|" + path,
                                "vscan|(VScan Network)|" + path,
                                "vscan|VScan Compact|" + path,
                                "vscan|VScan 600 Duplex|" + path,
                            }));
}

TEST(Selection, AMissingDirectoryIsEmptyAndBadArgumentsAreRefused) {
  int32_t count = -1;
  // A missing directory is no error: init answers 0 and still gives a handle that can be built,
  // iterated and released.
  Listed listed = ListInstalled("/nonexistent/zelkit/drivers", &count);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(listed.built.empty());
  EXPECT_TRUE(listed.entries.empty());

  ZELSELECTION selection = 0;
  EXPECT_EQ(ZelSelectionInit(&selection, ZEL_SELECTION_CUSTOM_DIR, nullptr), ZEL_ERR_PARAM);
  EXPECT_EQ(ZelSelectionInit(&selection, 7, nullptr), ZEL_ERR_PARAM);
  EXPECT_EQ(selection, 0);
  // Default directory: the build's drivers, vscan among them.
  ASSERT_GT(ZelSelectionInit(&selection, ZEL_SELECTION_DEFAULT_DIR, nullptr), 0);
  char buffer[261];
  // This refused call builds nothing, so the iteration below starts on an unbuilt selection and is
  // only required not to fail.
  EXPECT_EQ(ZelSelectionBuild(selection, nullptr, 260), ZEL_ERR_PARAM);
  // A connected-selection call does not take an installed selection.
  EXPECT_EQ(ZelSelectionConnectedBuild(selection, buffer, 260), ZEL_ERR_HANDLE);
  // An iteration is not a selection, nor the other way round.
  ZELITERATION iteration = 0;
  ZELDRIVERINFO first;
  ASSERT_GE(ZelSelectionIterateInit(selection, &iteration, &first), 0);
  EXPECT_EQ(ZelSelectionBuild(iteration, buffer, 260), ZEL_ERR_HANDLE);
  EXPECT_EQ(ZelSelectionDone(iteration), ZEL_ERR_HANDLE);
  EXPECT_EQ(ZelSelectionIterateNext(selection, &first), ZEL_ERR_HANDLE);
  EXPECT_EQ(ZelSelectionIterateDone(selection), ZEL_ERR_HANDLE);
  // Succeeds only because the refused calls above released nothing: passing a handle of the wrong
  // kind leaves it valid.
  EXPECT_EQ(ZelSelectionIterateDone(iteration), ZEL_SUCCESS);
  EXPECT_EQ(ZelSelectionDone(selection), ZEL_SUCCESS);
  // Stale and forged handles.
  for (ZELSELECTION bad : {selection, ZELSELECTION{0}, ZELSELECTION{-1}, ZELSELECTION{123456}}) {
    // The first handle in the list was valid until its release above; it must now be refused like
    // the invented ones.
    EXPECT_EQ(ZelSelectionBuild(bad, buffer, 260), ZEL_ERR_HANDLE);
    EXPECT_EQ(ZelSelectionDone(bad), ZEL_ERR_HANDLE);
    // Starts at 99 so that the check below proves the failed call wrote 0 into it.
    ZELITERATION iteration = 99;
    ZELDRIVERINFO info;
    EXPECT_EQ(ZelSelectionIterateInit(bad, &iteration, &info), ZEL_ERR_HANDLE);
    EXPECT_EQ(iteration, 0);
    EXPECT_EQ(ZelSelectionIterateNext(bad, &info), ZEL_ERR_HANDLE);
  }
}

TEST(Selection, LongPathsAreCutWithinTheirFields) {
  // A directory path longer than the 261-byte path field.
  std::string directory = MakeDirectory(std::string(120, 'a'));
  // The path is made long from several parts, as file systems commonly limit a single name to 255
  // bytes. These three names alone come to 282 characters with their separators.
  directory += "/" + std::string(120, 'b') + "/" + std::string(40, 'c');
  fs::create_directories(directory);
  fs::copy_file(std::string(ZELKIT_TEST_DRIVER_DIR) + "/vscan.zdr", directory + "/vscan.zdr");
  ZELSELECTION selection = 0;
  ASSERT_EQ(ZelSelectionInit(&selection, ZEL_SELECTION_CUSTOM_DIR, directory.c_str()), 1);
  char buffer[261];
  // Cutting the text is not a failure. The driver itself is still found under its full path, or no
  // entry would follow below.
  ASSERT_EQ(ZelSelectionBuild(selection, buffer, 260), ZEL_SUCCESS);
  const std::string full = directory + "/vscan.zdr";
  EXPECT_EQ(std::string(buffer), full.substr(0, 260));
  ZELITERATION iteration = 0;
  ZELDRIVERINFO info;
  // Filling the struct with non-zero bytes shows whether the call writes the terminators itself.
  std::memset(&info, 'x', sizeof info);
  ASSERT_EQ(ZelSelectionIterateInit(selection, &iteration, &info), ZEL_SUCCESS);
  EXPECT_EQ(std::string(info.fullPath), full.substr(0, 260));
  EXPECT_EQ(std::string(info.drvName), "vscan");
  ZelSelectionIterateDone(iteration);
  ZelSelectionDone(selection);
}

// Lists driver and model only. The environment decides the outcome, so the caller sets it before
// the call.
std::vector<std::string> ListConnected() {
  std::vector<std::string> entries;
  ZELSELECTION selection = 0;
  EXPECT_GT(ZelSelectionConnectedInit(&selection, 65535), 0);
  char buffer[261];
  // The loop has no body because the calls themselves build the selection; the text in the buffer
  // is not needed.
  while (ZelSelectionConnectedBuild(selection, buffer, 260) == ZEL_SUCCESS) {
  }
  ZELITERATION iteration = 0;
  ZELDRIVERINFO info;
  for (ZELRESULT r = ZelSelectionIterateConnectedInit(selection, &iteration, &info);
       r == ZEL_SUCCESS; r = ZelSelectionIterateConnectedNext(iteration, &info)) {
    entries.push_back(std::string(info.drvName) + "|" + info.modelName);
  }
  ZelSelectionIterateConnectedDone(iteration);
  ZelSelectionConnectedDone(selection);
  return entries;
}

TEST(Selection, ConnectedScannersFollowWhatIsPluggedIn) {
  // The names are separated by a semicolon, and each becomes an entry of its own.
  ASSERT_EQ(ZelEnvPut(nullptr, "vscan", "Connected", "Alpha;Beta"), ZEL_SUCCESS);
  EXPECT_EQ(ListConnected(), (std::vector<std::string>{"vscan|Alpha", "vscan|Beta"}));
  ASSERT_EQ(ZelEnvPut(nullptr, "vscan", "Connected", ""), ZEL_SUCCESS);
  EXPECT_EQ(ListConnected(), std::vector<std::string>{});
  // The setting belongs to no driver handle, so it is taken back here rather than left for later
  // tests.
  ZelEnvPut(nullptr, "vscan", "Connected", nullptr);
}

}  // namespace
}  // namespace Zelkit::Testing
