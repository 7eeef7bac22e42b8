// A runtime whose entry function throws a C++ exception, as a faulty runtime built with the
// same compiler might: the library must not let it leave openSensor.
#include <stdexcept>

#include "sensor_runtime.h"

extern "C" QUORVEL_RUNTIME_EXPORT HRESULT GetDefaultKinectSensor(IKinectSensor**) {
    throw std::runtime_error("the runtime failed");
}
