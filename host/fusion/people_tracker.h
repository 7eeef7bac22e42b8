// Which sensor bodies are the same person: each sensor's bodies, moved into the reference
// frame, are assigned to the fused people by distance (the assignment with the least total
// distance, within a gate), a sensor body keeping the person it had while that sensor keeps its
// tracking id. Bodies no one claims start new people; a person is dropped once no sensor has
// seen them for a while. Fused ids count up from 1 and are never reused.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "assignment.h"
#include "skeleton.h"

namespace quorvel::fusion {

struct SensorBody {
    int sensor = 0;
    Body body;                   // in the reference frame, back-to-front reading undone where known
    bool labelsKnown = false;    // the feet told the reading beyond doubt; otherwise a body of the
                                 // same person and moment whose feet did decides, or else the
                                 // person's last fused body
    double feetClearance = 0.0;  // with labelsKnown: how far (metres) the feet pointed along the
                                 // line of sight, the weight of this body's labels where bodies
                                 // whose feet told them disagree
};

struct TrackerOptions {
    double gate = 0.6;          // metres between torso centres
    double sameIdBonus = 0.25;  // metres taken off for the pairing a sensor had in the last frame
    double forgetAfter = 1.0;   // seconds unseen
};

class PeopleTracker {
public:
    explicit PeopleTracker(TrackerOptions options = {}) : options_(options) {}

    // The fused id of each body (same order); undoes back-to-front readings: of bodies whose
    // labels were not known, by a body of the same person whose were (or else the person's last
    // fused body), and of bodies whose labels were known but outvoted by the others'.
    std::vector<std::uint64_t> associate(std::vector<SensorBody>& bodies, double time);
    // The fused body of a person after this frame, used to judge the next frame's labels.
    void setFused(std::uint64_t id, const Body& fused);
    std::size_t people() const { return people_.size(); }

private:
    struct Person {
        std::uint64_t id = 0;
        Eigen::Vector3d centre = Eigen::Vector3d::Zero();
        Eigen::Vector3d velocity = Eigen::Vector3d::Zero();
        double seen = 0.0;
        Eigen::Vector3d velocityFrom = Eigen::Vector3d::Zero();  // where and when the last
        double velocitySince = 0.0;                              // velocity step started
        bool hasVelocity = false;
        bool hasFused = false;
        Body fused;
        std::map<int, std::uint64_t> sensorIds;  // sensor -> its tracking id of this person
    };

    TrackerOptions options_;
    std::vector<Person> people_;
    std::uint64_t nextId_ = 1;

    // Working space of associate, kept from moment to moment so that it allocates only while
    // it grows. members_[p]: the bodies given person p in this moment, in the order given (its
    // first people_.size() entries are in use).
    std::vector<Eigen::Vector3d> expected_;
    std::vector<std::vector<std::size_t>> members_;
    std::vector<int> sensorsInOrder_;
    std::vector<std::size_t> columns_;
    std::vector<Eigen::Vector3d> centres_;
    std::vector<double> cost_;
    std::vector<char> claimed_, swapped_;
    Assignment assignment_;
};

}  // namespace quorvel::fusion
