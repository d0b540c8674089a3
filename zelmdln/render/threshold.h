// Automatic thresholds. Otsu's method picks one level for the whole page from its luminance
// histogram (kept by the page). Sauvola's method picks a level per pixel from the mean and the
// standard deviation of the window around it; the window statistics come from column sums that
// slide down with the rows, so a band costs its own rows plus one window height.
#pragma once

#include <cstdint>
#include <vector>

#include "zelmdln/render/job.h"

namespace Zelkit::Mdln {

// Black is below the returned level (0-256) of the page's raw luminance.
int OtsuLevel(const Page& page, const Job& job);
int OtsuLevelOfHistogram(const Histogram& histogram);

class SauvolaWindows {
 public:
  // Centres will lie in oriented columns [firstColumn, lastColumn].
  SauvolaWindows(const Job& job, int64_t firstColumn, int64_t lastColumn);
  // Level of the window centred at oriented (cx, cy); rows are best asked in order.
  double Level(int64_t cx, int64_t cy);

 private:
  void MoveTo(int64_t cy);

  const Job& job_;
  int64_t radius_;
  int64_t columnBase_, columnEnd_;  // oriented columns held, [base, end)
  int64_t rowLo_ = 0, rowHi_ = -1;  // oriented rows summed, [lo, hi]
  int64_t centre_ = INT64_MIN;
  std::vector<uint64_t> sum_, squares_;  // per column
  std::vector<uint64_t> prefixSum_, prefixSquares_;
};

}  // namespace Zelkit::Mdln
