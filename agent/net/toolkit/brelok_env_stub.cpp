// Until the key database and TLS land, the toolkit is never set up: its
// records stay zero (status 0, no CA certificate, no client certificate) and
// no secure stream can be made, so an https exchange fails before it sends
// anything. The whole of this file is what that work replaces.
#include "agent/common/trace/logger.h"
#include "agent/net/net_text.h"
#include "agent/net/toolkit/brelok_env.h"
#include "agent/net/toolkit/ssl_stream.h"

HvtInfo hvtInfo = {HVT_STATUS_NOT_WORKING, "-1", 0, 0};
ClientCertInfo clientCertInfo = {};

int getBrelokInfo(int* status, char* version, size_t size, time_t* caStart, time_t* caEnd) {
    if (status != nullptr) *status = hvtInfo.status;
    if (size > 0) zornet::copyCut(version, size, hvtInfo.version);
    if (caStart != nullptr) *caStart = hvtInfo.caStart;
    if (caEnd != nullptr) *caEnd = hvtInfo.caEnd;
    return hvtInfo.status;
}

int getBrelokStatus() { return hvtInfo.status; }

void getClientCertInfo(int* present, ZorInt64* agentId, char* organization, size_t size, time_t* start,
                       time_t* end) {
    if (present != nullptr) *present = clientCertInfo.present;
    if (agentId != nullptr) *agentId = clientCertInfo.agentId;
    if (size > 0) zornet::copyCut(organization, size, clientCertInfo.organization);
    if (start != nullptr) *start = clientCertInfo.start;
    if (end != nullptr) *end = clientCertInfo.end;
}

Stream* newSecureSocketStream(Stream* /*socket*/) {
    ZOR_ERROR(ZOR_COMP_NETWORK, "The SSL environement is not initialized...");
    return nullptr;
}

void closeSecureSocketStream(Stream* /*stream*/) {}
