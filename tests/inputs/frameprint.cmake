# frameprint: x86_64 and i386 images with hand-made __TEXT,__unwind_info
# tables (yaml2obj), objects with hand-written __KA,__compact_unwind records
# (llvm-mc), and a universal file holding the i386 object and the x86_64 image.
set(_ka_fp_dir ${CMAKE_CURRENT_LIST_DIR}/frameprint)

ka_test_object(frameprint_image_x86_64.out SOURCE ${_ka_fp_dir}/image_x86_64.yaml ARCH x86_64)
ka_test_object(frameprint_image_i386.bundle SOURCE ${_ka_fp_dir}/image_i386.yaml ARCH i386)
ka_test_object(frameprint_obj_x86_64.o SOURCE ${_ka_fp_dir}/objx86_64.s ARCH x86_64)
ka_test_object(frameprint_obj_i386.o SOURCE ${_ka_fp_dir}/obji386.s ARCH i386)
ka_test_universal(frameprint_universal.out SLICES frameprint_obj_i386.o frameprint_image_x86_64.out)
