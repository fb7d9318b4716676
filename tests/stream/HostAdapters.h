/// \file
/// Adapter classes of a host's own, which override the virtual slots of the generated adapters and
/// hand each call to a `Meddler` before and after the library's part, so that a host may act there.

#pragma once

#include <EntityMib/EntityMib.h>

#include <cstddef>
#include <type_traits>

namespace Support {

/// The slots through which a host's adapter lets its host act.
enum class AdapterSlot {
  state,       // flowOutIs: makes the state of a change that must wait
  pass,        // handleAttrFlowOut
  freeResync,  // freeResyncState
  syncMode,    // syncModeIs
  record,      // handleAttrDeserialization
  marker,      // handleAttrTransaction
  orphan,      // doSerializeOrphan
  writer,      // one of the on<Attr>() of a class
};

/// What a host does in the slots of its adapters.
class Meddler {
 public:
  /// Called before and after the library's part of `slot`, by an adapter of `host`. It may throw.
  virtual void meddle(EntityMib::Adapter& adapter, AdapterSlot slot, std::size_t host) = 0;

 protected:
  ~Meddler() = default;
};

/// The slots that every adapter class has.
template <class Base>
class Meddling : public Base {
 public:
  using Base::Base;

  void own(Meddler& meddler, std::size_t host) {
    meddler_ = &meddler;
    host_ = host;
  }

  Vex::AttributeId handleAttrFlowOut(Vex::AttributeId resumeId) override {
    return around(AdapterSlot::pass, [&] { return Base::handleAttrFlowOut(resumeId); });
  }
  void freeResyncState(Vex::Ptr<Vex::NboAttrLog::FlowOut> const& state) override {
    around(AdapterSlot::freeResync, [&] { Base::freeResyncState(state); });
  }
  void syncModeIs(Vex::StreamAdapter::SyncMode mode) override {
    around(AdapterSlot::syncMode, [&] { Base::syncModeIs(mode); });
  }
  void handleAttrDeserialization(Vex::AttributeId id,
                                 Vex::StreamAdapter::DeserializationOptions options, unsigned size,
                                 Vex::Ptr<Vex::NboAttrLog::In> const& in) override {
    around(AdapterSlot::record, [&] { Base::handleAttrDeserialization(id, options, size, in); });
  }
  void handleAttrTransaction(Vex::AttributeId id, Vex::StreamAdapter::AttrTransactionType type,
                             unsigned argument) override {
    around(AdapterSlot::marker, [&] { Base::handleAttrTransaction(id, type, argument); });
  }
  void doSerializeOrphan() override {
    around(AdapterSlot::orphan, [&] { Base::doSerializeOrphan(); });
  }

 protected:
  Vex::Ptr<Vex::NboAttrLog::FlowOut> flowOutIs(Vex::AttributeId start) override {
    return around(AdapterSlot::state, [&] { return Base::flowOutIs(start); });
  }

  /// Runs the library's part between two chances for the host. What the host does may close the
  /// connection, which lets go of the adapter, so the adapter holds itself meanwhile.
  template <class Part>
  auto around(AdapterSlot slot, Part part) {
    Vex::Ptr<Meddling> const held(this);
    if (meddler_) meddler_->meddle(*this, slot, host_);
    if constexpr (std::is_void_v<decltype(part())>) {
      part();
      if (meddler_) meddler_->meddle(*this, slot, host_);
    } else {
      auto result = part();
      if (meddler_) meddler_->meddle(*this, slot, host_);
      return result;
    }
  }

