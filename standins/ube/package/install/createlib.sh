#!/bin/sh
# Prepares the component's library directory.
mkdir -p "$(UBE_DestinationDir)/bin"
