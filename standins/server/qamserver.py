#!/usr/bin/python3
"""Stand-in central server of the agent-server protocol, for tests.

It answers the agent's numbered services over HTTP/1.0 (plain, TLS with server
authentication, TLS with client authentication), serves files by GET, tunnels
CONNECT requests to loopback ports, and records every request exactly as it
arrived. A JSON scenario chooses each answer or a fault on the wire; a loopback
control port sets the scenario and hands out the record. See README.md.

Standard library only. Requests are parsed from the raw bytes here, never by
http.server, so that the record is what the client really sent.
"""

import argparse
import base64
import hashlib
import http
import json
import os
import re
import select
import signal
import socket
import ssl
import struct
import sys
import threading
import time
import traceback
import urllib.parse

MAX_HEAD = 64 * 1024          # request line and headers
MAX_HEADER_LINES = 200
MAX_CONNECTIONS = 256
HOLD_MAX = 600.0              # longest a silent answer keeps a connection

# Prefixes of the downloadable scanner files by file type (service 26).
FILE_TYPE_PREFIX = {
    0: "qam_hw_config_",
    1: "qam_fullhw_config_",
    2: "qam_local_sw_config_",
    3: "qam_remote_sw_config_",
    4: "qam_use_config_",
    5: "catalog_",
}
CATALOG_TYPE = 5

# Message of the result line for the server codes this server chooses by itself.
CODE_MESSAGES = {
    0: "ok",
    1: "new agent plugin",
    6: "time not in sync",
    510: "Server's HW_RESET request to perform hw rescan",
    -1: "unknown agent",
    -2: "unknown division",
    -3: "unknown node",
    -4: "obsolete inventory",
    -5: "no new agent",
    -6: "invalid agent",
    -8: "packet already received",
    -9: "invalid agent catalog",
    -10: "invalid agent catalog timestamp",
    -11: 'plug-in denied by "force"',
    -499: "server busy",
    -501: "wrong serverID",
    -503: "inventory diff update fail",
    -506: "bl server busy",
    -600: "The authentication failed because is coming from unsecure channel",
    -601: "The authentication failed because the SSL connection do not have private cert",
    -602: "The authentication failed because the certificate organization mismatch the agent org",
    -603: "The authentication failed because the certificate agent id mismatch the agent id",
    -604: "The authentication failed because the server organization mismatch the agent org",
    -800: "bl remote filesystem not known on the server",
    -802: "unknown file",
    -804: "wrong file content",
    -999: "server internal error",
}

# Parameters of the Download Parameters reply (service 8), in reply order. All
# scanner file versions are 0, so an agent that holds nothing downloads nothing.
DEFAULT_PARAMETERS = [
    ("swInvStartDate", "0"),
    ("swInvRateType", "1"),
    ("swInvRateValue", "7"),
    ("hwScanEnabled", "yes"),
    ("hwInvStartDate", "0"),
    ("hwInvRateType", "2"),
    ("hwInvRateValue", "1"),
    ("serviceTimeout", "180"),
    ("sysConfUpdatePeriod", "86400"),
    ("uploadDataPeriod", "50400"),
    ("pingPeriod", "360"),
    ("paramPeriod", "43200"),
    ("remoteScanEnabled", "0"),
    ("catalogMajorVersion", "0"),
    ("catalogMinorVersion", "0"),
    ("updateEnabled", "no"),
    ("updatePeriod", "0"),
    ("updateStart", "0"),
    ("updateIntervalInHours", "0"),
    ("useScanEnabled", "0"),
    ("useSnapshotPeriod", "0"),
    ("useReportPeriod", "0"),
    ("useSignaturesVersion", "0"),
    ("hwScanConfigVersion", "0"),
    ("fullHwScanConfigVersion", "0"),
    ("swScanConfigVersion", "0"),
    ("remoteSwScanConfigVersion", "0"),
    ("serverGUID", "5f1c2e3a-qam-standin-server"),
]

FAULTS = {"refuse", "silence", "truncate", "reset", "stall", "close_before_result",
          "http500", "wrong_content", "unknown_file", "redirect"}
ACCEPT_FAULTS = {"refuse", "silence"}
ANSWER_KEYS = {"status", "reason", "headers", "omit_headers", "no_default_headers", "body",
               "lines", "outcome", "code", "message", "server_time", "server_time_offset",
               "result_line", "final_crlf", "fault", "delay", "send_bytes", "hold", "location",
               "location_listener", "parameters", "selfupdate", "file", "file_version",
               "file_hash", "download", "check_client_cn", "check_client_org", "raw",
               "raw_base64"}
MATCH_KEYS = {"service", "nth", "method", "path", "listener"}
LISTENERS = ("plain", "tls", "tls_client_auth")


class ScenarioError(ValueError):
    pass


# ---------------------------------------------------------------- text codec

ENTITIES = {b"vbar": b"|", b"amp": b"&", b"lt": b"<", b"gt": b">", b"cr": b"\r", b"lf": b"\n"}
ENCODE = {ord("\n"): b"&lf;", ord("\r"): b"&cr;", ord("&"): b"&amp;", ord("<"): b"&lt;",
          ord(">"): b"&gt;", ord("|"): b"&vbar;"}


def decode_entities(data):
    """Decodes one protocol field or line; None for "&nil;". ValueError for a bad entity."""
    if data == b"&nil;":
        return None
    if data == b"&es;":
        return b""
    out = bytearray()
    i = 0
    while i < len(data):
        c = data[i]
        if c != ord("&"):
            out.append(c)
            i += 1
            continue
        end = data.find(b";", i + 1, i + 6)
        if end < 0:
            raise ValueError("unterminated entity at byte %d" % i)
        name = data[i + 1:end]
        if name not in ENTITIES:
            raise ValueError("unknown entity &%s;" % name.decode("latin-1"))
        out += ENTITIES[name]
        i = end + 1
    return bytes(out)


def encode_entities(data):
    if data is None:
        return b"&nil;"
    if data == b"":
        return b"&es;"
    return b"".join(ENCODE.get(c, bytes((c,))) for c in data)


def text(data):
    return data.decode("utf-8", "replace")


def b64(data):
    return base64.b64encode(data).decode("ascii")


def file_hash(data):
    """64-bit decimal hash of a file: the first 8 MD5 bytes, little-endian, bit 63 clear."""
    value = struct.unpack("<Q", hashlib.md5(data).digest()[:8])[0]
    return str(value & 0x7FFFFFFFFFFFFFFF)


