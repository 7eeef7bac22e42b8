// A document's OSC bundle through our own encoder (osc_encoder.h): the messages, in the order
// and with the arguments, of oscBundleOf over liblo (osc_output.cpp). Every build sends these
// (several times faster to make than liblo's); a test compares the two byte for byte.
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
