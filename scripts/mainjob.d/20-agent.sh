#!/usr/bin/env bash
# Main job of the agent: the whole road in the sandbox (QAM_ROOT). The built
# ubesetup installs the stand-in scanner component, the stand-in central
# server listens on loopback, and the built qamagent is configured, started
# as a daemon, registers, scans with the stand-in scanner and uploads each
# result in a request of its own; then "-hw", "-sw" and "-cmds", what the
# server received, the empty upload directory, and "-e".
#   bash 20-agent.sh BUILD_DIR SANDBOX
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: 20-agent.sh BUILD_DIR SANDBOX}" && pwd)
sandbox=$(cd "${2:?usage: 20-agent.sh BUILD_DIR SANDBOX}" && pwd)
export QAM_ROOT="$sandbox"
qamagent="$build/agent/qamagent"
ubesetup="$build/ubesetup/ubesetup"
packages="$build/standins/ube"
for f in "$qamagent" "$ubesetup" "$packages/ube.qpk" "$build/agent/nls/C/qamagt.cat" "$build/brelok/lib"; do
  [ -e "$f" ] || { echo "missing $f (build first)"; exit 1; }
done

base="$sandbox/opt/qam"
data="$sandbox/var/qam/data"
common="$sandbox/var/zelvan/common"
store="$sandbox/server-store"
rm -rf "$data" "$store" "$common" "$sandbox/server".*
mkdir -p "$base/nls/C" "$data/scanner_default" "$store" "$common" "$sandbox/tmp/varq"

show() { sed 's/^/    /'; }
agent() {
  echo
  echo "\$ qamagent $*"
  local rc=0
  "$qamagent" "$@" > "$sandbox/out.txt" 2>&1 || rc=$?
  show < "$sandbox/out.txt"
  echo "  exit code: $rc"
  rm -f "$sandbox/out.txt"
}

