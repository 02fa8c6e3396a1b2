#!/usr/bin/env bash
# Main job of the deployment tool: the built qamconf configures an agent
# installation laid out as the product's installation procedure leaves it,
# first as a fresh installation, then as an upgrade of it, and the agent is
# stopped again through the boot script it registered; all inside the
# sandbox (QAM_ROOT). The agent is the built qamagent when there is one,
# else the recording stand-in, whose calls are shown. The stand-in central
# server listens on loopback for the step, so that the agent's plug-in ("-p")
# reaches a server; the response file points the agent at it.
#   bash 30-qamconf.sh BUILD_DIR SANDBOX
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: 30-qamconf.sh BUILD_DIR SANDBOX}" && pwd)
sandbox=$(cd "${2:?usage: 30-qamconf.sh BUILD_DIR SANDBOX}" && pwd)
export QAM_ROOT="$sandbox"
qamconf="$build/agent/qamconf"
agent="$build/agent/qamagent"
[ -x "$agent" ] || agent="$build/testsupport/qam_recording_stub"
for f in "$qamconf" "$agent" "$build/ubesetup/ubesetup" "$build/standins/ube/ube.qpk" "$build/standins/vxl/wdvxlvar"; do
  [ -e "$f" ] || { echo "missing $f (build first)"; exit 1; }
done
install="$sandbox/opt/qam/"
calls="$sandbox/qamconf-calls.log"
export QAM_STUB_RECORD="$calls"
: > "$calls"
unset NEP_RESPONSE_FILE_PATH

# qamconf must run as root; elsewhere a user namespace makes us root of our own files.
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(unshare -r --)

rel() { sed "s|$sandbox|<sandbox>|g"; }

# --- the stand-in server (plain HTTP, security level 0), started and read by
# the agent jobs' helpers; the daemon is this job's own to stop (cleanup)
# shellcheck source=agent_common.bash
source "$(dirname "$0")/agent_common.bash"
work="$sandbox/qamconf-server"
store="$work/store"
rm -rf "$work"
mkdir -p "$store"
start_server --plain 0 --control 0 --store "$store"
plain=$(port_of plain)
echo "stand-in server on 127.0.0.1 (plain HTTP)"

# --- the installation directory as the installation procedure leaves it;
# the configuration an earlier step wrote for its own agent goes, so that the
# first run is a fresh installation whose agent reaches this step's server.
rm -f "$sandbox/etc/qamagent.ini"
mkdir -p "$install/utilities/ube" "$install/utilities/default" "$install/keydb/private" \
         "$sandbox/etc/init.d" "$sandbox/etc/rc0.d" "$sandbox/etc/rc1.d" "$sandbox/etc/rc2.d" "$sandbox/media"
install -m 0755 "$agent" "$install/qamagent"
install -m 0755 "$build/ubesetup/ubesetup" "$install/utilities/ube/ubesetup"
install -m 0644 "$build/standins/ube/ube.qpk" "$install/utilities/ube/ube.qpk"
install -m 0644 "$top/agent/install/utilities/default/qamlog.properties" "$install/utilities/default/qamlog.properties"
# The server's certificate, which the installation procedure copies in
# with the agent's files for every run.
server_certificate() {
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$sandbox/media/server.key" \
    -out "$install/utilities/default/cert.arm" -days 2 -subj "/CN=$1" 2>/dev/null
  chmod 0644 "$install/utilities/default/cert.arm"
}
server_certificate qamserver.example.com
cat > "$sandbox/media/response.txt" <<EOF
MessageHandlerAddress=127.0.0.1
Port=$plain
SecurityLevel=0
scanGroup=Main Job
organization=Main+Job+Org%21
installCertificate=y
ServerCustomSSLCertificate=n
dsd=n
EOF

run_qamconf() {
  echo
  echo "\$ qamconf ${install#"$sandbox"/} ${install#"$sandbox"/} media/response.txt"
  local rc=0
  "${as_root[@]}" "$qamconf" "$install" "$install" "$sandbox/media/response.txt" > "$sandbox/out.txt" 2>&1 || rc=$?
  awk '{print "  " $0}' "$sandbox/out.txt" | rel
  echo "  exit code: $rc"
  rm -f "$sandbox/out.txt"
  show_agent "    "
}

