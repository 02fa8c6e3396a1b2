#!/bin/sh
# Removes the component's run-time directories.
rm -rf "$(UBE_DestinationDir)/cache_data" "$(UBE_DestinationDir)/logs"
rm -rf "$(ZelvanCommonDir)/UBE/logs"
