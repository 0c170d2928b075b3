#!/bin/sh
# The release's runtime: the system's Python 3 under the runtime's name.
exec /usr/bin/python3 "$@"
