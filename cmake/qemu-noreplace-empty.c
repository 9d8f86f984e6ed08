/* The x86_64 twin of qemu-noreplace.c, and empty: LD_PRELOAD names both through the loader's
 * $LIB, so native 64-bit processes (wineserver, 64-bit Wine) load this one and change nothing. */
typedef int nothing_to_preload;
