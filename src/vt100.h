// The VT102/ANSI terminal emulator.
#pragma once
