/*
 * Generates the declarations and definitions of the stream adapters, one adapter class per entity.
 * The declaration pass writes the adapter with its writers and, where needed, its flow-out state,
 * then the reactor that passes local changes on. The definition pass writes constructors and
 * callbacks, followed by tables of writer slots and factories in the order of the model's
 * entities. Both passes ask hasOwnFlowOut and walk the same lineage and attributes, so a change to
 * one selection has to suit the other.
 */
#include <algorithm>
#include <string>

#include "schema/Emitters.h"

namespace Schema {
namespace {

std::string baseAdapterOf(Entity const& entity) {
  return entity.base ? entity.base->name + "::VexNboAttrLogSa" : "Adapter";
}

// A keyed attribute's writers carry the key beside the id, others the id alone. A string gets its
// extra writer on top of the plain one, and an instantiating attribute also gets the operations
// that make and delete a child's adapter.
void declareWriters(Code& code, Attribute const& attribute) {
  if (attribute.keyed()) {
    code(R"(
  virtual void on${Name}(${Key} key) { write(${id}, key); }
  void vexHandle${Name}SerializeSing(${Key} const& key) { write(${id}, key); }
  bool vexHandle${Name}SerializeColl() { return writeAll(${id}); }
)",
         attribute);
  } else {
    code("  virtual void on${Name}() { write(${id}); }\n", attribute);
  }
  if (attribute.kind == Kind::string) {
    code("  bool vexHandle${Name}Serialize() { return writeString(${id}); }\n", attribute);
  }
  if (!attribute.instantiating()) return;
  code(R"(
  Vex::Ptr<${Target}::VexNboAttrLogSa> ${name}NboAttrLogAdapterIs(
      Vex::NotifieeFlags flags, ${Parameter} child, unsigned mode, OutPtr const& /*out*/,
      Vex::PtrInterface* channel) {
    return Vex::staticCast<${Target}::VexNboAttrLogSa>(
        childAdapterIs(${id}, flags, child.ptr(), mode, channel));
  }
  Vex::Ptr<${Target}::VexNboAttrLogSa> ${name}NboAttrLogAdapterDel(${Parameter} child) {
    return Vex::staticCast<${Target}::VexNboAttrLogSa>(childAdapterDel(child.ptr()));
  }
  /// Always null: a parent keeps no pointer to a child's adapter.
  Vex::Ptr<${Target}::VexNboAttrLogSa> ${name}NboAttrLogAdapter(
      Vex::Ptr<${Target} const> const& /*child*/) const { return nullptr; }
)",
       attribute);
}

// Writes one struct per level, numbered by the class's depth, so that a derived class's struct
// does not hide its base's. The depth also picks the state word, and the generated static_assert
// stops the build when a hierarchy is too deep.
void declareDirtyBits(Code& code, Entity const& entity) {
  code("    struct VexDirtyBitSet${depth} : DirtyBitSet {\n      using DirtyBitSet::DirtyBitSet;\n",
       entity);
  std::uint32_t keyedBits = 0;
  for (Attribute const& attribute : entity.attributes) {
    if (attribute.keyed()) {
      // Keyed attributes are gathered into a mask: stream bits 0x1 and 0x4 give 0x5. Their setter
      // has the opposite sense of the others, so synced true means not pending where dirty true
      // means pending.
      keyedBits |= attribute.streamBit;
      code("      void vex${Name}HasSyncedIs(bool synced) { pendingIs(${bit}, !synced); }\n",
           attribute);
    } else if (attribute.streamed()) {
      code("      void vexIs${Name}DirtyIs(bool dirty) { pendingIs(${bit}, dirty); }\n", attribute);
    }
  }
  // Has to follow the loop, since the mask is complete only then.
  code(R"(
    };
    static_assert(${depth} < maxLevels);
    VexDirtyBitSet${depth} vexDirtyBitSet${depth}() { return {word(${depth}), ${keyedBits}}; }
)",
       entity, {{"keyedBits", hexadecimal(keyedBits)}});
}

/// A class that streams nothing of its own owes what its base owes, and keeps its base's state.
bool hasOwnFlowOut(Entity const& entity) {
  // A class without a base needs its own even when it streams nothing, as there is none to
  // inherit. The answer governs the nested FlowOut, the declaration of flowOutIs and its
  // definition, which must be emitted or left out together.
  return !entity.base || std::ranges::any_of(entity.attributes, &Attribute::streamed);
}

