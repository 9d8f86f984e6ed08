#!/usr/bin/env bash
# The binfmt_misc entry that sends i386 ELF programs, 32-bit Wine among them, through qemu-user.
#   tools/qemu-binfmt.sh register   mounts binfmt_misc if need be and registers kovra-qemu-i386,
#                                   unless some entry for i386 ELF files is there already (that
#                                   one is left as it is); prints "registered" only if it made it
#   tools/qemu-binfmt.sh remove     removes kovra-qemu-i386, and nothing else
# Needs root (sudo is used if it is not) and /usr/bin/qemu-i386-static (tools/setup.sh).
set -euo pipefail
binfmt=/proc/sys/fs/binfmt_misc
entry=$binfmt/kovra-qemu-i386
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

case "${1:-}" in
  register)
    [ -e "$binfmt/register" ] || $sudo mount -t binfmt_misc binfmt_misc "$binfmt"
    # The i386 ELF header, executables and shared objects, as the entry below matches it.
    if grep -qs "^magic 7f454c4601010100000000000000000002000300" "$binfmt"/*; then exit 0; fi
    # F opens qemu now, so the entry also works inside other mount namespaces.
    $sudo sh -c "printf '%s' ':kovra-qemu-i386:M::\\x7fELF\\x01\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\x03\\x00:\\xff\\xff\\xff\\xff\\xff\\xfe\\xfe\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:/usr/bin/qemu-i386-static:F' > $binfmt/register"
    echo registered ;;
  remove)
    if [ -e "$entry" ]; then $sudo sh -c "echo -1 > $entry"; fi ;;
  *)
    echo "qemu-binfmt: unknown command '${1:-}' (tools/qemu-binfmt.sh register|remove)" >&2
    exit 2 ;;
esac
