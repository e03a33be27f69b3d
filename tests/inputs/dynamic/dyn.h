// What the dynamic test programs share: libbottom (formatting, a data table,
// an -init routine and a resolver function), libtop (which calls libbottom)
// and libweak (linked weakly and absent at run time).
struct item {
    double value;
    char name[12];
};

extern int bottom_counter;
extern int bottom_table[4];
void bottom_init(void);
int bottom_ready(void);
int bottom_format(char* buf, int size, const char* name, double value);
unsigned fast_hash(const char* s);

struct item* top_make(int n);
void top_sort(struct item* items, int n, int byName);
void top_print(const struct item* items, int n);
long top_total(void);

extern int absent_data __attribute__((weak));
int absent_function(int) __attribute__((weak));