void declareFlowOut(Code& code, Entity const& entity) {
  // Where the base has no FlowOut of its own, the name still resolves, because lookup goes on to
  // the class that the base's adapter inherits from.
  std::string const base = entity.base ? baseAdapterOf(entity) + "::FlowOut" : "FlowOutState";
  code(R"(
  class FlowOut : public ${BaseState} {
   public:
    FlowOut(Model::Class const& table, Vex::AttributeId start) : ${BaseState}(table, start) {}
)",
       {{"BaseState", base}});
  declareDirtyBits(code, entity);
  for (Attribute const& attribute : entity.attributes) {
    if (!attribute.keyed()) continue;
    code(R"(
    void vexIs${Name}DirtyIs(${Key} const& key, bool value) { dirtyKeyIs(${id}, key, value); }
    bool vexIs${Name}DirtyDel(${Key} const& key) { return dirtyKeyDel(${id}, key); }
)",
         attribute);
  }
  code("  };\n  Vex::Ptr<FlowOut> flowOut() const { return static_cast<FlowOut*>(state()); }\n");
}

/// Overrides the callback of every streamed attribute of the class and its bases.
void declareReactor(Code& code, Entity const& entity) {
  code(R"(
/// Hands each local change of a `${Class}` to the writer of its attribute.
class VEX_EXPORT ${Class}::VexNboAttrLogSa::VexNboAttrLogSaAdapter_
    : public AdapterReactor<${Class}::Notifiee> {
 public:
)",
       entity);
  // The reactor derives from AdapterReactor and not from the base entity's reactor, so inherited
  // callbacks must be overridden again here.
  for (Entity const* level : entity.lineage()) {
    for (Attribute const& attribute : level->attributes) {
      if (!attribute.streamed()) continue;
      code(attribute.keyed() ? "  void on${Name}(${Key} key) override;\n"
                             : "  void on${Name}() override;\n",
           attribute);
    }
  }
  code("};\n\n");
}

/// The reactor's callbacks, which find their attribute in the table of the class that declares it.
void defineReactor(Code& code, Entity const& entity) {
  for (Entity const* level : entity.lineage()) {
    for (Attribute const& attribute : level->attributes) {
      if (!attribute.streamed()) continue;
      // The index counts unstreamed attributes too, because the generated code uses it in the
      // class's whole attribute table. The address of the third element less data() gives 2; this
      // needs a reference to the element itself, since a copy lies outside the array.
      auto const position = static_cast<std::size_t>(&attribute - level->attributes.data());
      // A singleton's writer takes the road of a member, which holds the adapter; that of a value
      // or a string is chosen by its kind.
      std::string key;
      std::string kind;
      if (attribute.keyed()) {
        key = ", key";
      } else if (attribute.kind == Kind::singleton) {
        key = ", Model::noKey";
      } else {
        kind = attribute.kind == Kind::string ? "<Model::Kind::string>" : "<Model::Kind::value>";
      }
      // Two classes meet in this pattern: Reactor is the entity being emitted, while Class, from
      // the attribute's words, is the one that declares the attribute and so owns the table
      // position.
      code(R"(void ${Reactor}::VexNboAttrLogSa::VexNboAttrLogSaAdapter_::on${Name}(${parameter}) {
  Stream::writeLocalChange${kind}(adapter(), ${Class}::vexTable.attributes[${position}]${key});
}
)",
           attribute,
           {{"Reactor", entity.name},
            {"position", std::to_string(position)},
            {"parameter", attribute.keyed() ? attribute.key.cpp + " key" : ""},
            {"kind", kind},
            {"key", key}});
    }
  }
}

// Emits the adapter in pieces that together form one class body, so the order of the calls is the
// order of the generated text. The reactor comes after the closing brace because it is only
// forward declared inside.
void declareAdapter(Code& code, Entity const& entity) {
  // The adapter's own constructor is made inline, in each factory of adapters.
  Words const base = {{"BaseAdapter", baseAdapterOf(entity)},
                      {"Inline", entity.base ? "" : "Inline(), "}};
  code(R"(
/// Mirrors a `${Class}` on one log.
class VEX_EXPORT ${Class}::VexNboAttrLogSa : public ${BaseAdapter} {
 public:
  class VexNboAttrLogSaAdapter_;

  VexNboAttrLogSa(Vex::NotifieeFlags flags, Vex::Ptr<${Class}> const& entity, unsigned mode,
                  OutPtr const& out, Vex::PtrInterface* channel);
  /// The same with `reactor`, a new `VexNboAttrLogSaAdapter_`; for `Vex::makeWithReactor`. The
  /// entity, which may be null, is uncounted.
  VexNboAttrLogSa(Vex::ReactorOwner::ReactorRef&& reactor, Vex::NotifieeFlags flags,
                  ${Class}* entity, unsigned mode, OutPtr const& out, Vex::PtrInterface* channel);

  Vex::Ptr<${Class}> notifier() const noexcept { return static_cast<${Class}*>(entity()); }
  ${Class}* vexNotifierEntity() const override {
    return static_cast<${Class}*>(notifierEntity());
  }
  ${Class}* vexNotifierEntity() override { return std::as_const(*this).vexNotifierEntity(); }

)",
       entity, base);
  for (Attribute const& attribute : entity.attributes) {
    if (attribute.streamed()) declareWriters(code, attribute);
  }
  code("\n\n");
  if (hasOwnFlowOut(entity)) declareFlowOut(code, entity);
  // A derived adapter calls this constructor of its base and hands on its own table; only a class
  // without a base puts Inline() in front, for Adapter.
  code(R"(

 protected:
  VexNboAttrLogSa(Model::Class const& table, Vex::NotifieeFlags flags, unsigned mode,
                  OutPtr const& out, Vex::PtrInterface* channel)
      : ${BaseAdapter}(${Inline}table, flags, mode, out, channel) {}
)",
       entity, base);
  if (hasOwnFlowOut(entity)) {
    code("\n  Vex::Ptr<Vex::NboAttrLog::FlowOut> flowOutIs(Vex::AttributeId start) override;\n");
  }
  code("};\n\n");
  declareReactor(code, entity);
}

