#!/usr/bin/env bash
# Packs a built PE32 tree into the release: the ZIP and the MSI, named with the version.
#   tools/package.sh [--version V] [--sign CERT.pfx [--password-file FILE] [--timestamp URL]] BUILD OUT
# The files come from the build's install step; with --sign every program and DLL is signed
# before it is packed, then the MSI (SHA-256, Authenticode). The certificate's password is read
# from FILE, or asked for on a terminal, and only ever passed on in a file of mode 600 that goes
# when the script ends. A certificate that cannot be opened stops it before anything is written.
# --version packs the same files as another version (the installer tests upgrade with it).
set -euo pipefail
usage="tools/package.sh [--version V] [--sign CERT.pfx [--password-file FILE] [--timestamp URL]] BUILD OUT"
fail() { echo "package: $1" >&2; exit "${2:-1}"; }
version="" certificate="" password_file="" timestamp=""
while [ $# -gt 2 ]; do
  case "$1" in
    --version) version=${2:-}; shift ;;
    --sign) certificate=${2:-}; shift ;;
    --password-file) password_file=${2:-}; shift ;;
    --timestamp) timestamp=${2:-}; shift ;;
    *) fail "unknown argument '$1' ($usage)" 2 ;;
  esac
  shift
done
[ $# -eq 2 ] || fail "a build folder and an output folder, please ($usage)" 2
build=$(realpath "$1") out=$(realpath -m "$2")
[ -z "$password_file$timestamp" ] || [ -n "$certificate" ] || fail "--password-file and --timestamp go with --sign" 2
[ -f "$build/CMakeCache.txt" ] && [ -f "$build/kit.wxs" ] || fail "$build is not a configured PE32 build tree" 2
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }  # a value the build keeps
[ -n "$version" ] || version=$(cached CMAKE_PROJECT_VERSION)
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "version '$version' is not four numbers a.b.c.d" 2
product=$(cached CMAKE_PROJECT_NAME)
description=$(cached KIT_PRODUCT)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Everything about the certificate is checked first.
if [ -n "$certificate" ]; then
  [ -f "$certificate" ] && [ -r "$certificate" ] || fail "cannot read the certificate $certificate"
  password=$work/password
  (umask 077; : >"$password")
  if [ -n "$password_file" ]; then
    [ -f "$password_file" ] && [ -r "$password_file" ] || fail "cannot read the password file $password_file"
    # The first line, as a signing tool reads it, without its line end.
    (umask 077; head -n 1 "$password_file" | tr -d '\r\n' >"$password")
  elif [ -t 0 ]; then
    read -rsp "Password for $certificate: " typed; echo
    (umask 077; printf '%s' "$typed" >"$password"); unset typed
  fi
  opened=0
  for legacy in "" -legacy; do  # -legacy: certificates exported with the older PKCS#12 ciphers
    if openssl pkcs12 $legacy -in "$certificate" -passin "file:$password" -noout 2>/dev/null; then opened=1; break; fi
  done
  [ "$opened" = 1 ] || fail "cannot open the certificate $certificate: wrong password, or not a PKCS#12 (.pfx) file"
fi

sign() {
  [ -n "$certificate" ] || return 0
  local file=$1
  osslsigncode sign -pkcs12 "$certificate" -readpass "$password" -h sha256 -n "$description" \
      ${timestamp:+-ts "$timestamp"} -in "$file" -out "$file.signed" >/dev/null \
    || fail "signing $(basename "$file") failed"
  mv "$file.signed" "$file"
}

stage=$work/stage
cmake --install "$build" --prefix "$stage" >/dev/null
while IFS= read -r -d '' file; do sign "$file"; done < <(find "$stage" -type f \( -name '*.exe' -o -name '*.dll' \) -print0)

name=$product-$version-win32
(cd "$stage" && cmake -E tar cf "$work/$name.zip" --format=zip -- *)
# wixl takes its sources by relative paths only.
icon=$(realpath --relative-to="$work" "$(cached KIT_ICON)")
(cd "$work" && wixl -a x86 -D "Version=$version" -D Stage=stage -D "Icon=$icon" -o "$name.msi" "$build/kit.wxs" 2>wixl.log) \
  || fail "wixl could not build the MSI: $(tail -n 1 "$work/wixl.log")"
msibuild "$work/$name.msi" -i "$build/MsiLockPermissionsEx.idt" \
  || fail "msibuild could not add the data folder's security to the MSI"
sign "$work/$name.msi"

mkdir -p "$out"
mv "$work/$name.zip" "$work/$name.msi" "$out/"
echo "package: $out/$name.zip"
echo "package: $out/$name.msi${certificate:+ (signed)}"
