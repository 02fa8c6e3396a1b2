#!/bin/sh
# Removes what createlib.sh made.
rm -f "$(UBE_DestinationDir)/bin/libube.so"
