#!/usr/bin/env bash
# How this machine runs the kit's PE32 (i386) programs; every script and the build ask here.
# Prints one word:
#   native    the kernel runs i386 code, so 32-bit Wine runs as it is
#   emulated  it does not, and i386 ELF files (32-bit Wine among them) run under qemu-user
#             through binfmt_misc (tools/setup.sh arranges it)
#   none      32-bit Wine does not start here
# Under qemu, QEMU_VERSION=1 makes qemu print its own version instead of running the program;
# a native program ignores the variable. So the one command tells all three apart.
set -uo pipefail
version=$(QEMU_VERSION=1 /usr/lib/wine/wine --version 2>/dev/null) || version=""
case "$version" in
  qemu-i386*) echo emulated ;;
  wine-*)     echo native ;;
  *)          echo none ;;
esac
