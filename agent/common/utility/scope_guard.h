// Runs a clean-up action when the scope ends, unless dismissed: for the odd
// resource that has no owner type of its own.
#pragma once

#include <utility>

namespace zor {

template <class F>
class ScopeGuard {
public:
    explicit ScopeGuard(F action) : action_(std::move(action)) {}
    ~ScopeGuard() {
        if (armed_) action_();
    }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

    // The action will not run.
    void dismiss() { armed_ = false; }

private:
    F action_;
    bool armed_ = true;
};

}  // namespace zor
