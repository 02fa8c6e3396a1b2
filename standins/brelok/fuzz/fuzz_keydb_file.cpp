// Fuzzes the stand-ins' key database reader with any bytes, under the
// default password and a wrong one, and checks that what it reads survives
// a write and a second read unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "standins/brelok/keydb_file.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    hvtstandin::KeyDatabase db;
    hvtstandin::parseKeyDatabase(data, size, "wrong", db);
    if (hvtstandin::parseKeyDatabase(data, size, "qorbvin", db) != hvtstandin::DbStatus::ok) return 0;
    for (const hvtstandin::KeyEntry& e : db.entries) {
        check(e.cert != nullptr && db.byLabel(e.label) == &e);
        check(!db.chainOf(e).empty());
    }
    const std::string bytes = hvtstandin::encodeKeyDatabase(db, "qorbvin");
    check(!bytes.empty());
    hvtstandin::KeyDatabase again;
    check(hvtstandin::parseKeyDatabase(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), "qorbvin",
                                       again) == hvtstandin::DbStatus::ok);
    check(again.entries.size() == db.entries.size());
    for (size_t i = 0; i < db.entries.size(); ++i)
        check(again.entries[i].label == db.entries[i].label && again.entries[i].isPrivate() == db.entries[i].isPrivate() &&
              X509_cmp(again.entries[i].cert.get(), db.entries[i].cert.get()) == 0);
    return 0;
}
