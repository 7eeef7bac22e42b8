/*
 * Collects one body's frames and turns them into BVH text. appendBvhFrame is called once per
 * frame, in time order, because it fills gaps from the last frame stored; bvhText then works on
 * the whole collection. It measures mean bone lengths, writes the hierarchy from them, then writes
 * one motion line per frame. For that line the world rotations come first, and each is made
 * relative to its parent and split into angles. writeJoint, channelOrder and the motion loop must
 * agree on joint order and on which joints have position channels, since a motion line carries no
 * names.
 */
#include "bvh_export.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace quorvel::host {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kCentimetres = 100.0;

// The values index the tables below as well as the joint arrays of BvhFrame and ExportBody, so an
// entry can't be moved without moving its data in all of them.
enum Joint : int {
    SpineBase,
    SpineMid,
    Neck,
    Head,
    ShoulderLeft,
    ElbowLeft,
    WristLeft,
    HandLeft,
    ShoulderRight,
    ElbowRight,
    WristRight,
    HandRight,
    HipLeft,
    KneeLeft,
    AnkleLeft,
    FootLeft,
    HipRight,
    KneeRight,
    AnkleRight,
    FootRight,
    SpineShoulder,
    HandTipLeft,
    ThumbLeft,
    HandTipRight,
    ThumbRight
};

// The -1 of SpineBase is not a usable index: code that looks up a parent has to handle the root
// first.
constexpr int kParent[kExportJoints] = {
    -1,        SpineBase,     SpineShoulder, Neck,       SpineShoulder, ShoulderLeft, ElbowLeft,
    WristLeft, SpineShoulder, ShoulderRight, ElbowRight, WristRight,    SpineBase,    HipLeft,
    KneeLeft,  AnkleLeft,     SpineBase,     HipRight,   KneeRight,     AnkleRight,   SpineMid,
    HandLeft,  HandLeft,      HandRight,     HandRight};

// The child whose bone a joint's rotation follows; -1 for the ends.
constexpr int kMainChild[kExportJoints] = {
    SpineMid,   SpineShoulder, Head,      -1,           ElbowLeft, WristLeft, HandLeft, HandTipLeft,
    ElbowRight, WristRight,    HandRight, HandTipRight, KneeLeft,  AnkleLeft, FootLeft, -1,
    KneeRight,  AnkleRight,    FootRight, -1,           Neck,      -1,        -1,       -1,
    -1};

// Joints that are not their parent's main child: placed by position channels.
constexpr bool isSideBranch(int joint) {
    // The root is tested first because its parent index is -1. What remains true is the two
    // shoulders, the two hips and the two thumbs; HandTipLeft, for instance, is the main child of
    // HandLeft, so it is false.
    return joint != SpineBase && kMainChild[kParent[joint]] != joint;
}

using Vec = std::array<double, 3>;
using Mat = std::array<std::array<double, 3>, 3>;

// The rest pose: a T-pose facing the sensor (-z), its left side towards -x, as bodies face a
// sensor in camera space.
constexpr Vec kUp{0, 1, 0}, kDown{0, -1, 0}, kLeft{-1, 0, 0}, kRight{1, 0, 0}, kForward{0, 0, -1};
// Indexed by the joint at the far end of the bone: the entry for ElbowLeft is the direction from
// ShoulderLeft to ElbowLeft. The entries must be unit vectors, as they go into rotationBetween and
// are scaled by bone lengths.
constexpr Vec kRestDirection[kExportJoints] = {
    kUp,    kUp,      kUp,    kUp,   kLeft, kLeft,  kLeft,    kLeft,  kRight,
    kRight, kRight,   kRight, kLeft, kDown, kDown,  kForward, kRight, kDown,
    kDown,  kForward, kUp,    kLeft, kLeft, kRight, kRight};

Vec sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec cross(const Vec& a, const Vec& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double norm(const Vec& a) { return std::sqrt(dot(a, a)); }

Mat identity() { return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}; }
Mat multiply(const Mat& a, const Mat& b) {
    Mat m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) m[i][j] += a[i][k] * b[k][j];
    return m;
}
Mat transpose(const Mat& a) {
    Mat m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = a[j][i];
    return m;
}
Vec rotate(const Mat& m, const Vec& v) { return {dot(m[0], v), dot(m[1], v), dot(m[2], v)}; }

