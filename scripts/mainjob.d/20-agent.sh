#!/usr/bin/env bash
# Main job of the agent: the whole road in the sandbox (QAM_ROOT). The built
# ubesetup installs the stand-in scanner component, the stand-in central
# server listens on loopback, and the built qamagent is configured, started
# as a daemon, registers, scans with the stand-in scanner and uploads each
# result in a request of its own; then "-hw", the server's parameters with
# the software scan's configuration and catalogue ("-param"), "-sw" and
# "-cmds", what the server received, the empty upload directory, and "-e".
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
work="$sandbox/road"
store="$work/server-store"
files="$work/server-files"
rm -rf "$data" "$work" "$common"
mkdir -p "$base/nls/C" "$data/scanner_default" "$store" "$files" "$common" "$sandbox/tmp/varq"
# shellcheck source=agent_common.bash
source "$(dirname "$0")/agent_common.bash"

# 1. The scanner component, as the deployment tool installs it.
echo "\$ ubesetup i 7713-K52 -s ube.qpk"
"$ubesetup" i 7713-K52 -s "$packages/ube.qpk" | show
echo "  etc/ube/ube.ini:"
show < "$sandbox/etc/ube/ube.ini"
# The default hardware configurations the installation puts in scanner_default.
cp "$packages"/scanner_default/*.xml "$data/scanner_default/"
echo "  scanner_default: $(cd "$data/scanner_default" && ls | tr '\n' ' ')"

# 2. The stand-in server, its ports on its first output line.
# The scanner files it serves: a software configuration and a Solaris catalogue.
mkdir -p "$files/Solaris"
printf '<SoftwareScanConfig version="1.0"/>\n' > "$files/qam_local_sw_config_1.0.xml"
printf 'Solaris catalogue 1.0\n' > "$files/Solaris/catalog_1.0.zip"
start_server --plain 0 --control 0 --store "$store" --files "$files"
plain=$(port_of plain)
echo
echo "stand-in server: plain port $plain, control port $control"
# A bounded wait for n requests of a service.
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
write_config 4611686018427387905 0 "$plain" $((plain + 1)) $((plain + 2))
install_agent_files
echo "etc/qamagent.ini: security level 0, server 127.0.0.1:$plain"

# 4. The daemon: its start-up hardware scan, the plug-in, the upload.
agent -g
daemon_started=1
echo "  waiting (at most 60 s) for the plug-in and the start-up hardware upload ..."
wait_for 2 1 60 && wait_for 25 1 60 && echo "  registered, and the start-up hardware result uploaded"

# 5. A synchronous hardware scan, plug-in and upload.
agent -hw

# 6. The software scan's configuration and catalogue come with the server's
# parameters: "-param" downloads the parameter list (Download Parameters),
# fetches each scanner file it names (Download File, the catalogue by a
# redirected GET), records their versions and re-times the commands (its
# directory parameter only has to exist).
scenario '{"default": {"parameters": {"swScanConfigVersion": "1", "catalogMajorVersion": "1", "catalogMinorVersion": "0"}}}'
agent -param "$sandbox/tmp"
echo "  scanner directory: $(cd "$data/scanner" && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')"
echo "  agent.properties: $(grep -E '^(serviceTimeout|swScanConfigVersion|catalogMajorVersionSolaris|catalogMinorVersionSolaris)=' "$data/cache/agent.properties" | tr '\n' ' ')"
agent -sw

# 7. The schedule.
agent -cmds

# 8. What the server received: every request in order, with the files of
# the uploads (size, and the first lines of the decompressed result).
echo
echo "--- the server received:"
requests | /usr/bin/python3 -c '
import json, sys
names = {1: "Ping", 2: "Plugin", 8: "Download Parameters", 25: "Upload Data", 26: "Download File"}
for r in json.load(sys.stdin):
    s = r.get("service")
    if s in (None, -1):
        line = "  #%d %s %s" % (r["seq"], r["method"], r["path"])
    else:
        line = "  #%d service %s %s" % (r["seq"], s, names.get(s, ""))
    if s == 26:
        line += " (held %s, %s)" % (dict((k.lower(), v) for k, v in r["headers"]).get("fileversion", "?"),
                                    (r.get("download") or {}).get("file"))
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
