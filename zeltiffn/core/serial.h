// Little-endian byte records for what the library keeps inside files (bookmark trees, tag
// lists). Reading is bounds-checked: malformed bytes end in an Error, never in a read past
// the end.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "zeltiffn/core/error.h"

namespace Zelkit::Tiffn {

class ByteWriter {
 public:
  template <class T>
  void Put(T value) {
    const size_t at = bytes_.size();
    bytes_.resize(at + sizeof(T));
    std::memcpy(bytes_.data() + at, &value, sizeof(T));
  }
  void PutBytes(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
  }
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

class ByteReader {
 public:
  explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  template <class T>
  T Get() {
    Need(sizeof(T));
    T value;
    std::memcpy(&value, bytes_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return value;
  }
  std::span<const uint8_t> GetBytes(size_t size) {
    Need(size);
    auto out = bytes_.subspan(at_, size);
    at_ += size;
    return out;
  }
  size_t Remaining() const { return bytes_.size() - at_; }

 private:
  void Need(size_t size) const {
    if (size > bytes_.size() - at_) Fail(ZEL_ERR_FBADFMT, "truncated record in the file");
  }
  std::span<const uint8_t> bytes_;
  size_t at_ = 0;
};

}  // namespace Zelkit::Tiffn
