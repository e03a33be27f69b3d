// libeh: calls back into the main executable, handles an int, and adds to a
// ParseError before rethrowing it.
#include "eh.h"

int guarded(Step step, int what) {
    try {
        step(what);
        return 0;
    } catch (ParseError& e) {
        std::printf("guarded: ParseError %d at line %d, rethrowing\n", e.code, e.line);
        e.line += 100;
        throw;
    } catch (int n) {
        std::printf("guarded: int %d handled\n", n);
        return n;
    }
}
