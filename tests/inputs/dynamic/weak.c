// libweak: the program links it with -weak_library; at run time it is absent.
int absent_data = 5;
int absent_function(int x) { return x + absent_data; }
