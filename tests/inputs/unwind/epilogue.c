// Functions as clang compiles them, with rules for their epilogues in their
// call frames. Built twice: with frame pointers (the default) and, with
// -DNO_FRAME_POINTER, without; the names say which.
#ifdef NO_FRAME_POINTER
#define F(name) name##_frameless
#else
#define F(name) name##_frame
#endif

#ifdef NO_FRAME_POINTER
extern int (*volatile ep_hook)(int);
#else
int (*volatile ep_hook)(int);
int main(void) { return 0; }
#endif

__attribute__((noinline)) int F(ep_leaf)(int x) { return x + 1; }

__attribute__((noinline)) int F(ep_other)(int x) { return ep_hook(x) - 1; }

// Three exits, each with its own epilogue: a tail call and two returns.
__attribute__((noinline)) int F(ep_three_exits)(int x) {
    int a = ep_hook(x);
    if (a > 3)
        return F(ep_other)(a);
    if (a < 0)
        return 7;
    return ep_hook(a + 1) * 2;
}

// Keeps five values across calls: rbx and r12 to r15 saved.
__attribute__((noinline)) int F(ep_five_saved)(int a, int b, int c, int d, int e) {
    int v = ep_hook(a);
    v += ep_hook(b);
    v += ep_hook(c);
    return v + a + b + c + d + e + ep_hook(d) + e;
}

// A large frame.
__attribute__((noinline)) int F(ep_big)(int x) {
    volatile char buffer[5000];
    buffer[x & 4095] = 1;
    return ep_hook(buffer[3]) + 1;
}
