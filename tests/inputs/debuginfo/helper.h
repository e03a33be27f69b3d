/* Computes 3v - 1 through a local, so 2 gives 5. */
static inline int scaled(int v) {
    int w = v * 3;
    return w - 1;
}
