// The terminal's terminfo entry, through libtinfo.
#pragma once

namespace veq {

// The number of colours the terminfo entry of the terminal type gives
// ("colors": 8, 16, 256), 0 for an entry without colours and for a type
// that terminfo does not know. fd: the terminal.
int TerminfoColours(const char* type, int fd);

}  // namespace veq
