/*
 * Hands the command line to linkerMain and returns its result as the exit status.
 */
#include "Driver.h"

int main(int argc, const char* argv[]) { return linkerMain(argc, argv); }
