// frame/'s public header.
#pragma once
#include "sensor_runtime.h"
