/*
 * Builds a libffi closure so that native code can call a plain function pointer and land in a
 * type-erased invoker together with its owner pointer. The constructor describes the signature,
 * allocates the closure and binds it to state kept on the heap. On a call, libffi enters the
 * dispatcher, which runs the invoker and stores its result in the form libffi expects. That state
 * and the owner have to outlive every native call, and releasing the closure ends the code address
 * with it.
 */
#include "platform/callback/native_closure.h"

#include <ffi.h>

#include <new>
#include <stdexcept>
#include <vector>

namespace Zelkit::Platform::Detail {
namespace {

ffi_type* FfiType(NativeType type) {
  switch (type) {
    case NativeType::Void:
      return &ffi_type_void;
    case NativeType::SInt8:
      return &ffi_type_sint8;
    case NativeType::UInt8:
      return &ffi_type_uint8;
    case NativeType::SInt16:
      return &ffi_type_sint16;
    case NativeType::UInt16:
      return &ffi_type_uint16;
    case NativeType::SInt32:
      return &ffi_type_sint32;
    case NativeType::UInt32:
      return &ffi_type_uint32;
    case NativeType::SInt64:
      return &ffi_type_sint64;
    case NativeType::UInt64:
      return &ffi_type_uint64;
    case NativeType::Pointer:
      return &ffi_type_pointer;
    case NativeType::Float:
      return &ffi_type_float;
    case NativeType::Double:
      return &ffi_type_double;
  }
  return &ffi_type_void;
}

}  // namespace

// libffi keeps pointers into this object, not copies: the cif refers to the argTypes array, and
// the closure refers to the cif and to the object itself. It therefore has to stay at one address,
// and argTypes must not grow once the cif is prepared.
struct ClosureCore::Impl {
  ffi_cif cif{};
  std::vector<ffi_type*> argTypes;
  NativeType result = NativeType::Void;
  Invoker invoker = nullptr;
  const void* owner = nullptr;
  ffi_closure* closure = nullptr;
  void* code = nullptr;

  // libffi hands integer results narrower than a register back as a full ffi_arg.
  static void Dispatch(ffi_cif* /*cif*/, void* ret, void** args, void* data) {
    const auto* impl = static_cast<const Impl*>(data);
    alignas(16) unsigned char value[16] = {};
    impl->invoker(value, args, impl->owner);
    // Extends the narrow result by its own signedness: an int8_t of -1 becomes an ffi_sarg of -1,
    // while a uint8_t of 255 stays 255 in an ffi_arg.
    const auto widen = [&](auto narrow, auto wide) {
      std::memcpy(&narrow, value, sizeof narrow);
      wide = static_cast<decltype(wide)>(narrow);
      std::memcpy(ret, &wide, sizeof wide);
    };
    switch (impl->result) {
      case NativeType::Void:
        break;
      case NativeType::SInt8:
        widen(int8_t{}, ffi_sarg{});
        break;
      case NativeType::UInt8:
        widen(uint8_t{}, ffi_arg{});
        break;
      case NativeType::SInt16:
        widen(int16_t{}, ffi_sarg{});
        break;
      case NativeType::UInt16:
        widen(uint16_t{}, ffi_arg{});
        break;
      case NativeType::SInt32:
        widen(int32_t{}, ffi_sarg{});
        break;
      case NativeType::UInt32:
        widen(uint32_t{}, ffi_arg{});
        break;
      case NativeType::SInt64:
      case NativeType::UInt64:
      case NativeType::Pointer:
      case NativeType::Double:
        std::memcpy(ret, value, 8);
        break;
      case NativeType::Float:
        std::memcpy(ret, value, 4);
        break;
    }
  }
};

ClosureCore::ClosureCore(NativeType result, const NativeType* args, size_t count, Invoker invoker,
                         const void* owner)
    : impl_(std::make_unique<Impl>()) {
  impl_->result = result;
  impl_->invoker = invoker;
  impl_->owner = owner;
  for (size_t i = 0; i < count; ++i) impl_->argTypes.push_back(FfiType(args[i]));
  if (ffi_prep_cif(&impl_->cif, FFI_DEFAULT_ABI, static_cast<unsigned>(count), FfiType(result),
                   impl_->argTypes.data()) != FFI_OK) {
    throw std::runtime_error("cannot describe the native callback");
  }
  impl_->closure = static_cast<ffi_closure*>(ffi_closure_alloc(sizeof(ffi_closure), &impl_->code));
  if (impl_->closure == nullptr) throw std::bad_alloc();
  if (ffi_prep_closure_loc(impl_->closure, &impl_->cif, &Impl::Dispatch, impl_.get(),
                           impl_->code) != FFI_OK) {
    // A throwing constructor skips the destructor, so the closure is freed by hand; impl_ is a
    // finished member and cleans itself up.
    ffi_closure_free(impl_->closure);
    throw std::runtime_error("cannot prepare the native callback");
  }
}

ClosureCore::~ClosureCore() {
  Release();
}

void* ClosureCore::Code() const {
  return impl_ && impl_->closure ? impl_->code : nullptr;
}

void ClosureCore::Release() {
  // Clearing both pointers makes a second call do nothing, which the destructor relies on after an
  // early release, and makes Code() return nullptr.
  if (impl_ && impl_->closure != nullptr) {
    ffi_closure_free(impl_->closure);
    impl_->closure = nullptr;
    impl_->code = nullptr;
  }
}

}  // namespace Zelkit::Platform::Detail
