/// \file
/// The ways into the writers other than a flow-out pass.

#include "stream/adapter/Walk.h"
#include "stream/writer/Writers.h"

namespace EntityMib {

void Adapter::doNotification(Vex::AttributeId id, void const* key) {
  Model::Attribute const* const attribute = table_.attributeOfRecord(id);
  if (!attribute || !attribute->streamed()) return;
  if (attribute->keyed()) {
    if (key) Stream::writeMember(*this, *attribute, attribute->keyAt(key));
  } else if (id > 0) {
    Stream::write(*this, *attribute);
  }
}

void Adapter::vexInstantiateSerialize() {
  Stream::forEachAttribute(table_, [&](Model::Attribute const& attribute) {
    if (attribute.kind == Model::Kind::collection) Stream::writeAll(*this, attribute);
    if (attribute.kind == Model::Kind::singleton) Stream::writeMember(*this, attribute, {});
  });
}

void Adapter::write(Vex::AttributeId id, Key const& key) {
  Stream::write(*this, *table_.attribute(id), key);
}

bool Adapter::writeString(Vex::AttributeId id) {
  return Stream::writeString(*this, *table_.attribute(id));
}

bool Adapter::writeAll(Vex::AttributeId id) {
  return Stream::writeAll(*this, *table_.attribute(id));
}

}  // namespace EntityMib
