/*
 * Turns each notification of an entity into a line of a Journal, so that a test can compare what
 * was heard, and in which order, with the lines it expects. A callback passes its own name, and
 * its key if it gets one, to heard, which writes the line and then runs the test's reaction.
 * Recorders may share a journal, where their prefixes tell them apart. The journal is held by
 * reference and must outlive them.
 */
#pragma once

#include <EntityMib/EntityMib.h>

#include <functional>
#include <string>
#include <type_traits>

#include "tests/support/Observer.h"

namespace Support {

/// A notifiee of an entity class that notes every callback, as in "onPort 3" or, if it has a name,
/// "first.onPort 3". It declares the callbacks of all classes; those of `Class` override.
template <class Class>
class Recorder : public Class::Notifiee {
  using PortKey = std::conditional_t<std::is_same_v<Class, EntityMib::XcvrSlot>, EntityMib::U32,
                                     EntityMib::ParentIndex>;

 public:
  // The dot is added just to a name that is not empty, so the lines of an unnamed recorder start
  // with the callback itself.
  explicit Recorder(Journal& journal, std::string const& name = "")
      : journal_(journal), prefix_(name.empty() ? "" : name + ".") {}

  /// Runs inside every callback, after the note.
  std::function<void()> reaction;
  /// Lets what a callback throws out of the notification pass.
  bool rethrows = false;

  // Writes to the journal directly, so the reaction does not run here. The bare throw passes on
  // the exception being handled, so with rethrows set this must be called from within a handler;
  // with no exception active it would end the process.
  void onNotificationException(Vex::AttributeId id) {
    journal_.note(prefix_ + "exception", Vex::format("0x%x", id));
    if (rethrows) throw;
  }
  void onZeroReferences() { heard("onZeroReferences"); }

  void onAlias() { heard("onAlias"); }
  void onAssetId() { heard("onAssetId"); }
  void onCard() { heard("onCard"); }
  void onCardplane() { heard("onCardplane"); }
  void onChassis() { heard("onChassis"); }
  void onDescription() { heard("onDescription"); }
  void onFabricSlotLabel() { heard("onFabricSlotLabel"); }
  void onFanTray() { heard("onFanTray"); }
  void onFirmwareRev() { heard("onFirmwareRev"); }
  void onFixedSystem() { heard("onFixedSystem"); }
  void onGroupName() { heard("onGroupName"); }
  void onHardwareRev() { heard("onHardwareRev"); }
  void onHwEpoch() { heard("onHwEpoch"); }
  void onInitStatus() { heard("onInitStatus"); }
  void onLabel() { heard("onLabel"); }
  void onLastChangeTime() { heard("onLastChangeTime"); }
  void onMaxAddr() { heard("onMaxAddr"); }
  void onMaxFanFailuresAllowed() { heard("onMaxFanFailuresAllowed"); }
  void onMaxFanTrayMissingAllowed() { heard("onMaxFanTrayMissingAllowed"); }
  void onMfgDate() { heard("onMfgDate"); }
  void onMfgName() { heard("onMfgName"); }
  void onMinAddr() { heard("onMinAddr"); }
  void onModelName() { heard("onModelName"); }
  void onNextPhysicalIndex() { heard("onNextPhysicalIndex"); }
  void onOrientation() { heard("onOrientation"); }
  void onPowerStatus() { heard("onPowerStatus"); }
  void onPowerSupply() { heard("onPowerSupply"); }
  void onRole() { heard("onRole"); }
  void onRoot() { heard("onRoot"); }
  void onSerialNum() { heard("onSerialNum"); }
  void onSizeGB() { heard("onSizeGB"); }
  void onSlotType() { heard("onSlotType"); }
  void onSoftwareRev() { heard("onSoftwareRev"); }
  void onSwappability() { heard("onSwappability"); }
  void onSystemMacAddr() { heard("onSystemMacAddr"); }
  void onVendorType() { heard("onVendorType"); }
  void onXcvr() { heard("onXcvr"); }

  // The callbacks from here on get the key of the entry concerned, which follows the callback's
  // name in the line.
  void onCardSlot(EntityMib::ParentIndex key) { heard("onCardSlot", key); }
  void onChip(EntityMib::ParentIndex key) { heard("onChip", key); }
  void onDefaultChildTags(Vex::Name key) { heard("onDefaultChildTags", key); }
  void onDeviation(Vex::String8 key) { heard("onDeviation", key); }
  void onFan(EntityMib::ParentIndex key) { heard("onFan", key); }
  void onFanTraySlot(EntityMib::ParentIndex key) { heard("onFanTraySlot", key); }
  void onLane(EntityMib::ParentIndex key) { heard("onLane", key); }
  // An override must match the parameter type exactly, and XcvrSlot keys its ports by U32 instead
  // of ParentIndex.
  void onPort(PortKey key) { heard("onPort", key); }
  void onPowerSupplySlot(EntityMib::ParentIndex key) { heard("onPowerSupplySlot", key); }
  void onSensor(EntityMib::ParentIndex key) { heard("onSensor", key); }
  void onStorageDevices(EntityMib::ParentIndex key) { heard("onStorageDevices", key); }
  void onTag(Vex::String8 key) { heard("onTag", key); }
  void onXcvrSlot(EntityMib::ParentIndex key) { heard("onXcvrSlot", key); }

 private:
  template <class... Key>
  void heard(char const* callback, Key const&... key) {
    // The note comes first, so that lines caused by the reaction follow it and it stays in the
    // journal even if the reaction throws.
    journal_.note(prefix_ + callback, key...);
    if (reaction) reaction();
  }

  Journal& journal_;
  std::string prefix_;
};

}  // namespace Support
