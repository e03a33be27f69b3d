// Eight users of one missing function, seven of another, a missing vtable,
// and a defined name that contains the first missing one.
void missing_fn(void);
void missing_seven(void);
extern char _ZTV3Foo[];
void user1(void) { missing_fn(); missing_seven(); }
void user2(void) { missing_fn(); missing_seven(); }
void user3(void) { missing_fn(); missing_seven(); }
void user4(void) { missing_fn(); missing_seven(); }
void user5(void) { missing_fn(); missing_seven(); }
void user6(void) { missing_fn(); missing_seven(); }
void user7(void) { missing_fn(); missing_seven(); }
void user8(void) { missing_fn(); }
char *vtable(void) { return _ZTV3Foo; }
void missing_fn_impl(void) {}
int main(void) { return 0; }
