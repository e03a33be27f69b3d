# Inputs that need a part of the linker that is not built yet. The tests also
# use objreader_catlist_x86_64.o (Objective-C image info).