// The smallest rotation that turns unit vector a onto unit vector b.
Mat rotationBetween(const Vec& a, const Vec& b) {
    const Vec v = cross(a, b);
    const double c = dot(a, b);
    // Near opposite vectors 1 + c approaches 0 and the general formula below would divide by it.
    // Here any perpendicular axis serves; crossing with y instead of x when a lies close to x
    // keeps the cross product from vanishing.
    if (c < -0.999999) {
        // Half a turn about any axis perpendicular to a.
        Vec axis = cross(a, std::fabs(a[0]) < 0.9 ? Vec{1, 0, 0} : Vec{0, 1, 0});
        const double n = norm(axis);
        for (double& x : axis) x /= n;
        Mat m{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) m[i][j] = 2.0 * axis[i] * axis[j] - (i == j ? 1.0 : 0.0);
        return m;
    }
    // Rodrigues' formula without trigonometry: I + K + K²/(1 + c), K being the cross-product
    // matrix of v. For a = (-1, 0, 0) and b = (0, 1, 0), v is (0, 0, -1), c is 0 and the result
    // has rows (0, 1, 0), (-1, 0, 0), (0, 0, 1), which takes a to b.
    const Mat k{{{0, -v[2], v[1]}, {v[2], 0, -v[0]}, {-v[1], v[0], 0}}};
    const Mat k2 = multiply(k, k);
    const double f = 1.0 / (1.0 + c);
    Mat m = identity();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] += k[i][j] + k2[i][j] * f;
    return m;
}