# The built agent's command-line message log, and how much of it was shown.
agent_messages() {
  local common
  common=$(sed -n 's/^zelvan_common_dir = //p' "$sandbox/etc/qamagent.ini" 2>/dev/null)
  echo "$common/KWZ/logs/agent/message/msg_CLI.log"
}
shown_messages=0
# The stand-in's recorded calls; for the built agent, the messages its
# command line logged since the last look, and whether its daemon runs.
show_agent() {
  if [ -s "$calls" ]; then
    echo "${1}agent calls:"
    awk -v p="$1  " '/^call/{if (line) print line; line=p $2; next} /^arg/{line=line " " $2} END{if (line) print line}' "$calls"
    : > "$calls"
    return
  fi
  local log
  log=$(agent_messages)
  if [ -f "$log" ]; then
    echo "${1}agent messages:"
    tail -c +$((shown_messages + 1)) "$log" | sed -n 's/.*<LogText><!\[CDATA\[\(.*\)$/\1/p' | sed "s/^/${1}  /"
    shown_messages=$(stat -c %s "$log")
  fi
  echo "${1}agent daemon: $(daemon_pid > /dev/null && echo running || echo not running)"
}
daemon_pid() { pgrep -x -f "${install}qamagent"; }
# Whatever way the job ends, no daemon it started stays behind, nor the server.
cleanup() {
  if pid=$(daemon_pid); then kill $pid; fi
  stop_all
}
trap cleanup EXIT

show_results() {
  echo "  etc/qamagent.ini (settings):"
  grep -v '^#' "$sandbox/etc/qamagent.ini" | grep . | sed -e 's/^/    /' -e "s/^    port = $plain\$/    port = <server port>/" | rel
  echo "  etc/qamlog.properties -> $(readlink "$sandbox/etc/qamlog.properties" | rel)"
  local sig="$install/NEPPELLORAGENT0702.SYS2"
  echo "  signature file: $(stat -c '%a %s bytes' "$sig"), $(tr -d ' ' < "$sig" | wc -c) non-blank"
  echo "  certificate: keydb/cert.arm $(stat -c %a "$install/keydb/cert.arm"), $(openssl x509 -in "$install/keydb/cert.arm" -noout -subject)"
  echo "               source left in utilities/default: $([ -e "$install/utilities/default/cert.arm" ] && echo yes || echo no)"
  echo "  etc/ube/ube.ini:"
  sed 's/^/    /' "$sandbox/etc/ube/ube.ini" | rel
  echo "  boot script etc/init.d/qam: $(stat -c %a "$sandbox/etc/init.d/qam"), sh -n: $(sh -n "$sandbox/etc/init.d/qam" && echo ok)"
  grep -E 'qamagent (-g|-e)' "$sandbox/etc/init.d/qam" | sed 's/^[[:space:]]*/    /' | rel
  for l in rc0.d/K01qam rc1.d/K01qam rc2.d/S01qam; do echo "  etc/$l -> $(readlink "$sandbox/etc/$l" | rel)"; done
}

echo "--- fresh installation (agent: ${agent#"$build"/})"
run_qamconf
show_results

# --- what an older release left behind, and its software distribution
mkdir -p "$install/scanner" "$install/cache" "$install/vexil_product/bin" "$install/utilities/vxlcli/bin"
touch "$install/NEPAGENT0701.SYS2" "$install/QAMAGENT0203.sys2" "$install/scanner/old.mif" \
      "$install/scanner/signatures.xml" "$install/cache/planted.old" "$sandbox/etc/qam_mobility.cfg"
install -m 0755 "$build/standins/vxl/wdvxlvar" "$install/utilities/vxlcli/bin/wdvxlvar"
printf '[7713-K52]\nproduct_dir=%s\n' "$install/vexil_product" > "$install/utilities/vxlcli/bin/vexil.ini"
sed -i 's/^agent_version = .*/agent_version = 7.2.2.21/' "$sandbox/etc/qamagent.ini"
server_certificate qamserver2.example.com
planted=(NEPAGENT0701.SYS2 QAMAGENT0203.sys2 scanner/old.mif scanner/signatures.xml cache/planted.old vexil_product)

echo
echo "--- upgrade of a 7.2.2.21 installation"
run_qamconf
for p in "${planted[@]}"; do echo "  planted $p: $([ -e "$install/$p" ] && echo still there || echo gone)"; done
echo "  planted etc/qam_mobility.cfg: $([ -e "$sandbox/etc/qam_mobility.cfg" ] && echo still there || echo gone)"
grep -E '^(agent_version|agentid|server|scan_group|organization) =' "$sandbox/etc/qamagent.ini" | sed 's/^/  /'
echo "  certificate: keydb/cert.arm $(openssl x509 -in "$install/keydb/cert.arm" -noout -subject)"

echo
echo "\$ /etc/init.d/qam stop"
# In a process namespace of its own, so that its process search sees no
# other program of this machine.
rc=0
"${as_root[@]}" unshare --pid --fork --mount-proc sh "$sandbox/etc/init.d/qam" stop > "$sandbox/out.txt" 2>&1 || rc=$?
awk '{print "  " $0}' "$sandbox/out.txt" | rel
echo "  exit code: $rc"
# The script's own wait sees only its namespace: the daemon's end is awaited here.
for _ in $(seq 50); do daemon_pid > /dev/null || break; sleep 0.2; done
show_agent "  "
# Nothing this job started outlives it.
if pid=$(daemon_pid); then echo "  the daemon did not stop; ending it"; kill $pid; fi
rm -f "$sandbox/out.txt" "$calls"
