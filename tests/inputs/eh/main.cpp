// Catches what deep() lets through by type, and rethrows from a handler.
#include "eh.h"

int main() {
    for (int what = 0; what <= 8; ++what) {
        try {
            deep(2, what);
            // Reached for 0, and for 4, whose int guarded handles before it gets here.
            std::printf("case %d: no exception\n", what);
        } catch (IoError& e) {
            // Handlers are tried in order, so the derived types must precede Error.
            std::printf("case %d: IoError %d (%s)\n", what, e.code, e.kind());
        } catch (ParseError& e) {
            // For 2 the line is 107, since guarded adds 100 to the same exception object.
            std::printf("case %d: ParseError %d at line %d\n", what, e.code, e.line);
        } catch (Error& e) {
            std::printf("case %d: Error %d (%s)\n", what, e.code, e.kind());
        } catch (const char* s) {
            std::printf("case %d: text \"%s\"\n", what, s);
        } catch (...) {
            // Takes the long values: 30 for 6 and 40 for 8.
            std::printf("case %d: something else\n", what);
        }
    }
    try {
        try {
            failWith(1);
        } catch (Error& e) {
            std::printf("inner: %s %d, rethrowing\n", e.kind(), e.code);
            // Rethrows the original IoError; throwing e would copy only its Error part and miss
            // the outer handler.
            throw;
        }
    } catch (IoError& e) {
        std::printf("outer: IoError %d\n", e.code);
    }
    return 0;
}
