// The connection probability: an exponentially weighted average of whether
// the server answered, with which the scheduler stretches retry periods.
#pragma once

#include <cstdint>

// x * f + p * (1 - f) with f = min(k, n) / n: the observation x weighs more
// the longer k (seconds since the last update) is, alone once k >= n.
long double updateProbability(long double p, int64_t n, int64_t k, long double x);
// factor * period, truncated toward zero.
int updatePeriod(int period, long double factor);
