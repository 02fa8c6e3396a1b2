#include "agent/common/localisation/thread_codeset.h"

#include <cstring>

namespace {

// One copy per shared handle a thread uses; the agent's threads use the UTF-8
// and the default code sets.
constexpr int kSlots = 4;

struct Slot {
    const pov_cs_t* source = nullptr;
    pov_cs_t copy{};
};

// Whether the copy still describes the handle: only the fields no conversion
// writes are compared (and copied), so reading them never races a writer.
bool describes(const pov_cs_t& copy, const pov_cs_t& shared) {
    return copy.table == shared.table && copy.kind == shared.kind && copy.tableSize == shared.tableSize &&
           std::strncmp(copy.name, shared.name, sizeof copy.name) == 0;
}

void copyFrom(pov_cs_t& copy, const pov_cs_t& shared) {
    copy = pov_cs_t{};
    copy.table = shared.table;
    copy.kind = shared.kind;
    std::memcpy(copy.name, shared.name, sizeof copy.name);
    copy.sharedTable = 1;  // the table belongs to the shared handle
    copy.tableSize = shared.tableSize;
}

}  // namespace

pov_cs_t* zorThreadCodeset(pov_cs_t* shared) {
    thread_local Slot slots[kSlots];
    thread_local int next = 0;
    const pov_cs_t* source = shared != nullptr ? shared : pov_get_def_cs();
    for (Slot& slot : slots)
        if (slot.source == source && describes(slot.copy, *source)) return &slot.copy;
    Slot* slot = nullptr;
    for (Slot& s : slots)
        if (s.source == source) slot = &s;
    if (slot == nullptr) {
        slot = &slots[next];
        next = (next + 1) % kSlots;
    }
    slot->source = source;
    copyFrom(slot->copy, *source);
    return &slot->copy;
}
