/*
 * Loads the library at run time, in a forked child for each test, and checks what its load-time
 * code announces, registers and leaves behind. Whatever must affect loading, such as installing a
 * reactor or switching introspection off, has to be done before load(), because the types are
 * placed while dlopen runs. The types are reached by name through the registry, and one test
 * compares them with a section read from the library's ELF file.
 */
#include <Vex/generic/List.h>
#include <Vex/types/IntrospectionReactor.h>
#include <dlfcn.h>
#include <elf.h>
#include <gmock/gmock.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Vex::GenericIf;
using Vex::IntrospectionReactor;
using Vex::VexType;

/// A library is loaded once in a process, so each test has its own.
void inFreshProcess(void (*test)()) {
  // Output still buffered at the fork would be written by both processes.
  std::fflush(nullptr);
  pid_t const child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    test();
    // Failures are recorded in the child's copy of the test state, so the exit code carries them
    // to the parent. Exiting here also keeps the child from going on to the remaining tests.
    std::exit(testing::Test::HasFailure() ? EXIT_FAILURE : EXIT_SUCCESS);
  }
  // If waitpid fails, the initial -1 remains and the check fails. A child killed by a signal gives
  // a status other than 0 too.
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
}

void* load() {
  // RTLD_NOW resolves all symbols at once, so an undefined one makes this call fail, not a later
  // test step.
  void* const library = dlopen(ENTITYMIB_LIBRARY, RTLD_NOW);
  EXPECT_NE(library, nullptr) << dlerror();
  return library;
}

// The library must be loaded first; until then the type name finds no descriptor.
Vex::Ptr<GenericIf> newStatus() {
  auto const root = VexType::typeNode("EntityMib::Status")->newEntity("box", nullptr);
  return VexType::genericIf(root.ptr(), false);
}

/// Notes, for each scope, its attributes and the scopes in it.
class Recorder : public IntrospectionReactor {
 public:
  // Keyed by the unqualified name of the scope. The back of open is the scope being filled, and
  // "top" stays at the bottom.
  std::map<std::string, std::string> heard;
  std::vector<std::string> open = {"top"};

  void handleNameSpace(char const* name) override { enter(name, ""); }
  void handleType(Vex::Ptr<VexType const> const& type,
                  Vex::Ptr<VexType const> const& base) override {
    // The first descriptor requested during loading sets off the description of all types, before
    // any has been entered by name. The lookup must therefore still fail here.
    EXPECT_EQ(VexType::typeNode("EntityMib::Hardware::InitStatus"), nullptr) << "placed already";
    enter(type->name().text(), base ? ":" + base->name().text() : "");
  }
  void handleScopeExit() override { open.pop_back(); }
  void handleAttr(Vex::Ptr<Vex::VexAttr> const& attr) override {
    heard[open.back()] += attr->name().view();
  }
  void handleAttrContextExit() override { heard[open.back()] += ' '; }

 private:
  // Records the new scope in the one around it, for example "<Card:Fru> " in EntityMib, and then
  // makes it the current one.
  void enter(Vex::String8 const& name, Vex::String8 const& base) {
    heard[open.back()] += ("<" + name + base + "> ").view();
    open.emplace_back(name.view());
  }
};

TEST(Loading, AnnouncesEveryTypeAndAttributeOnceAndInOrder) {
  inFreshProcess([] {
    auto const recorder = Vex::make<Recorder>();
    IntrospectionReactor::globalIs(recorder);
    load();

    auto& heard = recorder->heard;
    // One scope left means that each scope entered was also left.
    EXPECT_EQ(recorder->open.size(), 1U);
    EXPECT_EQ(heard["top"], "<EntityMib> ");
    EXPECT_EQ(heard["EntityMib"],
              "<PhysicalIndex> <ParentIndex> <Tag> <DefaultTags:Vex::Entity> "
              "<PhysicalEntity:Vex::Entity> <Hardware:PhysicalEntity> <Swappability> "
              "<Fru:Hardware> <Orientation> <Slot:PhysicalEntity> <Sensor:Hardware> "
              "<Fan:Hardware> <FanContainer:Fru> <FanTray:FanContainer> <FanTraySlot:Slot> "
              "<Port:Hardware> <Lane:Fru> <Xcvr:Fru> <XcvrSlot:Slot> <Chip:Hardware> "
              "<StorageDevices:Hardware> <Card:Fru> <CardSlot:Slot> <PowerSupply:FanContainer> "
              "<PowerSupplySlot:Slot> <Cardplane:PhysicalEntity> <Chassis:Fru> "
              "<FixedSystem:Card> <Status:Vex::Entity> ");
    EXPECT_EQ(heard["ParentIndex"], "value strValue hash ");
    EXPECT_EQ(heard["PowerStatus"], "poweredOff poweredOn ");
    EXPECT_EQ(heard["DefaultTags"], "vexHasAttrLogInterface tag fwkKey ");
    EXPECT_EQ(heard["Hardware"],
              "vexHasAttrLogInterface physicalIndex relPos description tag label defaultChildTags "
              "<InitStatus> vexHasAttrLogInterface vendorType hardwareRev firmwareRev softwareRev "
              "serialNum mfgName modelName mfgDate initStatus ");
    // Inherited attributes are announced again before the class's own. Slot defined
    // vexHasAttrLogInterface anew, which moved it behind the six names from PhysicalEntity, and
    // CardSlot then adds its own once more. The key comes last.
    EXPECT_EQ(heard["CardSlot"],
              "physicalIndex relPos description tag label defaultChildTags vexHasAttrLogInterface "
              "orientation lastChangeTime vexHasAttrLogInterface card fwkKey ");
  });
}

