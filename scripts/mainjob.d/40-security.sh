#!/usr/bin/env bash
# Main job of the agent's security: in the sandbox (QAM_ROOT), the stand-in
# central server listens on loopback in plain HTTP, TLS and TLS with client
# certificates; the built qamagent starts at security level 1 (server
# authentication) with the stand-in toolkit, takes a client certificate with
# "-impcert" (its password on standard input) and moves to level 2, where its
# plug-in travels with that certificate; then "-selfupdate" downloads a
# signed stand-in installer, checks it and starts it, and the installer
# records that it ran. The certificates are made with openssl.
#   bash 40-security.sh BUILD_DIR SANDBOX
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: 40-security.sh BUILD_DIR SANDBOX}" && pwd)
sandbox=$(cd "${2:?usage: 40-security.sh BUILD_DIR SANDBOX}" && pwd)
export QAM_ROOT="$sandbox"
qamagent_built="$build/agent/qamagent"
ubesetup="$build/ubesetup/ubesetup"
signing_key="$build/signing/qam_sign_key.pem"
for f in "$qamagent_built" "$ubesetup" "$build/standins/ube/ube.qpk" "$build/agent/nls/C/qamagt.cat" \
         "$build/brelok/lib/libhvt7ssl.so" "$build/brelok/lib/libhvt7yrms.so" "$signing_key"; do
  [ -e "$f" ] || { echo "missing $f (build first)"; exit 1; }
done

base="$sandbox/opt/qam"
data="$sandbox/var/qam/data"
common="$sandbox/var/zelvan/common"
temp="$sandbox/tmp/varq"
work="$sandbox/security"
files="$work/files"
store="$work/store"
rm -rf "$data" "$common" "$temp" "$work"
mkdir -p "$base/nls/C" "$data/keydb" "$common" "$files" "$store"
chmod 0700 "$data" "$data/keydb"

# shellcheck source=agent_common.bash
source "$(dirname "$0")/agent_common.bash"

# 1. What the installation leaves: the program, the scanner component, the
# toolkit (the stand-in over OpenSSL), the catalogue, the logging properties,
# and the CA certificate dropped beside the key database.
if [ ! -f "$sandbox/etc/ube/ube.ini" ]; then
  "$ubesetup" i 7713-K52 -s "$build/standins/ube/ube.qpk" > /dev/null
fi
install_agent_files
install -m 0755 "$qamagent_built" "$base/qamagent"
# The agent is run as installed: "-impcert" re-executes the program of its base directory.
qamagent="$base/qamagent"

# 2. A CA, the server's certificate for 127.0.0.1 and the agent's client
# certificate (OU "VARQ AGENT", CN the agent id, O the organisation) in a
# key database file (PKCS#12) under a password.
pki="$work/pki"
mkdir -p "$pki"
cat > "$pki/ext.cnf" <<'EOF'
[ server_ext ]
basicConstraints = CA:FALSE
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1, DNS:localhost
[ client_ext ]
basicConstraints = CA:FALSE
extendedKeyUsage = clientAuth
EOF
ossl() { openssl "$@" > /dev/null 2>&1; }
ossl req -x509 -newkey rsa:2048 -nodes -keyout "$pki/ca.key" -out "$pki/ca.pem" -days 30 \
  -subj "/O=Example Org/CN=Main Job CA" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign"
issue() {  # name subject extensions
  ossl req -newkey rsa:2048 -nodes -keyout "$pki/$1.key" -out "$pki/$1.csr" -subj "$2"
  ossl x509 -req -in "$pki/$1.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial -days 20 \
    -out "$pki/$1.pem" -extfile "$pki/ext.cnf" -extensions "$3"
}
issue server "/O=Example Org/CN=127.0.0.1" server_ext
issue agent "/O=Example Org/OU=VARQ AGENT/CN=4242" client_ext
password="Main-job-pw1"
printf '%s\n' "$password" > "$pki/pw" && chmod 0600 "$pki/pw"
ossl pkcs12 -export -in "$pki/agent.pem" -inkey "$pki/agent.key" -certfile "$pki/ca.pem" \
  -name "varq agent certificate" -out "$work/agent.kdb" -passout "file:$pki/pw"
install -m 0644 "$pki/ca.pem" "$data/keydb/cert.arm"
echo "certificates: CA, server 127.0.0.1, agent client certificate CN=4242 in agent.kdb (openssl)"

# 3. The stand-in server on its three listeners.
start_server --plain 0 --tls 0 --tls-client-auth 0 --control 0 --cert "$pki/server.pem" \
  --key "$pki/server.key" --ca "$pki/ca.pem" --files "$files" --store "$store"
