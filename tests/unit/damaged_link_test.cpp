// Damaged objects that the readers accept but that the link passes or the
// writer cannot turn into an image, and a few that would reach them unless the
// reader refused them: each link ends with a plain failure (the passes' and
// the writer's name the input), status 1, no output file, and never an
// assertion or an internal error. The well-formed object each damaged one was
// made from links to an image that imagelint accepts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Objdump.h"
#include "RunProcess.h"
#include "TestFiles.h"

using namespace katest;

namespace {

// "{inputs}" in an option stands for the test inputs directory.
const char kInputsDir[] = "{inputs}";

struct DamagedLink {
    std::string what;
    std::vector<std::string> inputs;  // files of the test inputs directory; the first is the damaged one
    std::vector<std::string> options; // the link's options besides its inputs and -o
    const char* failure;              // a text the failure includes ("{input}" the first input, "{inputs}" as
                                      // in options); NULL: an image imagelint accepts
};

const std::vector<std::string> kDylibX86_64 = {"-dylib", "-arch", "x86_64", "-tarnos_version_min", "10.8",
                                               "-install_name", "/lib/libdamaged.dylib"};

const std::vector<std::string> kDylibI386 = {"-dylib", "-arch", "i386", "-tarnos_version_min", "10.8",
                                             "-install_name", "/lib/libdamaged.dylib"};

std::vector<std::string> with(std::vector<std::string> base, const std::vector<std::string>& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

const std::vector<std::string> kDylibWithLookup = with(kDylibX86_64, {"-undefined", "dynamic_lookup"});
const std::vector<std::string> kDylibWithBasal = with(kDylibX86_64, {"-Z", "-L{inputs}/basal/x86_64", "-lBasal"});
const std::vector<std::string> kDylibI386WithBasal = with(kDylibI386, {"-Z", "-L{inputs}/basal/i386", "-lBasal"});
const std::vector<std::string> kDylibI386WithLookup = with(kDylibI386, {"-undefined", "dynamic_lookup"});
const std::vector<std::string> kDylibArmv7WithLookup = {"-dylib", "-arch", "armv7", "-pell_version_min", "6.0",
                                                        "-install_name", "/lib/libdamaged.dylib", "-undefined",
                                                        "dynamic_lookup"};
const std::vector<std::string> kMainWithBasal = {"-arch", "x86_64", "-tarnos_version_min", "10.8", "-Z",
                                                 "-L{inputs}/basal/x86_64", "-lBasal"};

const DamagedLink kCases[] = {
    // Thread-local variable descriptors.
    {"descriptor as written", {"damaged_tlv_base.o"}, kDylibWithLookup, NULL},
    {"descriptor template retargeted to an external symbol",
     {"damaged_tlv_template_external.o"},
     kDylibWithLookup,
     "thread local variable _v in {input} has a template reference that is not bound to thread local data of its "
     "own file"},
    {"descriptor template on data that is not thread-local",
     {"damaged_tlv_template_not_tlv.o"},
     kDylibWithLookup,
     "thread local variable _v in {input} has a template reference to _plain, which is not thread local data"},
    {"descriptor template on data that is not thread-local, variable never read",
     {"damaged_tlv_unread_not_tlv.o"},
     kDylibWithLookup,
     "thread local variable _v in {input} has a template reference to _plain, which is not thread local data"},
    // Pointer differences in a dynamic image.
    {"pointer difference as written", {"damaged_difference_base.o"}, kDylibWithBasal, NULL},
    {"pointer difference subtracting an import",
     {"damaged_difference_minus_imported.o"},
     kDylibWithBasal,
     "pointer difference in _d from {input} subtracts the address of _puts, which is imported from a dylib"},
    {"pointer difference to an import",
     {"damaged_difference_plus_imported.o"},
     kDylibWithBasal,
     "pointer difference in _d from {input} is to _puts, which is imported from a dylib"},
    // The same through the local label of a stub of _puts.
    {"pointer difference to the label of a stub, relocatable output",
     {"damaged_difference_to_stub.o"},
     {"-r", "-arch", "x86_64"},
     NULL},
    {"pointer difference to the label of a stub",
     {"damaged_difference_to_stub.o"},
     kDylibWithBasal,
     "pointer difference in _w from {input} is to _puts, which is imported from a dylib"},
    // Unwind information.
    {"call frames as written", {"damaged_eh_frame_base.o"}, kDylibWithLookup, NULL},
    {"__eh_frame flagged as code",
     {"damaged_eh_frame_as_code.o"},
     kDylibWithLookup,
     "malformed __eh_frame section in {input}: the CIE of an FDE is in __TEXT,__eh_frame, whose type and "
     "attributes are not those of call frame information"},
    // A weak function that loses to a strong one, in the first input: its
    // FDE, which data of its file points into, would go with it.
    {"call frames of a losing weak function as written",
     {"damaged_fde_base_x86_64.o", "damaged_fde_strong_x86_64.o"},
     kDylibX86_64,
     NULL},
    {"label inside the FDE of a losing weak function",
     {"damaged_fde_label_x86_64.o", "damaged_fde_strong_x86_64.o"},
     kDylibX86_64,
     "_d in {input} refers to the FDE of _f, whose definition in {input} is replaced by the one in "
     "{inputs}/damaged_fde_strong_x86_64.o"},
    {"i386 call frames of a losing weak function as written",
     {"damaged_fde_base_i386.o", "damaged_fde_strong_i386.o"},
     kDylibI386,
     NULL},
    {"i386 label inside the FDE of a losing weak function",
     {"damaged_fde_label_i386.o", "damaged_fde_strong_i386.o"},
     kDylibI386,
     "_d in {input} refers to the FDE of _f, whose definition in {input} is replaced by the one in "
     "{inputs}/damaged_fde_strong_i386.o"},
    // The same FDE reached through an assembler-local label, which leaves no
    // symbol in the object, inside the FDE or at its start.
    {"local label inside the FDE of a losing weak function",
     {"damaged_fde_local_x86_64.o", "damaged_fde_strong_x86_64.o"},
     kDylibX86_64,
     "_d in {input} refers to the FDE of _f, whose definition in {input} is replaced by the one in "
     "{inputs}/damaged_fde_strong_x86_64.o"},
    {"local label at the start of the FDE of a losing weak function",
     {"damaged_fde_start_x86_64.o", "damaged_fde_strong_x86_64.o"},
     kDylibX86_64,
     "_d in {input} refers to the FDE of _f, whose definition in {input} is replaced by the one in "
     "{inputs}/damaged_fde_strong_x86_64.o"},
    {"local label inside the FDE of a losing weak function, relocatable output",
     {"damaged_fde_local_x86_64.o", "damaged_fde_strong_x86_64.o"},
     {"-r", "-arch", "x86_64"},
     "_d in {input} refers to the FDE of _f, whose definition in {input} is replaced by the one in "
     "{inputs}/damaged_fde_strong_x86_64.o"},
    {"i386 local label inside the FDE of a losing weak function",
     {"damaged_fde_local_i386.o", "damaged_fde_strong_i386.o"},
     kDylibI386,
     "_d in {input} refers to the FDE of _f, whose definition in {input} is replaced by the one in "
     "{inputs}/damaged_fde_strong_i386.o"},
    {"i386 local label at the start of the FDE of a losing weak function",
     {"damaged_fde_start_i386.o", "damaged_fde_strong_i386.o"},
     kDylibI386,
     "_d in {input} refers to the FDE of _f, whose definition in {input} is replaced by the one in "
     "{inputs}/damaged_fde_strong_i386.o"},
    {"compact unwind record as written", {"damaged_compact_unwind_base.o"}, kMainWithBasal, NULL},
    {"compact unwind encoding of all ones",
     {"damaged_compact_unwind_all_ones.o"},
     kMainWithBasal,
     "_main in {input} has the compact unwind encoding 0xFFFFFFFF, which is not an encoding"},
    // Objective-C categories merged into their class.
    {"category as written", {"damaged_objc_base.o"}, kDylibX86_64, NULL},
    {"category without its class pointer",
     {"damaged_objc_no_class.o"},
     kDylibX86_64,
     "malformed Objective-C category l_category_Base_Extra in {input}: it has no pointer to the class it extends"},
    {"category cut short",
     {"damaged_objc_short.o"},
     kDylibX86_64,
     "malformed Objective-C category l_category_Base_Extra in {input}: 16 bytes are too few for a category"},
    {"category lists outside __objc_const",
     {"damaged_objc_no_const.o"},
     kDylibX86_64,
     "malformed Objective-C category l_category_Base_Extra in {input}: there is no __DATA,__objc_const section to "
     "hold the lists merged into its class"},
    {"class without its read-only data",
     {"damaged_objc_no_class_ro.o"},
     kDylibX86_64,
     "malformed Objective-C class _OBJC_CLASS_$_Base in {input}: it has no pointer to its read-only data"},
    {"non-lazy category list entry without its category",
     {"damaged_objc_nl_empty.o"},
     kDylibX86_64,
     "malformed Objective-C category list __DATA,__objc_nlcatlist in {input}: an entry points to no category"},
    {"category method whose name is code of the object",
     {"damaged_objc_sel_local.o"},
     kDylibX86_64,
     "malformed Objective-C method list l_Extra_instance_methods in {input}: the name of a method is not a method "
     "name"},
    {"category method whose name is an 8-byte literal",
     {"damaged_objc_sel_literal.o"},
     kDylibX86_64,
     "malformed Objective-C method list l_Extra_instance_methods in {input}: the name of a method is not a method "
     "name"},
    {"category list entry that names an import",
     {"damaged_objc_imported.o"},
     kDylibWithLookup,
     "malformed Objective-C category list __DATA,__objc_catlist in {input}: an entry points to the imported name "
     "l_category_Base_Elsewhere, not to a category"},
    {"category list entry that points into a category another entry merges",
     {"damaged_objc_inside.o"},
     kDylibX86_64,
     "malformed Objective-C category list __DATA,__objc_catlist in {input}: an entry points into "
     "l_category_Base_Extra, which category merging removes from the output"},
    {"i386 category as written",
     {"damaged_objc_base_i386.o"},
     with(kDylibI386WithLookup, {"-objc_abi_version", "2"}),
     NULL},
    {"i386 category list entry that names an import",
     {"damaged_objc_imported_i386.o"},
     with(kDylibI386WithLookup, {"-objc_abi_version", "2"}),
     "malformed Objective-C category list __DATA,__objc_catlist in {input}: an entry points to the imported name "
     "l_category_Base_Elsewhere, not to a category"},
    {"i386 category list entry that points into a category another entry merges",
     {"damaged_objc_inside_i386.o"},
     with(kDylibI386WithLookup, {"-objc_abi_version", "2"}),
     "malformed Objective-C category list __DATA,__objc_catlist in {input}: an entry points into "
     "l_category_Base_Extra, which category merging removes from the output"},
    {"armv7 category as written", {"damaged_objc_base_armv7.o"}, kDylibArmv7WithLookup, NULL},
    {"armv7 category list entry that names an import",
     {"damaged_objc_imported_armv7.o"},
     kDylibArmv7WithLookup,
     "malformed Objective-C category list __DATA,__objc_catlist in {input}: an entry points to the imported name "
     "l_category_Base_Elsewhere, not to a category"},
    {"armv7 category list entry that points into a category another entry merges",
     {"damaged_objc_inside_armv7.o"},
     kDylibArmv7WithLookup,
     "malformed Objective-C category list __DATA,__objc_catlist in {input}: an entry points into "
     "l_category_Base_Extra, which category merging removes from the output"},
    // Relocatable output with debug notes made from DWARF.
    {"common symbol with debug information", {"damaged_common_base.o"}, {"-r", "-arch", "x86_64"}, NULL},
    {"common symbol that is not external, with debug information",
     {"damaged_common_not_external.o"},
     {"-r", "-arch", "x86_64"},
     "common symbol _c in {input} is not external, and relocatable output has no section for its debug note"},
    // An i386 dylib with a resolver function, which gets a stub and a lazy pointer.
    {"resolver function as written", {"damaged_resolver_base_i386.o"}, kDylibI386WithBasal, NULL},
    {"resolver function with a linker-private name",
     {"damaged_resolver_private_i386.o"},
     kDylibI386WithBasal,
     "resolver function lr in {input} has a linker-private name, which a dylib's symbol table leaves out"},
    // An i386 archive member whose call frames name their personality routine.
    {"personality pointer as written",
     {"damaged_personality_base_i386.a"},
     with(kDylibI386, {"-all_load", "-undefined", "dynamic_lookup"}),
     NULL},
    {"personality pointer without its symbol",
     {"damaged_personality_local_i386.a"},
     with(kDylibI386, {"-all_load", "-undefined", "dynamic_lookup"}),
     "malformed object {input}(damaged_personality_local_i386.o): non_lazy_ptr in __IMPORT,__pointers is referenced "
     "by its content but does not coalesce by content"},
    // Objective-C class references in a section whose flags also say code.
    {"class reference as written", {"damaged_class_reference_base.o"}, kDylibWithLookup, NULL},
    {"class reference section flagged as code",
     {"damaged_class_reference_as_code.o"},
     kDylibWithLookup,
     "malformed object {input}: objc-class-ref in __DATA,__objc_classrefs coalesces by references, which its "
     "section's type does not allow"},
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

void checkLink(const DamagedLink& c) {
    const std::string inputsDir = KA_TEST_INPUTS_DIR;
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string out = dir / "out";
    std::vector<std::string> args = {kaBinary()};
    for (const std::string& option : c.options)
        args.push_back(replaced(option, kInputsDir, inputsDir));
    for (const std::string& input : c.inputs)
        args.push_back(inputsDir + "/" + input);
    args.insert(args.end(), {"-o", out});
    // runProcess has imagelint check whatever the link writes.
    const ProcessResult r = runProcess(args);
    EXPECT_EQ(r.err.find("Assertion failed"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("internal error"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("snapshot"), std::string::npos) << r.err;
    if (c.failure == NULL) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(::access(out.c_str(), F_OK), 0);
        return;
    }
    EXPECT_EQ(r.status, 1);
    const std::string failure =
        replaced(replaced(c.failure, "{input}", inputsDir + "/" + c.inputs.front()), kInputsDir, inputsDir);
    EXPECT_NE(r.err.find(failure), std::string::npos) << r.err;
    EXPECT_NE(::access(out.c_str(), F_OK), 0);
}

TEST(DamagedLink, FailsNamingTheInputOrLinksAnImage) {
    for (const DamagedLink& c : kCases)
        checkLink(c);
}

// __PAGEZERO holds page zero alone, and __HEADER the header of a preload
// image alone: a section placed in either, by an object or by -sectcreate,
// fails naming it, for executables, dylibs and relocatable output of each
// architecture; so does a boundary name of either (segment$start$,
// segment$end$, section$start$). Beside them the same sections and the
// boundary of __DATA link, and a preload image, which keeps its header in
// __HEADER, takes them as before.
TEST(DamagedLink, SectionInASegmentThatHoldsNoSections) {
    for (const std::string arch : {"x86_64", "i386", "armv7"}) {
        const std::string contents = "{inputs}/damaged_section_in_data_" + arch + ".o";
        const std::vector<std::string> dylib =
            arch == "armv7" ? std::vector<std::string>{"-dylib", "-pell_version_min", "6.0"}
                            : std::vector<std::string>{"-dylib", "-tarnos_version_min", "10.8"};
        const struct {
            std::string what;
            std::vector<std::string> options;
        } kinds[] = {
            {"static executable", {"-static", "-e", "_start"}},
            {"dylib", with(dylib, {"-install_name", "/lib/libsection.dylib"})},
            {"relocatable output", {"-r"}},
        };
        for (const auto& kind : kinds) {
            const std::vector<std::string> base = with({"-arch", arch}, kind.options);
            const std::string of = ", " + kind.what + ", " + arch;
            const std::string data = "damaged_section_in_data_" + arch + ".o";
            checkLink({"object section in __PAGEZERO" + of, {"damaged_section_in_pagezero_" + arch + ".o"}, base,
                       "section __PAGEZERO,__x from {input} cannot be placed in segment __PAGEZERO, which holds no "
                       "sections"});
            checkLink({"object section in __HEADER" + of, {"damaged_section_in_header_" + arch + ".o"}, base,
                       "section __HEADER,__x from {input} cannot be placed in segment __HEADER, which holds no "
                       "sections"});
            checkLink({"object section in __DATA" + of, {data}, base, NULL});
            auto sectcreate = [&](const char* segment) {
                return with(base, {"-sectcreate", segment, "__y", contents});
            };
            checkLink({"-sectcreate __PAGEZERO" + of, {data}, sectcreate("__PAGEZERO"),
                       "section __PAGEZERO,__y from the command line cannot be placed in segment __PAGEZERO, which "
                       "holds no sections"});
            checkLink({"-sectcreate __HEADER" + of, {data}, sectcreate("__HEADER"),
                       "section __HEADER,__y from the command line cannot be placed in segment __HEADER, which holds "
                       "no sections"});
            checkLink({"-sectcreate __DATA" + of, {data}, sectcreate("__DATA"), NULL});
            if (kind.what == "relocatable output")
                continue; // boundary names stay undefined in -r output
            const struct {
                const char* object;
                const char* failure;
            } boundaries[] = {
                {"data", NULL},
                {"pagezero_start", "boundary symbol segment$start$__PAGEZERO cannot be placed in segment __PAGEZERO, "
                                   "which holds no sections"},
                {"pagezero_end", "boundary symbol segment$end$__PAGEZERO cannot be placed in segment __PAGEZERO, "
                                 "which holds no sections"},
                {"header_section_start", "boundary symbol section$start$__HEADER$__y cannot be placed in segment "
                                         "__HEADER, which holds no sections"},
                {"header_end", "boundary symbol segment$end$__HEADER cannot be placed in segment __HEADER, which "
                               "holds no sections"},
            };
            for (const auto& b : boundaries)
                checkLink({std::string("boundary name ") + b.object + of,
                           {"damaged_boundary_" + std::string(b.object) + "_" + arch + ".o"}, base, b.failure});
        }
        const std::vector<std::string> preload = {"-arch", arch, "-preload", "-e", "_start"};
        checkLink({"object section in __HEADER, preload, " + arch, {"damaged_section_in_header_" + arch + ".o"},
                   preload, NULL});
        checkLink({"-sectcreate __HEADER, preload, " + arch,
                   {"damaged_section_in_data_" + arch + ".o"},
                   with(preload, {"-sectcreate", "__HEADER", "__y", contents}),
                   NULL});
        for (const char* object : {"pagezero_start", "pagezero_end", "header_section_start", "header_end"})
            checkLink({std::string("boundary name ") + object + ", preload, " + arch,
                       {"damaged_boundary_" + std::string(object) + "_" + arch + ".o"}, preload, NULL});
    }
}

// A label inside the FDE of a function that stays in the link (the object
// alone) names a place in a record that has no atom of its own: data that
// points at it points into the FDE. The object links to an image whose
// pointer is the label's place in __eh_frame, its -r output keeps that
// pointer (a relocation that the next link resolves the same way), and
// AtomPrint lists it.
TEST(DamagedLink, LabelInsideTheFdeOfAFunctionThatStays) {
    const std::string inputsDir = KA_TEST_INPUTS_DIR;
    for (const std::string arch : {"x86_64", "i386"}) {
        SCOPED_TRACE(arch);
        const std::string object = inputsDir + "/damaged_fde_label_" + arch + ".o";
        const std::vector<std::string>& dylib = arch == "x86_64" ? kDylibX86_64 : kDylibI386;
        const size_t pointerSize = arch == "x86_64" ? 8 : 4;
        auto sectionAddress = [](const std::string& path, const std::string& name) {
            for (const SectionHeader& h : sectionHeaders(path))
                if (h.name == name)
                    return h.address;
            ADD_FAILURE() << "no section " << name << " in " << path;
            return uint64_t(0);
        };
        // The label's offset in __eh_frame, as the independent reader sees the object.
        const uint64_t labelOffset = definedSymbols(object).at("inner") - sectionAddress(object, "__eh_frame");
        // The pointer after _d's first one (to _f), as the independent reader sees an image.
        auto pointerToLabel = [&](const std::string& image) {
            const std::vector<uint8_t> data = sectionBytes(image, "__DATA,__data");
            const uint64_t at = definedSymbols(image).at("_d") - sectionAddress(image, "__data") + pointerSize;
            uint64_t value = 0;
            for (size_t i = 0; i < pointerSize && at + i < data.size(); ++i)
                value |= uint64_t(data[at + i]) << (8 * i);
            return value;
        };
        TempDir dir;
        // runProcess has imagelint check the images.
        auto link = [&](std::vector<std::string> options, const std::string& input, const std::string& out) {
            std::vector<std::string> args = {kaBinary()};
            args.insert(args.end(), options.begin(), options.end());
            args.insert(args.end(), {input, "-o", out});
            const ProcessResult r = runProcess(args);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            return r.status == 0;
        };
        if (link(dylib, object, dir / "alone.dylib")) {
            EXPECT_EQ(pointerToLabel(dir / "alone.dylib"),
                      sectionAddress(dir / "alone.dylib", "__eh_frame") + labelOffset);
        }
        if (link({"-r", "-arch", arch}, object, dir / "relocatable.o") &&
            link(dylib, dir / "relocatable.o", dir / "relinked.dylib")) {
            EXPECT_EQ(pointerToLabel(dir / "relinked.dylib"),
                      sectionAddress(dir / "relinked.dylib", "__eh_frame") + labelOffset);
        }

        const ProcessResult listing = runProcess({std::string(KA_BINARY_DIR) + "/AtomPrint", object});
        EXPECT_EQ(listing.status, 0) << listing.err;
        EXPECT_EQ(listing.err, "");
        EXPECT_NE(listing.out.find("\nname:     FDE\n"), std::string::npos) << listing.out;
        EXPECT_NE(listing.out.find(" direct(FDE) + 0x"), std::string::npos) << listing.out;
    }
}

} // namespace
