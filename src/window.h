// Screen layer, window library, keyboard decoding and dialogs.
#pragma once

#include <cstdint>

struct WIN;
