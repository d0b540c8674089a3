// Files in memory behind the seven callbacks of the caller's I/O record: what the library
// writes through them, and what it reads, is in the store.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "zeltiffn/zeltiffn.h"

namespace Zelkit::Testing {

struct MemoryFiles {
  struct OpenFile {
    std::u16string name;
    int64_t position = 0;
  };
  std::map<std::u16string, std::vector<uint8_t>> files;
  std::map<int32_t, OpenFile> open;
  int32_t next = 1;
  std::vector<int32_t> openAttributes;
  int64_t writeBudget = -1;  // bytes that may still be written; -1: no limit
};

// The store of the process (one: the callbacks carry no context), and the record whose
// callbacks use it.
MemoryFiles& Memory();
const ZelIOStruct& MemoryIo();

}  // namespace Zelkit::Testing
