/*
 * Implements the record subcommand: polls the sensor runtime for body frames and writes each one
 * as a line of a recording. addRecordCommand only declares the options and stores a call to
 * runRecord. runRecord loads the runtime, opens the output, then the sensor, its source and a
 * reader, and loops until a limit, an interrupt, a drained simulated recording or an error ends
 * it. In each round readFrame copies the runtime's objects into plain records, which are then
 * formatted and written. A normal end finishes the output; an error inside the loop goes through
 * failKeeping.
 */
#include "record_command.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include <CLI/CLI.hpp>

#include "command_options.h"
#include "commands.h"
#include "record_interrupt.h"
#include "record_output.h"
#include "recording.h"
#include "recording_writer.h"
#include "runtime_entry.h"

namespace quorvel::host {
namespace {

// The cast shows a failing, negative HRESULT as its usual eight digits: E_FAIL becomes 0x80004005.
std::string hex(HRESULT code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<std::uint32_t>(code));
    return text;
}

// Returns the exit status, so that a caller can report and leave in one statement.
int fail(const std::string& message) {
    std::fprintf(stderr, "quorvel: %s\n", message.c_str());
    return 1;
}

// Releases a runtime object once, when the holder goes.
template <typename T>
class Held {
public:
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { reset(); }
    // For calls that hand back an object through a pointer argument. What was held is released
    // first, so reusing a holder does not leak; the new reference belongs to the holder.
    T** out() {
        reset();
        return &object_;
    }
    T* operator->() const { return object_; }
    T* get() const { return object_; }
    void reset() {
        if (object_ != nullptr) object_->Release();
        object_ = nullptr;
    }

private:
    T* object_ = nullptr;
};

// Reads one acquired frame into records, marking the calls that failed.
void readFrame(IBodyFrame* frame, sim::FrameRecord& record, sim::BodyRecord (&bodies)[BODY_COUNT]) {
    // The record is reused from frame to frame, so marks from the last one must be cleared.
    record.failures = 0;
    if (FAILED(frame->get_FloorClipPlane(&record.floorClipPlane))) {
        record.floorClipPlane = Vector4{0, 0, 0, 0};
        record.failures |= sim::kFailFloorClipPlane;
    }
    IBody* handles[BODY_COUNT] = {};
    // Ends as one past the last slot worth keeping. With people in slots 1 and 4 it becomes 2,
    // then 5, so the empty slots before them still count and slot numbers hold.
    record.bodyCount = 0;
    if (FAILED(frame->GetAndRefreshBodyData(BODY_COUNT, handles))) {
        record.failures |= sim::kFailBodyData;
        // A failed call may have filled some of the handles; those references are still ours to
        // release.
        for (IBody*& body : handles) {
            if (body != nullptr) body->Release();
            body = nullptr;
        }
        return;
    }
    for (UINT slot = 0; slot < BODY_COUNT; ++slot) {
        sim::BodyRecord& body = bodies[slot];
        body = sim::BodyRecord{};
        for (int k = 0; k < JointType_Count; ++k) {
            // Set beforehand, so that an empty slot or a failed joint call still leaves each entry
            // with its own joint type.
            body.joints[k].JointType = static_cast<JointType>(k);
            body.orientations[k].JointType = static_cast<JointType>(k);
        }
        IBody* handle = handles[slot];
        if (handle == nullptr) continue;
        BOOLEAN tracked = 0;
        // Each failure sets its own bit and the remaining calls still run, so one failed call does
        // not cost the body's other data.
        if (FAILED(handle->get_IsTracked(&tracked))) body.failures |= sim::kFailIsTracked;
        body.tracked = tracked != 0;
        if (FAILED(handle->get_TrackingId(&body.trackingId))) body.failures |= sim::kFailTrackingId;
        if (FAILED(handle->GetJoints(JointType_Count, body.joints)))
            body.failures |= sim::kFailJoints;
        if (FAILED(handle->GetJointOrientations(JointType_Count, body.orientations))) {
            body.failures |= sim::kFailOrientations;
        }
        if (FAILED(handle->get_HandLeftState(&body.handLeft))) body.failures |= sim::kFailHandLeft;
        if (FAILED(handle->get_HandRightState(&body.handRight)))
            body.failures |= sim::kFailHandRight;
        handle->Release();
        // A slot that holds no one and whose calls all worked adds nothing to the recording.
        if (body.tracked || body.failures != 0)
            record.bodyCount = static_cast<std::uint8_t>(slot + 1);
    }
}

}  // namespace

