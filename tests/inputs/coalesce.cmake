# Coalescing by content and by references: literals, strings, literal
# pointers, constant-string objects and non-lazy pointers.
set(_d ${CMAKE_CURRENT_LIST_DIR}/coalesce)
foreach(src hashes litptr_a litptr_b litptr_other litptr_bare xf_a xf_b xf_utf16)
  ka_test_object(coalesce_${src}.o SOURCE ${_d}/${src}.s ARCH x86_64)
endforeach()
foreach(src nlp_hash nlp_by_name nlp_second nlp_pic nlp_import nlp_local nlp_local_b nlp_foo)
  ka_test_object(coalesce_${src}.o SOURCE ${_d}/${src}.s ARCH i386)
endforeach()