def result_line(outcome, code, server_time, message):
    return "<response:%d,%d,%d:%s>" % (outcome, code, server_time, message)


# ---------------------------------------------------------------- request parsing

REQUEST_LINE = re.compile(rb"^([A-Za-z]+) ([^ ]+) (HTTP/[0-9]\.[0-9])$")
TOKEN = re.compile(rb"^[!#$%&'*+.^_`|~0-9A-Za-z-]+$")


def split_head_lines(head, errors):
    """Splits a head (without its final empty line) at CR LF, noting stray CR or LF."""
    lines = head.split(b"\r\n")
    for n, line in enumerate(lines):
        if b"\n" in line or b"\r" in line:
            errors.append("line %d holds a bare CR or LF" % (n + 1))
    return lines


def parse_absolute_target(target):
    """Splits "http://host[:port]/path" into its parts; None for an origin-form target."""
    m = re.match(r"^(https?)://(\[[^\]]*\]|[^/:]*)(?::([0-9]*))?(/.*)?$", target)
    if not m:
        return None
    scheme, host, port, path = m.groups()
    default = 443 if scheme == "https" else 80
    return {
        "scheme": scheme,
        "host": host[1:-1] if host.startswith("[") else host,
        "port": int(port) if port else default,
        "port_written": port is not None and port != "",
        "path": path or "/",
    }


def header_value(headers, name):
    lname = name.lower()
    for n, v in headers:
        if n.lower() == lname:
            return v
    return None


def parse_head(head):
    """Parses the request line and header lines (the head without its empty line)."""
    req = {"errors": [], "headers": [], "header_lines": []}
    lines = split_head_lines(head, req["errors"])
    m = REQUEST_LINE.match(lines[0])
    if not m:
        req["errors"].append("malformed request line")
        req["request_line"] = text(lines[0])
        return req
    req["request_line"] = text(lines[0])
    req["method"] = m.group(1).decode("latin-1")
    req["target"] = text(m.group(2))
    req["version"] = m.group(3).decode("latin-1")
    if len(lines) - 1 > MAX_HEADER_LINES:
        req["errors"].append("more than %d header lines" % MAX_HEADER_LINES)
    for line in lines[1:MAX_HEADER_LINES + 1]:
        req["header_lines"].append(text(line))
        name, colon, value = line.partition(b":")
        if not colon or not TOKEN.match(name):
            req["errors"].append("malformed header line: %s" % text(line))
            continue
        if not value.startswith(b" ") or value.startswith(b"  "):
            req["errors"].append("header %s: not one blank after the colon" % text(name))
        req["headers"].append([text(name), text(value.strip(b" \t"))])
    absolute = parse_absolute_target(req["target"]) if req["method"] != "CONNECT" else None
    req["absolute"] = absolute
    path = absolute["path"] if absolute else req["target"]
    req["path"] = path.split("?", 1)[0]
    return req


def parse_content_type(value):
    """Media type (lower case) and its parameters."""
    parts = value.split(";")
    params = {}
    for p in parts[1:]:
        k, eq, v = p.strip().partition("=")
        if eq:
            v = v.strip()
            if len(v) >= 2 and v[0] == v[-1] == '"':
                v = v[1:-1]
            params[k.strip().lower()] = v
    return parts[0].strip().lower(), params


def parse_scp_text(data):
    """Reads the protocol's request lines: properties up to "<request:ok>"."""
    res = {"lines": [], "properties": [], "request_ok": False, "after_request_ok": 0, "errors": []}
    if not data:
        res["errors"].append("no request lines")
        return res
    lines = data.split(b"\r\n")
    if lines[-1] == b"":
        lines.pop()
    else:
        res["errors"].append("last line without CR LF")
    for n, line in enumerate(lines):
        res["lines"].append(text(line))
        if res["request_ok"]:
            res["after_request_ok"] += 1
            continue
        if b"\n" in line or b"\r" in line:
            res["errors"].append("line %d holds a bare CR or LF" % (n + 1))
        if line == b"<request:ok>":
            res["request_ok"] = True
            continue
        if line.startswith(b"<") and line.endswith(b">"):
            continue                      # table tags are never encoded
        try:
            decoded = decode_entities(line)
        except ValueError as e:
            res["errors"].append("line %d: %s" % (n + 1, e))
            continue
        if decoded is not None and b"=" in decoded:
            name, _, value = decoded.partition(b"=")
            res["properties"].append([text(name), text(value)])
    if not res["request_ok"]:
        res["errors"].append('no "<request:ok>" line')
    elif res["after_request_ok"]:
        res["errors"].append('%d lines after "<request:ok>"' % res["after_request_ok"])
    return res


def parse_part_headers(block, errors):
    headers = []
    for line in block.split(b"\r\n"):
        name, colon, value = line.partition(b":")
        if not colon:
            errors.append("malformed part header line: %s" % text(line))
            continue
        headers.append([text(name), text(value.strip(b" \t"))])
    return headers


def disposition_params(value):
    params = {}
    for m in re.finditer(r';\s*([A-Za-z*]+)\s*=\s*(?:"([^"]*)"|([^;\s]*))', value or ""):
        params[m.group(1).lower()] = m.group(2) if m.group(2) is not None else m.group(3)
    return params


def parse_multipart(body, boundary):
    """Splits a multipart body. Delimiter lines may be the boundary text itself (the
    agent's framing) or "--" and the boundary (RFC 2046, as curl -F writes it)."""
    res = {"boundary": boundary, "delimiter": None, "parts": [], "closed": False,
           "preamble": 0, "epilogue": 0, "errors": []}
    bnd = boundary.encode("latin-1")
    delim = None
    for form, d in (("dash-boundary", b"--" + bnd), ("boundary", bnd)):
        start = 0 if body.startswith(d) else body.find(b"\r\n" + d)
        if start >= 0:
            delim, res["delimiter"] = d, form
            pos = start if start == 0 and body.startswith(d) else start + 2
            break
    if delim is None:
        res["errors"].append("no delimiter line")
        return res
    res["preamble"] = pos
    if pos:
        res["errors"].append("%d bytes before the first delimiter" % pos)
    while True:
        pos += len(delim)
        if body.startswith(b"--", pos):
            res["closed"] = True
            pos += 2
            if body.startswith(b"\r\n", pos):
                pos += 2
            else:
                res["errors"].append("closing delimiter not followed by CR LF")
            res["epilogue"] = len(body) - pos
            if res["epilogue"]:
                res["errors"].append("%d bytes after the closing delimiter" % res["epilogue"])
            return res
        if not body.startswith(b"\r\n", pos):
            res["errors"].append("delimiter line not ended by CR LF")
        else:
            pos += 2
        nxt = body.find(b"\r\n" + delim, pos)
        if nxt < 0:
            res["errors"].append("no closing delimiter")
            nxt = len(body)
        part_bytes = body[pos:nxt]
        if part_bytes.startswith(b"\r\n"):
            head, content = b"", part_bytes[2:]
        else:
            head, sep, content = part_bytes.partition(b"\r\n\r\n")
            if not sep:
                res["errors"].append("part %d has no empty line after its headers" % len(res["parts"]))
                head, content = part_bytes, b""
        headers = parse_part_headers(head, res["errors"]) if head else []
        params = disposition_params(header_value(headers, "Content-Disposition"))
        part = {"headers": headers, "name": params.get("name"), "filename": params.get("filename"),
                "content_type": header_value(headers, "Content-Type"), "size": len(content),
                "data": content}
        res["parts"].append(part)
        if nxt >= len(body):
            return res
        pos = nxt + 2


