// Prints the strings that d and distance(), g's distance from a string,
// lead back to.
int printf(const char *, ...);
void g(void);
long distance(void);
extern const long d;

int main(void) {
    printf("%s %s\n", (const char *)g - d, (const char *)g - distance());
    return 0;
}
