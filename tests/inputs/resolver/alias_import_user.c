/* A program whose names _newname and _second stand, through -alias pairs,
 * for _puts of the system library (and _second for _newname): it calls both,
 * takes the address of _newname (a GOT entry or non-lazy pointer, or an
 * absolute reference in i386 code) and holds a pointer to _second in data.
 * Built natively with both names defined to puts, for the expected output. */
int newname(const char*);
int second(const char*);
int (*pointer)(const char*) = second;
int main(void) {
    int (*volatile address)(const char*) = newname;
    newname("called as _newname");
    second("called as _second");
    address("called through the address of _newname");
    return pointer("called through a pointer to _second") < 0;
}
