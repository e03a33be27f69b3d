// An umbrella library's own code, which uses nothing of the library it
// re-exports.
int umbrella_fn(void) { return 1; }
