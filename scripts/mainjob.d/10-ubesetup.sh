#!/usr/bin/env bash
# Main job of the scanner installer: the built ubesetup installs the stand-in
# scanner package, reports, registers a second exploiter, upgrades to the next
# release and removes the component again, all inside the sandbox (QAM_ROOT).
#   bash 10-ubesetup.sh BUILD_DIR SANDBOX
set -euo pipefail
build=$(cd "${1:?usage: 10-ubesetup.sh BUILD_DIR SANDBOX}" && pwd)
sandbox=$(cd "${2:?usage: 10-ubesetup.sh BUILD_DIR SANDBOX}" && pwd)
export QAM_ROOT="$sandbox"
ubesetup="$build/ubesetup/ubesetup"
packages="$build/standins/ube"
home="$sandbox/opt/zelvan/ube"
for f in "$ubesetup" "$packages/ube.qpk" "$packages/ube-next.qpk"; do
  [ -e "$f" ] || { echo "missing $f (build first)"; exit 1; }
done
# The control programs record their calls here rather than in the installation.
export UBE_STANDIN_LOG="$sandbox/control-calls.log"
: > "$UBE_STANDIN_LOG"

step() {
  echo
  echo "\$ ubesetup $*"
  local rc=0
  (cd "$sandbox" && "$ubesetup" "$@") > "$sandbox/out.txt" 2> "$sandbox/err.txt" || rc=$?
  sed 's/^/  /' "$sandbox/out.txt"
  if [ -s "$sandbox/err.txt" ]; then echo "  standard error:"; sed 's/^/    /' "$sandbox/err.txt"; fi
  echo "  exit code: $rc"
  if [ -s "$UBE_STANDIN_LOG" ]; then
    echo "  control programs were asked:"
    sed 's/^/    /' "$UBE_STANDIN_LOG"
    : > "$UBE_STANDIN_LOG"
  fi
  rm -f "$sandbox/out.txt" "$sandbox/err.txt"
  return $rc
}

show_tree() {
  echo
  echo "--- $1"
  if [ -d "$home" ]; then
    (cd "$sandbox" && find opt etc usr -mindepth 1 -maxdepth 4 2>/dev/null | sort | while read -r p; do
       printf '  %s %s\n' "$(stat -c %A "$p")" "$p"; done)
  else
    (cd "$sandbox" && find . -mindepth 1 -not -name control-calls.log | sort | sed 's/^/  /')
  fi
  if [ -f "$sandbox/etc/ube/ube.ini" ]; then
    echo "  etc/ube/ube.ini:"
    sed 's/^/    /' "$sandbox/etc/ube/ube.ini"
  fi
}

step i 7713-K52 -s "$packages/ube.qpk"
show_tree "after the installation"
step t

# The installed scanner programs, run the way the agent runs them.
scan="$sandbox/scan"
mkdir -p "$scan"
echo
echo "\$ ubehw -zip -c <config> -o <out>; ubesw -zip -c <config> -g <list> -o <out>"
"$home/bin/ubehw" -zip -c "$home/config/UbeHWConfig.xml" -o "$scan/qam_hw_output.gz" && echo "  ubehw exit code: 0"
gzip -dc "$scan/qam_hw_output.gz" | head -4 | sed 's/^/    /'
: > "$scan/catalog_files.txt"
"$home/bin/ubesw" -zip -c "$home/config/xss/software.xss" -g "$scan/catalog_files.txt" -o "$scan/qam_local_sw_output.gz" &&
  echo "  ubesw exit code: 0, $(gzip -dc "$scan/qam_local_sw_output.gz" | grep -c '<Package ') packages listed"
rm -rf "$scan"
step i SECOND -s "$packages/ube.qpk"
# Pretend the installed release is one build older, so that the next
# package is installed as an upgrade.
sed -i 's/^UBE_Version = .*/UBE_Version = 2.7.0.2029/' "$sandbox/etc/ube/ube.ini"
step i 7713-K52 -s "$packages/ube-next.qpk"
show_tree "after the upgrade"
echo "  properties now: $(cd "$home/properties" && ls | tr '\n' ' ')"
step r 7713-K52
step r SECOND
show_tree "after removing both exploiters"
rm -f "$UBE_STANDIN_LOG"
