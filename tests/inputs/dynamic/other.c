// A second unit of the main program: calls the image's weak definition.
int hook(int);
int twice(int x) { return hook(x) * 2; }
