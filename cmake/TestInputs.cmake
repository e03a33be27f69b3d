# Turning the C, assembly and YAML sources under tests/inputs into Mach-O
# objects, archives, dylibs and universal files at build time.
#
#   ka_test_object(<out> SOURCE <file> ARCH <arch> [FLAGS <flag>...])
#       .c/.m  -> clang --target=<arch>-none-macho -c
#       .s     -> llvm-mc -triple=<arch>-none-macho -filetype=obj
#       .yaml  -> yaml2obj (ARCH is then only informative)
#   ka_test_archive(<out> MEMBERS <out>... [NO_TOC] [FORMAT <llvm-ar format>])
#   ka_test_universal(<out> SLICES <out>...)
#   ka_test_dylib(<out> ARCH <arch> INSTALL_NAME <path> OBJECTS <out>... [FLAGS <flag>...])
#       ka -dylib -arch <arch> -install_name <path> <flags> <objects>, then
#       imagelint over the dylib (a dylib it rejects fails the build)
#   ka_test_variant(<out> <base> <arch> <copy> [<marker> <text>]...)
#       writes <copy>, a copy of the source <base> in which each line carrying
#       "#@<marker>" becomes <text>, and builds it as ka_test_object does
#
# <out> is a file name inside KA_TEST_INPUTS_DIR; SOURCE paths are relative to
# the calling CMakeLists. Everything made joins the target `test_inputs`.

find_program(KA_CLANG clang HINTS ${LLVM_PREFIX}/bin NO_DEFAULT_PATH REQUIRED)
foreach(tool llvm-mc llvm-ar yaml2obj obj2yaml llvm-readobj llvm-objdump llvm-nm llvm-dwarfdump)
  string(TOUPPER ${tool} var)
  string(REPLACE "-" "_" var ${var})
  find_program(KA_${var} ${tool} HINTS ${LLVM_PREFIX}/bin NO_DEFAULT_PATH REQUIRED)
endforeach()

# KA_TEST_INPUTS_FROM names the tests/inputs directory of another build of
# this tree: this build's tests then use the inputs made there and make none
# (the sanitizer build takes the ordinary build's).
set(KA_TEST_INPUTS_FROM "" CACHE PATH "tests/inputs of another build of this tree, used instead of making the inputs")
if(KA_TEST_INPUTS_FROM)
  set(KA_TEST_INPUTS_DIR ${KA_TEST_INPUTS_FROM})
else()
  set(KA_TEST_INPUTS_DIR ${CMAKE_BINARY_DIR}/tests/inputs)
endif()

# Compiled inputs of tests that compare the linker's messages, atom lists or
# liveness traces exactly leave out the call-frame information (__eh_frame),
# whose CIE and FDE atoms those tests are not about. i386 C inputs leave it
# out too: clang numbers i386 frame registers here the generic way (esp 4,
# ebp 5), not the target's, so every function would warn that it has no
# compact encoding.
set(KA_TEST_NO_EH_FRAME -fno-asynchronous-unwind-tables)
file(MAKE_DIRECTORY ${KA_TEST_INPUTS_DIR})

function(_ka_add_test_input out)
  set_property(GLOBAL APPEND PROPERTY KA_TEST_INPUT_FILES ${KA_TEST_INPUTS_DIR}/${out})
endfunction()

function(ka_test_object out)
  cmake_parse_arguments(A "" "SOURCE;ARCH" "FLAGS" ${ARGN})
  get_filename_component(src ${A_SOURCE} ABSOLUTE)
  get_filename_component(ext ${src} LAST_EXT)
  set(dst ${KA_TEST_INPUTS_DIR}/${out})
  if(ext STREQUAL ".s")
    set(cmd ${KA_LLVM_MC} -triple=${A_ARCH}-none-macho -filetype=obj ${A_FLAGS} ${src} -o ${dst})
  elseif(ext STREQUAL ".yaml")
    set(cmd ${KA_YAML2OBJ} ${A_FLAGS} ${src} -o ${dst})
  else()
    set(cmd ${KA_CLANG} --target=${A_ARCH}-none-macho -c ${A_FLAGS} ${src} -o ${dst})
  endif()
  add_custom_command(OUTPUT ${dst} COMMAND ${cmd} DEPENDS ${src}
    COMMENT "test input ${out}" VERBATIM)
  _ka_add_test_input(${out})
endfunction()

function(ka_test_archive out)
  cmake_parse_arguments(A "NO_TOC" "FORMAT" "MEMBERS" ${ARGN})
  set(dst ${KA_TEST_INPUTS_DIR}/${out})
  list(TRANSFORM A_MEMBERS PREPEND ${KA_TEST_INPUTS_DIR}/ OUTPUT_VARIABLE members)
  set(flags rcs)
  if(A_NO_TOC)
    set(flags rcS)
  endif()
  set(format)
  if(A_FORMAT)
    set(format --format=${A_FORMAT})
  endif()
  add_custom_command(OUTPUT ${dst}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${dst}
    COMMAND ${KA_LLVM_AR} ${format} ${flags} ${dst} ${members}
    DEPENDS ${members} COMMENT "test archive ${out}" VERBATIM)
  _ka_add_test_input(${out})
endfunction()

function(ka_test_universal out)
  cmake_parse_arguments(A "" "" "SLICES" ${ARGN})
  set(dst ${KA_TEST_INPUTS_DIR}/${out})
  list(TRANSFORM A_SLICES PREPEND ${KA_TEST_INPUTS_DIR}/ OUTPUT_VARIABLE slices)
  add_custom_command(OUTPUT ${dst}
    COMMAND $<TARGET_FILE:mkuniversal> ${dst} ${slices}
    DEPENDS ${slices} mkuniversal COMMENT "test universal file ${out}" VERBATIM)
  _ka_add_test_input(${out})
endfunction()

function(ka_test_dylib out)
  cmake_parse_arguments(A "" "ARCH;INSTALL_NAME" "OBJECTS;FLAGS" ${ARGN})
  set(dst ${KA_TEST_INPUTS_DIR}/${out})
  get_filename_component(dir ${dst} DIRECTORY)
  list(TRANSFORM A_OBJECTS PREPEND ${KA_TEST_INPUTS_DIR}/ OUTPUT_VARIABLE objects)
  add_custom_command(OUTPUT ${dst}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND $<TARGET_FILE:ka> -dylib -arch ${A_ARCH} -install_name ${A_INSTALL_NAME} ${A_FLAGS} ${objects} -o ${dst}
    COMMAND $<TARGET_FILE:imagelint> ${dst}
    DEPENDS ${objects} ka imagelint COMMENT "test dylib ${out}" VERBATIM)
  _ka_add_test_input(${out})
endfunction()

function(ka_test_variant out base arch copy)
  file(READ ${base} text)
  set(args ${ARGN})
  list(LENGTH args count)
  set(i 0)
  while(i LESS count)
    list(GET args ${i} marker)
    math(EXPR j "${i} + 1")
    list(GET args ${j} replacement)
    string(REGEX MATCH "#@${marker}\n" found "${text}")
    if(NOT found)
      message(FATAL_ERROR "test input ${out}: no line of ${base} is marked ${marker}")
    endif()
    string(REGEX REPLACE "[^\n]*#@${marker}\n" "${replacement}\n" text "${text}")
    math(EXPR i "${i} + 2")
  endwhile()
  file(CONFIGURE OUTPUT ${copy} CONTENT "${text}" @ONLY)
  ka_test_object(${out} SOURCE ${copy} ARCH ${arch})
endfunction()
