// Modem commands, the dialing engine and the dialing directory.
//
// Not built yet: start-up and the exit paths already call these entry points,
// which for now leave the modem and the directory alone.
#include "pelorin.h"

void modeminit() {}
void modemreset() {}
void hangup() {}
int readdialdir() { return 0; }
void dialone(const char * /*entry*/) {}
