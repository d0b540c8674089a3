// Small PDF files for tests, written out object by object so that a test controls every byte.
#pragma once

#include <string>
#include <vector>

namespace Zelkit::Testing {

// A whole PDF file of `objects` (object 1 first, each without its "N 0 obj" frame; object 1
// is the catalogue), with its cross-reference table and trailer.
std::string PdfOfObjects(const std::vector<std::string>& objects);

}  // namespace Zelkit::Testing
