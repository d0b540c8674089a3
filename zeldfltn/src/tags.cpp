// Tag and choice entries. Each becomes one tag message to the driver, which keeps its tags
// (the driver kit does that for every driver in drivers/).
#include <cstdint>

#include "zeldfltn/src/toolkit.h"

namespace Zelkit::Toolkit {
namespace {

// The tag must fit the low 16 bits of param1. ZelTagParam casts it to 16 bits, so without this
// check 65536 would become 0 and address ZEL_TAG_LIST.
bool IsTagNumber(int32_t tag) {
  return tag >= 0 && tag <= 0xFFFF;
}
// Any value index of a tag: tags a file carries (a descriptive tag of an image) can hold far
// more than 65,536 values.
bool IsIndex(int32_t index) {
  // Negatives are refused because ZelTagParamIndex keeps 31 bits: a packed -1 would read back as
  // 2147483647.
  return index >= 0;
}

// Callers check both numbers first, since nothing is refused here. Tag 1898 (0x76A) with index 2
// gives 0x2076A.
intptr_t Pack(int32_t tag, int32_t index) {
  return ZelTagParam(tag, index);
}

// The address travels as a plain integer, so the compiler cannot match T to the message; each
// caller must pair them, because the receiver writes through param2 with the type the message
// implies.
template <typename T>
ZELRESULT Query(ZelDrvHandle* driver, int32_t message, int32_t tag, T* out) {
  if (!IsTagNumber(tag) || out == nullptr) return ZEL_ERR_PARAM;
  return SendTo(driver, message, tag, reinterpret_cast<intptr_t>(out));
}

// Same contract as Query, but the index shares param1 with the tag.
template <typename T>
ZELRESULT IndexedQuery(ZelDrvHandle* driver, int32_t message, int32_t tag, int32_t index, T* out) {
  if (!IsTagNumber(tag) || !IsIndex(index) || out == nullptr) return ZEL_ERR_PARAM;
  return SendTo(driver, message, Pack(tag, index), reinterpret_cast<intptr_t>(out));
}

// The index travels in the request, so param1 is the bare tag. The request lives on this stack
// frame and is valid only during the call.
ZELRESULT TextQuery(ZelDrvHandle* driver, int32_t message, int32_t tag, int32_t index, int32_t size,
                    char* buffer) {
  // A size of 0 must stop here, or the final terminator would land before the buffer.
  if (!IsTagNumber(tag) || !IsIndex(index) || buffer == nullptr || size <= 0) return ZEL_ERR_PARAM;
  // Emptied before sending, so a refused message that writes nothing leaves an empty text rather
  // than old bytes.
  buffer[0] = '\0';
  ZelTextRequest request{index, size, buffer};
  ZELRESULT result = SendTo(driver, message, tag, reinterpret_cast<intptr_t>(&request));
  // Ends the text even if the receiver filled every byte: with size 4, "ABCD" becomes "ABC". The
  // result code is not changed by this cut.
  buffer[size - 1] = '\0';
  return result;
}

ZELRESULT TagCommand(ZelDrvHandle* driver, int32_t message, int32_t tag) {
  if (!IsTagNumber(tag)) return ZEL_ERR_PARAM;
  return SendTo(driver, message, tag, 0);
}

}  // namespace
}  // namespace Zelkit::Toolkit

using namespace Zelkit::Toolkit;

