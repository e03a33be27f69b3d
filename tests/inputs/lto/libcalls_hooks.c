/* Built as bitcode: functions that only the object library calls
 * (libcalls_lib.c built with LIBCALLS_CALLS_BITCODE), hidden so that no
 * export makes them roots. */
__attribute__((visibility("hidden"))) unsigned char libcalls_fill_byte(int c) { return (unsigned char)c; }

/* Called only from libcalls_unused, which nothing reaches. */
__attribute__((visibility("hidden"))) int libcalls_unused_hook(int x) { return x + 3; }
