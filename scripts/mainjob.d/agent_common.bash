# What the agent's main jobs share (sourced, never run by itself): the output
# helpers, the installed agent's files, the stand-in server in the background
# with its ports, record and scenario, and the agent's configuration file.
# The sourcing job sets top, build, sandbox, base, data, common, the program
# to run (qamagent) and a work directory (work) before it calls these.

show() { sed 's/^/    /'; }

# One run of the agent program, its output indented, and its exit code.
agent() {
  echo
  echo "\$ qamagent $*"
  local rc=0
  "$qamagent" "$@" > "$work/out.txt" 2>&1 || rc=$?
  show < "$work/out.txt"
  echo "  exit code: $rc"
  rm -f "$work/out.txt"
}

# What the deployment tool leaves beside the program: the message catalogue,
# the logging properties (linked under etc) and the toolkit (the stand-in
# over OpenSSL), whose crypto library the daemon loads at every level.
install_agent_files() {
  install -D -m 0644 "$build/agent/nls/C/qamagt.cat" "$base/nls/C/qamagt.cat"
  if [ ! -e "$sandbox/etc/qamlog.properties" ]; then
    install -D -m 0644 "$top/agent/install/utilities/default/qamlog.properties" \
      "$base/utilities/default/qamlog.properties"
    ln -sfn "$base/utilities/default/qamlog.properties" "$sandbox/etc/qamlog.properties"
  fi
  mkdir -p "$base/brelok"
  cp -R "$build/brelok/." "$base/brelok/"
}

# start_server ARGS...: the stand-in server with these listeners and options;
# it and the daemon (once daemon_started is 1) are stopped when the job ends.
start_server() {
  /usr/bin/python3 "$top/standins/server/qamserver.py" "$@" > "$work/server.ports" 2> "$work/server.log" &
  server_pid=$!
  daemon_started=0
  trap stop_all EXIT
  for _ in $(seq 100); do [ -s "$work/server.ports" ] && break; sleep 0.1; done
  control=$(port_of control)
}
stop_all() {
  if [ "$daemon_started" = 1 ]; then "$qamagent" -e > /dev/null 2>&1 || true; fi
  kill "$server_pid" 2> /dev/null || true
  wait "$server_pid" 2> /dev/null || true
}
port_of() { /usr/bin/python3 -c "import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])" "$work/server.ports" "$1"; }
# The server's record as JSON, and a new scenario.
requests() { curl -s "http://127.0.0.1:$control/requests"; }
scenario() { curl -s -X PUT --data-binary "$1" "http://127.0.0.1:$control/scenario" > /dev/null; }

# write_config AGENT_ID LEVEL PORT SECURE_PORT CLIENT_AUTH_PORT: etc/qamagent.ini
# for the server on 127.0.0.1, as the deployment tool writes it.
write_config() {
  cat > "$sandbox/etc/qamagent.ini" <<EOF
agent_version = 7.2.2.27
agentid = $1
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
port = $3
path = /message/agentmanager
use_proxy = n
proxy = none
proxy_port = 3128
secure_port = $4
client_auth_secure_port = $5
security_level = $2
fips_enabled = n
EOF
  chmod 0600 "$sandbox/etc/qamagent.ini"
}