def parse_body(req, body):
    """Fills the service number, request lines and attachments of a parsed request."""
    service = header_value(req["headers"], "Service")
    req["service"] = int(service) if service is not None and re.fullmatch(r"-?[0-9]+", service) else None
    if service is not None and req["service"] is None:
        req["errors"].append("Service header is not a number")
    ctype = header_value(req["headers"], "Content-Type") or ""
    media, params = parse_content_type(ctype)
    req["scp"] = None
    req["multipart"] = None
    if media.startswith("multipart/"):
        if "boundary" not in params:
            req["errors"].append("multipart body without a boundary")
            return
        mp = parse_multipart(body, params["boundary"])
        req["multipart"] = mp
        for part in mp["parts"]:
            if part["filename"] is None and (part["content_type"] or "").lower().startswith("text/plain"):
                part["scp"] = parse_scp_text(part["data"])
        first = mp["parts"][0] if mp["parts"] else None
        if first is not None and "scp" in first:
            req["scp"] = first["scp"]
    elif req.get("method") == "POST":
        req["scp"] = parse_scp_text(body)


def malformed(req):
    """True when the request lines or the multipart framing are broken."""
    scp, mp = req.get("scp"), req.get("multipart")
    return scp is None or bool(scp["errors"]) or (mp is not None and bool(mp["errors"]))


def properties_of(req):
    scp = req.get("scp")
    out = {}
    for name, value in (scp["properties"] if scp else []):
        out.setdefault(name, value)
    return out


# ---------------------------------------------------------------- scenario

def validate_answer(answer, where):
    if not isinstance(answer, dict):
        raise ScenarioError("%s: an answer is a JSON object" % where)
    unknown = set(answer) - ANSWER_KEYS
    if unknown:
        raise ScenarioError("%s: unknown answer keys %s" % (where, sorted(unknown)))
    fault = answer.get("fault")
    if fault is not None and fault not in FAULTS:
        raise ScenarioError("%s: unknown fault %r" % (where, fault))
    if answer.get("location_listener") not in (None,) + LISTENERS:
        raise ScenarioError("%s: unknown location_listener" % where)
    if answer.get("download") not in (None, "direct", "redirect"):
        raise ScenarioError("%s: download is direct or redirect" % where)


def validate_scenario(sc):
    if not isinstance(sc, dict):
        raise ScenarioError("a scenario is a JSON object")
    unknown = set(sc) - {"default", "rules"}
    if unknown:
        raise ScenarioError("unknown scenario keys %s" % sorted(unknown))
    validate_answer(sc.get("default", {}), "default")
    rules = sc.get("rules", [])
    if not isinstance(rules, list):
        raise ScenarioError("rules is a list")
    for i, rule in enumerate(rules):
        where = "rule %d" % i
        if not isinstance(rule, dict) or set(rule) - {"match", "answer"}:
            raise ScenarioError("%s: a rule holds match and answer" % where)
        match = rule.get("match", {})
        if not isinstance(match, dict) or set(match) - MATCH_KEYS:
            raise ScenarioError("%s: match keys are %s" % (where, sorted(MATCH_KEYS)))
        if match.get("listener") not in (None,) + LISTENERS:
            raise ScenarioError("%s: unknown listener" % where)
        nth = match.get("nth")
        if nth is not None and not (isinstance(nth, int) or
                                    (isinstance(nth, list) and all(isinstance(n, int) for n in nth))):
            raise ScenarioError("%s: nth is a number or a list of numbers" % where)
        validate_answer(rule.get("answer", {}), where)
    return sc


def is_accept_rule(rule):
    return set(rule.get("match", {})) <= {"listener", "nth"} and \
        rule.get("answer", {}).get("fault") in ACCEPT_FAULTS


class Scenario:
    """The active scenario and the per-rule counters of matching requests."""

    def __init__(self, sc):
        self.sc = validate_scenario(sc)
        self.counts = [0] * len(sc.get("rules", []))

    def _choose(self, facts, accept):
        chosen = None
        for i, rule in enumerate(self.sc.get("rules", [])):
            if is_accept_rule(rule) != accept:
                continue
            match = rule.get("match", {})
            if any(facts.get(k) != v for k, v in match.items() if k != "nth"):
                continue
            self.counts[i] += 1
            nth = match.get("nth")
            wanted = nth is None or self.counts[i] == nth or (isinstance(nth, list) and self.counts[i] in nth)
            if wanted and chosen is None:
                chosen = i
        return chosen

    def on_accept(self, listener):
        i = self._choose({"listener": listener}, True)
        return None if i is None else (i, self.sc["rules"][i]["answer"])

    def on_request(self, facts):
        """The merged answer (default, then the first matching rule) and the rule index."""
        i = self._choose(facts, False)
        answer = dict(self.sc.get("default", {}))
        if i is not None:
            answer.update(self.sc["rules"][i].get("answer", {}))
        return i, answer


# ---------------------------------------------------------------- replies

class Reply:
    def __init__(self, status=200, reason=None):
        self.status = status
        self.reason = reason
        self.headers = []          # [name, value] in order
        self.body = b""            # the service's own reply lines (or a file)
        self.result = None         # the result line with its line end, or None

    def set_header(self, name, value):
        for h in self.headers:
            if h[0].lower() == name.lower():
                h[1] = value
                return
        self.headers.append([name, value])

    def payload(self):
        return self.body + (self.result or b"")