// The rotation of a quaternion (x, y, z, w), normalised; false when it is too far from unit
// length to stand for a rotation.
bool quaternionMatrix(const double* q, Mat& m) {
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // Written as a negated comparison so that a NaN length is refused too. The all-zero quaternion
    // that appendBvhFrame stores for missing values has length 0 and is refused here, before the
    // division.
    if (!(std::fabs(n - 1.0) < 0.05)) return false;
    const double x = q[0] / n, y = q[1] / n, z = q[2] / n, w = q[3] / n;
    m = {{{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
          {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
          {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}}};
    return true;
}

// Angles (degrees) of m = Rz(a) Rx(b) Ry(c), the order of the channels written.
Vec zxyAngles(const Mat& m) {
    // Rounding in the matrix products can push the sine slightly past 1, where asin would give
    // NaN.
    const double sb = std::clamp(m[2][1], -1.0, 1.0);
    const double b = std::asin(sb);
    double a, c;
    // With b at plus or minus 90 degrees the cosine of b is 0, so the four elements used here
    // vanish and the Z and Y turns share one axis. The other branch sets c to 0 and lets a carry
    // the whole turn.
    if (std::fabs(sb) < 0.9999999) {
        a = std::atan2(-m[0][1], m[1][1]);
        c = std::atan2(-m[2][0], m[2][2]);
    } else {
        a = std::atan2(m[1][0], m[0][0]);
        c = 0.0;
    }
    const double toDegrees = 180.0 / kPi;
    return {a * toDegrees, b * toDegrees, c * toDegrees};
}

void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // vsnprintf returns the length the text would have had, or a negative value on failure. The
    // clamp keeps the append inside the buffer: longer text is cut at 255 characters, a failure
    // adds nothing.
    out.append(text, static_cast<std::size_t>(std::max(0, std::min(n, 255))));
}

// Numbers as printf's %.Nf writes them in the C locale, through to_chars: the same bytes on
// every platform (the Windows C library's printf rounds some otherwise). Each after separator.
void appendFixed(std::string& out, const char* separator, const double* values, int count,
                 int precision) {
    // Sign, 309 digits, point and 9 decimals make 320 characters. The result of to_chars is used
    // without a check, so a larger precision has to fit this size as well.
    char text[400];  // the longest double in fixed notation with 9 decimals
    for (int i = 0; i < count; ++i) {
        // The separator goes before the first value alone; the rest are parted by one space.
        // Passing "" starts a line without a leading blank.
        out += i == 0 ? separator : " ";
        const auto written =
            std::to_chars(text, text + sizeof text, values[i], std::chars_format::fixed, precision);
        out.append(text, written.ptr);
    }
}

struct Layout {
    double length[kExportJoints] = {};  // mean bone length into each joint, metres
};

Layout measure(const BvhBody& body) {
    Layout layout;
    // Starts at 1 because the root has no bone leading into it; its length stays 0.
    for (int joint = 1; joint < kExportJoints; ++joint) {
        double sum = 0.0;
        int count = 0;
        for (const BvhFrame& frame : body.frames) {
            const Vec bone = sub(
                Vec{frame.position[joint][0], frame.position[joint][1], frame.position[joint][2]},
                Vec{frame.position[kParent[joint]][0], frame.position[kParent[joint]][1],
                    frame.position[kParent[joint]][2]});
            const double n = norm(bone);
            // A length that isn't finite is left out of both sum and count, so one bad frame can't
            // spoil the mean.
            if (std::isfinite(n)) {
                sum += n;
                ++count;
            }
        }
        layout.length[joint] = count > 0 ? sum / count : 0.0;
    }
    return layout;
}

// Each joint's rotation in the sensor's space for one frame.
void worldRotations(const BvhFrame& frame, Mat (&world)[kExportJoints],
                    const Mat (&previous)[kExportJoints]) {
    auto at = [&](int joint) {
        return Vec{frame.position[joint][0], frame.position[joint][1], frame.position[joint][2]};
    };
    // In parent-first order: SpineBase, then joints whose parents are done.
    static constexpr int kOrder[kExportJoints] = {
        SpineBase, SpineMid,     SpineShoulder, Neck,      Head,          ShoulderLeft, ElbowLeft,
        WristLeft, HandLeft,     HandTipLeft,   ThumbLeft, ShoulderRight, ElbowRight,   WristRight,
        HandRight, HandTipRight, ThumbRight,    HipLeft,   KneeLeft,      AnkleLeft,    FootLeft,
        HipRight,  KneeRight,    AnkleRight,    FootRight};
    for (const int joint : kOrder) {
        const int child = kMainChild[joint];
        if (child < 0) {
            // The parent is already computed thanks to kOrder. With equal world rotations the
            // local one becomes the identity, so the ends are written with zero angles.
            world[joint] = world[kParent[joint]];  // an end: turns with its parent
            continue;
        }
        Vec bone = sub(at(child), at(joint));
        const double length = norm(bone);
        // Coinciding joints give no direction to turn towards, so the rotation of the frame before
        // is held (the identity in the first frame). The negated test also catches NaN.
        if (!(length > 1e-9) || !std::isfinite(length)) {
            world[joint] = previous[joint];
            continue;
        }
        for (double& x : bone) x /= length;
        // Both the rest direction and the orientation below are taken from the child, since they
        // describe the bone ending there, while the result is stored for the joint where it
        // starts.
        const Vec& rest = kRestDirection[child];
        const Mat restToY = rotationBetween(rest, kUp);
        Mat orientation;
        if (quaternionMatrix(frame.rotation[child], orientation)) {
            const Vec axis = rotate(orientation, kUp);
            // The reported axis must lie within 45 degrees of the measured bone, a dot product
            // above about 0.707. The product below applies right to left: rest direction to y, y
            // to the reported axis, that axis onto the bone. The twist survives and the direction
            // matches the positions.
            if (dot(axis, bone) > std::cos(45.0 * kPi / 180.0)) {
                world[joint] =
                    multiply(rotationBetween(axis, bone), multiply(orientation, restToY));
                continue;
            }
        }
        world[joint] = rotationBetween(rest, bone);
    }
}

void writeJoint(std::string& out, int joint, const Layout& layout, int depth) {
    const std::string indent(static_cast<std::size_t>(depth), '\t');
    if (joint == SpineBase) {
        appendf(out, "ROOT %s\n{\n\tOFFSET 0.000000 0.000000 0.000000\n", exportJointName(joint));
        out += "\tCHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation Yrotation\n";
    } else {
        const Vec& d = kRestDirection[joint];
        // A mean forearm of 0.25 m towards -x gives OFFSET -25.000000 0.000000 0.000000.
        const double l = layout.length[joint] * kCentimetres;
        appendf(out, "%sJOINT %s\n%s{\n%s\tOFFSET", indent.c_str(), exportJointName(joint),
                indent.c_str(), indent.c_str());
        const double offset[3] = {d[0] * l, d[1] * l, d[2] * l};
        appendFixed(out, " ", offset, 3, 6);
        out += '\n';
        // bvhText makes the same test when it writes values; if the two differed, all later
        // numbers of a motion line would shift to the wrong channels.
        if (isSideBranch(joint)) {
            appendf(out,
                    "%s\tCHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation Yrotation\n",
                    indent.c_str());
        } else {
            appendf(out, "%s\tCHANNELS 3 Zrotation Xrotation Yrotation\n", indent.c_str());
        }
    }
    bool hasChildren = false;
    // Main child first, then the side branches, in joint order.
    if (kMainChild[joint] >= 0) {
        writeJoint(out, kMainChild[joint], layout, depth + 1);
        hasChildren = true;
    }
    for (int child = 0; child < kExportJoints; ++child) {
        if (kParent[child] == joint && child != kMainChild[joint]) {
            writeJoint(out, child, layout, depth + 1);
            hasChildren = true;
        }
    }
    // An end joint has no further bone, so its tip is set half the length of the bone leading into
    // it, in the same direction: a 0.2 m bone gives 10 cm.
    if (!hasChildren) {
        const Vec& d = kRestDirection[joint];
        const double l = 0.5 * layout.length[joint] * kCentimetres;
        appendf(out, "%s\tEnd Site\n%s\t{\n%s\t\tOFFSET", indent.c_str(), indent.c_str(),
                indent.c_str());
        const double offset[3] = {d[0] * l, d[1] * l, d[2] * l};
        appendFixed(out, " ", offset, 3, 6);
        appendf(out, "\n%s\t}\n", indent.c_str());
    }
    appendf(out, "%s}\n", indent.c_str());
}

// The joints in the order their channels appear: the hierarchy's depth-first order.
void channelOrder(int joint, std::vector<int>& order) {
    // Must visit joints exactly as writeJoint does: the joint, its main child, then the others by
    // index.
    order.push_back(joint);
    if (kMainChild[joint] >= 0) channelOrder(kMainChild[joint], order);
    for (int child = 0; child < kExportJoints; ++child) {
        if (kParent[child] == joint && child != kMainChild[joint]) channelOrder(child, order);
    }
}

}  // namespace

