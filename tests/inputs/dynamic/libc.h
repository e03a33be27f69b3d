// The C library names the dynamic test programs use. The x86_64 and native
// builds take the host's headers; the i386 and armv7 builds declare them,
// since no C headers of their width are installed for the Mach-O targets.
#if defined(__x86_64__) || defined(__ELF__)
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#else
typedef __SIZE_TYPE__ size_t;
typedef struct _IO_FILE FILE;
extern FILE* stdout;
int printf(const char*, ...);
int fprintf(FILE*, const char*, ...);
int snprintf(char*, size_t, const char*, ...);
void* malloc(size_t);
void free(void*);
void qsort(void*, size_t, size_t, int (*)(const void*, const void*));
double strtod(const char*, char**);
int strcmp(const char*, const char*);
double pow(double, double);
#endif