def reason_of(status):
    try:
        return http.HTTPStatus(status).phrase
    except ValueError:
        return "Status"


def as_bytes(value):
    return value.encode("utf-8") if isinstance(value, str) else value


class Connection:
    """One accepted connection: reads one request, answers it, closes."""

    def __init__(self, server, sock, listener, peer):
        self.server = server
        self.sock = sock
        self.listener = listener
        self.peer = peer
        self.record = {"listener": listener, "port": server.ports[listener],
                       "peer": "%s:%d" % peer[:2], "time_ms": int(time.time() * 1000),
                       "tls": None, "errors": []}

    # -- reading

    def read_request(self):
        """Reads the head and the body; returns (raw bytes, parsed request or None)."""
        buf = bytearray()
        self.sock.settimeout(self.server.read_timeout)
        end = -1
        while end < 0:
            try:
                chunk = self.sock.recv(65536)
            except (socket.timeout, OSError) as e:
                self.record["errors"].append("reading the head: %s" % (e or "time-out"))
                return bytes(buf), None
            if not chunk:
                self.record["errors"].append("connection closed before the end of the head")
                return bytes(buf), None
            buf += chunk
            end = buf.find(b"\r\n\r\n")
            if end < 0:
                bare = buf.find(b"\n\n")
                if bare >= 0:
                    self.record["errors"].append("head ended by a bare LF")
                    return bytes(buf), None
                if len(buf) > MAX_HEAD:
                    self.record["errors"].append("head longer than %d bytes" % MAX_HEAD)
                    return bytes(buf), None
        req = parse_head(bytes(buf[:end]))
        body_start = end + 4
        if "method" not in req:
            return bytes(buf), req
        clen = header_value(req["headers"], "Content-Length")
        if clen is None:
            need = 0
            if req["method"] == "POST":
                req["errors"].append("POST without Content-Length")
                req["length_required"] = True
        elif not re.fullmatch(r"[0-9]+", clen):
            req["errors"].append("Content-Length is not a number")
            req["bad_length"] = True
            need = 0
        else:
            need = int(clen)
            if need > self.server.max_body:
                req["errors"].append("body larger than %d bytes" % self.server.max_body)
                req["bad_length"] = True
                need = 0
        while len(buf) - body_start < need:
            try:
                chunk = self.sock.recv(min(1 << 20, need - (len(buf) - body_start)))
            except (socket.timeout, OSError) as e:
                chunk = b""
                req["errors"].append("reading the body: %s" % (e or "time-out"))
            if not chunk:
                req["errors"].append("body shorter than Content-Length (%d of %d bytes)"
                                     % (len(buf) - body_start, need))
                req["short_body"] = True
                break
            buf += chunk
        body = bytes(buf[body_start:body_start + need])
        extra = len(buf) - body_start - need
        if extra > 0 and req["method"] != "CONNECT":
            req["errors"].append("%d bytes after the body" % extra)
        req["content_length"] = need if clen is not None else None
        req["body_length"] = len(body)
        parse_body(req, body)
        req["_body"] = body
        return bytes(buf), req

    # -- sending

    def send(self, data):
        self.sock.sendall(data)
        self.record["reply"]["bytes_sent"] += len(data)
        self.record["reply"]["_raw"] += data

    def hold(self, seconds):
        """Keeps the connection open without writing until the peer closes, the time
        runs out or the server stops."""
        deadline = time.monotonic() + min(HOLD_MAX, seconds if seconds is not None else HOLD_MAX)
        while not self.server.stopping.is_set():
            left = deadline - time.monotonic()
            if left <= 0:
                return
            try:
                r, _, _ = select.select([self.sock], [], [], min(left, 0.2))
                if r and not self.sock.recv(65536):
                    return
            except (OSError, ValueError):
                return

    def reset(self):
        try:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass
        self.sock.close()

    def close(self):
        try:
            if isinstance(self.sock, ssl.SSLSocket):
                self.sock.settimeout(2)
                try:
                    self.sock.unwrap().close()
                    return
                except (OSError, ssl.SSLError, ValueError):
                    pass
            else:
                self.sock.shutdown(socket.SHUT_WR)
                # Let the peer read everything before the socket goes away.
                self.sock.settimeout(2)
                while self.sock.recv(65536):
                    pass
        except OSError:
            pass
        finally:
            self.sock.close()

    def write_reply(self, reply, answer):
        fault = answer.get("fault")
        rec = self.record["reply"]
        rec.update({"status": reply.status, "fault": fault})
        if answer.get("delay"):
            self.server.stopping.wait(float(answer["delay"]))
        if "raw" in answer or "raw_base64" in answer:
            data = as_bytes(answer["raw"]) if "raw" in answer else base64.b64decode(answer["raw_base64"])
            self.send(data)
            self.close()
            return
        if fault == "close_before_result":
            reply.result = None
        body = reply.payload()
        if not answer.get("no_default_headers"):
            reply.set_header("Content-Length", str(len(body)))
            reply.set_header("Connection", "close")
        extra = answer.get("headers") or []
        for name, value in (extra.items() if isinstance(extra, dict) else extra):
            reply.set_header(name, str(value))
        omit = {n.lower() for n in answer.get("omit_headers") or []}
        head = "HTTP/1.0 %d %s\r\n" % (reply.status, answer.get("reason") or reply.reason or reason_of(reply.status))
        head += "".join("%s: %s\r\n" % (n, v) for n, v in reply.headers if n.lower() not in omit)
        head = head.encode("utf-8") + b"\r\n"
        cut = answer.get("send_bytes")
        cut = len(body) // 2 if cut is None else max(0, min(int(cut), len(body)))
        if fault == "truncate":
            if not body:
                # Declare one byte that never comes.
                head = head.replace(b"Content-Length: 0\r\n", b"Content-Length: 1\r\n")
            self.send(head + body[:cut])
            self.close()
        elif fault == "reset":
            self.send(head + body[:cut])
            self.reset()
        elif fault == "stall":
            self.send(head + body[:cut])
            self.hold(answer.get("hold"))
            self.sock.close()
        else:
            self.send(head + body)
            self.close()

    # -- the exchange

    def serve(self):
        server = self.server
        try:
            accept = server.scenario_on_accept(self.listener)
            if accept is not None:
                rule, answer = accept
                self.record.update({"accepted_by_rule": rule, "reply": {"fault": answer["fault"]}})
                server.add_record(self.record)
                if answer["fault"] == "refuse":
                    self.sock.close()
                else:
                    self.hold(answer.get("hold"))
                    self.sock.close()
                return
            if self.listener != "plain":
                if not self.handshake():
                    return
            raw, req = self.read_request()
            self.record["raw"] = raw
            if req is None:
                server.add_record(self.record)
                self.sock.close()
                return
            self.record["errors"] += req.pop("errors")
            body = req.pop("_body", b"")
            self.record.update(req)
            self.record["reply"] = {"status": None, "fault": None, "bytes_sent": 0, "_raw": b""}
            if "method" not in req:
                server.add_record(self.record)
                self.simple(400, b"malformed request\r\n")
                return
            if req["method"] == "CONNECT":
                self.connect(req)
                return
            facts = {"listener": self.listener, "method": req["method"], "path": req["path"],
                     "service": req.get("service")}
            rule, answer = server.scenario_on_request(facts)
            self.record["rule"] = rule
            if req["method"] == "POST" and req.get("service") is not None:
                self.record["service_nth"] = server.count_service(req["service"])
            self.record["seq"] = server.reserve_seq()
            server.store(self.record, body)
            server.add_record(self.record)
            if answer.get("fault") == "refuse":
                self.record["reply"]["fault"] = "refuse"
                self.reset()
                return
            if answer.get("fault") == "silence":
                self.record["reply"]["fault"] = "silence"
                self.hold(answer.get("hold"))
                self.sock.close()
                return
            if req.get("length_required"):
                self.simple(411, b"Content-Length required\r\n")
            elif req.get("bad_length") or req.get("short_body"):
                self.simple(400, b"bad Content-Length\r\n")
            elif req["method"] == "POST":
                self.write_reply(self.service_reply(req, answer), answer)
            elif req["method"] in ("GET", "HEAD"):
                self.write_reply(self.get_reply(req, answer), answer)
            else:
                self.simple(501, b"method not implemented\r\n")
        except (OSError, ssl.SSLError) as e:
            self.record["errors"].append("connection: %s" % e)
            self.sock.close()
        except Exception as e:  # a fault of this server: recorded, and the peer sees a close
            self.record["errors"].append("server fault: %r" % e)
            traceback.print_exc()
            self.sock.close()

    def simple(self, status, body):
        reply = Reply(status)
        reply.headers.append(["Content-Type", "text/plain"])
        reply.body = body
        self.write_reply(reply, {})

    def handshake(self):
        ctx = self.server.contexts[self.listener]
        try:
            self.sock.settimeout(self.server.read_timeout)
            self.sock = ctx.wrap_socket(self.sock, server_side=True)
        except (ssl.SSLError, OSError) as e:
            self.record["errors"].append("TLS handshake failed: %s" % e)
            self.record["raw"] = b""
            self.server.add_record(self.record)
            return False
        tls = {"version": self.sock.version(), "cipher": self.sock.cipher()[0],
               "session_reused": bool(self.sock.session_reused), "client_subject": None}
        cert = self.sock.getpeercert()
        if cert:
            names = {"commonName": "CN", "organizationalUnitName": "OU", "organizationName": "O"}
            subject = {}
            for rdn in cert.get("subject", ()):
                for key, value in rdn:
                    if key in names:
                        subject.setdefault(names[key], value)
            tls["client_subject"] = subject
            tls["client_issuer"] = ", ".join("%s=%s" % kv for rdn in cert.get("issuer", ()) for kv in rdn)
        self.record["tls"] = tls
        return True

    # -- answers

    def result_for(self, reply, answer, code, outcome=0):
        if answer.get("fault") == "wrong_content":
            code = -804
        elif answer.get("fault") == "unknown_file":
            code = -802
        code = int(answer.get("code", code))
        outcome = int(answer.get("outcome", outcome))
        message = answer.get("message", CODE_MESSAGES.get(code, "error"))
        if "server_time" in answer:
            stime = int(answer["server_time"])
        else:
            stime = int(time.time() * 1000) + int(answer.get("server_time_offset", 0))
        line = answer.get("result_line", result_line(outcome, code, stime, message))
        if line is None:
            reply.result = None
            return
        reply.result = as_bytes(line) + (b"\r\n" if answer.get("final_crlf", True) else b"")
        self.record["reply"]["result_line"] = text(as_bytes(line))

    def client_check(self, req, answer):
        """The code the client certificate earns on the client-authentication port."""
        tls = self.record.get("tls") or {}
        subject = tls.get("client_subject")
        if self.listener != "tls_client_auth" or subject is None:
            return None
        props = properties_of(req)
        if answer.get("check_client_cn", True) and subject.get("CN") != props.get("agentId"):
            return -603
        if answer.get("check_client_org", False) and subject.get("O") != props.get("customer"):
            return -602
        return None

    def service_reply(self, req, answer):
        reply = Reply(int(answer.get("status", 200)))
        reply.headers.append(["Content-Type", "text/plain; charset=UTF-8"])
        service = req.get("service")
        if answer.get("fault") == "http500":
            reply.status = 500
            reply.body = b"server error\r\n"
            return reply
        if service is None:
            self.result_for(reply, answer, -999, outcome=1)
            return reply
        if malformed(req):
            # A real server cannot make sense of such a request and says so.
            self.result_for(reply, {"message": "malformed request"}, -999, outcome=1)
            return reply
        denied = self.client_check(req, answer)
        if denied is not None:
            self.result_for(reply, {k: v for k, v in answer.items() if k not in ("code", "body", "lines")}, denied)
            return reply
        code = 0
        if service == 2:
            code = self.server.plug_in_code(req)
        elif service == 3:
            reply.body = b"1\r\n%d\r\n<components>\r\n</components>\r\n<files>\r\n</files>\r\n0\r\n" % int(time.time() * 1000)
        elif service == 8:
            params = dict(DEFAULT_PARAMETERS)
            params.update(answer.get("parameters") or {})
            reply.body = b"".join(b"%s=%s\r\n" % (k.encode(), str(v).encode())
                                  for k, v in params.items() if v is not None)
        elif service == 12:
            su = answer.get("selfupdate")
            if su is None:
                code = -5
            else:
                lines = [encode_entities(as_bytes(su.get("install_args", ""))), b"<files>"]
                lines += [encode_entities(as_bytes(f)) for f in su.get("files", [])]
                lines += [b"</files>", encode_entities(as_bytes(su.get("script_name", "install.sh"))),
                          encode_entities(as_bytes(su.get("script_text", "")))]
                reply.body = b"".join(l + b"\r\n" for l in lines)
        elif service == 23:
            reply.body = b"<inventoryFiles>\r\n</inventoryFiles>\r\n"
        elif service == 26:
            code = self.download_reply(req, answer, reply)
        if "body" in answer:
            reply.body = as_bytes(answer["body"])
        elif "lines" in answer:
            reply.body = b"".join(as_bytes(l) + b"\r\n" for l in answer["lines"])
        if answer.get("fault") == "redirect":
            self.redirect(req, answer, reply)
        elif reply.status not in (301, 302):
            self.result_for(reply, answer, code)
        return reply

    def listener_url(self, answer, path):
        listener = answer.get("location_listener") or self.listener
        scheme = "http" if listener == "plain" else "https"
        port = self.server.ports.get(listener)
        if port is None:
            raise OSError("no %s listener for the Location" % listener)
        return "%s://127.0.0.1:%d%s" % (scheme, port, urllib.parse.quote(path))

    def redirect(self, req, answer, reply):
        """A 302 (or the 301 asked for) whose Location fetches the real reply by GET."""
        if reply.status not in (301, 302):
            reply.status = 302
        download = self.record.pop("_download", None)
        if download is not None and "body" not in answer and "lines" not in answer:
            path = "/" + download
        else:
            # The redirected reply is the body with its result line, kept for the GET.
            self.result_for(reply, answer, 0)
            path = "/redirected/reply-%d.txt" % self.record["seq"]
            self.server.documents[path] = reply.payload()
        reply.body, reply.result = b"", None
        reply.set_header("Location", answer.get("location") or self.listener_url(answer, path))

    def download_reply(self, req, answer, reply):
        """Service 26: the next scanner file for the type, platform and held version."""
        props = properties_of(req)
        held = parse_version(header_value(req["headers"], "FileVersion") or "0.0")
        try:
            ftype = int(props.get("fileType", ""))
        except ValueError:
            ftype = None
        name = answer.get("file")
        if name is None:
            name = self.server.select_file(ftype, props.get("osName") or "Solaris", held)
        path = self.server.file_path(name) if name else None
        if path is None or not os.path.isfile(path):
            self.record["download"] = {"file": name, "found": False}
            return -802
        with open(path, "rb") as f:
            data = f.read()
        version = answer.get("file_version") or version_text(parse_name_version(os.path.basename(name)))
        reply.set_header("FileVersion", version)
        reply.set_header("FileHash", str(answer.get("file_hash", file_hash(data))))
        mode = answer.get("download") or ("direct" if name.lower().endswith(".xml") else "redirect")
        self.record["download"] = {"file": name, "found": True, "version": version, "mode": mode}
        if mode == "redirect":
            self.record["_download"] = name
            if answer.get("fault") is None:
                answer["fault"] = "redirect"
            return 0
        lines = data.split(b"\n")
        if lines and lines[-1] == b"":
            lines.pop()
        reply.body = b"".join((l[:-1] if l.endswith(b"\r") else l) + b"\r\n" for l in lines)
        return 0

    def get_reply(self, req, answer):
        reply = Reply(int(answer.get("status", 200)))
        if answer.get("fault") == "http500":
            reply.status = 500
            reply.body = b"server error\r\n"
            return reply
        if "body" in answer or "lines" in answer:
            reply.headers.append(["Content-Type", "text/plain; charset=UTF-8"])
            reply.body = as_bytes(answer["body"]) if "body" in answer else \
                b"".join(as_bytes(l) + b"\r\n" for l in answer["lines"])
        else:
            data = self.server.documents.get(req["path"])
            if data is None:
                path = self.server.file_path(urllib.parse.unquote(req["path"]).lstrip("/"))
                if path is not None and os.path.isfile(path):
                    with open(path, "rb") as f:
                        data = f.read()
            if data is None:
                reply.status = 404
                reply.headers.append(["Content-Type", "text/plain"])
                reply.body = b"not found\r\n"
                return reply
            reply.headers.append(["Content-Type", "application/octet-stream"])
            reply.body = data
        if answer.get("fault") == "redirect":
            reply.status = reply.status if reply.status in (301, 302) else 302
            reply.set_header("Location", answer.get("location") or self.listener_url(answer, req["path"]))
            reply.body = b""
        if req["method"] == "HEAD":
            reply.body = b""
        return reply

    def connect(self, req):
        """CONNECT: answers as the scenario says; a 2xx opens a tunnel to a loopback port."""
        facts = {"listener": self.listener, "method": "CONNECT", "path": req["target"], "service": None}
        rule, answer = self.server.scenario_on_request(facts)
        self.record["rule"] = rule
        self.server.add_record(self.record)
        host, _, port = req["target"].rpartition(":")
        host = host.strip("[]")
        status = int(answer.get("status", 200))
        if answer.get("fault") in ("refuse", "silence"):
            self.record["reply"]["fault"] = answer["fault"]
            if answer["fault"] == "silence":
                self.hold(answer.get("hold"))
            self.reset()
            return
        if not (200 <= status <= 299):
            reply = Reply(status)
            reply.headers.append(["Content-Type", "text/plain"])
            reply.body = as_bytes(answer.get("body", "tunnel refused\r\n"))
            self.write_reply(reply, answer)
            return
        if not is_loopback(host) or not port.isdigit():
            self.simple(403, b"tunnels lead to loopback ports only\r\n")
            return
        try:
            upstream = socket.create_connection((host, int(port)), timeout=10)
        except OSError:
            self.simple(502, b"cannot reach the tunnel target\r\n")
            return
        head = "HTTP/1.0 %d %s\r\n\r\n" % (status, answer.get("reason") or "Connection established")
        self.send(head.encode())
        self.record["tunnel"] = {"target": req["target"], "up": 0, "down": 0}
        self.relay(upstream)

    def relay(self, upstream):
        socks = [self.sock, upstream]
        tunnel = self.record["tunnel"]
        try:
            self.sock.settimeout(None)
            upstream.settimeout(None)
            while not self.server.stopping.is_set():
                r, _, _ = select.select(socks, [], [], 0.2)
                for s in r:
                    data = s.recv(65536)
                    if not data:
                        return
                    if s is self.sock:
                        upstream.sendall(data)
                        tunnel["up"] += len(data)
                    else:
                        self.sock.sendall(data)
                        tunnel["down"] += len(data)
        except OSError:
            pass
        finally:
            upstream.close()
            self.sock.close()


