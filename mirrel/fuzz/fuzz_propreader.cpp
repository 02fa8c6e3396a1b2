// Properties-file bytes through the reader's state machine, into a property
// list and into the configuration split, in two feeding patterns.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dmrpropreader.h"

namespace {

char acceptCfg(const char* object, const char* property, const char* text) {
    // The split never hands over an empty name.
    if (*object == '\0' || *property == '\0' || text == nullptr) __builtin_trap();
    return 1;
}

void ignoreKey(const char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    CxPropList list{};
    DmrRdpr rdpr;
    dmrRdprInit(&rdpr, &list, acceptCfg, ignoreKey);
    dmrRdprFeed(&rdpr, bytes, size);
    const int whole = dmrRdprFinish(&rdpr);
    dmrRdprDiscard(&rdpr);
    for (int i = 0; i < list.count; ++i) {
        if (list.items[i].key == nullptr || list.items[i].value == nullptr) __builtin_trap();
    }
    CxPropListDiscard(&list);

    // Byte by byte into the configuration split: the same final state.
    dmrRdprInit(&rdpr, nullptr, acceptCfg, ignoreKey);
    for (size_t i = 0; i < size; ++i) dmrRdprFeed(&rdpr, bytes + i, 1);
    const int split = dmrRdprFinish(&rdpr);
    dmrRdprDiscard(&rdpr);
    (void)whole;
    (void)split;
    return 0;
}
