// Placeholder until the default session exists.
#include "sim_test_support.h"