void declareWriterSlots(Code& code, Model const& model) {
  code("namespace {\n");
  for (Entity const& entity : model.entities) {
    // An array may not have zero elements, so an entity without attributes gets no array here and
    // an empty span in the table below.
    if (entity.attributes.empty()) continue;
    code("\nconstinit Stream::WriterSlot const ${Class}WriterSlots[] = {\n", entity);
    for (Attribute const& attribute : entity.attributes) {
      // An unstreamed attribute still takes a slot, as null, so that a slot's index equals the
      // attribute's position in its class.
      code(attribute.streamed() ? "    Stream::callSlot<&${Class}::VexNboAttrLogSa::on${Name}>,\n"
                                : "    nullptr,  // ${name}\n",
           attribute);
    }
    code("};\n");
  }
  code(
      "\n}  // namespace\n\nconstinit std::span<Stream::WriterSlot const> const "
      "Stream::writerSlots[] = {\n");
  for (Entity const& entity : model.entities) {
    code(entity.attributes.empty() ? "    {},\n" : "    ${Class}WriterSlots,\n", entity);
  }
  code("};\n\n");
}

}  // namespace

void emitAdapterDeclarations(Code& code, Model const& model) {
  code(R"(
/// \file
/// The stream adapters. Adapter.h says what their operations do.

#pragma once

#include <EntityMib/Adapter.h>
#include <EntityMib/Entities.h>

#include <utility>

namespace EntityMib {

)");
  // A base has to stand before the classes derived from it in the model, because the generated
  // adapter needs its base adapter as a complete class.
  for (Entity const& entity : model.entities) declareAdapter(code, entity);
  code("}  // namespace EntityMib\n");
}

void emitAdapterDefinitions(Code& code, Model const& model) {
  code(R"(
#include <EntityMib/Adapters.h>

#include "stream/adapter/Children.h"
#include "stream/adapter/Factories.h"
#include "stream/writer/Slots.h"

namespace EntityMib {

)");
  for (Entity const& entity : model.entities) {
    // The first constructor makes the reactor and delegates to the second, which delegates to the
    // protected one with this class's table. Only the second calls observe, so a base adapter,
    // built through its protected constructor, does not start observing for itself.
    code(R"(
${Class}::VexNboAttrLogSa::VexNboAttrLogSa(
    Vex::NotifieeFlags flags, Vex::Ptr<${Class}> const& entity, unsigned mode, OutPtr const& out,
    Vex::PtrInterface* channel)
    : VexNboAttrLogSa(Vex::newReactor<VexNboAttrLogSaAdapter_>(), flags, entity.ptr(), mode, out,
                      channel) {}
${Class}::VexNboAttrLogSa::VexNboAttrLogSa(
    Vex::ReactorOwner::ReactorRef&& reactor, Vex::NotifieeFlags flags, ${Class}* entity,
    unsigned mode, OutPtr const& out, Vex::PtrInterface* channel)
    : VexNboAttrLogSa(${Class}::vexTable, flags, mode, out, channel) {
  observe(entity, std::move(reactor), true);
}
Vex::ValidPtr<Vex::StreamAdapter> ${Class}::vexNboAttrLogSaIs(
    Vex::NotifieeFlags flags, unsigned mode, Adapter::OutPtr const& out,
    Vex::PtrInterface* channel) {
  return Stream::attachTo(*this, vexTable, flags, mode, out, channel);
}
)",
         entity);
    defineReactor(code, entity);
    if (!hasOwnFlowOut(entity)) continue;
    code(
        R"(Vex::Ptr<Vex::NboAttrLog::FlowOut> ${Class}::VexNboAttrLogSa::flowOutIs(Vex::AttributeId start) {
  return Vex::make<FlowOut>(table(), start);
}
)",
        entity);
  }
  declareWriterSlots(code, model);
  code("constinit Stream::AdapterFactory const Stream::adapterFactories[] = {\n");
  for (Entity const& entity : model.entities) code("    makeAdapter<${Class}>,\n", entity);
  code("};\n\n}  // namespace EntityMib\n");
}

}  // namespace Schema
