#pragma once

#include <cstddef>

// While one lives, the largest single block any thread of this program asks of operator new (as
// the DICOM toolkit does for a value it loads into memory), in bytes. One at a time.
class LargestAllocation {
 public:
  LargestAllocation();
  ~LargestAllocation();
  LargestAllocation(const LargestAllocation&) = delete;
  LargestAllocation& operator=(const LargestAllocation&) = delete;
  size_t Bytes() const;
};
