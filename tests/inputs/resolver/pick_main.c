/* Exits with 1 or 2, depending on whether the weak or strong pick is linked. */
int pick(void);
int main(void) { return pick(); }
