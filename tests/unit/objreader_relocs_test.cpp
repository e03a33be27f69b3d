// The i386 and ARM relocation decoders: the fixup clusters each relocation
// of clang- and llvm-mc-made objects becomes, atom by atom. Relocations are
// listed in descending address order, so an atom's clusters come out from its
// end to its start. The failures of damaged relocations are in
// objreader_malformed_test.cpp.
#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "FixupText.h"
#include "ObjectReading.h"

using namespace katest::fixuptext;

namespace {

typedef std::vector<std::string> Fixups;

Fixups cat(std::initializer_list<Fixups> parts) {
    Fixups all;
    for (const Fixups& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

std::string num(int64_t v) { return std::to_string(v); }

// A store without addend: the target's address, then the store.
Fixups plain(unsigned offset, const char* binding, const std::string& target, ka::Fixup::Kind store) {
    return {fx(offset, kSetTarget, binding, target), fx(offset, store, "none")};
}

// A store with an addend.
Fixups plus(unsigned offset, const char* binding, const std::string& target, int64_t addend, ka::Fixup::Kind store) {
    return {fx(offset, kSetTarget, binding, target), fx(offset, kAddAddend, "none", num(addend)),
            fx(offset, store, "none")};
}

// A difference: (to + toAddend) - (from + fromAddend), the subtrahend bound
// directly.
Fixups diff(unsigned offset, const char* toBinding, const std::string& to, int64_t toAddend,
            const std::string& from, int64_t fromAddend, ka::Fixup::Kind store) {
    return {fx(offset, kSetTarget, toBinding, to), fx(offset, kAddAddend, "none", num(toAddend)),
            fx(offset, kSubTarget, "direct", from), fx(offset, kSubAddend, "none", num(fromAddend)),
            fx(offset, store, "none")};
}

// A probe or is-enabled site and its provider link.
Fixups site(unsigned offset, ka::Fixup::Kind kind, const std::string& name, const std::string& provider) {
    return {fx(offset, kind, "name", name), fx(offset, kDtraceProbe, "name", provider)};
}

struct ClusterCase {
    const char* input;
    const char* atom;
    Fixups fixups;
};

const std::string kProbe = "___dtrace_probe$prov$fire$v1$696e74";
const std::string kIsEnabled = "___dtrace_isenabled$prov$fire$v1";
const std::string kProvider = "___dtrace_stability$prov$v1$1_0_0";

std::vector<ClusterCase> clusterCases() {
    // i386, llvm-mc: position-independent code through L0$pb.
    const char* pic = "relocs_i386_pic.o";
    const std::string get = "_get@0x0", localData = "_local_data@0x80", localFn = "_local_fn@0x63";
    // i386, clang.
    const char* i386Clang = "relocs_i386_clang.o";
    // ARM and Thumb, llvm-mc.
    const char* armAsm = "relocs_arm_asm_armv7.o";
    const std::string armLocal = "_arm_local@0x3c", thumbFn = "_thumb_fn@0x44", thumbLocal = "_thumb_local@0x7c",
                      dataGlobal = "_data_global@0x94", dataLocal = "_data_local@0xc0",
                      lsda = "GCC_except_table0@0x8e";

    return {
        {pic, "_get",
         cat({site(0x5e, kIsEnabledSite, kIsEnabled, kProvider), site(0x59, kProbeSite, kProbe, kProvider),
              // scattered absolute and pc-relative references to a label inside
              // another function: relative to the function that holds it
              plus(0x54, "name", "_other", 4, kLE32), plus(0x4f, "name", "_other", 4, kPCRel32),
              // thread-local variable, absolute
              {fx(0x4a, kTAAbs32TLVLoad, "name", "_tv")},
              // jecxz: one-byte branch to an undefined function
              plain(0x48, "name", "_ext_fn", kBranchPCRel8),
              // scattered absolute with addend, local and global
              plus(0x43, "direct", localData, 4, kLE32), plus(0x3e, "name", "_g", 8, kLE32),
              // ordinary absolute, section-relative
              {fx(0x39, kTALE32, "name", "_g")},
              // extern branch to a weak definition; scattered and ordinary calls
              // to a local function; extern call
              {fx(0x34, kTABranch, "name", "_weak_fn")}, plus(0x2f, "direct", localFn, 2, kPCRel32),
              {fx(0x2a, kTABranch, "direct", localFn), fx(0x25, kTABranch, "name", "_ext_fn")},
              // x - L0$pb: local data, a non-lazy pointer and a string (bound by
              // content), a global with and without addend
              diff(0x20, "direct", localData, 0, get, 5, kLE32),
              diff(0x1a, "content", "non_lazy_ptr@0xac", 0, get, 5, kLE32),
              diff(0x14, "content", "cstring@0x6d", 0, get, 5, kLE32), diff(0xe, "name", "_g", 4, get, 5, kLE32),
              diff(0x8, "name", "_g", 0, get, 5, kLE32)})},
        {pic, "_local_data",
         cat({{fx(0x28, kTALE32, "name", kProvider)},
              // 16-bit pointers and a 16-bit difference
              plain(0x24, "name", "_get", kLE16), plain(0x22, "name", "_ext_fn", kLE16),
              diff(0x20, "direct", localFn, 0, get, 0, kLE16),
              {fx(0x1c, kTALE32, "name", "_weak_fn"), fx(0x18, kTALE32, "direct", localFn),
               fx(0x14, kTALE32, "content", "cstring@0x6d")},
              diff(0x10, "name", "_get", 0, localFn, 0, kLE32), plus(0xc, "name", "_ext_fn", 12, kLE32),
              {fx(0x8, kTALE32, "name", "_ext_fn")}, plus(0x4, "name", "_g", 4, kLE32),
              {fx(0x0, kTALE32, "name", "_g")}})},
        {pic, "non_lazy_ptr", {fx(0x0, kTALE32, "name", "_ext_data")}},
        {pic, "_tv", {fx(0x8, kTALE32, "direct", "_tv$tlv$init@0xbc"), fx(0x0, kTALE32, "name", "__tlv_bootstrap")}},
        // A SECTDIFF whose PAIR is an ordinary entry: the pair value is 0, so
        // the subtrahend is the atom at 0 and the stored value's -5 goes to it.
        {"relocs_i386_ordinary_pair.o", "_main",
         {fx(0xd, kTABranch, "name", "_external_fn"), fx(0x8, kSetTarget, "name", "_value"),
          fx(0x8, kAddAddend, "none", "0"), fx(0x8, kSubTarget, "direct", "_main@0x0"),
          fx(0x8, kSubAddend, "none", "5"), fx(0x8, kLE32, "none")}},

        // 1- and 2-byte branches with negative displacements; a scattered
        // PB_LA_PTR entry makes nothing; a scattered 1-byte reference whose
        // stored byte 0xF0 counts as -16.
        {"relocs_i386_short.o", "_f",
         cat({plain(0x8, "name", "_early", kPCRel16), plain(0x5, "name", "_ext_fn", kPCRel16),
              plain(0x3, "name", "_ext_fn", kBranchPCRel8), plain(0x1, "name", "_early", kBranchPCRel8)})},
        {"relocs_i386_scattered_pb_la_ptr.o", "_value", {fx(0x4, kTALE32, "name", "_external_fn")}},
        {"relocs_i386_scattered_byte.o", "_value",
         cat({{fx(0x4, kTALE32, "name", "_external_fn")}, plus(0x0, "name", "_main", 5, kPCRel8)})},

        {i386Clang, "_dispatch",
         cat({{fx(0x46, kTALE32, "name", "_ext_data"), fx(0x3e, kTALE32, "name", "_global_data"),
               fx(0x36, kTABranch, "direct", "_helper@0x90")},
              plus(0x2f, "direct", "_local_data@0xb0", 4, kLE32), {fx(0x24, kTABranch, "name", "_ext_fn")},
              // the jump table's address, inside this function
              plus(0x19, "name", "_dispatch", 0x50, kLE32),
              {fx(0x50, kDicStartJT32, "none"), fx(0x64, kDicEnd, "none"), fx(0x0, kGroupFDE, "direct", "FDE@0xf8")}})},
        {i386Clang, "_helper",
         cat({plus(0xb, "direct", "_local_data@0xb0", 8, kLE32), {fx(0x0, kGroupFDE, "direct", "FDE@0x138")}})},
        {i386Clang, "_handlers", {fx(0x0, kTALE32, "name", "_ext_fn")}},

        // Objective-C 1: the class reference and the superclass field also
        // name the class symbol.
        {"relocs_i386_objc1.o", "pointer-to-literal-objc-class-name",
         {fx(0x0, kSetTarget, "name", ".objc_class_name_Other"), fx(0x0, kTALE32, "content", "cstring@0x11")}},
        {"relocs_i386_objc1.o", ".objc_class_name_Thing",
         {fx(0x8, kTALE32, "content", "cstring@0x6"), fx(0x4, kSetTarget, "name", ".objc_class_name_Base"),
          fx(0x4, kTALE32, "content", "cstring@0xc"), fx(0x0, kTALE32, "direct", "anon@0x1b")}},

        // ARM code.
        {armAsm, "_arm_fn",
         cat({site(0x34, kARMIsEnabledSite, kIsEnabled, kProvider), site(0x30, kARMProbeSite, kProbe, kProvider),
              // scattered bl to a local function + 4
              plus(0x2c, "direct", armLocal, 4, kARMBranch24),
              // movw/movt: a global of the file, local data + 4, an undefined symbol
              plain(0x28, "name", "_data_global", kARMHigh16), plain(0x24, "name", "_data_global", kARMLow16),
              plus(0x20, "direct", dataLocal, 4, kARMHigh16), plus(0x1c, "direct", dataLocal, 4, kARMLow16),
              plain(0x18, "name", "_ext_data", kARMHigh16), plain(0x14, "name", "_ext_data", kARMLow16),
              // b and bl to an undefined function, bl to a local one (extern
              // entry bound by address), bl and blx to a Thumb function
              {fx(0x10, kTAARMBranch24, "name", "_ext_fn"), fx(0xc, kTAARMBranch24, "direct", armLocal),
               fx(0x8, kTAARMBranch24, "name", "_thumb_fn"), fx(0x4, kTAARMBranch24, "name", "_thumb_fn"),
               fx(0x0, kTAARMBranch24, "name", "_ext_fn")}})},
        // Thumb code.
        {armAsm, "_thumb_fn",
         cat({site(0x32, kThumbIsEnabledSite, kIsEnabled, kProvider), site(0x2e, kThumbProbeSite, kProbe, kProvider),
              // movw/movt of a stub's address: the stub's symbol by name
              plain(0x2a, "name", "_thumb_fn", kThumbHigh16), plain(0x26, "name", "_thumb_fn", kThumbLow16),
              // movw/movt of data - (L1 + 4): the pair gives L1
              diff(0x20, "direct", dataLocal, -4, thumbFn, 0x24, kThumbHigh16),
              diff(0x1c, "direct", dataLocal, -4, thumbFn, 0x24, kThumbLow16),
              plus(0x18, "direct", dataLocal, 4, kThumbHigh16), plus(0x14, "direct", dataLocal, 4, kThumbLow16),
              plain(0x10, "name", "_ext_data", kThumbHigh16), plain(0xc, "name", "_ext_data", kThumbLow16),
              // bl to a local Thumb function, blx to ARM code (destination
              // rounded down to 4), bl to an undefined function
              {fx(0x8, kTAThumbBranch22, "direct", thumbLocal), fx(0x4, kTAThumbBranch22, "name", "_arm_fn"),
               fx(0x0, kTAThumbBranch22, "name", "_ext_fn")}})},
        {armAsm, "_data_global",
         cat({{fx(0x28, kTALE32, "name", kProvider)},
              // stub - data: the stub's local function itself; Thumb - data:
              // the Thumb bit leaves the delta
              diff(0x24, "name", "_thumb_fn", 0, dataGlobal, 0, kLE32),
              diff(0x20, "name", "_thumb_fn", 0, dataGlobal, 0, kLE32),
              diff(0x1c, "direct", thumbLocal, 0, "_arm_fn@0x0", 0, kLE32),
              diff(0x18, "direct", dataLocal, 0, dataGlobal, 0, kLE32),
              // scattered pointer; undefined with and without addend
              plus(0x14, "direct", dataLocal, 4, kLE32), plus(0x10, "name", "_ext_fn", 8, kLE32),
              // pointers to ARM and Thumb functions: no Thumb bit in the addend
              {fx(0xc, kTALE32, "name", "_ext_fn"), fx(0x8, kTALE32, "name", "_arm_fn"),
               fx(0x4, kTALE32, "direct", thumbLocal), fx(0x0, kTALE32, "name", "_thumb_fn")}})},
        // Pointers to exception data tie it to the atom.
        {armAsm, "_data_local",
         cat({{fx(0x0, kGroupLSDA, "direct", lsda)}, diff(0xc, "direct", lsda, 0, dataLocal, 0, kLE32),
              {fx(0x0, kGroupLSDA, "direct", lsda), fx(0x8, kTALE32, "direct", lsda)},
              plus(0x4, "direct", thumbLocal, 2, kLE32)})},

        // clang, Thumb (armv7, armv7s) and ARM: movw/movt differences
        // from the pc (4 ahead in Thumb, 8 in ARM), through a non-lazy pointer
        // for an undefined symbol.
        {"relocs_thumb_clang_armv7.o", "_caller",
         cat({diff(0x36, "direct", "_local_data@0x74", -4, "_caller@0x14", 58, kThumbHigh16),
              diff(0x32, "direct", "_local_data@0x74", -4, "_caller@0x14", 58, kThumbLow16),
              diff(0x26, "content", "non_lazy_ptr@0x94", -4, "_caller@0x14", 42, kThumbHigh16),
              diff(0x22, "content", "non_lazy_ptr@0x94", -4, "_caller@0x14", 42, kThumbLow16),
              diff(0x18, "name", "_global_data", -4, "_caller@0x14", 28, kThumbHigh16),
              diff(0x14, "name", "_global_data", -4, "_caller@0x14", 28, kThumbLow16),
              {fx(0xe, kTAThumbBranch22, "direct", "_helper@0x56"), fx(0x6, kTAThumbBranch22, "name", "_ext_fn")}})},
        {"relocs_thumb_clang_armv7s.o", "_caller",
         cat({diff(0x34, "direct", "_local_data@0x74", -4, "_caller@0x14", 56, kThumbHigh16),
              diff(0x30, "direct", "_local_data@0x74", -4, "_caller@0x14", 56, kThumbLow16),
              diff(0x24, "content", "non_lazy_ptr@0x94", -4, "_caller@0x14", 40, kThumbHigh16),
              diff(0x20, "content", "non_lazy_ptr@0x94", -4, "_caller@0x14", 40, kThumbLow16),
              diff(0x16, "name", "_global_data", -4, "_caller@0x14", 26, kThumbHigh16),
              diff(0x12, "name", "_global_data", -4, "_caller@0x14", 26, kThumbLow16),
              {fx(0xe, kTAThumbBranch22, "direct", "_helper@0x56"), fx(0x6, kTAThumbBranch22, "name", "_ext_fn")}})},
        {"relocs_thumb_clang_armv7.o", "_ptrs",
         cat({plus(0x8, "direct", "_local_data@0x74", 8, kLE32),
              {fx(0x4, kTALE32, "name", "_global_data"), fx(0x0, kTALE32, "name", "_ext_data")}})},
        {"relocs_thumb_clang_armv7.o", "non_lazy_ptr", {fx(0x0, kTALE32, "name", "_ext_data")}},
        {"relocs_arm_clang_armv7.o", "_caller",
         cat({diff(0x48, "direct", "_local_data@0x98", -8, "_caller@0x18", 76, kARMHigh16),
              diff(0x44, "direct", "_local_data@0x98", -8, "_caller@0x18", 76, kARMLow16),
              diff(0x34, "content", "non_lazy_ptr@0xb8", -8, "_caller@0x18", 56, kARMHigh16),
              diff(0x30, "content", "non_lazy_ptr@0xb8", -8, "_caller@0x18", 56, kARMLow16),
              diff(0x24, "name", "_global_data", -8, "_caller@0x18", 40, kARMHigh16),
              diff(0x20, "name", "_global_data", -8, "_caller@0x18", 40, kARMLow16),
              {fx(0x18, kTAARMBranch24, "direct", "_helper@0x74"), fx(0xc, kTAARMBranch24, "name", "_ext_fn")}})},

        // Thumb blx at places that are not multiples of 4: the destination
        // is rounded down to a multiple of 4.
        {"relocs_thumb_blx_armv7.o", "_t",
         {fx(0xa, kTAThumbBranch22, "name", "_ext"), fx(0x2, kTAThumbBranch22, "name", "_a")}},
        {"relocs_thumb_blx_armv7.o", "_a", plus(0x0, "name", "_ext", 8, kARMBranch24)},

        // Described objects: a Thumb pointer with addend and a Thumb difference
        // (the Thumb bit leaves both); an extern pointer to the file's Thumb
        // function stored as 1; a scattered ARM_RELOC_HALF; a 32-bit Thumb
        // branch entry, which makes nothing.
        {"relocs_arm_base.o", "_value",
         cat({{fx(0x8, kTALE32, "name", "_external_fn")}, diff(0x4, "name", "_main", 0, "_value@0x18", 0, kLE32),
              plus(0x0, "name", "_main", 4, kLE32)})},
        {"relocs_arm_extern_thumb_word.o", "_value",
         cat({{fx(0x8, kTALE32, "name", "_main")}, diff(0x4, "name", "_main", 0, "_value@0x18", 0, kLE32),
              plus(0x0, "name", "_main", 4, kLE32)})},
        {"relocs_arm_scattered_half.o", "_main",
         cat({plus(0x10, "name", "_value", 4, kThumbHigh16),
              diff(0xc, "name", "_value", -4, "_main@0x0", 20, kThumbLow16),
              plain(0x8, "name", "_external_data", kThumbHigh16), plain(0x4, "name", "_external_data", kThumbLow16),
              {fx(0x0, kTAThumbBranch22, "name", "_external_fn")}})},
        {"relocs_arm_thumb_32bit_branch.o", "_main",
         cat({diff(0x10, "name", "_value", -4, "_main@0x0", 20, kThumbHigh16),
              diff(0xc, "name", "_value", -4, "_main@0x0", 20, kThumbLow16),
              plain(0x8, "name", "_external_data", kThumbHigh16), plain(0x4, "name", "_external_data", kThumbLow16)})},
    };
}

TEST(ObjReaderRelocs, FixupClusters) {
    std::map<std::string, katest::ParsedObject> parsed;
    for (const ClusterCase& c : clusterCases()) {
        SCOPED_TRACE(std::string(c.input) + " " + c.atom);
        auto it = parsed.find(c.input);
        if (it == parsed.end()) {
            it = parsed.emplace(c.input, katest::parseInput(c.input)).first;
            ASSERT_TRUE(it->second.file);
            // Every cluster of the file is well formed and inside its atom.
            for (const ka::Atom* a : it->second.atoms)
                ka::checkFixupClusters(*a);
        }
        const ka::Atom* atom = it->second.atom(c.atom);
        ASSERT_NE(atom, nullptr);
        EXPECT_EQ(fixupsOf(atom), c.fixups);
    }
}

} // namespace