 private:
  Meddler* meddler_ = nullptr;
  std::size_t host_ = 0;
};

/// The writer slots of the attributes that the random test changes most, by the level that
/// declares them; a class that is not of `Level` gets none.
template <class Level, class Base>
class Writers : public Base {
 public:
  using Base::Base;
};

template <class Base>
class Writers<EntityMib::PhysicalEntity, Base> : public Base {
 public:
  using Base::Base;
  void onDescription() override {
    this->around(AdapterSlot::writer, [&] { Base::onDescription(); });
  }
  void onLabel() override {
    this->around(AdapterSlot::writer, [&] { Base::onLabel(); });
  }
  void onDefaultChildTags(Vex::Name key) override {
    this->around(AdapterSlot::writer, [&] { Base::onDefaultChildTags(key); });
  }
};

template <class Base>
class Writers<EntityMib::Hardware, Base> : public Base {
 public:
  using Base::Base;
  void onInitStatus() override {
    this->around(AdapterSlot::writer, [&] { Base::onInitStatus(); });
  }
};

template <class Base>
class Writers<EntityMib::Fru, Base> : public Base {
 public:
  using Base::Base;
  void onDeviation(Vex::String8 key) override {
    this->around(AdapterSlot::writer, [&] { Base::onDeviation(key); });
  }
};

template <class Base>
class Writers<EntityMib::Slot, Base> : public Base {
 public:
  using Base::Base;
  void onLastChangeTime() override {
    this->around(AdapterSlot::writer, [&] { Base::onLastChangeTime(); });
  }
};

template <class Base>
class Writers<EntityMib::XcvrSlot, Base> : public Base {
 public:
  using Base::Base;
  void onXcvr() override {
    this->around(AdapterSlot::writer, [&] { Base::onXcvr(); });
  }
  void onPort(EntityMib::U32 key) override {
    this->around(AdapterSlot::writer, [&] { Base::onPort(key); });
  }
};

template <class Base>
class Writers<EntityMib::Card, Base> : public Base {
 public:
  using Base::Base;
  void onPort(EntityMib::ParentIndex key) override {
    this->around(AdapterSlot::writer, [&] { Base::onPort(key); });
  }
  void onXcvrSlot(EntityMib::ParentIndex key) override {
    this->around(AdapterSlot::writer, [&] { Base::onXcvrSlot(key); });
  }
  void onMinAddr() override {
    this->around(AdapterSlot::writer, [&] { Base::onMinAddr(); });
  }
};

template <class Base>
class Writers<EntityMib::CardSlot, Base> : public Base {
 public:
  using Base::Base;
  void onCard() override {
    this->around(AdapterSlot::writer, [&] { Base::onCard(); });
  }
};

template <class Base>
class Writers<EntityMib::Status, Base> : public Base {
 public:
  using Base::Base;
  void onFixedSystem() override {
    this->around(AdapterSlot::writer, [&] { Base::onFixedSystem(); });
  }
  void onChassis() override {
    this->around(AdapterSlot::writer, [&] { Base::onChassis(); });
  }
  void onNextPhysicalIndex() override {
    this->around(AdapterSlot::writer, [&] { Base::onNextPhysicalIndex(); });
  }
};

/// `Base` with the writer slots of each of `Levels` that `T` is of, the first innermost.
template <class T, class Base, class... Levels>
struct WithWriters {
  using type = Base;
};
template <class T, class Base, class Level, class... Rest>
struct WithWriters<T, Base, Level, Rest...> {
  using Layer = std::conditional_t<std::is_base_of_v<Level, T>, Writers<Level, Base>, Base>;
  using type = typename WithWriters<T, Layer, Rest...>::type;
};

/// The host's adapter class for entities of class `T`.
template <class T>
using HostAdapter =
    typename WithWriters<T, Meddling<typename T::VexNboAttrLogSa>, EntityMib::PhysicalEntity,
                         EntityMib::Hardware, EntityMib::Fru, EntityMib::Slot, EntityMib::XcvrSlot,
                         EntityMib::Card, EntityMib::CardSlot, EntityMib::Status>::type;

/// Gives `entity` an adapter of the host's class on `out`, entered in its demultiplexer, as a host
/// does before it mirrors the tree. Null for an entity of a class that it does not know.
Vex::Ptr<EntityMib::Adapter> hostAdapterIs(Vex::Entity& entity,
                                           EntityMib::Adapter::OutPtr const& out, unsigned mode,
                                           Meddler& meddler, std::size_t host);

}  // namespace Support
