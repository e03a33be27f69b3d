// Gives every architecture's object a few sections, symbols of each kind and
// relocations.
extern int external_counter;
extern void external_function(int);

int global_counter = 7;
static int local_counter;
const char* message = "views";

static void bump(void) { ++local_counter; }

int compute(int x) {
    bump();
    external_function(x + global_counter + external_counter);
    return local_counter + message[0];
}
