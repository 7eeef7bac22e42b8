// One body frame turned into a delivered frame document: frame bookkeeping, admission of
// bodies (with the T-pose gate), joint conversion, the fully tracked count and its beep, the
// document text, and its delivery.
#pragma once

#include "frame_state.h"

// Hands the finished document to the host, or skips it when the run has been stopped.
using DeliverDocument = void (*)(char* document);

// documentBuffer: kDocumentBufferSize characters. Runs on the worker thread only. Not noexcept:
// the delivery runs the host's code, and a host may end the thread from inside it (unwinding it).
void processBodyFrame(const FrameSnapshot& snapshot, FrameState& state, char* documentBuffer,
                      DeliverDocument deliver);
