// The expansion ROM sizing: the program's one configuration write, made in
// one checked primitive and nowhere else.
//
// Where the platform already knows the size (on the kernel's path, the
// size the kernel found at boot), nothing is written. Otherwise, where the
// process may write: the function is taken for this process alone (waiting
// a bounded time for another process that holds it), the value to keep is
// read and checked, recorded where only root can write
// (access/sizing_records.h), then FFFFFFFEh is written, the answer read
// back and checked, the kept value written back, read again and compared,
// and the record removed. From taking the function to giving it back every
// signal that can be held off is held off; SIGKILL cannot be, and the
// record lets the next run that takes the function put the kept value back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veq {

// Why a ROM was left unsized (nothing of its register left changed).
enum class RomUnsized {
  kNone,
  kNeedsWrite,     // the platform does not know the size and this process may not write (an ordinary user)
  kNoWay,          // the platform has no way to write the function (the kernel does not list it)
  kHeldElsewhere,  // another process held the function for longer than the wait
  kKeptUnread,     // the register's value could not be read: nothing was written
  kNoRecord,       // the value to keep could not be recorded: nothing was written
  kWriteRefused,   // the sizing write was refused
  kAnswerUnread,   // the register's answer to the sizing write could not be read (the kept value written back)
};

struct RomSizingResult {
  // The register's answer to the sizing write, or the answer a register
  // decoding the size the platform knows would give; valid when answered.
  bool answered = false;
  std::uint32_t answer = 0;
  RomUnsized unsized = RomUnsized::kNone;
  std::string why;         // for kNoRecord: what was wrong with the record folder
  bool written = false;    // a write was made
  std::uint32_t kept = 0;  // the value kept, where it was read
  bool restored = true;    // false: the kept value could not be written back
};

// What happened to a function's register worth a note of its own, in the
// order it happened.
struct RomSizingEvent {
  enum class Kind {
    kRestoreDiffers,  // after the restore the register reads `value`, not `kept`
    kRestoreUnread,   // after the restore the register could not be read
    kNotRestored,     // the kept value could not be written back; the record stays
    kPutBack,         // a left record's value put back over the sizing answer `value`
    kPutBackDiffers,  // putting a left record's value back: the register reads `value` after it
    kSetAsideGarbled, // a record that does not parse, set aside
    kSetAsideNoAnswer // a record whose register holds `value`, no sizing answer, set aside
  };
  Kind kind;
  unsigned bus = 0, device = 0, function = 0;
  std::uint32_t kept = 0, value = 0;
  std::string record, set_aside_as;
};
const std::vector<RomSizingEvent>& RomSizingEvents();
void ForgetRomSizingEvents();

// Sizes the ROM base register reg (30h, or 38h of a bridge) of the function
// along the access path in use. Every read of the register is made from
// the device, and every write drops what the configuration cache holds of
// the function (access/config_access.h).
RomSizingResult SizeRomRegister(unsigned device, unsigned function, unsigned bus, unsigned reg);

// True for a value a ROM base register can give after the sizing write:
// the enable bit clear, address bits 31..11 ones down to the ROM's size and
// zeros below (the reserved bits 10..1 take no part).
bool IsSizingAnswer(std::uint32_t value);

// How long a run waits for another process that holds a function (2 s);
// tests shorten it.
inline constexpr unsigned kDefaultSizingWaitMs = 2000;
void SetSizingWait(unsigned milliseconds);
unsigned SizingWaitMs();

}  // namespace veq
