// The format drivers an environment loads with "*", in this order: one line per driver.
#include "zeltiffn/formats/format.h"

namespace Zelkit::Tiffn {

namespace Tiff {
const FormatDriver& Driver();
}
namespace Pdf {
const FormatDriver& Driver();
}

std::span<const FormatDriver* const> Registry() {
  static const FormatDriver* const drivers[] = {
      &Tiff::Driver(),
      &Pdf::Driver(),
  };
  return drivers;
}

}  // namespace Zelkit::Tiffn