int runRecord(const RecordOptions& options) {
    const RecordInterrupt interrupt;  // outlives the output, which it lets finish
    SensorRuntime runtime;
    std::string error;
    if (!loadSensorRuntime(runtime, error)) return fail(error);

    // Opened after the runtime has loaded, so a missing runtime ends the command before the output
    // is touched.
    RecordOutput output;
    if (!output.open(options.output, error)) return fail(error);

    Held<IKinectSensor> sensor;
    HRESULT hr = runtime.getDefaultKinectSensor(sensor.out());
    if (FAILED(hr) || sensor.get() == nullptr) {
        return fail("GetDefaultKinectSensor failed (" + hex(hr) + ") in " + runtime.path);
    }
    if (FAILED(hr = sensor->Open())) return fail("IKinectSensor::Open failed (" + hex(hr) + ")");
    // Declared after the sensor's holder and before those of the source and reader: on every
    // return the reader and source are released first, then the sensor is closed, then released.
    struct CloseSensor {
        IKinectSensor* sensor;
        ~CloseSensor() { sensor->Close(); }
    } closeSensor{sensor.get()};
    Held<IBodyFrameSource> source;
    if (FAILED(hr = sensor->get_BodyFrameSource(source.out()))) {
        return fail("IKinectSensor::get_BodyFrameSource failed (" + hex(hr) + ")");
    }
    Held<IBodyFrameReader> reader;
    if (FAILED(hr = source->OpenReader(reader.out()))) {
        return fail("IBodyFrameSource::OpenReader failed (" + hex(hr) + ")");
    }

    using Clock = std::chrono::steady_clock;
    const Clock::time_point started = Clock::now();
    std::optional<Clock::time_point> firstFrame;
    double firstAvailable = NAN;
    std::int64_t frames = 0;
    // An error keeps what was written, and says how much (and where, if it cannot be put in
    // its place).
    auto failKeeping = [&](std::string message) {
        message += " (" + std::to_string(frames) + " frames were written whole)";
        std::string finishing;
        // With no frames written there is nothing to keep, and finish is not called.
        if (frames > 0 && !output.finish(finishing)) message += "; " + finishing;
        return fail(message);
    };
    std::string line;
    sim::FrameRecord record;
    sim::BodyRecord bodies[BODY_COUNT];
    while (!interrupt.requested()) {
        // A limit that is not positive means no limit. Checked before acquiring, so a limit of 3
        // stops with exactly 3 frames.
        if (options.frames > 0 && frames >= options.frames) break;
        // Counted from when the reader was ready, not from the first frame, so the command ends on
        // time even if no frame comes.
        if (options.seconds > 0.0 &&
            std::chrono::duration<double>(Clock::now() - started).count() >= options.seconds) {
            break;
        }
        Held<IBodyFrame> frame;
        hr = reader->AcquireLatestFrame(frame.out());
        // Both forms mean that no new frame is there yet, not an error.
        if (hr == E_PENDING || (SUCCEEDED(hr) && frame.get() == nullptr)) {
            // Over the simulated runtime a drained recording is the end; a sensor just goes on.
            if (runtime.waitDrained != nullptr && runtime.waitDrained(0) == 1) break;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            continue;
        }
        if (FAILED(hr)) {
            return failKeeping("IBodyFrameReader::AcquireLatestFrame failed (" + hex(hr) + ")");
        }

        // The frame's time: when the runtime made it available (the simulated runtime says when,
        // in real time), else when it was acquired; in stepped playback, where frames have no
        // time of their own, the recording's default spacing.
        const Clock::time_point now = Clock::now();
        // Times are relative to the first frame, which gets 0.
        if (!firstFrame) firstFrame = now;
        double t = std::chrono::duration<double, std::milli>(now - *firstFrame).count();
        if (runtime.lastFrameAvailableAt != nullptr) {
            const double available = runtime.lastFrameAvailableAt();
            if (std::isnan(available)) {
                // NaN marks stepped playback. frames is still the count already written, so it
                // serves as this frame's index from zero.
                t = sim::defaultFrameTimeMs(static_cast<std::size_t>(frames));
            } else {
                if (std::isnan(firstAvailable)) firstAvailable = available;
                // Seconds to milliseconds: 12.5 for the first frame and 12.75 for this one give
                // 250.
                t = (available - firstAvailable) * 1000.0;
            }
        }
        // For example, 33.33349 becomes 33333.49, rounds to 33333 and is stored as 33.333.
        record.t = std::round(t * 1000.0) / 1000.0;  // to the microsecond
        readFrame(frame.get(), record, bodies);
        // Given back before the write, so that slow output does not hold on to the runtime's
        // frame.
        frame.reset();

        line.clear();
        sim::appendFrameLine(line, record, bodies, true);
        if (!output.write(line, error)) return failKeeping(error);
        // Counted only after a successful write, so the number in an error message covers whole
        // frames only.
        ++frames;
    }
    // An interrupt leaves the loop like a limit does, so the recording is finished and the status
    // is 0.
    if (!output.finish(error)) return fail(error);
    std::fprintf(stderr, "quorvel: recorded %lld frames to %s%s\n", static_cast<long long>(frames),
                 output.name().c_str(), interrupt.requested() ? " (interrupted)" : "");
    return 0;
}

// The options are shared because parsing fills them, and the stored command reads them, after this
// function has returned. run is captured by reference and must outlive the parse.
void addRecordCommand(CLI::App& app, CommandRun& run) {
    auto record = std::make_shared<RecordOptions>();
    CLI::App* command = app.add_subcommand(
        "record", "Read body frames from the sensor runtime and write them as a recording");
    CLI::Option* seconds = command->add_option("--seconds", record->seconds, "Stop after S seconds")
                               ->type_name("S")
                               ->check(positiveNumber);
    CLI::Option* frames = command->add_option("--frames", record->frames, "Stop after N frames")
                              ->type_name("N")
                              ->check(wholeNumberFromOne);
    seconds->excludes(frames);
    command
        ->add_option("--output", record->output, "Where the recording goes; - is standard output")
        ->type_name("FILE")
        ->capture_default_str();
    // Parsing only chooses the command; whoever holds run starts it later.
    command->callback([record, &run] { run = [record] { return runRecord(*record); }; });
}

}  // namespace quorvel::host
