/*
 * Implements data blocks: a buffer the block owns, shares or merely points to, and the part of it
 * that is passed. Sizes are checked on construction and in the setters, and PassedData checks
 * index and size together when the range is asked for.
 */
#include "zelcore/data.h"

#include <limits>

#include "zelcore/exceptions.h"

namespace Zelkit::Drivers {
namespace {

int32_t CheckedSize(size_t size) {
  if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    throw InvalidArgumentException("size");
  }
  return static_cast<int32_t>(size);
}

}  // namespace

std::span<uint8_t> IData::PassedData() {
  const int32_t index = PassedIndex();
  const int32_t size = PassedDataSize();
  // Index and size may each fit and still not fit together: 60 and 50 in a buffer of 100 end at
  // 110 and throw. The sum is taken in 64 bits so that it cannot wrap.
  if (static_cast<int64_t>(index) + size > BufferSize()) {
    throw InvalidArgumentException("PassedDataSize");
  }
  return {Buffer() + index, static_cast<size_t>(size)};
}

std::span<const uint8_t> IData::PassedData() const {
  return const_cast<IData*>(this)->PassedData();
}

BaseData::BaseData(std::vector<uint8_t> buffer) : m_Owned(std::move(buffer)) {
  // Taken from the member, since the parameter has been moved from.
  m_Buffer = m_Owned.data();
  m_BufferSize = m_PassedDataSize = CheckedSize(m_Owned.size());
}

BaseData::BaseData(std::vector<uint8_t> buffer, int32_t size) : m_Owned(std::move(buffer)) {
  if (size < 0 || static_cast<size_t>(size) > m_Owned.size()) {
    throw InvalidArgumentException("size");
  }
  m_Buffer = m_Owned.data();
  m_BufferSize = m_PassedDataSize = size;
}

BaseData::BaseData(std::shared_ptr<uint8_t[]> buffer, int32_t size) : m_Shared(std::move(buffer)) {
  if (size < 0 || (size > 0 && !m_Shared)) throw InvalidArgumentException("size");
  m_Buffer = m_Shared.get();
  m_BufferSize = m_PassedDataSize = size;
}

BaseData::BaseData(uint8_t* buffer, int32_t size) : m_Buffer(buffer) {
  // A null buffer is accepted only with size 0.
  if (size < 0 || (size > 0 && buffer == nullptr)) throw InvalidArgumentException("size");
  m_BufferSize = m_PassedDataSize = size;
}

void BaseData::SetPassedIndex(int32_t index) {
  // An index equal to the buffer size is allowed; only an empty range fits there.
  if (index < 0 || index > m_BufferSize) throw InvalidArgumentException("PassedIndex");
  m_PassedIndex = index;
}

void BaseData::SetPassedDataSize(int32_t size) {
  if (size < 0 || size > m_BufferSize) throw InvalidArgumentException("PassedDataSize");
  m_PassedDataSize = size;
}

}  // namespace Zelkit::Drivers
