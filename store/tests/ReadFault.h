#pragma once

#include <sys/types.h>

// A disk failing under one file: from Arm until Clear every pread of that file (whoever opened
// it) fails with EIO, as reads of a bad sector do. The DICOM file road reads with pread, past the
// store's own system calls.
namespace readfault {

void Arm(const char* path);
void Clear();

}  // namespace readfault
