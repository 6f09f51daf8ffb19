#include "console/terminfo.h"

// term.h defines a macro for every capability name (lines, columns, ...):
// it is kept to this file.
#include <curses.h>
#include <term.h>

namespace veq {

int TerminfoColours(const char* type, int fd) {
  if (type == nullptr || *type == '\0') return 0;
  int error = 0;
  if (setupterm(type, fd, &error) != OK) return 0;  // error given: no message
  const int colours = tigetnum("colors");
  del_curterm(cur_term);  // and no current terminal any more
  return colours > 0 ? colours : 0;
}

}  // namespace veq
