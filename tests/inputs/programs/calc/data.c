/* Initialised data that other files reach through the global offset table,
 * and the second weak pick. */
int counter = 5;

__attribute__((weak)) int pick(void) { return 1; }

const char* data_text(void) { return "shared text"; }
