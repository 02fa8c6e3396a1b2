// Library start and end, the two current code sets and the environment
// variables through which the library finds its files.
#include <cstdlib>
#include <new>
#include <string>

#include "pov_internal.h"

namespace pov_internal {
pov_cs_t utf8_uc_ch_t = {nullptr, POV_KIND_UTF8, "UTF8", 0, 0, 0, 0, 0};
pov_cs_t os_uc_ch_t = {nullptr, POV_KIND_OS, "OS", 0, 0, 0, 0, 0};
pov_cs_t* os_cs = &os_uc_ch_t;
pov_cs_t* def_cs = &os_uc_ch_t;
pov_cs_t* os_loc_cs = &os_uc_ch_t;
}  // namespace pov_internal

pov_cs_t* utf8_cs = &utf8_uc_ch_t;
int pov_initialized = 0;

namespace {

// The handles pov_init opened. They belong to the library: pov_uninit frees
// them even when a caller has replaced the default in the meantime.
pov_cs_t* initDefault = nullptr;
pov_cs_t* initOsLocale = nullptr;

// Opens the first of two names that has a table.
pov_cs_t* openEither(const char* name, const char* fallback) {
    pov_cs_t* cs = pov_cs_new(name);
    return cs ? cs : pov_cs_new(fallback);
}

// Sets an environment variable with a copy of value. setenv copies, so the
// library keeps no string that the environment refers to and an allocation
// failure leaves the environment as it was.
int putVariable(const char* name, const char* value) {
    return setenv(name, value ? value : "", 1) == 0 ? 0 : -1;
}

const char* variable(const char* name) {
    const char* v = getenv(name);
    return v ? v : "";
}

}  // namespace

int pov_init(void) {
    if (pov_initialized) return 0;
    // Counted as initialised already, so the calls below that need the
    // default code set do not start over.
    pov_initialized = 1;

    const char* wanted = getenv("POV_CODESET");
    if (!wanted || !*wanted) wanted = "OS";
    char name[128];
    get_table_name(wanted, name, sizeof name);
    if (pov_cs_t* cs = openEither(name, "DEFAULT")) def_cs = initDefault = cs;

    pov_os_cs_name(name, sizeof name);
    if (pov_cs_t* cs = openEither(name, "OSDEFAULT")) os_loc_cs = initOsLocale = cs;
    return 0;
}

int pov_uninit(void) {
    if (!pov_initialized) return 0;
    pov_initialized = 0;
    pov_cs_free(def_cs);
    pov_cs_free(os_loc_cs);
    // Whatever pov_init opened and nobody freed (pov_cs_free forgets these).
    pov_cs_free(initDefault);
    pov_cs_free(initOsLocale);
    // A built-in default survives pov_cs_free; the next pov_init starts from
    // the static defaults all the same.
    def_cs = os_loc_cs = os_cs;
    return 0;
}

void pov_handle_released(pov_cs_t* cs) {
    if (cs == def_cs) def_cs = os_cs;
    if (cs == os_loc_cs) os_loc_cs = os_cs;
    if (cs == initDefault) initDefault = nullptr;
    if (cs == initOsLocale) initOsLocale = nullptr;
}

int pov_os_cs_name(char* buffer, int size) {
    get_table_name("OS", buffer, size);
    return 0;
}

int pov_set_def_cs(pov_cs_t* cs) {
    if (!pov_initialized) pov_init();
    def_cs = cs ? cs : os_cs;
    return 0;
}

pov_cs_t* pov_get_def_cs(void) { return pov_resolve_cs(nullptr); }

int pov_set_nlspath(const char* value) { return putVariable("NLSPATH", value); }

int pov_prepend_nlspath(const char* value) {
    try {
        std::string joined = value ? value : "";
        joined += ':';
        joined += variable("NLSPATH");
        return putVariable("NLSPATH", joined.c_str());
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

const char* pov_get_nlspath(void) { return variable("NLSPATH"); }

int pov_set_dir(const char* dir) { return putVariable("POVDIR", dir); }

const char* pov_get_dir(void) { return variable("POVDIR"); }
