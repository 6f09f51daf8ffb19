// The back-end interface: everything the program needs of the platform for
// configuration access and BIOS data, as one table of operations. Each
// platform (the Linux kernel, a machine snapshot, OS/2) fills one table.
#pragma once

#include <cstdint>
#include <string>

namespace veq {

struct PciBiosFacts {
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  std::uint8_t mechanisms = 0;
  std::uint8_t last_bus = 0;
  // False when the platform cannot learn the version; the summary header
  // then says so in words, using version_unknown.
  bool version_known = true;
  const char* version_unknown = "";
};

inline constexpr unsigned kConfigSpaceSize = 256;
inline constexpr std::size_t kBiosImageSize = 65536;

struct BackEnd {
  // The service named on the "Searching for PCI Devices using " line.
  const char* service_name;
  void (*open)();
  void (*close)();
  bool (*query_pci_bios)(PciBiosFacts* facts);
  // One configuration byte; a function that does not exist reads FFh.
  // False when the request failed or the byte could not be read.
  bool (*read_config_byte)(unsigned device, unsigned function, unsigned bus, unsigned reg,
                           std::uint8_t* value);
  bool (*write_config_dword)(unsigned device, unsigned function, unsigned bus, unsigned reg,
                             std::uint32_t value);
  // Fills the 64 KiB image of physical F0000h-FFFFFh; false leaves zeros.
  bool (*load_bios_image)(std::uint8_t* image);
  // The right to use the configuration ports; on failure *why tells the user.
  bool (*open_ports)(std::string* why);
  std::uint32_t (*port_read_dword)(std::uint16_t port);
  void (*port_write_dword)(std::uint16_t port, std::uint32_t value);
  // How many bytes of the function's configuration space, from offset 0,
  // can be read (256 when all of it can).
  unsigned (*readable_length)(unsigned device, unsigned function, unsigned bus);
  // The notice for a report whose configuration space could not all be
  // read, or null when everything can be read.
  const char* (*read_limit_notice)();
  // An expansion ROM size the platform already knows, standing in for the
  // sizing write where that write is not allowed. False when unknown.
  bool (*known_rom_size)(unsigned device, unsigned function, unsigned bus, std::uint32_t* bytes);
  // Functions the platform lists outside PCI domain 0.
  unsigned (*other_domain_functions)();
  // Holds off the interrupt signals around the ROM sizing writes (true),
  // and lets them through again (false).
  void (*hold_interrupts)(bool hold);
};

void SetBackEnd(const BackEnd* backend);
const BackEnd& ActiveBackEnd();

}  // namespace veq