plain=$(port_of plain)
tls=$(port_of tls)
client=$(port_of tls_client_auth)
echo "stand-in server: plain $plain, TLS $tls, TLS with client certificates $client"
# The requests of the server's record since mark, one line each.
mark=0
received() {
  requests | /usr/bin/python3 -c '
import json, sys
since = int(sys.argv[1])
for r in json.load(sys.stdin):
    if r["seq"] <= since:
        continue
    tls = r.get("tls") or {}
    who = tls.get("client_subject") or {}
    cert = " client certificate CN=%s OU=%s O=%s" % (who.get("CN"), who.get("OU"), who.get("O")) if who else ""
    what = "service %s" % r["service"] if r.get("service") not in (None, -1) else "%s %s" % (r["method"], r["path"])
    agent = next((v for k, v in (r.get("scp") or {}).get("properties", []) if k == "agentId"), "")
    line = "  #%d %-15s %s%s%s" % (r["seq"], r["listener"], what, " agentId=" + agent if agent else "", cert)
    reply = (r.get("reply") or {}).get("result_line") or ""
    print(line + ("  ->  " + reply.strip() if reply else ""))
' "$mark"
  mark=$(requests | /usr/bin/python3 -c 'import json,sys; r=json.load(sys.stdin); print(r[-1]["seq"] if r else 0)')
}
wait_for() {  # service listener count seconds
  for _ in $(seq $(($4 * 4))); do
    local n
    n=$(requests | /usr/bin/python3 -c "import json,sys; print(sum(1 for r in json.load(sys.stdin) if r.get('service') == $1 and r['listener'] == '$2'))")
    [ "$n" -ge "$3" ] && return 0
    sleep 0.25
  done
  echo "  (no $3 requests of service $1 on $2 after $4 s)"
  return 1
}
level() { sed -n 's/^security_level = //p' "$sandbox/etc/qamagent.ini"; }
agentid() { sed -n 's/^agentid = //p' "$sandbox/etc/qamagent.ini"; }

# 4. The configuration: security level 1, agent id 0 (the certificate's id
# is taken on its import).
write_config 0 1 "$plain" "$tls" "$client"
echo "etc/qamagent.ini: security level $(level), agent id $(agentid)"

# 5. The daemon at level 1: its toolkit's prerequisites are checked, and it
# registers over TLS with server authentication.
agent -g
daemon_started=1
wait_for 2 tls 1 60 && echo "  registered over TLS"
agent -p
received

# 6. The client certificate: "-impcert" with the password on standard input;
# the daemon reloads its security set-up and moves to level 2.
echo
echo "\$ qamagent -impcert agent.kdb   (password on standard input)"
rc=0
printf '%s\n' "$password" | "$qamagent" -impcert "$work/agent.kdb" > "$work/out.txt" 2>&1 || rc=$?
show < "$work/out.txt"
echo "  exit code: $rc"
echo "  etc/qamagent.ini: security level $(level), agent id $(agentid); agent.kdb $( [ -e "$work/agent.kdb" ] && echo kept || echo removed)"
echo "  the password in the traces: $(grep -rl -- "$password" "$common" 2> /dev/null | wc -l) files"
agent -p
received

# 7. The self-update: the server names a signed installer (a stand-in that
# records its arguments and session) and a signed package; the agent checks
# both signatures and starts the installer detached.
record="$work/installer.record"
cat > "$files/installagent" <<EOF
#!/bin/sh
{ echo "installer ran with: \$*"; echo "its own session: \$( [ "\$(cut -d' ' -f6 /proc/\$\$/stat)" = "\$\$" ] && echo yes || echo no)"; } > "$record"
EOF
printf 'the new agent\n' > "$files/agent.tar"
for f in installagent agent.tar; do
  openssl dgst -sha256 -sign "$signing_key" -out "$files/$f.sign2" "$files/$f"
done
scenario '{"default": {"selfupdate": {"install_args": "-silent -response install.rsp", "files": ["installagent", "agent.tar"], "script_name": "install.rsp", "script_text": "LICENSE_ACCEPTED=TRUE"}}}'
agent -selfupdate
for _ in $(seq 40); do [ -s "$record" ] && break; sleep 0.25; done
received
echo "  temporary directory: $(ls -A "$temp" | tr '\n' ' ')"
if [ -s "$record" ]; then show < "$record"; else echo "  (the installer did not record a run)"; fi
scenario '{}'

# 8. Stop.
agent -e
daemon_started=0
