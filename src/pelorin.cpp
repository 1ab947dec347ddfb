// Start-up, command line, command dispatch and the ways out.
#include "pelorin.h"

#ifndef PELORIN_NO_MAIN
int main() { return 0; }
#endif
