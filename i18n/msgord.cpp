// Byte order of the catalogue records: files hold big-endian integers.

#include <arpa/inet.h>

#include <array>

#include "pov_msg.h"

namespace {

// Overloads of fields choose a record's integers by its type; the pointers lead into the caller's
// record, and an integer not listed keeps its byte order.
std::array<int32_t*, 5> fields(MCHeaderT* h) {
    return {&h->majorVer, &h->minorVer, &h->flags, &h->numSets, &h->firstSet};
}
std::array<int32_t*, 7> fields(MCSetTDisk* s) {
    return {&s->setId, &s->nextSet, &s->msgs, &s->data, &s->dataLen, &s->numMsgs, &s->invalid};
}
std::array<int32_t*, 3> fields(MCMsgTDisk* m) { return {&m->msgId, &m->offset, &m->invalid}; }

// Converts every integer of a record in place.
template <typename Record>
Record* convert(Record* r, uint32_t (*conv)(uint32_t)) {
    // On a little-endian host, file bytes 00 00 00 05 load as 0x05000000 and become 5; a second
    // pass would swap them back.
    for (int32_t* f : fields(r)) *f = int32_t(conv(uint32_t(*f)));
    return r;
}

// Plain functions give convert an address to take even where ntohl is a macro.
uint32_t toHost(uint32_t v) { return ntohl(v); }
uint32_t toNet(uint32_t v) { return htonl(v); }

}  // namespace

// Changes the caller's record and returns the same pointer, which must not be null.
MCHeaderT* ntoh_MCHeaderT(MCHeaderT* h) { return convert(h, toHost); }
MCHeaderT* hton_MCHeaderT(MCHeaderT* h) { return convert(h, toNet); }
MCSetTDisk* ntoh_MCSetTDisk(MCSetTDisk* s) { return convert(s, toHost); }
MCSetTDisk* hton_MCSetTDisk(MCSetTDisk* s) { return convert(s, toNet); }
MCMsgTDisk* ntoh_MCMsgTDisk(MCMsgTDisk* m) { return convert(m, toHost); }
MCMsgTDisk* hton_MCMsgTDisk(MCMsgTDisk* m) { return convert(m, toNet); }
