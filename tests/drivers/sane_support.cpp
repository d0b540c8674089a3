/*
 * Prepares a private configuration for SANE's test backend and supplies the scans the driver tests
 * compare. The configuration has to exist before SANE first reads it, so a global test environment
 * creates it ahead of the tests, and child processes inherit it through environment variables. One
 * path scans through the native driver into a TIFF file and reads the pages back; the other runs
 * scanimage and reads its PNM output. Both end in the same Image form, so their rows can be
 * compared byte for byte.
 */
#include "tests/drivers/sane_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "drivers/ifwrite/ifwrite_tags.h"
#include "nativedriver/bridge/zeldflt.h"
#include "nativedriver/imagefile/zel_if_driver.h"
#include "tests/support/pipes.h"
#include "zelcore/tags.h"

namespace Zelkit::Testing {
namespace {

using namespace Zelkit::Drivers;

// The test backend as the tests expect it, whatever the machine's configuration says: two
// devices, grey 8-bit at 50 dpi, solid black, a feeder of ten sheets.
class SaneEnvironment : public ::testing::Environment {
 public:
  // Called only for its effect: the first call writes the files and sets the environment
  // variables.
  void SetUp() override { SaneConfigDir(); }
};

// Registered during static initialisation, so no main function has to know of it. GoogleTest takes
// ownership of the object.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new SaneEnvironment);

// Makes one shell word of any text. A single quote cannot stand inside single quotes, so it closes
// them, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

// Leak checks (sanitizer builds) leave SANE's backends out: the test backend keeps buffers of
// scans ended by its fault options. For this process, and through LSAN_OPTIONS for the zelkit
// processes the tests start.
constexpr const char* kBackendLeaks = "leak:/sane/libsane-\n";

}  // namespace Zelkit::Testing

// The leak checker's runtime finds this hook by its unmangled name, hence C linkage outside the
// namespace. It covers only the process it is linked into.
extern "C" const char* __lsan_default_suppressions() {
  return Zelkit::Testing::kBackendLeaks;
}

namespace Zelkit::Testing {

// The static's initialiser runs once, so later calls only return the path. The process id in the
// name keeps test processes running at the same time out of each other's files.
const std::string& SaneConfigDir() {
  static const std::string dir = [] {
    std::string path = ::testing::TempDir() + "sane_tests_" + std::to_string(getpid());
    std::filesystem::create_directories(path);
    std::ofstream(path + "/dll.conf") << "test\n";
    std::ofstream(path + "/test.conf") << "number_of_devices 2\n"
                                          "mode Gray\n"
                                          "depth 8\n"
                                          "resolution 50\n"
                                          "test-picture \"Solid black\"\n";
    setenv("SANE_CONFIG_DIR", path.c_str(), 1);
    std::ofstream(path + "/lsan.supp") << kBackendLeaks;
    std::string lsan = "suppressions=" + path + "/lsan.supp";
    // Options already given are kept and come first, joined by a colon: "a=1" becomes
    // "a=1:suppressions=" and the path.
    if (const char* given = std::getenv("LSAN_OPTIONS"); given != nullptr && given[0] != '\0')
      lsan = std::string(given) + ":" + lsan;
    setenv("LSAN_OPTIONS", lsan.c_str(), 1);
    return path;
  }();
  return dir;
}

// Looks for the library in the usual directories and returns an empty string at the first hit.
std::string MissingTestBackend() {
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu/sane", "/usr/lib/aarch64-linux-gnu/sane",
                          "/usr/lib/sane", "/usr/local/lib/sane"}) {
    if (std::filesystem::exists(std::string(dir) + "/libsane-test.so.1")) return std::string();
  }
  return "SANE's test backend (libsane1's libsane-test.so.1) is not installed";
}

bool HaveScanimage() {
  return Testing::HaveTool("scanimage");
}

Image ReadPnm(const std::string& path) {
  return FromTiffPage(ReadNetpbm(path));
}

Image FromTiffPage(const Testing::TestPage& page) {
  Image image;
  image.width = page.width;
  image.height = page.height;
  image.samples = page.samplesPerPixel;
  image.bits = page.bitsPerSample;
  image.rows = page.rows;
  // A black-is-zero bi-level page would hold the opposite bits of a PBM.
  if (page.bitsPerSample == 1 && page.photometric == 1) {
    // Whole bytes are inverted, eight pixels at a time: 0xF0 becomes 0x0F.
    for (uint8_t& b : image.rows) b = static_cast<uint8_t>(~b);
  }
  return image;
}

// The width must not exceed the image's own, or each copied piece would run on into the next row.
Image Cropped(const Image& image, int32_t width) {
  Image cut = image;
  cut.width = width;
  // Bytes per pixel, 3 for 8-bit colour. Bi-level images would give 0 here, so they cannot be
  // cropped this way.
  const size_t pixel = static_cast<size_t>(image.samples * image.bits / 8);
  cut.rows.clear();
  for (int32_t y = 0; y < image.height; ++y) {
    // Rows lie without padding, so in a grey 8-bit image 157 pixels wide row 2 starts at byte 314.
    auto row = image.rows.begin() +
               static_cast<std::ptrdiff_t>(static_cast<size_t>(y) * image.width * pixel);
    cut.rows.insert(cut.rows.end(), row, row + static_cast<std::ptrdiff_t>(width * pixel));
  }
  return cut;
}

