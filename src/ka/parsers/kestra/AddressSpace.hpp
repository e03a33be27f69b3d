// Address spaces through which the call-frame templates read.
//
// An address space supplies the pointer width (`pint_t`), fixed-width reads
// (get8 .. get64), the variable-length readers getULEB128, getSLEB128 and
// getEncodedP (each advances the address past what it read and never reads
// at or past `end`), and tryGet32, a read that answers false where nothing is
// mapped. LocalAddressSpace is that interface over this process's memory; the
// object reader has its own over a mapped object file.
#ifndef KA_KESTRA_ADDRESS_SPACE_HPP
#define KA_KESTRA_ADDRESS_SPACE_HPP

#include <cstdint>
#include <cstring>

#include "Diagnostics.h"
#include "LEB128.hpp"

namespace kestra {

// The one ULEB128 reader of call-frame data: a number that runs into `end` or
// needs more than 64 bits refuses the input.
inline uint64_t readULEB128(const uint8_t*& p, const uint8_t* end) {
    uint64_t value = 0;
    switch (leb128::decodeULEB128(p, end, value)) {
    case leb128::Status::ok:
        return value;
    case leb128::Status::malformed:
        throw "truncated uleb128 expression";
    case leb128::Status::tooBig:
        break;
    }
    throw "malformed uleb128 expression";
}

// SLEB128, sign-extended into 64 bits; a longer number keeps its low 64 bits.
inline int64_t readSLEB128(const uint8_t*& p, const uint8_t* end) {
    int64_t value = 0;
    if (leb128::decodeSLEB128(p, end, value) == leb128::Status::malformed)
        throw "truncated sleb128 expression";
    return value;
}

// DW_EH_PE pointer encodings.
enum {
    DW_EH_PE_ptr = 0x00,
    DW_EH_PE_uleb128 = 0x01,
    DW_EH_PE_udata2 = 0x02,
    DW_EH_PE_udata4 = 0x03,
    DW_EH_PE_udata8 = 0x04,
    DW_EH_PE_sleb128 = 0x09,
    DW_EH_PE_sdata2 = 0x0A,
    DW_EH_PE_sdata4 = 0x0B,
    DW_EH_PE_sdata8 = 0x0C,
    DW_EH_PE_absptr = 0x00,
    DW_EH_PE_pcrel = 0x10,
    DW_EH_PE_textrel = 0x20,
    DW_EH_PE_datarel = 0x30,
    DW_EH_PE_funcrel = 0x40,
    DW_EH_PE_aligned = 0x50,
    DW_EH_PE_indirect = 0x80,
};

// Reads a pointer in a DW_EH_PE encoding at `addr` and advances past it: the
// format in the low four bits (absptr is pointer-sized), then the application
// in bits 4-6, of which only absolute and pc-relative are supported. The
// indirect bit is left to the caller. `fail` (text, encoding) must not return;
// its text is NULL for an unknown format or application.
template <typename AS, typename Fail>
typename AS::pint_t readEncodedPointer(AS& as, typename AS::pint_t& addr, typename AS::pint_t end, uint8_t encoding,
                                       Fail fail) {
    typedef typename AS::pint_t pint_t;
    const pint_t startAddr = addr;
    pint_t result = 0;
    switch (encoding & 0x0F) {
    case DW_EH_PE_ptr:
        result = (sizeof(pint_t) == 8) ? pint_t(as.get64(addr)) : pint_t(as.get32(addr));
        addr += sizeof(pint_t);
        break;
    case DW_EH_PE_udata8:
    case DW_EH_PE_sdata8:
        result = pint_t(as.get64(addr));
        addr += 8;
        break;
    case DW_EH_PE_uleb128:
        result = pint_t(as.getULEB128(addr, end));
        break;
    case DW_EH_PE_udata2:
        result = as.get16(addr);
        addr += 2;
        break;
    case DW_EH_PE_sdata2:
        result = pint_t(int64_t(int16_t(as.get16(addr))));
        addr += 2;
        break;
    case DW_EH_PE_udata4:
        result = as.get32(addr);
        addr += 4;
        break;
    case DW_EH_PE_sdata4:
        result = pint_t(int64_t(int32_t(as.get32(addr))));
        addr += 4;
        break;
    case DW_EH_PE_sleb128:
        result = pint_t(as.getSLEB128(addr, end));
        break;
    default:
        fail(NULL, encoding);
        break;
    }
    switch (encoding & 0x70) {
    case DW_EH_PE_absptr:
        break;
    case DW_EH_PE_pcrel:
        result += startAddr;
        break;
    case DW_EH_PE_textrel:
        fail("DW_EH_PE_textrel pointer encoding not supported", encoding);
        break;
    case DW_EH_PE_datarel:
        fail("DW_EH_PE_datarel pointer encoding not supported", encoding);
        break;
    case DW_EH_PE_funcrel:
        fail("DW_EH_PE_funcrel pointer encoding not supported", encoding);
        break;
    case DW_EH_PE_aligned:
        fail("DW_EH_PE_aligned pointer encoding not supported", encoding);
        break;
    default:
        fail(NULL, encoding);
        break;
    }
    return result;
}

// Plain memory of this process: an address is a pointer value.
class LocalAddressSpace {
public:
    typedef uint64_t pint_t;

    static uint8_t get8(pint_t addr) { return *reinterpret_cast<const uint8_t*>(addr); }
    static uint16_t get16(pint_t addr) { return load<uint16_t>(addr); }
    static uint32_t get32(pint_t addr) { return load<uint32_t>(addr); }
    static uint64_t get64(pint_t addr) { return load<uint64_t>(addr); }
    static bool tryGet32(pint_t addr, uint32_t& value) {
        value = get32(addr);
        return true;
    }

    static uint64_t getULEB128(pint_t& addr, pint_t end) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(addr);
        const uint64_t value = readULEB128(p, reinterpret_cast<const uint8_t*>(end));
        addr = reinterpret_cast<pint_t>(p);
        return value;
    }
    static int64_t getSLEB128(pint_t& addr, pint_t end) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(addr);
        const int64_t value = readSLEB128(p, reinterpret_cast<const uint8_t*>(end));
        addr = reinterpret_cast<pint_t>(p);
        return value;
    }
    static pint_t getEncodedP(pint_t& addr, pint_t end, uint8_t encoding);

private:
    template <typename T>
    static T load(pint_t addr) {
        T value;
        std::memcpy(&value, reinterpret_cast<const void*>(addr), sizeof(T));
        return value;
    }
};

inline LocalAddressSpace::pint_t LocalAddressSpace::getEncodedP(pint_t& addr, pint_t end, uint8_t encoding) {
    LocalAddressSpace as;
    const pint_t result = readEncodedPointer(as, addr, end, encoding, [](const char* text, uint8_t) {
        __assert_rtn("getEncodedP", __FILE__, __LINE__, text != NULL ? text : "unknown pointer encoding");
    });
    if (encoding & DW_EH_PE_indirect)
        return get64(result);
    return result;
}

} // namespace kestra

#endif
