// Functions, data, strings, doubles and tentative definitions, for the atom
// split of clang-made objects.
int initialized = 5;
static int counter = 3;
int tentative_int;
long tentative_array[6];

__attribute__((weak)) int weak_function(void) { return 1; }
__attribute__((visibility("hidden"))) int hidden_function(void) { return counter++; }
__attribute__((used)) static int kept_static(void) { return 2; }

const char* const strings[] = {"ab", "", "abc"};
static const char* other = "hello, world";

double scaled(double x) { return x * 3.25 + 1.5; }

int exported_function(int x) { return weak_function() + hidden_function() + (int)scaled(x) + other[x]; }