# 1. The scanner component, as the deployment tool installs it.
echo "\$ ubesetup i 7713-K52 -s ube.qpk"
"$ubesetup" i 7713-K52 -s "$packages/ube.qpk" | show
echo "  etc/ube/ube.ini:"
show < "$sandbox/etc/ube/ube.ini"
# The default hardware configurations the installation puts in scanner_default.
cp "$packages"/scanner_default/*.xml "$data/scanner_default/"
echo "  scanner_default: $(cd "$data/scanner_default" && ls | tr '\n' ' ')"

# 2. The stand-in server, its ports on its first output line.
/usr/bin/python3 "$top/standins/server/qamserver.py" --plain 0 --control 0 --store "$store" \
  > "$sandbox/server.ports" 2> "$sandbox/server.log" &
server_pid=$!
daemon_started=0
cleanup() {
  if [ "$daemon_started" = 1 ]; then "$qamagent" -e > /dev/null 2>&1 || true; fi
  kill "$server_pid" 2> /dev/null || true
  wait "$server_pid" 2> /dev/null || true
}
trap cleanup EXIT
for _ in $(seq 100); do [ -s "$sandbox/server.ports" ] && break; sleep 0.1; done
port_of() { /usr/bin/python3 -c "import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])" "$sandbox/server.ports" "$1"; }
plain=$(port_of plain)
control=$(port_of control)
echo
echo "stand-in server: plain port $plain, control port $control"
# The server's record as JSON; a bounded wait for n requests of a service.
requests() { curl -s "http://127.0.0.1:$control/requests"; }
wait_for() {
  local service=$1 count=$2 seconds=$3
  for _ in $(seq $((seconds * 4))); do
    local n
    n=$(requests | /usr/bin/python3 -c "import json,sys; print(sum(1 for r in json.load(sys.stdin) if r.get('service') == $service))")
    [ "$n" -ge "$count" ] && return 0
    sleep 0.25
  done
  echo "  (no $count requests of service $service after $seconds s)"
  return 1
}

# 3. The agent's configuration, its logging properties and its catalogue.
cat > "$sandbox/etc/qamagent.ini" <<EOF
agent_version = 7.2.2.27
agentid = 4611686018427387905
scan_group = DEFAULT
organization = Example Org
trace_size = 1048576
trace_level = MIN
trace_files = 6
msglog_size = 1048576
msglog_files = 6
zelvan_common_dir = $common
agent_base_dir = $base/
agent_base_data_dir = $data/
agent_temp_dir = $sandbox/tmp/varq
dsd_enabled = n
server = 127.0.0.1
port = $plain
path = /message/agentmanager
use_proxy = n
proxy = none
proxy_port = 3128
secure_port = $((plain + 1))
client_auth_secure_port = $((plain + 2))
security_level = 0
fips_enabled = n
EOF
chmod 0600 "$sandbox/etc/qamagent.ini"
if [ ! -e "$sandbox/etc/qamlog.properties" ]; then
  mkdir -p "$base/utilities/default"
  install -m 0644 "$top/agent/install/utilities/default/qamlog.properties" "$base/utilities/default/qamlog.properties"
  ln -sfn "$base/utilities/default/qamlog.properties" "$sandbox/etc/qamlog.properties"
fi
install -m 0644 "$build/agent/nls/C/qamagt.cat" "$base/nls/C/qamagt.cat"
# The toolkit's libraries, as the deployment tool installs the toolkit
# package: the daemon's crypto context (the hardware scan's digests) loads them.
mkdir -p "$base/brelok"
cp -R "$build/brelok/." "$base/brelok/"
echo "etc/qamagent.ini: security level 0, server 127.0.0.1:$plain"

# 4. The daemon: its start-up hardware scan, the plug-in, the upload.
agent -g
daemon_started=1
echo "  waiting (at most 60 s) for the plug-in and the start-up hardware upload ..."
wait_for 2 1 60 && wait_for 25 1 60 && echo "  registered, and the start-up hardware result uploaded"

# 5. A synchronous hardware scan, plug-in and upload.
agent -hw

# 6. The software scan needs a configuration and a catalogue, which the
# parameter download brings; until it does, they are seeded here as a
# download would leave them: the files in the scanner directory and their
# versions in the agent cache (written while the daemon is stopped).
agent -e
daemon_started=0
mkdir -p "$data/scanner/Solaris"
printf '<SoftwareScanConfig version="1.0"/>\n' > "$data/scanner/qam_local_sw_config_1.0.xml"
printf 'Solaris catalogue 1.0\n' > "$data/scanner/Solaris/catalog_1.0.zip"
sed -i -e 's/^swScanConfigVersion=.*/swScanConfigVersion=1/' \
       -e 's/^catalogMajorVersionSolaris=.*/catalogMajorVersionSolaris=1/' \
       -e 's/^catalogMinorVersionSolaris=.*/catalogMinorVersionSolaris=0/' "$data/cache/agent.properties"
echo
echo "seeded: scanner/qam_local_sw_config_1.0.xml, scanner/Solaris/catalog_1.0.zip (software configuration 1, Solaris catalogue 1.0)"
agent -g
daemon_started=1
agent -sw

# 7. The schedule.
agent -cmds

# 8. What the server received: every request in order, with the files of
# the uploads (size, and the first lines of the decompressed result).
echo
echo "--- the server received:"
requests | /usr/bin/python3 -c '
import json, sys
names = {1: "Ping", 2: "Plugin", 25: "Upload Data"}
for r in json.load(sys.stdin):
    s = r.get("service")
    line = "  #%d service %s %s" % (r["seq"], s, names.get(s, ""))
    reply = (r.get("reply") or {}).get("result_line") or ""
    print(line + "  ->  " + reply.strip())
    for p in (r.get("multipart") or {}).get("parts", []):
        if p.get("filename"):
            print("      %s  (%s, %s, %d bytes)  %s" % (p["filename"], p["name"], p["content_type"], p["size"], p.get("stored", "")))
' | sed "s|$store/||"
echo
echo "--- first lines of the uploaded results:"
for f in $(find "$store" -type f -name '*qam_*.gz' | sort); do
  if gzip -t "$f" 2> /dev/null; then
    echo "  ${f#"$store"/}: whole (gzip -t)"
    { gzip -dc "$f" | head -3 | show; } || true
  else
    echo "  ${f#"$store"/}: NOT a whole gzip file"
  fi
done
echo
echo "--- upload directory: $(ls -A "$data/upload" | grep -v '^temp$' | wc -l) files left"
ls -A "$data/upload" | show

# 9. Stop.
agent -e
daemon_started=0
