// Breaks: frame/ reaches back into api/.
#pragma once
#include "frame_processing.h"
#include "library_state.h"