Image Scanimage(const Options& options, const std::string& directory) {
  const std::string out = directory + "/scanimage.pnm";
  std::string command = "scanimage -d test:0 --format=pnm -o " + Quoted(out);
  for (const auto& [name, value] : options) {
    // A one-letter name becomes a short option with its value as a separate word, such as -x '10';
    // a longer one becomes a single word, such as '--mode=Color'.
    command += " " + (name.size() == 1 ? "-" + name + " " + Quoted(value)
                                       : Quoted("--" + name + "=" + value));
  }
  int status = 0;
  const std::string said = Testing::Shell(command, &status);
  if (status != 0) throw std::runtime_error(command + ": " + said);
  return ReadPnm(out);
}

std::shared_ptr<NativeDriver> OpenSane(const std::string& device) {
  NativeDriver::SetScannerModel("sane", device);
  auto driver = std::make_shared<NativeDriver>("sane");
  driver->Initialize({});
  // The backend keeps a device's option values while the process has it open; every test
  // starts at the values of the test's configuration.
  const Options defaults = {{"mode", "Color"},
                            {"three-pass", "1"},
                            {"three-pass-order", "RGB"},
                            {"three-pass", "0"},
                            {"mode", "Gray"},
                            {"depth", "8"},
                            {"resolution", "50"},
                            {"source", "Flatbed"},
                            {"hand-scanner", "0"},
                            {"read-limit", "0"},
                            {"read-return-value", "Default"},
                            {"ppl-loss", "0"},
                            {"fuzzy-parameters", "0"},
                            {"non-blocking", "0"},
                            {"enable-test-options", "0"},
                            {"test-picture", "Solid black"},
                            {"tl-x", "0"},
                            {"tl-y", "0"},
                            {"br-x", "80"},
                            {"br-y", "100"}};
  // The order of the list counts, and names may repeat: the three-pass options are set while the
  // mode is Color, then three-pass is switched off and the mode returns to Gray. An option the
  // driver lacks makes SetOption throw.
  for (const auto& [name, value] : defaults) SetOption(*driver, name, value);
  driver->SetTag(std::make_shared<TagInt>(4112, 0));
  return driver;
}

int32_t TagNamed(NativeDriver& driver, const std::string& name) {
  // Tag 0 holds the numbers of the driver's tags.
  std::shared_ptr<ITag> list = driver.GetTag(0);
  for (int32_t i = 0; list && i < list->Length(); ++i) {
    const int32_t number = list->ValueAsInt32(i);
    try {
      // A tag's name is the driver string at 0x10000 plus its number, so tag 4112 is asked for as
      // 69648. A number whose string cannot be had is passed over and the search goes on.
      if (driver.GetDriverString(0x10000 + number) == name) return number;
    } catch (const ZelException&) {
    }
  }
  return -1;
}

void SetOption(NativeDriver& driver, const std::string& name, const std::string& value) {
  const int32_t number = TagNamed(driver, name);
  if (number < 0) throw std::runtime_error("the driver has no tag named " + name);
  std::shared_ptr<ITag> current = driver.GetTag(number);
  // The type of the tag's current value decides how the text is converted. Numeric options take
  // whole numbers, so "80" becomes 80/1 for a rational tag; text that does not start with a number
  // makes stoi throw.
  if (current->HoldsValuesOf<std::string>()) {
    driver.SetTag(std::make_shared<TagString>(number, value));
  } else if (current->HoldsValuesOf<Rational>()) {
    driver.SetTag(std::make_shared<Tag<Rational>>(number, Rational(std::stoi(value), 1)));
  } else {
    driver.SetTag(std::make_shared<TagInt>(number, std::stoi(value)));
  }
}

std::vector<Image> ScanToTiff(const std::shared_ptr<NativeDriver>& scanner,
                              const std::string& path) {
  auto writer = std::make_shared<NativeDriver>("ifwrite");
  writer->Initialize({});
  writer->SetTag(std::make_shared<TagInt>(kIfwriteCompression, 1));
  scanner->Link(writer);
  ZelIFDriver document;
  document.CreateDriver();
  document.OpenFile(path, ZelFileType::TIFF, ZEL_IF_OPEN_CREATE);
  document.SetupWriteFileDriver(writer);
  // On a failure the levels still open are ended and the writer leaves the pipe, so that the
  // scanner can scan the next stack into another file.
  struct Release {
    // These references stay valid because the guard is declared after the document and is
    // therefore destroyed before it.
    NativeDriver& scanner;
    ZelIFDriver& document;
    std::shared_ptr<NativeDriver> writer;
    bool scanning = true;
    ~Release() {
      if (scanning) {
        // Levels end from the inside out. Each has its own try block, so a level that refuses its
        // end does not keep the outer ones from getting theirs.
        for (int32_t end :
             {ZelDflt::ZEL_DRV_END_ZONE, ZelDflt::ZEL_DRV_END_PAGE, ZelDflt::ZEL_DRV_END_STACK}) {
          try {
            scanner.ZelMain(end, {});
          } catch (...) {
          }
        }
      }
      // An exception leaving a destructor would terminate the process, so failures stop here.
      try {
        document.UnsubscribeFileDriver(writer);
        scanner.Unlink(writer);
      } catch (...) {
      }
    }
  } release{*scanner, document, writer};
  {
    scanner->ZelMain(ZelDflt::ZEL_DRV_START_STACK, {});
    while (scanner->CheckPage(FeederType::Default) == StackPage::PageLoaded) ScanPage(*scanner);
    scanner->ZelMain(ZelDflt::ZEL_DRV_END_STACK, {});
    // Cleared only once the stack has ended, so a failure before this point makes the guard send
    // the end commands.
    release.scanning = false;
  }
  // The file is closed before ReadTiff opens it again by its path.
  document.UnsubscribeFileDriver(writer);
  document.CloseFile();
  std::vector<Image> images;
  for (const Testing::TestPage& page : Testing::ReadTiff(path))
    images.push_back(FromTiffPage(page));
  return images;
}

}  // namespace Zelkit::Testing