def is_loopback(host):
    if host in ("localhost", "::1"):
        return True
    return re.fullmatch(r"127\.[0-9]+\.[0-9]+\.[0-9]+", host) is not None


def parse_version(value):
    m = re.fullmatch(r"\s*(-?[0-9]+)(?:\.(-?[0-9]+))?\s*", value or "")
    return (int(m.group(1)), int(m.group(2) or 0)) if m else (0, 0)


def parse_name_version(name):
    """Version of a scanner file name: prefix, major "." minor, extension."""
    m = re.search(r"([0-9]+)\.([0-9]+)(\.[^.]*)?$", name)
    return (int(m.group(1)), int(m.group(2))) if m else (0, 0)


def version_text(version):
    return "%d.%d" % version


# ---------------------------------------------------------------- server

class Server:
    def __init__(self, args):
        self.args = args
        self.read_timeout = args.read_timeout
        self.max_body = args.max_body
        self.files = os.path.realpath(args.files) if args.files else None
        self.store_dir = args.store
        self.lock = threading.Lock()
        self.changed = threading.Condition(self.lock)
        self.records = []
        self.next_seq = 0
        self.service_counts = {}
        self.known_agents = set()
        self.documents = {}
        self.stopping = threading.Event()
        self.slots = threading.BoundedSemaphore(MAX_CONNECTIONS)
        self.ports = {}
        self.contexts = {}
        self.scenario = Scenario({})
        if args.scenario:
            with open(args.scenario, "rb") as f:
                self.scenario = Scenario(json.loads(f.read().decode("utf-8")))

    # -- state shared by the connections

    def scenario_on_accept(self, listener):
        with self.lock:
            return self.scenario.on_accept(listener)

    def scenario_on_request(self, facts):
        with self.lock:
            return self.scenario.on_request(facts)

    def set_scenario(self, sc):
        scenario = Scenario(sc)
        with self.lock:
            self.scenario = scenario

    def count_service(self, service):
        with self.lock:
            self.service_counts[service] = self.service_counts.get(service, 0) + 1
            return self.service_counts[service]

    def plug_in_code(self, req):
        """1 ("new agent plugin") for the first plug-in of an agent, 0 afterwards."""
        props = properties_of(req)
        key = (header_value(req["headers"], "SubjectID"), props.get("agentId"))
        with self.lock:
            if key in self.known_agents:
                return 0
            self.known_agents.add(key)
            return 1

    def reserve_seq(self):
        """Numbers run on across clears, so store directories never collide."""
        with self.lock:
            self.next_seq += 1
            return self.next_seq

    def add_record(self, record):
        if "seq" not in record:
            record["seq"] = self.reserve_seq()
        with self.lock:
            self.records.append(record)
            self.changed.notify_all()

    def clear(self):
        with self.lock:
            self.records = []
            self.service_counts = {}
            self.known_agents = set()
            self.documents = {}
            self.scenario = Scenario(self.scenario.sc)

    def store(self, record, body):
        """Keeps the request's bytes and every attachment under the store directory."""
        if not self.store_dir:
            return
        d = os.path.join(self.store_dir, str(record["seq"]))
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "request.raw"), "wb") as f:
            f.write(record["raw"])
        with open(os.path.join(d, "body"), "wb") as f:
            f.write(body)
        record["stored"] = d
        mp = record.get("multipart")
        for k, part in enumerate(mp["parts"] if mp else []):
            safe = re.sub(r"[^A-Za-z0-9._-]", "_", os.path.basename(part["filename"] or "")) or "part"
            p = os.path.join(d, "%d_%s" % (k, safe[:100]))
            with open(p, "wb") as f:
                f.write(part["data"])
            part["stored"] = p

    def select_file(self, ftype, os_name, held):
        """Catalogues come one version at a time (the next one after the held one);
        configurations jump to the newest version."""
        prefix = FILE_TYPE_PREFIX.get(ftype)
        if prefix is None or self.files is None:
            return None
        dirs = [os_name, ""] if ftype == CATALOG_TYPE else [""]
        found = []
        for sub in dirs:
            d = os.path.join(self.files, sub)
            if not os.path.isdir(d):
                continue
            for name in sorted(os.listdir(d)):
                m = re.fullmatch(re.escape(prefix) + r"([0-9]+)\.([0-9]+)\.[A-Za-z0-9]+", name)
                if m and os.path.isfile(os.path.join(d, name)):
                    found.append(((int(m.group(1)), int(m.group(2))), os.path.join(sub, name) if sub else name))
            if found:
                break
        newer = sorted(v for v in found if v[0] > held)
        if not newer:
            return None
        return newer[0][1] if ftype == CATALOG_TYPE else newer[-1][1]

    def file_path(self, rel):
        """A path inside the files directory, or None for a name that leaves it."""
        if self.files is None or not rel or "\0" in rel:
            return None
        path = os.path.realpath(os.path.join(self.files, rel))
        if path != self.files and not path.startswith(self.files + os.sep):
            return None
        return path

    # -- the record as JSON

    def record_json(self, record):
        # Connections go on changing their records; a copy is taken at once.
        out = {}
        for k, v in record.copy().items():
            if k.startswith("_"):
                continue
            if k == "raw":
                out["raw"] = b64(v)
            elif k == "reply":
                v = v.copy()
                out["reply"] = {kk: vv for kk, vv in v.items() if not kk.startswith("_")}
                out["reply"]["raw"] = b64(v.get("_raw", b""))
            elif k == "multipart" and v:
                mp = dict(v)
                mp["parts"] = [{kk: (b64(vv) if kk == "data" else vv) for kk, vv in p.items()} for p in v["parts"]]
                out[k] = mp
            else:
                out[k] = v
        return out

    def snapshot(self):
        with self.lock:
            records = sorted(self.records, key=lambda r: r["seq"])
            return json.dumps([self.record_json(r) for r in records], sort_keys=True)

    def find(self, seq):
        with self.lock:
            for r in self.records:
                if r["seq"] == seq:
                    return r
        return None

    # -- listening

    def open(self):
        ports = [("plain", self.args.plain), ("tls", self.args.tls),
                ("tls_client_auth", self.args.tls_client_auth), ("control", self.args.control)]
        socks = []
        for name, port in ports:
            if port is None:
                continue
            if name in ("tls", "tls_client_auth"):
                self.contexts[name] = self.tls_context(name == "tls_client_auth")
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind(("127.0.0.1", port))
            s.listen(64)
            self.ports[name] = s.getsockname()[1]
            socks.append((name, s))
        return socks

    def tls_context(self, client_auth):
        a = self.args
        if not a.cert or not a.key:
            sys.exit("qamserver: TLS ports need --cert and --key")
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(a.cert, a.key)
        if a.tls_max == "1.2":
            ctx.maximum_version = ssl.TLSVersion.TLSv1_2
        if client_auth:
            if not a.ca:
                sys.exit("qamserver: --tls-client-auth needs --ca")
            ctx.verify_mode = ssl.CERT_REQUIRED
            ctx.load_verify_locations(cafile=a.ca)
        return ctx

    def accept_loop(self, name, lsock):
        lsock.settimeout(0.2)
        while not self.stopping.is_set():
            try:
                sock, peer = lsock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            if not self.slots.acquire(timeout=5):
                sock.close()
                continue
            target = Control(self, sock).serve if name == "control" else Connection(self, sock, name, peer).serve
            threading.Thread(target=self.run_slot, args=(target,), daemon=True).start()

    def run_slot(self, target):
        try:
            target()
        finally:
            self.slots.release()


