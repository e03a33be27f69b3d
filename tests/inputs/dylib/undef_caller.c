// Calls a name that dylib_undef_exports exports and one that no dylib exports.
void exported_fn(void);
void missing_fn(void);

int main(void) {
    exported_fn();
    missing_fn();
    return 0;
}
