#!/usr/bin/env bash
# Builds the release into build/: the ZIP and the MSI, named with the version of
# project(... VERSION) in CMakeLists.txt.
#   tools/release.sh
#   tools/release.sh --sign CERT.pfx [--password-file FILE] [--timestamp URL]
# Signed, every program and DLL is signed before it is packed, then the MSI (tools/package.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
signing=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sign|--password-file|--timestamp)
      [ $# -ge 2 ] && [ -n "$2" ] || { echo "release: $1 needs a value" >&2; exit 2; }
      value=$2
      [ "$1" = --timestamp ] || value=$(realpath -m "$2")  # files, from where the caller stands
      signing+=("$1" "$value"); shift ;;
    *) echo "release: unknown argument '$1' (tools/release.sh [--sign CERT.pfx [--password-file FILE] [--timestamp URL]])" >&2
       exit 2 ;;
  esac
  shift
done
tools/setup.sh >/dev/null
cmake --preset default >/dev/null
cmake --build --preset default >/dev/null
exec tools/package.sh "${signing[@]}" build build
