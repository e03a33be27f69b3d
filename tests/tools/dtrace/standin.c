/*
 * A stand-in for the platform's DTrace library, for tests of the linker's
 * DTrace pass. Its DOF is a format of its own that shows what it was given:
 *
 *   0   "DOF1"
 *   4   architecture (32-bit little-endian, as every field)
 *   8   number of sites n
 *   12  number of extra names
 *   16  n 4-byte slots, zero; site i's slot is the (n-1-i)th, so the offsets
 *       run backwards through the sites
 *   16+4n  for each site its probe name and its enclosing name, then each
 *          extra name, every name ending with a zero byte
 *
 * DTRACE_STANDIN_FAULT makes it misbehave:
 *   null            returns NULL
 *   beyond          gives the last site the offset size + 1
 *   from-end=N      gives the last site the offset size - N
 *   huge            reports a size of 2^40 bytes
 *
 * Every call writes the same buffer, freed when the library is unloaded, so a
 * caller that keeps the returned pointer instead of the bytes sees them change.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static uint8_t* buffer;

__attribute__((destructor)) static void release(void) {
    free(buffer);
    buffer = NULL;
}

static void put32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

void* dtrace_ka_create_dof(int32_t arch, int32_t extraCount, const char** extraNames, int32_t siteCount,
                           const char** probeNames, const char** enclosingNames, uint64_t* offsetsInDOF,
                           size_t* size) {
    const char* fault = getenv("DTRACE_STANDIN_FAULT");
    if (fault == NULL)
        fault = "";
    if (strcmp(fault, "null") == 0)
        return NULL;

    size_t total = 16 + 4 * (size_t)siteCount;
    for (int32_t i = 0; i < siteCount; ++i)
        total += strlen(probeNames[i]) + 1 + strlen(enclosingNames[i]) + 1;
    for (int32_t i = 0; i < extraCount; ++i)
        total += strlen(extraNames[i]) + 1;

    uint8_t* grown = realloc(buffer, total);
    if (grown == NULL)
        return NULL;
    buffer = grown;
    memset(buffer, 0, total);
    memcpy(buffer, "DOF1", 4);
    put32(buffer + 4, (uint32_t)arch);
    put32(buffer + 8, (uint32_t)siteCount);
    put32(buffer + 12, (uint32_t)extraCount);
    char* text = (char*)buffer + 16 + 4 * (size_t)siteCount;
    for (int32_t i = 0; i < siteCount; ++i) {
        offsetsInDOF[i] = 16 + 4 * (uint64_t)(siteCount - 1 - i);
        text = stpcpy(text, probeNames[i]) + 1;
        text = stpcpy(text, enclosingNames[i]) + 1;
    }
    for (int32_t i = 0; i < extraCount; ++i)
        text = stpcpy(text, extraNames[i]) + 1;

    *size = total;
    if (strcmp(fault, "beyond") == 0)
        offsetsInDOF[siteCount - 1] = total + 1;
    else if (strncmp(fault, "from-end=", 9) == 0)
        offsetsInDOF[siteCount - 1] = total - strtoull(fault + 9, NULL, 10);
    else if (strcmp(fault, "huge") == 0)
        *size = (size_t)1 << 40;
    return buffer;
}
