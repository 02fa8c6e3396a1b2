#pragma once

#include "pov_cs.h"