TEST(Loading, WithoutIntrospectionLosesOnlyFlagsAndNames) {
  inFreshProcess([] {
    // With the reactor inactive, the types are made and placed but not described. Switching it on
    // again after loading does not make up for that, since the existing descriptors are simply
    // returned. Names are then unknown, while access by number still works.
    IntrospectionReactor::global()->isActiveIs(false);
    load();
    IntrospectionReactor::global()->isActiveIs(true);

    VexType const* const slot = VexType::typeNode("EntityMib::Slot");
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->typeFlags(), 0U);
    EXPECT_EQ(slot->derivedTypeQ().front()->name(), "FanTraySlot");  // In order of placement.
    EXPECT_EQ(newStatus()->attributeId("nextPhysicalIndex"), GenericIf::noAttribute);
    EXPECT_EQ(newStatus()->attributeOp({0x107, GenericIf::AttributeOp::get})->strRep(), "0");
  });
}

TEST(Loading, LeavesTheTypesWorkingAfterTheLibraryIsClosed) {
  inFreshProcess([] {
    dlclose(load());
    // RTLD_NOLOAD gives a handle only if the library is still in memory, so this shows that
    // dlclose did not unload it.
    EXPECT_NE(dlopen(ENTITYMIB_LIBRARY, RTLD_NOW | RTLD_NOLOAD), nullptr);
    EXPECT_EQ(newStatus()->attributeId("chassis"), 0x104);
  });
}

template <class T>
T readAt(std::string const& bytes, std::size_t offset) {
  // Copying avoids a misaligned read. The caller must keep offset plus the size of T within the
  // bytes.
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// Returns the raw bytes of the named section, or an empty string if there is none. Section headers
// form an array at e_shoff: with entries of 64 bytes, header 3 starts 192 bytes after it. Section
// names are offsets into the string table that e_shstrndx selects.
std::string sectionOfLibrary(std::string const& name) {
  std::ifstream file(ENTITYMIB_LIBRARY, std::ios::binary);
  std::string const bytes(std::istreambuf_iterator<char>(file), {});
  auto const header = readAt<Elf64_Ehdr>(bytes, 0);
  auto const section = [&](std::size_t index) {
    return readAt<Elf64_Shdr>(bytes, header.e_shoff + index * header.e_shentsize);
  };
  char const* const names = bytes.data() + section(header.e_shstrndx).sh_offset;
  for (std::size_t index = 0; index < header.e_shnum; ++index) {
    Elf64_Shdr const found = section(index);
    if (names + found.sh_name == name) return bytes.substr(found.sh_offset, found.sh_size);
  }
  return {};
}

TEST(Loading, PlacesEveryTypeThatTheFileNames) {
  inFreshProcess([] {
    load();
    std::istringstream names(
        "Status FixedSystem Chassis Cardplane PowerSupplySlot PowerSupply CardSlot Card "
        "StorageDevices Chip XcvrSlot Xcvr Lane Port FanTraySlot FanTray FanContainer Fan Sensor "
        "Slot Orientation Fru Swappability Hardware PhysicalEntity DefaultTags Tag ParentIndex "
        "PhysicalIndex Card::PowerStatus Hardware::InitStatus");
    std::string expected;
    for (std::string name; names >> name;) {
      if (name == "Hardware::InitStatus") expected.append(25, '\0');
      name.insert(0, "EntityMib::");
      // Each name is stored with its terminating zero, and the comparison below covers these zeros
      // as well.
      expected += name + '\0';
      EXPECT_NE(VexType::typeNode(name.c_str()), nullptr) << name;
    }
    EXPECT_EQ(sectionOfLibrary(".vex.type"), expected);
  });
}

}  // namespace
