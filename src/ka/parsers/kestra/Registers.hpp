// Register sets of the call-frame templates, by DWARF register number.
//
// The linker never reads or writes registers: a set only chooses which
// architecture's compact encoding is made from a function's frame rules.
#ifndef KA_KESTRA_REGISTERS_HPP
#define KA_KESTRA_REGISTERS_HPP

#include <cstdint>
#include <cstring>

#include "Diagnostics.h"

namespace kestra {

// x86_64: the sixteen general registers in DWARF order (rax, rdx, rcx, rbx,
// rsi, rdi, rbp, rsp, r8-r15), the return address (16), and rflags, cs, fs
// and gs. No floating-point registers.
class Registers_x86_64 {
public:
    enum { kRegisterCount = 21, kReturnAddressRegister = 16 };
    Registers_x86_64() { std::memset(_registers, 0, sizeof(_registers)); }
    static bool validRegister(int regNum) { return regNum >= 0 && regNum < kRegisterCount; }
    uint64_t getRegister(int regNum) const {
        KA_ASSERT(validRegister(regNum));
        return _registers[regNum];
    }
    void setRegister(int regNum, uint64_t value) {
        KA_ASSERT(validRegister(regNum));
        _registers[regNum] = value;
    }
    static bool validFloatRegister(int) { return false; }
    double getFloatRegister(int) const { noFloat(__LINE__); }
    void setFloatRegister(int, double) { noFloat(__LINE__); }

private:
    [[noreturn]] static void noFloat(int line) {
        __assert_rtn("Registers_x86_64", __FILE__, line, "no x86_64 float registers");
    }
    uint64_t _registers[kRegisterCount];
};

// i386: eax, ecx, edx, ebx, ebp, esp, esi, edi, the return address (8), and
// eflags, cs, ds, es, fs, gs, ss.
class Registers_x86 {
public:
    enum { kRegisterCount = 16, kReturnAddressRegister = 8 };
    Registers_x86() { std::memset(_registers, 0, sizeof(_registers)); }
    static bool validRegister(int regNum) { return regNum >= 0 && regNum < kRegisterCount; }
    uint32_t getRegister(int regNum) const {
        KA_ASSERT(validRegister(regNum));
        return _registers[regNum];
    }
    void setRegister(int regNum, uint32_t value) {
        KA_ASSERT(validRegister(regNum));
        _registers[regNum] = value;
    }
    static bool validFloatRegister(int) { return false; }

private:
    uint32_t _registers[kRegisterCount];
};

// ppc: 32 general registers, 32 floating-point registers (32-63) and the
// vector registers 77-108. The linker makes no encodings for it.
class Registers_ppc {
public:
    enum { kFirstVectorRegister = 77, kLastVectorRegister = 108 };
    struct v128 {
        uint32_t vec[4];
    };
    Registers_ppc() {
        std::memset(_gpr, 0, sizeof(_gpr));
        std::memset(_fpr, 0, sizeof(_fpr));
        std::memset(_vr, 0, sizeof(_vr));
    }
    static bool validRegister(int regNum) { return regNum >= 0 && regNum < 32; }
    uint32_t getRegister(int regNum) const {
        KA_ASSERT(validRegister(regNum));
        return _gpr[regNum];
    }
    void setRegister(int regNum, uint32_t value) {
        KA_ASSERT(validRegister(regNum));
        _gpr[regNum] = value;
    }
    static bool validFloatRegister(int regNum) { return regNum >= 32 && regNum < 64; }
    double getFloatRegister(int regNum) const {
        KA_ASSERT(validFloatRegister(regNum));
        return _fpr[regNum - 32];
    }
    void setFloatRegister(int regNum, double value) {
        KA_ASSERT(validFloatRegister(regNum));
        _fpr[regNum - 32] = value;
    }
    static bool validVectorRegister(int regNum) {
        return regNum >= kFirstVectorRegister && regNum <= kLastVectorRegister;
    }
    v128 getVectorRegister(int regNum) const {
        KA_ASSERT(validVectorRegister(regNum));
        return _vr[regNum - kFirstVectorRegister];
    }
    void setVectorRegister(int regNum, v128 value) {
        KA_ASSERT(validVectorRegister(regNum));
        _vr[regNum - kFirstVectorRegister] = value;
    }

private:
    uint32_t _gpr[32];
    double _fpr[32];
    v128 _vr[kLastVectorRegister - kFirstVectorRegister + 1];
};

} // namespace kestra

#endif
