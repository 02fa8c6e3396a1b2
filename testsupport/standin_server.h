// The stand-in central server (standins/server/qamserver.py) run beside a
// test: started in a process group of its own, steered and read through its
// control port, killed with its group when the object goes away.
#pragma once

#include "json.h"
#include "loopback.h"
#include "process.h"
#include "qamtest.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qamtest {

struct StandinServerOptions {
    std::string files;     // directory served by GET and the Download File service
    std::string store;     // directory that keeps every request and attachment
    std::string cert, key; // server certificate and key (PEM): open the TLS port
    std::string ca;        // with cert and key: open the client-authentication port
    std::string scenario;  // JSON scenario text given at start, empty: none
    std::vector<std::string> extraArgs;  // further options, e.g. {"--tls-max", "1.2"}
    int startTimeoutMs = 15000;
};

struct StandinPart {
    std::string name, filename, contentType;  // from the part's headers
    std::string data;                         // the part's bytes
    std::string stored;                       // its copy in the store directory
};

// One recorded request in a parsed form; `json` holds the whole record.
struct StandinRequest {
    int64_t seq = 0;
    std::string listener;  // "plain", "tls" or "tls_client_auth"
    std::string method, target, path, version;
    bool absoluteForm = false;
    std::vector<std::pair<std::string, std::string>> headers;
    int service = -1;      // the Service header, -1 without one
    std::vector<std::pair<std::string, std::string>> properties;  // decoded request lines
    std::vector<std::string> lines;  // request lines as sent
    bool requestOk = false;          // ended by "<request:ok>"
    std::string delimiter;           // multipart: "boundary" or "dash-boundary"
    std::vector<StandinPart> parts;  // multipart parts, the text part first
    std::vector<std::string> errors; // what the server found wrong with the bytes
    bool tls = false;
    bool sessionReused = false;
    std::optional<std::string> clientCN, clientOU, clientO;
    std::string raw;          // the request's bytes as received
    std::string reply;        // the bytes the server sent back
    std::string resultLine;   // the result line it sent, if any
    Json json;

    std::string header(const std::string& name) const;    // first of that name (any case), "" if none
    std::string property(const std::string& name) const;  // first of that name, "" if none
};

class StandinServer {
public:
    explicit StandinServer(const StandinServerOptions& opts = {});
    ~StandinServer();
    StandinServer(const StandinServer&) = delete;
    StandinServer& operator=(const StandinServer&) = delete;

    int plainPort() const { return plain_; }
    int tlsPort() const { return tls_; }
    int clientAuthPort() const { return clientAuth_; }
    int controlPort() const { return control_; }
    // "http://127.0.0.1:port" + path, or https for the TLS ports.
    std::string url(const std::string& listener = "plain", const std::string& path = "/") const;

    // Replaces the scenario; throws with the server's reason when it refuses it.
    void setScenario(const std::string& json);
    // The whole record as JSON text (an array of requests).
    std::string requestsJson();
    std::vector<StandinRequest> requests();
    // Waits until at least count requests are recorded; the count reached.
    size_t waitForRequests(size_t count, int timeoutMs = 10000);
    // Raw bytes of one request (by its seq number) and of the reply it got.
    std::string rawRequest(int64_t seq);
    std::string rawReply(int64_t seq);
    // Empties the record and the server's counters.
    void clear();
    // What the server wrote to its standard error.
    std::string log() const;

    static std::string script();  // path of qamserver.py

private:
    HttpReply control(const std::string& method, const std::string& target, const std::string& body = "");
    TempTree tree_;
    std::unique_ptr<BackgroundProcess> proc_;
    int plain_ = 0, tls_ = 0, clientAuth_ = 0, control_ = 0;
};

// Parses one record of the server (an element of requestsJson()).
StandinRequest parseStandinRequest(const Json& record);

// A protocol text as it travels: the entity escapes of line breaks, "&",
// "<", ">" and "|", and "&es;" for an empty text. Written from the
// server's side, apart from the agent's own encoder.
std::string protocolEncoded(const std::string& text);

}  // namespace qamtest
