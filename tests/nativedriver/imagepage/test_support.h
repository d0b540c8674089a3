// Helpers shared by the image-page bridge tests: pages built from rows, and failure texts.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "nativedriver/imagepage/zelm_page_wrapper.h"
#include "zelcore/exceptions.h"

namespace Zelkit::Testing {

// A page of `width` x `height` in `format`, filled with packed `rows` (top-down).
inline std::unique_ptr<ZelmPageWrapper> MakePage(int32_t width, int32_t height,
                                                 const ColorFormat& format,
                                                 const std::vector<uint8_t>& rows) {
  auto page = std::make_unique<ZelmPageWrapper>();
  page->SetWidth(width);
  page->SetBitsPerSample(format.BitsPerSample);
  page->SetSamplesPerPixel(format.SamplesPerPixel);
  page->SetPhotometric(format.Photometric);
  page->Store(rows);
  EXPECT_EQ(page->Height(), height);
  return page;
}

// Packed rows of a page whose byte i is f(i).
inline std::vector<uint8_t> Pattern(int64_t count, const std::function<uint8_t(int64_t)>& f) {
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) bytes[static_cast<size_t>(i)] = f(i);
  return bytes;
}

// The failure `call` raises as kind E, and its message (for a missing argument: the
// argument's name); fails the test when it raises nothing or another kind.
template <class E, class F>
std::string FailureText(F&& call) {
  try {
    call();
  } catch (const E& e) {
    if constexpr (std::is_base_of_v<Drivers::MissingArgumentException, E>) {
      return e.ArgumentName();
    }
    return e.Message();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "unexpected failure kind: " << e.what();
    return "<other kind>";
  }
  ADD_FAILURE() << "no failure raised";
  return "<none>";
}

}  // namespace Zelkit::Testing
