// Catches what checked() throws. Built as eh_main.s.
#include "eh_inline.h"

int main() {
    for (int x = 3; x > -5; x -= 7) {
        try {
            std::printf("checked %d\n", checked(x));
        } catch (int e) {
            std::printf("caught %d\n", e);
        }
    }
    std::printf("doubled %d\n", doubled(5));
    return 0;
}
