/* The control header compiles as plain C. */
#include "quorvel_sim.h"

int quorvelSimHeaderFromC(void) {
    int (*served)(void) = quorvelSimFramesServed;
    return served() + QUORVEL_SIM_STEPPED + QUORVEL_SIM_REALTIME - 1;
}
