// A document's OSC bundle through our own encoder (osc_encoder.h), on every platform: several
// times faster to make than liblo's, and byte for byte what liblo makes of the same messages
// (tests/stream/osc_encoding_test.cpp builds liblo's and compares).
#include "osc_encoder.h"
#include "osc_output.h"

namespace quorvel::host {

void encodedOscBundleOf(const DocumentModel& document, std::vector<char>& bundle) {
    OscBundleEncoder encoder(bundle);
    encoder.beginMessage("/quorvel/frame");
    encoder.addInt32(document.frame);
    encoder.addInt32(static_cast<std::int32_t>(document.bodies.size()));
    encoder.endMessage();
    std::string address;
    for (const BodyModel& body : document.bodies) {
        const std::string prefix = "/quorvel/body/" + body.idText + "/";
        for (const JointModel& joint : body.joints) {
            address = prefix + joint.name;
            encoder.beginMessage(address);
            encoder.addFloat(joint.location[0]);
            encoder.addFloat(joint.location[1]);
            encoder.addFloat(joint.location[2]);
            encoder.endMessage();
        }
        encoder.beginMessage(prefix + "hands");
        encoder.addString(body.handLeft);
        encoder.addString(body.handRight);
        encoder.endMessage();
    }
}

}  // namespace quorvel::host
