// Breaks: sensor/ includes frame/.
#pragma once
#include "frame_processing.h"
