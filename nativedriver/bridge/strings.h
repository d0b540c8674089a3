// The bridge's own failure texts, looked up by key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Zelkit::Drivers {

// The message table "NativeDriver.strings". Only the neutral table is built in, so every
// culture gets the same texts; the culture is kept for callers that set it.
class strings {
 public:
  // The text for key, or none when the table has no such key.
  static std::optional<std::string> GetString(std::string_view key);
  // The text for a key the bridge itself uses; empty when the key is unknown.
  static std::string Text(std::string_view key);

  // The lookup culture; empty means the calling thread's user-interface culture.
  static std::string Culture();
  static void SetCulture(std::string culture);

  static std::string ConvertColorFormat2PixelFormat() {
    return Text("ConvertColorFormat2PixelFormat");
  }
  static std::string ConvertPixelFormat2ColorFormat() {
    return Text("ConvertPixelFormat2ColorFormat");
  }
  static std::string ImageHasDimensionGreater32K() { return Text("ImageHasDimensionGreater32K"); }
  static std::string IncorrectBPS() { return Text("IncorrectBPS"); }
  static std::string IncorrectRectangle() { return Text("IncorrectRectangle"); }
  static std::string IncorrectSPP() { return Text("IncorrectSPP"); }
  static std::string IncorrectTagId() { return Text("IncorrectTagId"); }
  static std::string IncorrectWidth() { return Text("IncorrectWidth"); }
  static std::string InvalidColorFormatAndTransformer() {
    return Text("InvalidColorFormatAndTransformer");
  }
  static std::string InvalidImageDepth() { return Text("InvalidImageDepth"); }
  static std::string InvalidStateForStore() { return Text("InvalidStateForStore"); }
  static std::string UnknownColorFormat() { return Text("UnknownColorFormat"); }
  static std::string UnknownValueType() { return Text("UnknownValueType"); }
};

}  // namespace Zelkit::Drivers
