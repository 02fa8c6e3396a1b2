#include "agent/common/localisation/localisation.h"

#include "agent/common/utility/directories.h"

pov_cs_t* default_codeset = nullptr;
pov_cs_t* utf8_codeset = nullptr;

namespace {

// The longest code-set name the OS locale gives.
constexpr int kCodesetNameSize = 32;

}  // namespace

int zorLocalizationInit() {
    pov_init();
    pov_set_dir(povDir);
    pov_set_nlspath(nlsDir);
    char name[kCodesetNameSize] = {};
    pov_os_cs_name(name, sizeof name);
    if (pov_cs_t* cs = pov_cs_new(name)) {
        default_codeset = cs;
        pov_set_def_cs(cs);
    } else {
        default_codeset = pov_get_def_cs();
    }
    utf8_codeset = pov_cs_new("utf-8");
    return 1;
}

void zorLocalizationFree() {
    // pov_cs_free leaves built-in handles alone, and the library forgets a
    // handle of its own that is freed here, so nothing is freed twice;
    // pov_uninit then releases whatever the library still holds.
    pov_cs_free(utf8_codeset);
    pov_cs_free(default_codeset);
    utf8_codeset = nullptr;
    default_codeset = nullptr;
    pov_uninit();
}
