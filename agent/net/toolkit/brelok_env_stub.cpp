// Until the key database and TLS land, the toolkit is never set up: its
// records stay zero (status 0, no CA certificate, no client certificate) and
// no secure stream can be made, so an https exchange fails before it sends
// anything. The whole of this file is what that work replaces.
#include "agent/common/trace/logger.h"
#include "agent/net/net_text.h"
#include "agent/net/toolkit/brelok_env.h"
#include "agent/net/toolkit/ssl_stream.h"

HvtInfo hvtInfo = {BRELOK_NOT_WORKING, "-1", 0, 0};
ClientCertInfo clientCertInfo = {};

int getBrelokInfo(int* status, char* version, int size, int* caStart, int* caEnd) {
    if (status != nullptr) *status = hvtInfo.status;
    if (size > 0) zornet::copyCut(version, static_cast<size_t>(size), hvtInfo.version);
    if (caStart != nullptr) *caStart = hvtInfo.caStart;
    if (caEnd != nullptr) *caEnd = hvtInfo.caEnd;
    return hvtInfo.status;
}

int getBrelokStatus() { return hvtInfo.status; }

void getClientCertInfo(int* present, int64_t* agentId, char* organization, int size, int* start, int* end) {
    if (present != nullptr) *present = clientCertInfo.present;
    if (agentId != nullptr) *agentId = clientCertInfo.agentId;
    if (size > 0) zornet::copyCut(organization, static_cast<size_t>(size), clientCertInfo.organization);
    if (start != nullptr) *start = clientCertInfo.start;
    if (end != nullptr) *end = clientCertInfo.end;
}

Stream* newSecureSocketStream(Stream* /*socket*/) {
    ZOR_ERROR(ZOR_COMP_NETWORK, "The SSL environement is not initialized...");
    return nullptr;
}

void closeSecureSocketStream(Stream* /*stream*/) {}