extern "C" {

ZELRESULT ZELAPI ZelTagGetType(ZelDrvHandle* Driver1, int32_t tag, int32_t* type) {
  return Query(Driver1, ZEL_TAG_GET_TYPE, tag, type);
}

ZELRESULT ZELAPI ZelTagGetLength(ZelDrvHandle* DriverHP, int32_t tag, int32_t* count) {
  return Query(DriverHP, ZEL_TAG_GET_LENGTH, tag, count);
}

ZELRESULT ZELAPI ZelTagGetLengthDefault(ZelDrvHandle* DriverHP, int32_t tag, int32_t* count) {
  return Query(DriverHP, ZEL_TAG_GET_LENGTH_DEFAULT, tag, count);
}

// For TAG_EDRIVER_CALLBACK, "stubdrv" refuses an address outside the signed 32-bit range with
// ZEL_ERR_BADTYPE in driver form; ZelTagGetPointer reads it whole.
ZELRESULT ZELAPI ZelTagGetLong(ZelDrvHandle* DriverHP, int32_t tag, int32_t index, int32_t* value) {
  return IndexedQuery(DriverHP, ZEL_TAG_GET_LONG, tag, index, value);
}

ZELRESULT ZELAPI ZelTagGetLongDefault(ZelDrvHandle* DriverHP, int32_t tag, int32_t index,
                                      int32_t* value) {
  return IndexedQuery(DriverHP, ZEL_TAG_GET_LONG_DEFAULT, tag, index, value);
}

ZELRESULT ZELAPI ZelTagGetPointer(ZelDrvHandle* DriverHP, int32_t tag, int32_t index,
                                  intptr_t* value) {
  return IndexedQuery(DriverHP, ZEL_TAG_GET_POINTER, tag, index, value);
}

ZELRESULT ZELAPI ZelTagGetRational(ZelDrvHandle* DriverHP, int32_t tag, int32_t index, RAT* value) {
  return IndexedQuery(DriverHP, ZEL_TAG_GET_RATIONAL, tag, index, value);
}

ZELRESULT ZELAPI ZelTagGetRationalDefault(ZelDrvHandle* DriverHP, int32_t tag, int32_t index,
                                          RAT* value) {
  return IndexedQuery(DriverHP, ZEL_TAG_GET_RATIONAL_DEFAULT, tag, index, value);
}

// Index 0 is fixed, and `length` is the buffer's size, not the text's length.
ZELRESULT ZELAPI ZelTagGetAscii(ZelDrvHandle* DriverHP, int32_t tag, int32_t length, char* buffer) {
  return TextQuery(DriverHP, ZEL_TAG_GET_ASCII, tag, 0, length, buffer);
}

ZELRESULT ZELAPI ZelTagGetAsciiDefault(ZelDrvHandle* DriverHP, int32_t tag, int32_t length,
                                       char* buffer) {
  return TextQuery(DriverHP, ZEL_TAG_GET_ASCII_DEFAULT, tag, 0, length, buffer);
}

// The count goes in param2, not above the tag. Zero passes this check and is left to the driver;
// "stubdrv" accepts only 1 for its own tag.
ZELRESULT ZELAPI ZelTagSetLength(ZelDrvHandle* DriverHP, int32_t tag, int32_t Length) {
  if (!IsTagNumber(tag) || Length < 0) return ZEL_ERR_PARAM;
  return SendTo(DriverHP, ZEL_TAG_SET_LENGTH, tag, Length);
}

// The value itself is param2 and is not range-checked here, so a full address can pass.
ZELRESULT ZELAPI ZelTagSetLong(ZelDrvHandle* DriverHP, int32_t tag, int32_t Index, intptr_t value) {
  if (!IsTagNumber(tag) || !IsIndex(Index)) return ZEL_ERR_PARAM;
  return SendTo(DriverHP, ZEL_TAG_SET_LONG, Pack(tag, Index), value);
}

// Only the pointer is checked; a zero denominator still reaches the driver.
ZELRESULT ZELAPI ZelTagSetRational(ZelDrvHandle* DriverHP, int32_t tag, int32_t Index,
                                   const RAT* value) {
  if (!IsTagNumber(tag) || !IsIndex(Index) || value == nullptr) return ZEL_ERR_PARAM;
  return SendTo(DriverHP, ZEL_TAG_SET_RATIONAL, Pack(tag, Index),
                reinterpret_cast<intptr_t>(value));
}

ZELRESULT ZELAPI ZelTagSetAscii(ZelDrvHandle* DriverHP, int32_t tag, const char* text) {
  if (!IsTagNumber(tag) || text == nullptr) return ZEL_ERR_PARAM;
  return SendTo(DriverHP, ZEL_TAG_SET_ASCII, tag, reinterpret_cast<intptr_t>(text));
}

ZELRESULT ZELAPI ZelTagSaveValue(ZelDrvHandle* drv, int32_t tagId) {
  return TagCommand(drv, ZEL_TAG_SAVE_VALUE, tagId);
}

ZELRESULT ZELAPI ZelTagRestoreValue(ZelDrvHandle* drv, int32_t tagId) {
  return TagCommand(drv, ZEL_TAG_RESTORE_VALUE, tagId);
}

ZELRESULT ZELAPI ZelTagFlushValue(ZelDrvHandle* drv, int32_t tagId) {
  return TagCommand(drv, ZEL_TAG_FLUSH_VALUE, tagId);
}

// Param1 holds the callback's address instead of a tag, so no tag check or packing applies. A zero
// `callbackParam` is allowed.
ZELRESULT ZELAPI ZelTagSaveFileEx(ZelDrvHandle* drv, ZelSaveTagCallback callback,
                                  intptr_t callbackParam) {
  if (callback == nullptr) return ZEL_ERR_PARAM;
  return SendTo(drv, ZEL_TAG_SAVE_FILE, reinterpret_cast<intptr_t>(callback), callbackParam);
}

ZELRESULT ZELAPI ZelTagRestoreFileEx(ZelDrvHandle* drv, ZelLoadTagCallback callback,
                                     intptr_t callbackParam) {
  if (callback == nullptr) return ZEL_ERR_PARAM;
  return SendTo(drv, ZEL_TAG_RESTORE_FILE, reinterpret_cast<intptr_t>(callback), callbackParam);
}

ZELRESULT ZELAPI ZelChoiceGetCount(ZelDrvHandle* drv, int32_t tagId, int32_t* count) {
  return Query(drv, ZEL_CHOICE_GET_COUNT, tagId, count);
}

ZELRESULT ZELAPI ZelChoiceGetFlags(ZelDrvHandle* drv, int32_t tagId, int32_t* flags) {
  return Query(drv, ZEL_CHOICE_GET_FLAGS, tagId, flags);
}

// For a range, ZEL_CHOICE_RANGE_MIN and its companions pass as ordinary indices: tag 4200 with
// 65535 packs to 0xFFFF1068.
ZELRESULT ZELAPI ZelChoiceGetLong(ZelDrvHandle* drv, int32_t tagId, int32_t index, int32_t* value) {
  return IndexedQuery(drv, ZEL_CHOICE_GET_LONG, tagId, index, value);
}

ZELRESULT ZELAPI ZelChoiceGetRational(ZelDrvHandle* drv, int32_t tagId, int32_t index, RAT* value) {
  return IndexedQuery(drv, ZEL_CHOICE_GET_RATIONAL, tagId, index, value);
}

ZELRESULT ZELAPI ZelChoiceGetAsciiLen(ZelDrvHandle* drv, int32_t tagId, int32_t index,
                                      int32_t* length) {
  return IndexedQuery(drv, ZEL_CHOICE_GET_ASCIILEN, tagId, index, length);
}

// TextQuery takes the size before the buffer, the reverse of the order here.
ZELRESULT ZELAPI ZelChoiceGetAscii(ZelDrvHandle* drv, int32_t tagId, int32_t index, char* buffer,
                                   int32_t bufferSize) {
  return TextQuery(drv, ZEL_CHOICE_GET_ASCII, tagId, index, bufferSize, buffer);
}

}  // extern "C"
