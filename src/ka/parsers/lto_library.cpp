// libLTO, loaded on first use.
//
// libLTO and the libraries it needs are large: mapping and relocating them at
// start-up costs every link tens of milliseconds and tens of megabytes, while
// only links with bitcode inputs (and -v) ever call into it. The libLTO
// functions the linker uses are defined here under their own names; the first
// call of any of them loads the library (KA_LTO_LIBRARY, the one found at
// build time) and each call forwards to the library's function.
//
// When the library cannot be loaded, the functions answer as libLTO answers a
// failure: no version (so the library counts as not loaded), no module, no
// object file, true from the functions that return true on failure.
// libLTO ends the process (abort) on bitcode it cannot read past a sound
// header; the handler installed when the library is loaded reports that as a
// failure instead: one line on standard error and status 1.
#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>

#include <llvm-c/lto.h>

#include <cstdio>
#include <mutex>

#ifndef KA_LTO_LIBRARY
#define KA_LTO_LIBRARY "libLTO.so"
#endif

namespace {

// LLVM calls this for an error it cannot recover from and ends the process
// when it returns; it does not return. Other threads may be parsing, so
// nothing is cleaned up (no output file exists while inputs are read).
[[noreturn]] void fatalError(const char* reason) {
    std::fprintf(stderr, "%s: bitcode input that libLTO cannot read: %s\n", program_invocation_short_name, reason);
    std::fflush(stderr);
    ::_exit(1);
}

void* library() {
    static std::once_flag once;
    static void* handle = NULL;
    std::call_once(once, [] {
        handle = ::dlopen(KA_LTO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        using Install = void (*)(void (*)(const char*));
        if (handle != NULL)
            if (auto install = reinterpret_cast<Install>(::dlsym(handle, "LLVMInstallFatalErrorHandler")))
                install(&fatalError);
    });
    return handle;
}

// The library's own function of the given name and type, or NULL.
template <typename Function>
Function* function(const char* name) {
    void* handle = library();
    return handle ? reinterpret_cast<Function*>(::dlsym(handle, name)) : nullptr;
}

} // namespace

// Each forwarder looks its function up once.
#define KA_LTO_FORWARD(name, failure, ...)                                                                           \
    static auto* const fn = function<decltype(::name)>(#name);                                                       \
    if (fn == nullptr)                                                                                                 \
        return failure;                                                                                                \
    return fn(__VA_ARGS__)

#define KA_LTO_FORWARD_VOID(name, ...)                                                                               \
    static auto* const fn = function<decltype(::name)>(#name);                                                       \
    if (fn != nullptr)                                                                                                 \
        fn(__VA_ARGS__)

extern "C" {

const char* lto_get_version(void) { KA_LTO_FORWARD(lto_get_version, nullptr); }

const char* lto_get_error_message(void) {
    KA_LTO_FORWARD(lto_get_error_message, "libLTO could not be loaded");
}

lto_bool_t lto_module_is_object_file_in_memory(const void* mem, size_t length) {
    KA_LTO_FORWARD(lto_module_is_object_file_in_memory, false, mem, length);
}

lto_bool_t lto_module_is_object_file_in_memory_for_target(const void* mem, size_t length,
                                                          const char* target_triple_prefix) {
    KA_LTO_FORWARD(lto_module_is_object_file_in_memory_for_target, false, mem, length, target_triple_prefix);
}

lto_module_t lto_module_create_from_memory(const void* mem, size_t length) {
    KA_LTO_FORWARD(lto_module_create_from_memory, nullptr, mem, length);
}

const char* lto_module_get_target_triple(lto_module_t mod) {
    KA_LTO_FORWARD(lto_module_get_target_triple, nullptr, mod);
}

unsigned int lto_module_get_num_symbols(lto_module_t mod) { KA_LTO_FORWARD(lto_module_get_num_symbols, 0, mod); }

const char* lto_module_get_symbol_name(lto_module_t mod, unsigned int index) {
    KA_LTO_FORWARD(lto_module_get_symbol_name, nullptr, mod, index);
}

lto_symbol_attributes lto_module_get_symbol_attribute(lto_module_t mod, unsigned int index) {
    KA_LTO_FORWARD(lto_module_get_symbol_attribute, lto_symbol_attributes(0), mod, index);
}

void lto_module_dispose(lto_module_t mod) { KA_LTO_FORWARD_VOID(lto_module_dispose, mod); }

lto_code_gen_t lto_codegen_create(void) { KA_LTO_FORWARD(lto_codegen_create, nullptr); }

lto_bool_t lto_codegen_add_module(lto_code_gen_t cg, lto_module_t mod) {
    KA_LTO_FORWARD(lto_codegen_add_module, true, cg, mod);
}

void lto_codegen_debug_options(lto_code_gen_t cg, const char* options) {
    KA_LTO_FORWARD_VOID(lto_codegen_debug_options, cg, options);
}

void lto_codegen_add_must_preserve_symbol(lto_code_gen_t cg, const char* symbol) {
    KA_LTO_FORWARD_VOID(lto_codegen_add_must_preserve_symbol, cg, symbol);
}

lto_bool_t lto_codegen_write_merged_modules(lto_code_gen_t cg, const char* path) {
    KA_LTO_FORWARD(lto_codegen_write_merged_modules, true, cg, path);
}

lto_bool_t lto_codegen_set_pic_model(lto_code_gen_t cg, lto_codegen_model model) {
    KA_LTO_FORWARD(lto_codegen_set_pic_model, true, cg, model);
}

void lto_codegen_set_assembler_path(lto_code_gen_t cg, const char* path) {
    KA_LTO_FORWARD_VOID(lto_codegen_set_assembler_path, cg, path);
}

const void* lto_codegen_compile(lto_code_gen_t cg, size_t* length) {
    KA_LTO_FORWARD(lto_codegen_compile, nullptr, cg, length);
}

} // extern "C"
