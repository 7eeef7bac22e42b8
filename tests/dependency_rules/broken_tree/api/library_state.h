// Breaks twice: an inner header of frame/, and the simulator.
#pragma once
#include "document_writer.h"
#include "quorvel_sim.h"
#include "quorvel/quorvel.h"
