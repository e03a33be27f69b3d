// References _maybe as a weak import.
int maybe(void) __attribute__((weak_import));
int weak_user(void) { return maybe ? maybe() : 0; }
