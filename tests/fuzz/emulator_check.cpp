// The fuzz build's check of its emulator: a write that runs past a page of
// memory given to libx86emu, made by the emulator's own code. The address
// sanitizer must report it there (a heap buffer overflow with the
// emulator's memory code on top of the stack): it shows that the fuzz
// targets run the emulator compiled from its source with the sanitizers,
// not the system's library, in which the same write would pass unseen.
// run.sh runs it before fuzzing and expects that report.
#include <x86emu.h>

#include <cstdio>
#include <vector>

int main() {
  x86emu_t* emu = x86emu_new(X86EMU_PERM_RW, 0);
  // The emulator takes the page as 4 KiB; it is given 64 bytes.
  std::vector<unsigned char> page(64);
  x86emu_set_page(emu, 0, page.data());
  x86emu_write_byte_noperm(emu, 100, 0xAA);
  x86emu_done(emu);
  std::printf("emulator check: the write past the page was not reported\n");
  return 0;
}
