/* The little runtime of the test programs: output and exit through raw
 * Linux system calls, so that the same sources run linked by ka under the
 * test runner and built natively by gcc. */
#ifndef PROGRAMS_RT_H
#define PROGRAMS_RT_H

#ifdef __cplusplus
extern "C" {
#endif

void put_str(const char* s);
void put_int(long v);
void put_hex(unsigned long v);
void put_fixed(double v, int digits);
void put_nl(void);
void sys_exit(int code) __attribute__((noreturn));
int program_main(int argc, char** argv);
/* Called by the entry code with the initial stack pointer. */
void c_start(long* sp) __attribute__((noreturn));

#ifdef __cplusplus
}
#endif

#endif