void appendBvhFrame(BvhBody& body, const ExportBody& input, double seconds) {
    BvhFrame frame;
    frame.seconds = seconds;
    // Points into the vector, so it must not be used after the push_back below, which may move the
    // frames.
    const BvhFrame* previous = body.frames.empty() ? nullptr : &body.frames.back();
    for (int k = 0; k < kExportJoints; ++k) {
        for (int axis = 0; axis < 3; ++axis) {
            // Needs input read with ExportValues::numbers; with textOnly the values stay 0 and the
            // joints would collapse onto one point.
            const double v = input.joints[k].location[axis].value;
            frame.position[k][axis] = std::isfinite(v) ? v
                                      : previous       ? previous->position[k][axis]
                                                       : 0.0;
        }
        for (int axis = 0; axis < 4; ++axis) {
            const double v = input.joints[k].rotation[axis].value;
            frame.rotation[k][axis] = std::isfinite(v) ? v : 0.0;
        }
    }
    body.frames.push_back(frame);
}

std::string bvhText(const BvhBody& body) {
    const Layout layout = measure(body);
    std::string out;
    out.reserve(4096 + body.frames.size() * 1400);
    out += "HIERARCHY\n";
    writeJoint(out, SpineBase, layout, 0);

    // Frame time: the median step between the body's frames.
    std::vector<double> steps;
    for (std::size_t i = 1; i < body.frames.size(); ++i) {
        const double step = body.frames[i].seconds - body.frames[i - 1].seconds;
        // Repeated or backward timestamps are left out, so they can't pull the median to zero or
        // below.
        if (step > 0.0) steps.push_back(step);
    }
    // Stands when there are no usable steps, as with a single frame.
    double frameTime = 1.0 / 30.0;
    if (!steps.empty()) {
        std::nth_element(steps.begin(),
                         steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2),
                         steps.end());
        // For an even count this is the upper of the two middle steps. A few gaps hardly matter:
        // steps of 0.033, 0.033 and 0.1 give 0.033.
        frameTime = steps[steps.size() / 2];
    }
    out += "MOTION\nFrames: " + std::to_string(body.frames.size()) + "\nFrame Time:";
    appendFixed(out, " ", &frameTime, 1, 9);
    out += '\n';

    std::vector<int> order;
    channelOrder(SpineBase, order);
    Mat world[kExportJoints];
    Mat previous[kExportJoints];
    for (Mat& m : previous) m = identity();
    for (const BvhFrame& frame : body.frames) {
        worldRotations(frame, world, previous);
        bool first = true;
        for (const int joint : order) {
            // The transpose of a rotation is its inverse, so this removes the parent's turn and
            // leaves the joint's own.
            const Mat local = joint == SpineBase
                                  ? world[joint]
                                  : multiply(transpose(world[kParent[joint]]), world[joint]);
            if (joint == SpineBase || isSideBranch(joint)) {
                Vec position{frame.position[joint][0], frame.position[joint][1],
                             frame.position[joint][2]};
                // The root keeps its position in sensor space. A side branch gets its whole
                // displacement from the parent in this frame, turned into the parent's axes, not a
                // difference from its OFFSET.
                if (joint != SpineBase) {
                    const int parent = kParent[joint];
                    position = rotate(
                        transpose(world[parent]),
                        sub(position, Vec{frame.position[parent][0], frame.position[parent][1],
                                          frame.position[parent][2]}));
                }
                const double centimetres[3] = {position[0] * kCentimetres,
                                               position[1] * kCentimetres,
                                               position[2] * kCentimetres};
                appendFixed(out, first ? "" : " ", centimetres, 3, 6);
                first = false;
            }
            // Position channels were declared before rotation channels, so the angles follow. A
            // line holds 96 numbers: three angles for 25 joints and three positions for the root
            // and six side branches.
            const Vec angles = zxyAngles(local);
            appendFixed(out, first ? "" : " ", angles.data(), 3, 6);
            first = false;
        }
        out += '\n';
        // Copied after the frame is done, so that the next frame can fall back on these rotations
        // for a bone without length.
        for (int k = 0; k < kExportJoints; ++k) previous[k] = world[k];
    }
    return out;
}

}  // namespace quorvel::host
