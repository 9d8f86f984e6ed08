/* A host library whose destructor takes a second, preloaded into a test program by exit_check:
 * the Unix side of a Wine process's exit made slow, as dozens of host libraries' destructors can
 * be under load. Built for both kinds of process (the loader's $LIB picks one); no C library,
 * so that -m32 needs no 32-bit development files. */
#if defined(__x86_64__)
#define NANOSLEEP 35
#else
#define NANOSLEEP 162
#endif

struct timespec_ { long seconds, nanoseconds; };

__attribute__((destructor)) static void take_a_second(void) {
    static const struct timespec_ second = {1, 0};
    long result;
#if defined(__x86_64__)
    __asm__ volatile("syscall" : "=a"(result) : "a"(NANOSLEEP), "D"(&second), "S"(0) : "rcx", "r11", "memory");
#else
    __asm__ volatile("int $0x80" : "=a"(result) : "a"(NANOSLEEP), "b"(&second), "c"(0) : "memory");
#endif
    (void)result;
}
