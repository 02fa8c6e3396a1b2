/*
 * Each guard saves the current state before changing it and writes it back when its scope ends, so
 * guards over the same setting must end in reverse order of their making.
 */
#include "scoped_env.h"

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace qamtest {

ScopedEnv::ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> vars) {
    for (const auto& [name, value] : vars) set(name, value);
}

void ScopedEnv::remember(const char* name) {
    // The first saved value wins: a second set() of one name must not replace the original.
    for (const auto& entry : saved_)
        if (entry.first == name) return;
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
}

void ScopedEnv::set(const char* name, const char* value) {
    remember(name);
    if (value != nullptr) ::setenv(name, value, 1);
    else ::unsetenv(name);
}

void ScopedEnv::restore() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else ::unsetenv(it->first.c_str());
    }
    saved_.clear();
}

ZoneGuard::ZoneGuard(const char* zone) : tz_("TZ", zone) { ::tzset(); }

ZoneGuard::~ZoneGuard() {
    // Must come before tzset(): the destructor of tz_ runs only after this body.
    tz_.restore();
    ::tzset();
}

ScopedLocale::ScopedLocale(int category, const std::string& name) : category_(category) {
    const char* current = std::setlocale(category, nullptr);
    // Copied at once, since a later setlocale call may overwrite the returned text.
    saved_ = current != nullptr ? current : "C";
    if (std::setlocale(category, name.c_str()) == nullptr)
        throw std::runtime_error("the system does not load the locale " + name);
}

ScopedLocale::~ScopedLocale() { std::setlocale(category_, saved_.c_str()); }

}  // namespace qamtest
