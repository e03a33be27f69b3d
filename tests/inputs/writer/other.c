// Data, a literal and a function for the writer's linked programs.
int counter = 7;
static const char text[] = "from the other object";

const char* message(void) { return text + (counter & 1); }