class Control:
    """The control port: scenario, record, clear, wait and shutdown."""

    def __init__(self, server, sock):
        self.server = server
        self.sock = sock

    def answer(self, status, body, ctype="application/json"):
        body = as_bytes(body)
        head = "HTTP/1.0 %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % (
            status, reason_of(status), ctype, len(body))
        try:
            self.sock.sendall(head.encode() + body)
        except OSError:
            pass
        self.sock.close()

    def serve(self):
        conn = Connection(self.server, self.sock, "control", ("127.0.0.1", 0))
        raw, req = conn.read_request()
        if req is None or "method" not in req:
            return self.answer(400, '{"error":"malformed request"}')
        body = req.get("_body", b"")
        method, path = req["method"], req["path"]
        query = urllib.parse.parse_qs(req["target"].partition("?")[2])
        srv = self.server
        parts = [p for p in path.split("/") if p]
        try:
            if path == "/scenario" and method in ("PUT", "POST"):
                srv.set_scenario(json.loads(body.decode("utf-8") or "{}"))
                return self.answer(200, '{"ok":true}')
            if path == "/scenario" and method == "GET":
                with srv.lock:
                    return self.answer(200, json.dumps(srv.scenario.sc))
            if path == "/requests" and method == "GET":
                return self.answer(200, srv.snapshot())
            if path == "/count":
                with srv.lock:
                    return self.answer(200, json.dumps({"count": len(srv.records)}))
            if path == "/wait":
                want = int(query.get("count", ["1"])[0])
                deadline = time.monotonic() + float(query.get("timeout", ["10"])[0])
                with srv.lock:
                    while len(srv.records) < want and time.monotonic() < deadline:
                        srv.changed.wait(deadline - time.monotonic())
                    return self.answer(200, json.dumps({"count": len(srv.records)}))
            if path == "/ports":
                return self.answer(200, json.dumps(srv.ports))
            if path == "/clear" and method == "POST":
                srv.clear()
                return self.answer(200, '{"ok":true}')
            if path == "/shutdown" and method == "POST":
                self.answer(200, '{"ok":true}')
                srv.stopping.set()
                return
            if len(parts) >= 2 and parts[0] == "requests" and parts[1].isdigit():
                rec = srv.find(int(parts[1]))
                if rec is None:
                    return self.answer(404, '{"error":"no such request"}')
                if len(parts) == 2:
                    with srv.lock:
                        return self.answer(200, json.dumps(srv.record_json(rec), sort_keys=True))
                if parts[2:] == ["raw"]:
                    return self.answer(200, rec.get("raw", b""), "application/octet-stream")
                if parts[2:] == ["reply"]:
                    return self.answer(200, rec.get("reply", {}).get("_raw", b""), "application/octet-stream")
                if len(parts) == 4 and parts[2] == "parts" and parts[3].isdigit():
                    mp = rec.get("multipart") or {"parts": []}
                    k = int(parts[3])
                    if k < len(mp["parts"]):
                        return self.answer(200, mp["parts"][k]["data"], "application/octet-stream")
                return self.answer(404, '{"error":"no such part"}')
            return self.answer(404, '{"error":"unknown control request"}')
        except (ScenarioError, ValueError) as e:
            return self.answer(400, json.dumps({"error": str(e)}))


