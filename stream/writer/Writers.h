/// \file
/// One writer for each kind of attribute. A writer sends the state that the entity has when it
/// runs. What it cannot send, for lack of room or because of an exception, stays owed.

#pragma once

#include <EntityMib/Adapter.h>

#include "model/Class.h"

namespace EntityMib::Stream {

class WriterGate;

/// Behind a gate that is open the writer is inline (`stream/writer/Send.h`).
void writeValue(Adapter& adapter, Model::Attribute const& attribute);

/// False if a later pass has to go on with it.
bool writeString(Adapter& adapter, Model::Attribute const& attribute);
/// The same, behind a gate that is open.
bool writeString(WriterGate const& gate);

/// Whether a member is written between a begin and an end marker, where it must not be left out.
enum class Resending : bool { no, yes };

/// Writes a singleton, or one member of a collection or map. True if nothing of it is left owed.
bool writeMember(Adapter& adapter, Model::Attribute const& attribute, Key const& key,
                 Resending resending = Resending::no);

/// How far a walk over a whole collection or map has gone.
enum class Walk : std::uint8_t {
  unfinished,  // A later pass has to go on with it.
  complete,
  untouched,  // Complete without a member's writer, so no code of the host has run.
};

/// Brings the peer's copy of a whole collection or map in step. False if a later pass has to go on.
bool writeAll(Adapter& adapter, Model::Attribute const& attribute);
/// The same, behind a gate that is open.
bool writeAll(WriterGate const& gate);
/// The same with the adapter's `state`, which the caller holds. It takes the adapter and the
/// attribute of a gate that is open, so that the gate of a pass stays in registers.
Walk writeAll(Adapter& adapter, Model::Attribute const& attribute, FlowOutState& state);

/// A change of a whole collection or map names no member, so nothing is sent. Like any change, it
/// ends the suppression mark that the host has set.
void writeWholeChange(Adapter& adapter, Model::Attribute const& attribute) noexcept;

/// Runs the writer of the attribute's kind.
inline void write(Adapter& adapter, Model::Attribute const& attribute,
                  Key const& key = Model::noKey) {
  if (attribute.kind == Model::Kind::string) {
    writeString(adapter, attribute);
  } else if (attribute.kind == Model::Kind::value) {
    writeValue(adapter, attribute);
  } else {
    writeMember(adapter, attribute, key);
  }
}

/// Runs the writer of a singleton or a member for a local change that the adapter's reactor is
/// told of, while the adapter is held: a child's announcement runs code of the host, and the
/// adapter is touched after it. Out of line, since the hold keeps registers.
void writeLocalChange(Adapter* adapter, Model::Attribute const& attribute, Key const& key);

/// The same for a value or a string, of the kind given. Its writer runs code of the host only to
/// ask whether a read-only adapter may write after all, or to make a flow-out state through a slot
/// that a host's adapter class may override; either may close the connection. So only the library's
/// own adapter that may write goes unheld.
template <Model::Kind kind>
VEX_INLINE inline void writeLocalChange(Adapter* adapter, Model::Attribute const& attribute) {
  static_assert(kind == Model::Kind::string || kind == Model::Kind::value);
  if (!adapter) return;
  if (!adapter->plain() || adapter->hasFlag(Vex::AdapterFlag::readOnly)) [[unlikely]] {
    return writeLocalChange(adapter, attribute, Model::noKey);
  }
  if constexpr (kind == Model::Kind::string) {
    writeString(*adapter, attribute);
  } else {
    writeValue(*adapter, attribute);
  }
}

}  // namespace EntityMib::Stream
