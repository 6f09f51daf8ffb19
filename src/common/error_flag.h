// The shared failure flag. A caller sets it before an operation that can
// fail; the operation clears it when it succeeds and never sets it; the
// caller tests it afterwards. The name lookups and the ROM table search use
// it as a plain found/not-found flag.
#pragma once

namespace veq {

inline bool ErrorFlag = false;

}  // namespace veq
