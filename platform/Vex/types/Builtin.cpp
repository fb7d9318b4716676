#include <Vex/types/VexType.h>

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
  static VexType* const type = newPermanentType<VexType>(builtinName<T>);
  return type;
}

template struct Builtin<bool>;
template struct Builtin<unsigned char>;
template struct Builtin<int>;
template struct Builtin<unsigned int>;
template struct Builtin<double>;
template struct Builtin<void*>;
template struct Builtin<String8>;

VexType* Name::_fwkType() {
  static VexType* const type = newPermanentType<VexType>("Vex::Name");
  return type;
}

}  // namespace Vex
