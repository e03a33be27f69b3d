/* Calls a hidden function of its own unit; noinline keeps the call real. */
__attribute__((visibility("hidden"), noinline)) int hidden_fn(void) { return 1; }
int main(void) { return hidden_fn(); }
