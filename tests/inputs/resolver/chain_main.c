/* Starts the chain of calls; with one, two and three linked in, main returns 5. */
int one(void);
int main(void) { return one(); }
