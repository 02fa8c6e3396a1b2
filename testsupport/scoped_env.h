// Environment variables, the time zone and the locale for one scope: each
// guard puts back exactly what was there before, a variable that was unset
// included.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qamtest {

// Sets and unsets environment variables; each one gets back, at the end of
// the scope (or at restore()), the value it had when this guard first
// touched it, or its absence. Changes made to those variables by other means
// in between are undone as well.
class ScopedEnv {
public:
    ScopedEnv() = default;
    // A value of nullptr unsets the variable.
    ScopedEnv(const char* name, const char* value) { set(name, value); }
    ScopedEnv(const char* name, const std::string& value) { set(name, value); }
    ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> vars);
    ~ScopedEnv() { restore(); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // nullptr unsets.
    void set(const char* name, const char* value);
    void set(const char* name, const std::string& value) { set(name, value.c_str()); }
    void unset(const char* name) { set(name, nullptr); }
    // Leaves the variable as it is now and puts it back so at the end, for a
    // variable that the code under test sets.
    void keep(const char* name) { remember(name); }
    // Puts every variable back now, latest first; the guard is empty afterwards.
    void restore();

private:
    void remember(const char* name);
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The time zone (TZ) for one scope, applied with tzset at both ends.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone);
    ~ZoneGuard();
    ZoneGuard(const ZoneGuard&) = delete;
    ZoneGuard& operator=(const ZoneGuard&) = delete;

private:
    ScopedEnv tz_;
};

// One locale category switched for one scope, then switched back to what it
// was. Throws (failing the calling test) when the system refuses the name.
class ScopedLocale {
public:
    ScopedLocale(int category, const std::string& name);
    ~ScopedLocale();
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

private:
    int category_;
    std::string saved_;
};

}  // namespace qamtest
