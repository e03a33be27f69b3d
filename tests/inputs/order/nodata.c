// Code and a small tentative definition, but no initialised data.
int lonely[4];

int main(void) { return lonely[1]; }
