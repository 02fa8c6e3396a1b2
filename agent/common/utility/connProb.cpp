#include "agent/common/utility/connProb.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "agent/common/trace/logger.h"

long double updateProbability(long double p, int64_t n, int64_t k, long double x) {
    // A window of 0 or less would divide by zero, and a negative elapsed time
    // (the clock was set back) would push the result outside [0, 1]: the
    // weight stays between 0 and 1 whatever the caller passes.
    const int64_t elapsed = n > 0 ? std::clamp<int64_t>(k, 0, n) : 1;
    const long double f = n > 0 ? static_cast<long double>(elapsed) / static_cast<long double>(n) : 1.0L;
    const long double weighted = x * f;
    const long double result = weighted + p * (1.0L - f);
    ZOR_TRACE_MAX(ZOR_COMP_SERVICES,
                  "Probability - Update Probability - Called (%f,%s,%s,%f) => %f * ( 1 - %f ) + %f = %f",
                  static_cast<double>(p), ZorTraceI64(n), ZorTraceI64(elapsed), static_cast<double>(x),
                  static_cast<double>(p), static_cast<double>(f), static_cast<double>(weighted),
                  static_cast<double>(result));
    return result;
}

int updatePeriod(int period, long double factor) {
    const long double product = factor * static_cast<long double>(period);
    int result = 0;
    // Converting a value outside int (or NaN) would be undefined: clamp it.
    if (std::isnan(product)) {
        result = 0;
    } else if (product >= static_cast<long double>(INT_MAX)) {
        result = INT_MAX;
    } else if (product <= static_cast<long double>(INT_MIN)) {
        result = INT_MIN;
    } else {
        result = static_cast<int>(product);
    }
    ZOR_TRACE_MAX(ZOR_COMP_SERVICES, "Probability - Update Period - Called (%d,%f) => %d", period,
                  static_cast<double>(factor), result);
    return result;
}
