// Rows generic-get and generic-set: a 24-byte string by identifier, against protobuf's Reflection.
// Each side has looked the attribute up beforehand, reads a value that outlives later changes, and
// is given values that it has ready in its own type.

#include <array>

#include "bench/LargeChassis.h"
#include "bench/Row.h"

namespace Bench {
namespace {

using Op = Vex::GenericIf::AttributeOp;

// `wrapper` is made from `port`, and `id` from `wrapper`, so the fields must stay in this order.
struct Ours {
  Ours() { port->descriptionIs(descriptionOf(0)); }

  Vex::Ptr<EntityMib::Port> port = Vex::make<EntityMib::Port>(1, 1, "Port");
  Vex::Ptr<Vex::GenericIf> wrapper = Vex::VexType::genericIf(port.ptr(), false);
  Vex::AttributeId id = wrapper->attributeId("description");
};

struct Reference {
  Reference() { port.set_description(descriptionOf(0)); }

  Messages::Port port;
  // Reflection and descriptor belong to the message type, not to `port`, so these raw pointers
  // need no release.
  google::protobuf::Reflection const* reflection = Messages::Port::GetReflection();
  google::protobuf::FieldDescriptor const* field =
      Messages::Port::GetDescriptor()->FindFieldByName("description");
};

Vex::VexType const* textType() { return Vex::Builtin<Vex::String8>::_fwkType(); }

void getOurs(benchmark::State& state) {
  Ours const it;
  Vex::VexType const* const type = textType();
  for (auto _ : state) {
    auto const value = it.wrapper->attributeOp({it.id, Op::get});
    benchmark::DoNotOptimize(static_cast<Vex::String8 const*>(value->voidPtrIs(type))->charPtr());
  }
}

void getReference(benchmark::State& state) {
  Reference const it;
  // `GetString` returns a string by value, which lives until the statement ends, so `data()` is
  // still valid where it is used.
  for (auto _ : state) benchmark::DoNotOptimize(it.reflection->GetString(it.port, it.field).data());
}

void setOurs(benchmark::State& state) {
  Ours const it;
  std::array<Vex::String8, 2> const texts = {descriptionOf(0), descriptionOf(1)};
  // `texts` is declared first so that it outlives the wrappers, which are given pointers to its
  // elements.
  std::array const values = {textType()->genericIf(&texts[0], false),
                             textType()->genericIf(&texts[1], false)};
  std::size_t next = 0;
  // The index runs 1, 0, 1 and so on. The constructor has set text 0, so each iteration brings a
  // value that differs from the last.
  for (auto _ : state) it.wrapper->attributeOp({it.id, Op::set}, nullptr, values[next ^= 1]);
  // Counts one version for each iteration and one for the change that the constructor of `Ours`
  // made.
  require(state, it.port->version() == state.iterations() + 1, "a value was not set");
}

void setReference(benchmark::State& state) {
  Reference it;
  std::array<std::string, 2> const values = {descriptionOf(0), descriptionOf(1)};
  std::size_t next = 0;
  for (auto _ : state) it.reflection->SetString(&it.port, it.field, values[next ^= 1]);
  // `next` still names the value set last; before any iteration that is text 0, which the
  // constructor set.
  require(state, it.port.description() == values[next], "a value was not set");
}

BENCHMARK(getOurs)->Name("generic-get/ours");
BENCHMARK(getReference)->Name("generic-get/reference");
BENCHMARK(setOurs)->Name("generic-set/ours");
BENCHMARK(setReference)->Name("generic-set/reference");

}  // namespace
}  // namespace Bench
