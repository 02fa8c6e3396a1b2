// Fuzzes the readers of the services' own reply lines (Download Parameters,
// SelfUpdate, Download Catalog, Download Remote Inventory): the first input
// byte picks the reader, the rest is the reply, whose first line is read
// first for the readers that are given it, as the exchange layer does.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/common/utility/list.h"
#include "agent/common/utility/prop.h"
#include "agent/net/http/fuzz/fuzz_stream.h"
#include "agent/net/scp_util.h"
#include "agent/net/service_bodies.h"

using fuzznet::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    fuzznet::InputStream reply(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    StringBuffer* line = newBoundedStringBuffer(256, 256 * 1024);
    check(line != nullptr);
    int r = 0;
    switch (data[0] % 4) {
        case 0: {
            List* properties = createList(sizeof(PropEntry));
            r = receiveGenericData(reply.stream(), properties, line);
            if (r == 0) check(std::strncmp(getString(line), "<response:", 10) == 0);
            deletePropList(properties);
            break;
        }
        case 1: {
            SelfUpdateReply update{};
            update.files = createList(SELF_UPDATE_FILE_SIZE);
            if (readScpLine(reply.stream(), line) == 1) r = receiveSelfUpdateData(reply.stream(), &update, line);
            check(std::strlen(update.installArgs) < sizeof update.installArgs &&
                  std::strlen(update.scriptText) < sizeof update.scriptText);
            deleteList(update.files);
            break;
        }
        case 2: {
            CatalogReply catalogue{};
            if (readScpLine(reply.stream(), line) == 1) r = receiveDownloadCatalogData(reply.stream(), &catalogue, line);
            check(r != 0 || entries(catalogue.signatures) == catalogue.count);
            freeCatalogReplyLists(&catalogue);
            break;
        }
        default: {
            List* files = nullptr;
            if (readScpLine(reply.stream(), line) == 1) r = receiveDownloadRemoteInventoryData(reply.stream(), &files, line);
            deleteList(files);
            break;
        }
    }
    check(r == 0 || r == 4 || r == 6 || r == 8 || r == 11);
    freeStringBuffer(line);
    return 0;
}
