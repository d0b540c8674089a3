// Image data travelling down a pipe, and custom commands.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace Zelkit::Drivers {

// A block of image data. Buffer() holds BufferSize() bytes; the part a driver passes on is the
// PassedDataSize() bytes from PassedIndex(). The buffer stays where it is while the data
// object lives, so native drivers may be handed its address.
class IData {
 public:
  virtual ~IData() = default;

  virtual uint8_t* Buffer() noexcept = 0;
  virtual const uint8_t* Buffer() const noexcept = 0;
  virtual int32_t BufferSize() const noexcept = 0;

  virtual int32_t PassedIndex() const noexcept = 0;
  // InvalidArgumentException("PassedIndex") outside 0..BufferSize().
  virtual void SetPassedIndex(int32_t index) = 0;
  virtual int32_t PassedDataSize() const noexcept = 0;
  // InvalidArgumentException("PassedDataSize") outside 0..BufferSize().
  virtual void SetPassedDataSize(int32_t size) = 0;

  // The passed bytes; InvalidArgumentException("PassedDataSize") when index and size together
  // reach past the buffer.
  std::span<uint8_t> PassedData();
  std::span<const uint8_t> PassedData() const;
};

// Data over a buffer it owns, shares or borrows. A new data object passes its whole buffer
// (PassedIndex 0, PassedDataSize = size).
class BaseData : public IData {
 public:
  // Owns `buffer`; `size` (at most the buffer's length) is BufferSize(). Without a size the
  // whole buffer counts.
  explicit BaseData(std::vector<uint8_t> buffer);
  BaseData(std::vector<uint8_t> buffer, int32_t size);
  // Shares ownership of `size` bytes at `buffer`.
  BaseData(std::shared_ptr<uint8_t[]> buffer, int32_t size);
  // Borrows `size` bytes of the caller's memory, which must outlive the data object.
  BaseData(uint8_t* buffer, int32_t size);

  uint8_t* Buffer() noexcept override { return m_Buffer; }
  const uint8_t* Buffer() const noexcept override { return m_Buffer; }
  int32_t BufferSize() const noexcept override { return m_BufferSize; }

  int32_t PassedIndex() const noexcept override { return m_PassedIndex; }
  void SetPassedIndex(int32_t index) override;
  int32_t PassedDataSize() const noexcept override { return m_PassedDataSize; }
  void SetPassedDataSize(int32_t size) override;

 private:
  std::vector<uint8_t> m_Owned;
  std::shared_ptr<uint8_t[]> m_Shared;
  uint8_t* m_Buffer = nullptr;
  int32_t m_BufferSize = 0;
  int32_t m_PassedIndex = 0;
  int32_t m_PassedDataSize = 0;
};

// A command of a driver's own, with two pointer-sized parameters, sent down a pipe as
// CommandId::Custom.
class CustomCommand {
 public:
  CustomCommand(uint16_t commandId, intptr_t param1, intptr_t param2)
      : m_CommandId(commandId), m_Param1(param1), m_Param2(param2) {}

  uint16_t CommandId() const noexcept { return m_CommandId; }
  intptr_t Param1() const noexcept { return m_Param1; }
  intptr_t Param2() const noexcept { return m_Param2; }

  friend bool operator==(const CustomCommand&, const CustomCommand&) = default;

 private:
  uint16_t m_CommandId;
  intptr_t m_Param1;
  intptr_t m_Param2;
};

}  // namespace Zelkit::Drivers
