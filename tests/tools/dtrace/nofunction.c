/* A shared library without the DTrace library's function. */
int dtrace_standin_something_else(void) { return 0; }
