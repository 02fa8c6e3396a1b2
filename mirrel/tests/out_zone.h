// Sets the TZ environment variable for one scope and puts the old value back.
#pragma once

#include "qamtest.h"

namespace outtest {

using ZoneGuard = qamtest::ZoneGuard;

}  // namespace outtest
