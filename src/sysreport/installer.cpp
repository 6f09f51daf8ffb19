/*
 * Writes the selected function's identity, place, interrupt and class as one line of tagged
 * fields.
 */
#include "sysreport/installer.h"

#include <string>

#include "access/config_access.h"
#include "common/hex.h"
#include "common/scan_position.h"
#include "console/output.h"

namespace veq {
namespace {

// Holds for 0 to 99 only: 7 gives "07".
std::string TwoDigits(unsigned value) { return std::string{static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)}; }

}  // namespace

void WriteInstallerRecord() {
  std::string record = "V:" + HexWord(ReadConfigWord(0x00)) + " D:" + HexWord(ReadConfigWord(0x02)) + " S:";
  // The higher word comes first, so 1043h at 2Ch and 8027h at 2Eh give "80271043".
  record += HeaderType() == 0 ? HexWord(ReadConfigWord(0x2E)) + HexWord(ReadConfigWord(0x2C))
                                               : std::string("00000000");
  record += " B:" + std::to_string(ScanBus) + " E:" + TwoDigits(ScanDevice) + " F:" + std::to_string(ScanFunction);
  std::uint8_t line = ReadConfigByte(0x3C);
  bool connected = line >= 1 && line <= 15;
  record += " I:" + TwoDigits(connected ? line : 0);
  std::uint8_t pin = ReadConfigByte(0x3D);
  record += " N:";
  record += connected ? InterruptPinLetter(pin) : '-';
  record += " C:" + HexByte(ReadConfigByte(0x0B)) + " U:" + HexByte(ReadConfigByte(0x0A)) +
            " P:" + HexByte(ReadConfigByte(0x09)) + " ";
  WriteText(record);
  LineEnd();
}

}  // namespace veq