def port_arg(value):
    port = int(value)
    if not 0 <= port <= 65535:
        raise argparse.ArgumentTypeError("a port is 0 to 65535")
    return port


def main(argv=None):
    ap = argparse.ArgumentParser(description="Stand-in central server of the agent-server protocol")
    ap.add_argument("--plain", type=port_arg, help="plain HTTP port (0: pick a free one)")
    ap.add_argument("--tls", type=port_arg, help="TLS port with server authentication")
    ap.add_argument("--tls-client-auth", type=port_arg, help="TLS port that requires client certificates")
    ap.add_argument("--control", type=port_arg, help="control port")
    ap.add_argument("--cert", help="server certificate (PEM)")
    ap.add_argument("--key", help="server private key (PEM)")
    ap.add_argument("--ca", help="CA certificates that client certificates must chain to (PEM)")
    ap.add_argument("--tls-max", choices=("1.2", "1.3"), default="1.3", help="highest TLS version")
    ap.add_argument("--files", help="directory served by GET and by the Download File service")
    ap.add_argument("--store", help="directory that keeps every request and attachment")
    ap.add_argument("--scenario", help="JSON scenario file")
    ap.add_argument("--read-timeout", type=float, default=30.0, help="seconds a request may take to arrive")
    ap.add_argument("--max-body", type=int, default=256 << 20, help="largest request body in bytes")
    args = ap.parse_args(argv)
    try:
        server = Server(args)
    except (OSError, ValueError) as e:
        sys.exit("qamserver: %s" % e)
    listeners = server.open()
    sys.stdout.write(json.dumps(server.ports) + "\n")
    sys.stdout.flush()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: server.stopping.set())
    threads = [threading.Thread(target=server.accept_loop, args=(n, s), daemon=True) for n, s in listeners]
    for t in threads:
        t.start()
    while not server.stopping.wait(0.5):
        pass
    for _, s in listeners:
        s.close()
    for t in threads:
        t.join(2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
