// The program's entry point.
#include "session/session_internal.h"

int main(int argc, char **argv) {
    return run_pelorin(argc, argv);
}
