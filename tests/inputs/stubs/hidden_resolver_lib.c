// A dylib function that calls the resolver function its image hides
// (hidden_resolver*.s; hidden_resolver_native.c in the native build).
int pick(int x);

int lib_value(int x) { return pick(x) * 10; }
