#include "access/config_access.h"

#include "access/config_write.h"
#include "access/direct.h"
#include "access/pci_bios_call.h"
#include "common/error_flag.h"

namespace veq {
namespace {

// Readable length of the current function along the path it was asked
// for, asked of the back end once per selection; -1 before.
int readable = -1;
AccessPath readable_path = AccessPath::kService;

void AskHeldBytes() {
  HeldBytes.asked = true;
  if (const auto held_bytes = ActiveBackEnd().held_bytes)
    HeldBytes.bytes = held_bytes(CurrentDevice, CurrentFunction, CurrentBus, &HeldBytes.readable);
}

AccessPath CurrentPath() { return UseBios ? AccessPath::kService : AccessPath::kPorts; }

}  // namespace

void InvalidateConfigCache() {
  if (++ConfigCache.generation == 0) {  // after 2^32 selections: start the marks afresh
    ConfigCache.valid_in.fill(0);
    ConfigCache.generation = 1;
  }
  HeldBytes = HeldConfigBytes{};
  ActiveBackEnd().forget_kept_bytes();
}

void SelectFunction(unsigned device, unsigned function, unsigned bus) {
  CurrentDevice = device;
  CurrentFunction = function;
  CurrentBus = bus;
  readable = -1;
  InvalidateConfigCache();
  // Bytes held in memory are looked up from the first read on (this touches
  // no hardware: only a back end that holds its bytes in memory answers).
  AskHeldBytes();
}

std::uint8_t FetchConfigByte(unsigned reg) {
  if (reg >= kConfigSpaceSize) return 0xFF;  // outside configuration space: never read
  if (UseBios && !HeldBytes.asked) {  // the cache was emptied without a selection
    AskHeldBytes();
    if (HeldBytes.bytes != nullptr) return ReadConfigByte(reg);
  }
  ConfigCache.data[reg] = RawReadConfigByte(CurrentDevice, CurrentFunction, CurrentBus, reg);
  ConfigCache.valid_in[reg] = ConfigCache.generation;
  return ConfigCache.data[reg];
}

bool ConfigReadable(unsigned reg) {
  if (reg >= kConfigSpaceSize) return false;
  if (readable < 0 || readable_path != CurrentPath()) {
    readable_path = CurrentPath();
    readable = static_cast<int>(
        ActiveBackEnd().readable_length(CurrentDevice, CurrentFunction, CurrentBus, readable_path));
  }
  return static_cast<int>(reg) < readable;
}

const char* ReadLimitNotice() { return ActiveBackEnd().read_limit_notice(CurrentPath()); }

unsigned HeaderType() { return ReadConfigByte(0x0E) & 0x7F; }

std::uint8_t RawReadConfigByte(unsigned device, unsigned function, unsigned bus, unsigned reg) {
  return UseBios ? BiosReadConfigByte(device, function, bus, reg)
                 : DirectReadConfigByte(device, function, bus, reg);
}

void WriteConfigDword(unsigned device, unsigned function, unsigned bus, unsigned reg,
                      std::uint16_t high, std::uint16_t low) {
  if (UseBios)
    BiosWriteConfigDword(device, function, bus, reg, high, low);
  else
    DirectWriteConfigDword(device, function, bus, reg, high, low);
}

void OpenOemHelper() { ActiveBackEnd().open(); }
void CloseOemHelper() { ActiveBackEnd().close(); }

// The platform's facts, or where the machine's own PCI BIOS answers in the
// emulator, the BIOS's.
void QueryPciBios() {
  PciBiosFacts facts;
  bool known = ActiveBackEnd().query_pci_bios(&facts);
  PciBiosFacts bios;
  if (AskPciBiosPresent(&bios)) {
    facts = bios;
    known = true;
  }
  if (!known) return;
  PciMechanisms = facts.mechanisms;
  PciLastBus = facts.last_bus;
  PciBiosMinor = facts.minor;
  PciBiosMajor = facts.major;
  PciBiosVersionKnown = facts.version_known;
  PciBiosVersionUnknown = facts.version_unknown;
  ErrorFlag = false;
}

std::uint8_t BiosReadConfigByte(unsigned device, unsigned function, unsigned bus, unsigned reg) {
  std::uint8_t value = 0xFF;
  if (ActiveBackEnd().read_config_byte(device, function, bus, reg, &value)) ErrorFlag = false;
  return value;
}

void BiosWriteConfigDword(unsigned device, unsigned function, unsigned bus, unsigned reg,
                          std::uint16_t high, std::uint16_t low) {
  if (BackEndWriteConfigDword(device, function, bus, reg, (std::uint32_t{high} << 16) | low))
    ErrorFlag = false;
}

}  // namespace veq
