// A client of the umbrella that uses a name only the re-exported library
// defines.
extern int sub_only;

int* sub_pointer = &sub_only;
