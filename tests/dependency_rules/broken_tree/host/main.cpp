// Breaks: the host includes the library's header; the simulator's is fine.
#include "quorvel/quorvel.h"
#include "quorvel_sim.h"
