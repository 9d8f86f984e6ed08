/* Preloaded into 32-bit Wine when it runs under qemu-user (machines whose kernel runs no i386
 * code). qemu 7.2 ignores the mmap flag MAP_FIXED_NOREPLACE and places such a mapping elsewhere;
 * Wine takes that as "address in use" and walks its upper address space 64 KiB at a time, about
 * a minute for every process start. Here the flag is done as the kernel does it: the address is
 * a hint, and a mapping that lands elsewhere is undone and fails with EEXIST.
 * When a newer qemu no longer needs this: `time /usr/lib/wine/wine --version` under emulation
 * with LD_PRELOAD unset takes well under a second, as it does with it. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

static void *map(void *address, size_t length, int protection, int flags, int fd, uint64_t offset)
{
    /* mmap2 counts the offset in pages; an offset within a page must fail as mmap fails it
     * (Wine relies on that, and then reads the section instead). */
    if (offset & 4095) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    void *mapped = (void *)syscall(SYS_mmap2, address, length, protection, flags & ~MAP_FIXED_NOREPLACE, fd,
                                   (unsigned long)(offset >> 12));
    if ((flags & MAP_FIXED_NOREPLACE) && mapped != MAP_FAILED && mapped != address) {
        syscall(SYS_munmap, mapped, length);
        errno = EEXIST;
        return MAP_FAILED;
    }
    return mapped;
}

void *mmap(void *address, size_t length, int protection, int flags, int fd, off_t offset)
{
    return map(address, length, protection, flags, fd, (uint64_t)(unsigned long)offset);
}

void *mmap64(void *address, size_t length, int protection, int flags, int fd, off64_t offset)
{
    return map(address, length, protection, flags, fd, (uint64_t)offset);
}
