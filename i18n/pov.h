// The internationalisation library: everything a caller of pov_ needs.
#pragma once

#include "pov_cs.h"
#include "pov_wchar.h"
#include "pov_lang.h"
#include "pov_time.h"
#include "pov_print.h"
#include "pov_msg.h"
