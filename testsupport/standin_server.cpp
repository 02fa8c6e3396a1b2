/*
 * Runs a Python server as a child process and turns what it reports into C++ values. The
 * constructor builds the command line, starts the process and blocks until one JSON line on its
 * standard output names the ports. After that, control calls go over HTTP to the control port, and
 * the recorded requests come back as JSON that parseStandinRequest unpacks. The process logs into
 * a file of the object's own temporary tree, which log() reads for error messages.
 */
#include "standin_server.h"

#include "loopback.h"

#include <stdexcept>

namespace qamtest {

namespace {

std::string lower(std::string s) {
    // The cast matters: tolower is undefined for a negative char, which a byte above 127 can be.
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::vector<std::pair<std::string, std::string>> pairs(const Json& list) {
    std::vector<std::pair<std::string, std::string>> out;
    if (list.isNull()) return out;
    for (auto& p : list.items()) out.emplace_back(p[0].str(), p[1].str());
    return out;
}

void appendErrors(std::vector<std::string>& out, const Json& list) {
    if (list.isNull()) return;
    for (auto& e : list.items()) out.push_back(e.str());
}

int portOf(const Json& ports, const char* name) {
    // A listener that the server did not open is missing from the JSON and gets port 0.
    return ports.has(name) ? int(ports[name].integer()) : 0;
}

}  // namespace

std::string StandinRequest::header(const std::string& name) const {
    for (auto& [n, v] : headers) if (lower(n) == lower(name)) return v;
    return "";
}

std::string StandinRequest::property(const std::string& name) const {
    for (auto& [n, v] : properties) if (n == name) return v;
    return "";
}

// Tolerates absent sections: a null "scp", "multipart", "tls" or "reply" leaves the defaults of
// the struct. Faults from the record itself, the request lines and the multipart body are joined
// in r.errors in that order.
StandinRequest parseStandinRequest(const Json& rec) {
    StandinRequest r;
    r.json = rec;
    r.seq = rec["seq"].integer();
    r.listener = rec["listener"].strOr();
    r.method = rec["method"].strOr();
    r.target = rec["target"].strOr();
    r.path = rec["path"].strOr();
    r.version = rec["version"].strOr();
    r.absoluteForm = !rec["absolute"].isNull();
    r.headers = pairs(rec["headers"]);
    if (!rec["service"].isNull()) r.service = int(rec["service"].integer());
    appendErrors(r.errors, rec["errors"]);
    const Json& scp = rec["scp"];
    if (!scp.isNull()) {
        r.properties = pairs(scp["properties"]);
        for (auto& l : scp["lines"].items()) r.lines.push_back(l.str());
        r.requestOk = scp["request_ok"].boolean();
        appendErrors(r.errors, scp["errors"]);
    }
    const Json& mp = rec["multipart"];
    if (!mp.isNull()) {
        r.delimiter = mp["delimiter"].strOr();
        appendErrors(r.errors, mp["errors"]);
        for (auto& p : mp["parts"].items()) {
            r.parts.push_back({p["name"].strOr(), p["filename"].strOr(), p["content_type"].strOr(),
                               base64Decode(p["data"].str()), p["stored"].strOr()});
        }
    }
    const Json& tls = rec["tls"];
    if (!tls.isNull()) {
        r.tls = true;
        r.sessionReused = tls["session_reused"].boolean();
        const Json& subject = tls["client_subject"];
        if (!subject.isNull()) {
            // Each name is set only when the subject has it, so a certificate without OU leaves
            // clientOU empty instead of holding "".
            if (subject.has("CN")) r.clientCN = subject["CN"].str();
            if (subject.has("OU")) r.clientOU = subject["OU"].str();
            if (subject.has("O")) r.clientO = subject["O"].str();
        }
    }
    if (rec.has("raw")) r.raw = base64Decode(rec["raw"].str());
    const Json& reply = rec["reply"];
    if (!reply.isNull()) {
        if (reply.has("raw")) r.reply = base64Decode(reply["raw"].str());
        r.resultLine = reply["result_line"].strOr();
    }
    return r;
}

std::string StandinServer::script() { return QAM_STANDIN_SERVER_SCRIPT; }

StandinServer::StandinServer(const StandinServerOptions& opts) {
    // Port 0 lets the system pick free ports, so several servers can run at once; the real numbers
    // are read back below.
    std::vector<std::string> argv = {"/usr/bin/python3", script(), "--plain", "0", "--control", "0"};
    if (!opts.cert.empty()) {
        argv.insert(argv.end(), {"--tls", "0", "--cert", opts.cert, "--key", opts.key});
        // Nested on purpose: the client-authentication port uses the same certificate and key, so
        // a ca without a cert has no effect.
        if (!opts.ca.empty()) argv.insert(argv.end(), {"--tls-client-auth", "0", "--ca", opts.ca});
    }
    if (!opts.files.empty()) argv.insert(argv.end(), {"--files", opts.files});
    if (!opts.store.empty()) argv.insert(argv.end(), {"--store", opts.store});
    if (!opts.scenario.empty()) argv.insert(argv.end(), {"--scenario", tree_.write("scenario.json", opts.scenario)});
    argv.insert(argv.end(), opts.extraArgs.begin(), opts.extraArgs.end());

    proc_ = std::make_unique<BackgroundProcess>(
        argv, BackgroundOptions{.env = {{"PYTHONDONTWRITEBYTECODE", "1"}}, .pipeStdout = true,
                                .logFile = tree_ / "server.log"});
    auto line = proc_->readLine(opts.startTimeoutMs);
    if (!line) {
        // Stopped before log() reads the file, and here because the destructor does not run when a
        // constructor throws.
        proc_->stop();
        throw std::runtime_error("stand-in server did not start: " + log());
    }
    Json ports = Json::parse(*line);
    plain_ = portOf(ports, "plain");
    tls_ = portOf(ports, "tls");
    clientAuth_ = portOf(ports, "tls_client_auth");
    control_ = portOf(ports, "control");
}

StandinServer::~StandinServer() { proc_->stop(); }

// An unknown listener name falls through to the plain port. A listener that is not open yields a
// URL with port 0.
std::string StandinServer::url(const std::string& listener, const std::string& path) const {
    if (listener == "tls") return "https://127.0.0.1:" + std::to_string(tls_) + path;
    if (listener == "tls_client_auth") return "https://127.0.0.1:" + std::to_string(clientAuth_) + path;
    return "http://127.0.0.1:" + std::to_string(plain_) + path;
}

HttpReply StandinServer::control(const std::string& method, const std::string& target, const std::string& body) {
    return loopbackHttp(control_, method, target, body);
}

void StandinServer::setScenario(const std::string& json) {
    HttpReply r = control("PUT", "/scenario", json);
    if (r.status != 200) throw std::runtime_error("scenario refused: " + r.body);
}

std::string StandinServer::requestsJson() { return control("GET", "/requests").body; }

std::vector<StandinRequest> StandinServer::requests() {
    std::vector<StandinRequest> out;
    // Kept in a named variable so that the elements stay alive during the loop; items() of a
    // temporary could leave it with dangling references.
    const Json all = Json::parse(requestsJson());
    for (auto& rec : all.items()) out.push_back(parseStandinRequest(rec));
    return out;
}

size_t StandinServer::waitForRequests(size_t count, int timeoutMs) {
    // The control port takes seconds: 1500 ms is sent as timeout=1.500000.
    std::string q = "/wait?count=" + std::to_string(count) + "&timeout=" + std::to_string(timeoutMs / 1000.0);
    return size_t(Json::parse(control("GET", q).body)["count"].integer());
}

std::string StandinServer::rawRequest(int64_t seq) {
    HttpReply r = control("GET", "/requests/" + std::to_string(seq) + "/raw");
    if (r.status != 200) throw std::runtime_error("no request " + std::to_string(seq));
    return r.body;
}

std::string StandinServer::rawReply(int64_t seq) {
    HttpReply r = control("GET", "/requests/" + std::to_string(seq) + "/reply");
    if (r.status != 200) throw std::runtime_error("no request " + std::to_string(seq));
    return r.body;
}

void StandinServer::clear() {
    if (control("POST", "/clear").status != 200) throw std::runtime_error("clear refused");
}

std::string StandinServer::log() const {
    // A log that cannot be read gives an empty text, so that the constructor's start-up error is
    // not replaced by one about the file.
    try {
        return readFile(tree_ / "server.log");
    } catch (const std::exception&) {
        return "";
    }
}

std::string protocolEncoded(const std::string& text) {
    if (text.empty()) return "&es;";
    std::string out;
    // One pass over the input, so the "&" of an escape just written is not escaped again: "A&B|C"
    // becomes "A&amp;B&vbar;C".
    for (char c : text) {
        switch (c) {
            case '\n': out += "&lf;"; break;
            case '\r': out += "&cr;"; break;
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '|': out += "&vbar;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace qamtest
