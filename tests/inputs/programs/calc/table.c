/* The function-pointer table of the "calc" program, and the strong mode. */
typedef long (*op_t)(long, long);

long add(long a, long b);
long sub(long a, long b);
long mul(long a, long b);
long divide(long a, long b);

op_t const ops[] = {add, sub, mul, divide};
const char* const op_names[] = {"add", "sub", "mul", "divide"};
const int op_count = sizeof(ops) / sizeof(ops[0]);

int mode(void) { return 20; }
