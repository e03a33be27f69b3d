# Objective-C metadata: two self-contained root classes and the categories
# merged into them (tests/inputs/objc/*.s, made of the records of
# metadata.inc; P64 picks the pointer width),
# categories that merging leaves alone, objects that carry only image info,
# and dylibs whose image info says retain/release or garbage collection only,
# or that have none.
set(_objc_src ${CMAKE_CURRENT_LIST_DIR}/objc)
set(_objc_kept)
foreach(arch x86_64 i386 armv7)
  if(arch STREQUAL "x86_64")
    set(p64 1)
  else()
    set(p64 0)
  endif()
  foreach(name classes categories)
    ka_test_object(objc_${name}_${arch}.o SOURCE ${_objc_src}/${name}.s ARCH ${arch}
      FLAGS -I ${_objc_src} -defsym P64=${p64})
  endforeach()
  # Own and Other of kept.s in each of its shapes (SHAPE), whose merge would
  # take away what stays in the image, and their neighbours that merge; and a
  # client that imports the global name of shape 4 or 5.
  foreach(shape 0 1 2 3 4 5 6 7 8)
    ka_test_object(objc_kept_${shape}_${arch}.o SOURCE ${_objc_src}/kept.s ARCH ${arch}
      FLAGS -I ${_objc_src} -defsym P64=${p64} -defsym SHAPE=${shape})
    list(APPEND _objc_kept objc_kept_${shape}_${arch}.o)
  endforeach()
  foreach(shape 4 5)
    ka_test_object(objc_kept_client_${shape}_${arch}.o SOURCE ${_objc_src}/kept_client.s ARCH ${arch}
      FLAGS -I ${_objc_src} -defsym P64=${p64} -defsym SHAPE=${shape})
    list(APPEND _objc_kept objc_kept_client_${shape}_${arch}.o)
  endforeach()
  # What the compiler makes of a class and a category with instance and
  # class methods, a protocol and a property (compiled.m, as clang's assembly).
  ka_test_object(objc_compiled_${arch}.o SOURCE ${_objc_src}/compiled_${arch}.s ARCH ${arch})
endforeach()
ka_test_object(objc_untouched_x86_64.o SOURCE ${_objc_src}/untouched.s ARCH x86_64 FLAGS -I ${_objc_src} -defsym P64=1)
# Extra's instance method list with a count its atom cannot hold, and with a
# count that leaves its second entry outside the list.
ka_test_object(objc_count_too_big_x86_64.o SOURCE ${_objc_src}/categories.s ARCH x86_64
  FLAGS -I ${_objc_src} -defsym P64=1 -defsym EXTRA_COUNT=100)
ka_test_object(objc_count_short_x86_64.o SOURCE ${_objc_src}/categories.s ARCH x86_64
  FLAGS -I ${_objc_src} -defsym P64=1 -defsym EXTRA_COUNT=1)

# Metadata that a word in __DATA,__data points at, so that merging must leave
# its class alone: the two classes of referred.s without the word and with
# each of its targets (REF), and Base(Extra) of categories.s, whose class
# shares a protocol list with Bare.
set(_objc_referred)
foreach(arch x86_64 i386 armv7)
  if(arch STREQUAL "x86_64")
    set(p64 1)
    set(refs 0 1 2 3 4 5 6)
  else()
    set(p64 0)
    set(refs 0 1 2 3)
  endif()
  foreach(ref ${refs})
    if(ref STREQUAL "0")
      set(refflags)
    else()
      set(refflags -defsym REF=${ref})
    endif()
    ka_test_object(objc_referred_${ref}_${arch}.o SOURCE ${_objc_src}/referred.s ARCH ${arch}
      FLAGS -I ${_objc_src} -defsym P64=${p64} ${refflags})
    list(APPEND _objc_referred objc_referred_${ref}_${arch}.o)
  endforeach()
endforeach()
ka_test_object(objc_categories_referred_x86_64.o SOURCE ${_objc_src}/categories.s ARCH x86_64
  FLAGS -I ${_objc_src} -defsym P64=1 -defsym REF_EXTRA=1)

# The metadata objects rebuild when the records they include change.
foreach(out objc_classes_x86_64.o objc_classes_i386.o objc_classes_armv7.o objc_categories_x86_64.o
    objc_categories_i386.o objc_categories_armv7.o objc_untouched_x86_64.o objc_count_too_big_x86_64.o
    objc_count_short_x86_64.o objc_categories_referred_x86_64.o ${_objc_referred} ${_objc_kept})
  add_custom_command(OUTPUT ${KA_TEST_INPUTS_DIR}/${out} APPEND DEPENDS ${_objc_src}/metadata.inc)
endforeach()

ka_test_object(objc_info_none_x86_64.o SOURCE ${_objc_src}/imageinfo.s ARCH x86_64)
foreach(flags 0 2 6)
  ka_test_object(objc_info_${flags}_x86_64.o SOURCE ${_objc_src}/imageinfo.s ARCH x86_64 FLAGS -defsym FLAGS=${flags})
endforeach()
ka_test_object(objc_info_0_i386.o SOURCE ${_objc_src}/imageinfo.s ARCH i386 FLAGS -defsym FLAGS=0)
ka_test_object(objc_info_0_armv7.o SOURCE ${_objc_src}/imageinfo.s ARCH armv7 FLAGS -defsym FLAGS=0)

foreach(name remote gc_only plain)
  set(yaml ${KA_TEST_INPUTS_DIR}/objc_${name}.yaml)
  add_custom_command(OUTPUT ${yaml} COMMAND mkdylibyaml ${_objc_src}/${name}.desc ${yaml}
    DEPENDS ${_objc_src}/${name}.desc mkdylibyaml COMMENT "test dylib description ${name}" VERBATIM)
  ka_test_object(objc_${name}.dylib SOURCE ${yaml} ARCH any)
endforeach()
