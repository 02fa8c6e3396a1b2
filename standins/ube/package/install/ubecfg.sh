#!/bin/sh
# Runs the component's configuration program with its library path.
UBE_HOME="$(UBE_DestinationDir)"
UBE_CONFIG_ROOT="$(UBE_ConfigRootDirectory)"
ZELVAN_COMMON="$(ZelvanCommonDir)"
LD_LIBRARY_PATH="$UBE_HOME/bin${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export LD_LIBRARY_PATH UBE_HOME UBE_CONFIG_ROOT ZELVAN_COMMON
exec "$UBE_HOME/bin/ubecfg" "$@"
