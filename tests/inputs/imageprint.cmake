# imageprint: big-endian images (yaml2obj): a ppc64 executable with every
# compressed loader stream and an export trie, and a classic ppc dylib whose
# indirect symbol table, relocations, function starts and data-in-code
# entries lie in a __DATA section; an x86_64 dylib whose rebase stream runs
# on before any segment is set, for a damaged __TEXT file size. A universal
# file of two ka-linked images is made by the tests themselves. The classic
# dylib again with its tables one byte later, at offsets not 4-byte aligned.
set(_ka_ip_dir ${CMAKE_CURRENT_LIST_DIR}/imageprint)
ka_test_object(imageprint_compressed_ppc64 SOURCE ${_ka_ip_dir}/compressed_ppc64.yaml ARCH ppc64)
ka_test_object(imageprint_classic_ppc.dylib SOURCE ${_ka_ip_dir}/classic_ppc.yaml ARCH ppc)
ka_test_object(imageprint_far_text.dylib SOURCE ${_ka_ip_dir}/far_text.yaml ARCH x86_64)
ka_test_object(imageprint_classic_ppc_shifted.dylib SOURCE ${_ka_ip_dir}/classic_ppc_shifted.yaml ARCH ppc)
