/* Calls across objects, data reached through the global offset table,
 * function-pointer tables, shared literals, weak and tentative definitions
 * and a switch table: the main file of the "calc" program. */
#include "rt.h"

typedef long (*op_t)(long, long);

extern int counter;          /* defined in data.c */
extern op_t const ops[];     /* table.c */
extern const char* const op_names[];
extern const int op_count;
int tally;                   /* tentative here and in ops.c */

long classify(int x);
int pick(void);
int mode(void);
double scaled(double x);
const char* day_name(int d);
void bump(void);
const char* shared_text(void);

int program_main(int argc, char** argv) {
    int i;
    put_str("shared text");
    put_str(shared_text() == (const char*)0 ? " missing" : " present");
    put_nl();
    for (i = 0; i < op_count; ++i) {
        put_str(op_names[i]);
        put_str(" ");
        put_int(ops[i](84, 6));
        put_nl();
    }
    counter += argc;
    bump();
    bump();
    tally += 3;
    put_str("counter ");
    put_int(counter);
    put_str(" tally ");
    put_int(tally);
    put_nl();
    for (i = 0; i < 10; ++i) {
        put_int(classify(i));
        put_str(" ");
    }
    put_nl();
    put_str("pick ");
    put_int(pick());
    put_str(" mode ");
    put_int(mode());
    put_nl();
    put_fixed(scaled(1.5), 4);
    put_str(" ");
    put_fixed(2.5 * counter, 2);
    put_str(" ");
    put_fixed(-0.125, 3);
    put_nl();
    for (i = 0; i < 7; ++i) {
        put_str(day_name(i));
        put_str(" ");
    }
    put_nl();
    put_str(argc > 1 ? argv[1] : "no-arg");
    put_nl();
    return counter & 0x3f;
}
