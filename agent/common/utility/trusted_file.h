// Opening a settings file that only its owner may change: a regular file
// (never through a final link) owned by root or by the user the process runs
// as, without the forbidden permission bits, in a directory of that owner
// that neither group nor others can write. A file anyone else could have
// written (or, with the read bits forbidden, read) is refused rather than
// trusted.
#pragma once

#include <sys/types.h>

#include <string>

#include "agent/common/utility/fd.h"

namespace zor {

// Bits every trusted file lacks: group and others cannot write it.
inline constexpr mode_t kTrustedFileNoWrite = 022;
// For a secret: group and others can do nothing with it.
inline constexpr mode_t kTrustedFileOwnerOnly = 077;

// The file opened for reading, or an invalid descriptor with errno: ENOENT
// when it is not there, EPERM when it is there but not trusted, another
// value when it cannot be opened.
UniqueFd openTrustedFile(const std::string& path, mode_t forbiddenBits);

}  // namespace zor
