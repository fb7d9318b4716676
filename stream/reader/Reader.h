#pragma once

#include <EntityMib/Adapter.h>

#include <cstddef>
#include <string_view>

#include "stream/adapter/Payload.h"
#include "stream/adapter/PeerChange.h"

namespace EntityMib::Stream {

/// Reads one record. Each case reads and checks all that it needs before it changes anything.
class Reader {
 public:
  enum class Path {
    apply,  // Make the change through the entity's own operations.
    echo,   // Change nothing, and send the local state back.
  };

  /// Reads the record in `in`, whose payload has `size` bytes, unless the adapter's entity is gone
  /// or being torn down.
  static void read(Adapter& adapter, In& in, Path path, Vex::AttributeId id, std::size_t size);
  /// After a record that has changed nothing, or one that is likely to be followed by records that
  /// change nothing, asks for the records that follow for the adapter, so that those that change
  /// nothing are passed over at once.
  static void runAfter(Adapter& adapter) noexcept;
  /// Whether any marker of the attribute would mark and sweep nothing, and so run no host code: its
  /// collection is empty, and `markersOfEmptyChangeNothing`.
  static bool markerChangesNothing(Adapter& adapter, EntityBase const& owner,
                                   Model::Attribute const& attribute) noexcept {
    return isEmptyCollection(owner, attribute) && markersOfEmptyChangeNothing(adapter);
  }
  static bool isEmptyCollection(EntityBase const& owner,
                                Model::Attribute const& attribute) noexcept {
    return attribute.keyed() && attribute.members->count(owner) == 0;
  }
  /// Whether the markers of empty collections change nothing: the adapter keeps no marks of
  /// entries, nor reports or entries asked for again that a resend settles.
  static bool markersOfEmptyChangeNothing(Adapter& adapter) noexcept;

 private:
  using Attribute = Model::Attribute;

  Reader(Adapter& adapter, EntityBase& entity, In& in, Path path) noexcept
      : adapter_(adapter), entity_(entity), in_(in), path_(path), start_(in.position()) {}
  /// Keeps the adapter and the entity for as long as host code may run, which can let go of either.
  class Hold {
   public:
    explicit Hold(Reader const& reader) noexcept
        : adapter_(reader.adapter_), entity_(reader.entity_) {
      adapter_.referencesInc();
      entity_.referencesInc();
    }
    Hold(Hold const&) = delete;
    Hold& operator=(Hold const&) = delete;
    ~Hold() {
      entity_.referencesDec();
      adapter_.referencesDec();
    }

   private:
    Adapter const& adapter_;
    EntityBase const& entity_;
  };

  /// Any record but a value, or a string on the apply path. `attribute` is the table's row for
  /// `id`, if any.
  static void readWithReader(Adapter& adapter, In& in, Path path, Attribute const* attribute,
                             Vex::AttributeId id, std::size_t size);
  /// Runs the reader of the record's kind, while its caller holds the adapter and the entity.
  void read(Attribute const* attribute, Vex::AttributeId id, std::size_t size);

  /// The child attribute that a wrapped record stands for, with its sign; `id` if it names none.
  Vex::AttributeId unwrap(Vex::AttributeId id);

  void readUnlisted(Vex::AttributeId id, std::size_t size);
  /// Reads a value, and needs a reader only once it changes something, as most values of a first
  /// sync do not, or on the echo path.
  static void readValue(Adapter& adapter, In& in, Path path, Attribute const& attribute);
  /// On the apply path. It needs a reader only once it changes something, so that its caller can
  /// jump to it.
  static void readString(Adapter& adapter, In& in, Attribute const& attribute, std::size_t size);
  /// Inline in `readString`: most strings that a first sync delivers, rather than passes over in a
  /// run, change something.
  static void takeString(Adapter& adapter, In& in, Attribute const& attribute, std::size_t size);
  /// Passes over the records that follow and change nothing, as most of a first sync do: empty
  /// strings where the entity's are empty, values that it holds, and markers of empty collections.
  static std::string_view passWhatChangesNothing(Vex::StreamAdapter& adapter,
                                                 std::string_view bytes,
                                                 std::size_t limit) noexcept;
  void echoString(Attribute const& attribute);
  /// Runs the setter of a value that is not keyed, as `apply` does, and then `then`, holding the
  /// adapter and the entity.
  template <class Then = void (*)()>
  static void change(
      Adapter& adapter, In& in, Path path, Attribute const& attribute, EntityBase& entity,
      void* value, Then then = [] {});
  void readRemoval(Attribute const& attribute);
  void readEntry(Attribute const& attribute);
  void readChild(Attribute const& attribute);
  void readUnresolved();
  bool answerUnresolved(Attribute const& attribute, Key const& key, Vex::EntityId id);
  /// Leaves the entry owed, as a writer that fails does; all of the entity, if memory is short.
  void oweEntry(Attribute const& attribute, Key const& key) const noexcept;
  /// The adapter of the target that the entry was last sent with; null if there is none.
  Vex::StreamAdapter* sentTarget(Attribute const& attribute, Key const& key) const;

  Vex::Ptr<EntityBase> readReference(Attribute const& attribute, Key const& key);
  bool standsInTheWay(Vex::NboAttrLog::Demuxer& demuxer, Attribute const& attribute, Key const& key,
                      Arrival const& arrival);
  Vex::Ptr<EntityBase> create(Attribute const& attribute, Key const& key, Arrival const& arrival);

  /// Runs `change` so that it is not sent back, or on the echo path the writer in its place.
  template <class Change>
  void apply(Attribute const& attribute, Key const& key, Change change,
             PeerChange::Leaves leaves = PeerChange::Leaves::member) const;

  Adapter& adapter_;
  EntityBase& entity_;
  In& in_;
  Path const path_;
  std::size_t const start_;       // What the offsets of a wrapped record count from.
  std::size_t continuation_ = 0;  // Where a wrapped child's identifier lies; 0 if it follows on.
};

}  // namespace EntityMib::Stream
