/// \file
/// The descriptors of the platform's own value types.

#include <Vex/generic/ValueIf.h>

#include <type_traits>

namespace Vex {
namespace {

template <class T>
constexpr char const* builtinName = nullptr;
template <>
constexpr char const* builtinName<bool> = "bool";
template <>
constexpr char const* builtinName<unsigned char> = "U8";
template <>
constexpr char const* builtinName<int> = "int";
template <>
constexpr char const* builtinName<unsigned int> = "U32";
template <>
constexpr char const* builtinName<double> = "double";
template <>
constexpr char const* builtinName<void*> = "void*";
template <>
constexpr char const* builtinName<String8> = "Vex::String";

}  // namespace

template <class T>
VexType* Builtin<T>::_fwkType() {
  if constexpr (std::is_pointer_v<T>) {
    // It stands for the result of a function that has none, and is never wrapped.
    static VexType* const type = newPermanentType<VexType>(builtinName<T>);
    return type;
  } else {
    static VexType* const type = newBuiltinType<T>(builtinName<T>);
    return type;
  }
}

template struct Builtin<bool>;
template struct Builtin<unsigned char>;
template struct Builtin<int>;
template struct Builtin<unsigned int>;
template struct Builtin<double>;
template struct Builtin<void*>;
template struct Builtin<String8>;

VexType* Name::_fwkType() {
  static VexType* const type = newBuiltinType<Name>("Vex::Name");
  return type;
}

}  // namespace Vex
