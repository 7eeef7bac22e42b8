#include "people_tracker.h"

#include <algorithm>

#include "back_to_front.h"

namespace quorvel::fusion {

std::vector<std::uint64_t> PeopleTracker::associate(std::vector<SensorBody>& bodies, double time) {
    std::vector<std::uint64_t> ids(bodies.size(), 0);
    // Where each person is expected now.
    expected_.clear();
    for (const Person& person : people_) {
        expected_.push_back(person.centre +
                            person.velocity * std::clamp(time - person.seen, 0.0, 0.5));
    }
    const auto addMembers = [&](std::size_t count) {
        if (members_.size() < count) members_.resize(count);
    };
    addMembers(people_.size());
    for (std::size_t p = 0; p < people_.size(); ++p) members_[p].clear();
    sensorsInOrder_.clear();
    for (const SensorBody& body : bodies) {
        if (std::find(sensorsInOrder_.begin(), sensorsInOrder_.end(), body.sensor) ==
            sensorsInOrder_.end()) {
            sensorsInOrder_.push_back(body.sensor);
        }
    }
    for (int sensor : sensorsInOrder_) {
        columns_.clear();
        centres_.clear();
        for (std::size_t b = 0; b < bodies.size(); ++b) {
            Eigen::Vector3d centre;
            if (bodies[b].sensor != sensor || !torsoCentre(bodies[b].body, centre)) continue;
            columns_.push_back(b);
            centres_.push_back(centre);
        }
        const double none = options_.gate;
        const std::size_t rows = people_.size();
        const std::size_t columns = columns_.size();
        cost_.assign(rows * columns, none);
        for (std::size_t p = 0; p < rows; ++p) {
            // A person already given a body of this sensor in this frame takes no other.
            bool taken = false;
            for (std::size_t member : members_[p]) taken = taken || bodies[member].sensor == sensor;
            if (taken) continue;
            const auto known = people_[p].sensorIds.find(sensor);
            for (std::size_t c = 0; c < columns; ++c) {
                double distance = (centres_[c] - expected_[p]).norm();
                if (distance >= options_.gate) continue;
                if (known != people_[p].sensorIds.end() &&
                    known->second == bodies[columns_[c]].body.id) {
                    distance = std::max(0.0, distance - options_.sameIdBonus);
                }
                cost_[p * columns + c] = distance;
            }
        }
        const std::vector<int>& chosen = assignment_.solve(cost_, rows, columns, none);
        claimed_.assign(columns, 0);
        for (std::size_t p = 0; p < chosen.size(); ++p) {
            if (chosen[p] < 0) continue;
            claimed_[static_cast<std::size_t>(chosen[p])] = 1;
            members_[p].push_back(columns_[static_cast<std::size_t>(chosen[p])]);
        }
        // Unclaimed bodies start people, which the next sensors' bodies can join.
        for (std::size_t c = 0; c < columns; ++c) {
            if (claimed_[c]) continue;
            Person person;
            person.id = nextId_++;
            person.centre = centres_[c];
            person.seen = time;
            person.velocityFrom = centres_[c];
            person.velocitySince = time;
            people_.push_back(person);
            expected_.push_back(centres_[c]);
            addMembers(people_.size());
            members_[people_.size() - 1].assign(1, columns_[c]);
        }
    }

    for (std::size_t p = 0; p < people_.size(); ++p) {
        Person& person = people_[p];
        if (members_[p].empty()) continue;
        Eigen::Vector3d sum = Eigen::Vector3d::Zero();
        int counted = 0;
        // The labels of a body whose feet did not tell them come from a body of the same
        // instant whose feet did, if there is one: the person's fused body of the moment before
        // can have come out back to front itself (two sensors that read the person side-on
        // and wrong outweigh the one that read it right), and is a moment older.
        // Feet that told the labels can still be wrong: a person nearly side-on shows a foot
        // a few centimetres deep, and the joints' noise can point it the wrong way beyond the
        // margin. So where such bodies disagree, the labelling that the most of them back
        // (weighed by how far their feet pointed) is the reference, and the others follow it.
        const std::vector<std::size_t>& group = members_[p];
        const std::size_t count = group.size();
        // swapped_[i * count + j]: whether member j matches member i better exchanged (of
        // those whose feet told their labels), kept for the members that follow the reference.
        swapped_.assign(count * count, 0);
        const Body* reference = person.hasFused ? &person.fused : nullptr;
        std::size_t referenceIndex = count;
        double mostBacking = -1.0;
        for (std::size_t i = 0; i < count; ++i) {
            if (!bodies[group[i]].labelsKnown) continue;
            double backing = 0.0;
            for (std::size_t j = 0; j < count; ++j) {
                if (!bodies[group[j]].labelsKnown) continue;
                if (j != i)
                    swapped_[i * count + j] =
                        swappedMatchesBetter(bodies[group[j]].body, bodies[group[i]].body);
                if (!swapped_[i * count + j]) backing += bodies[group[j]].feetClearance;
            }
            if (backing > mostBacking) {
                mostBacking = backing;
                reference = &bodies[group[i]].body;
                referenceIndex = i;
            }
        }
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t member = group[i];
            SensorBody& body = bodies[member];
            // Against a reference among the members, compared above already (neither body has
            // changed since).
            const bool exchange = i != referenceIndex && reference != nullptr &&
                                  (referenceIndex < count && body.labelsKnown
                                       ? swapped_[referenceIndex * count + i] != 0
                                       : swappedMatchesBetter(body.body, *reference));
            if (exchange) swapLeftRight(body.body);
            ids[member] = person.id;
            person.sensorIds[body.sensor] = body.body.id;
            Eigen::Vector3d centre;
            if (torsoCentre(body.body, centre)) {
                sum += centre;
                ++counted;
            }
        }
        if (counted > 0) {
            const Eigen::Vector3d centre = sum / counted;
            // Velocity from steps of at least 20 ms, so that moments close together (or noise)
            // cannot make it wild; people walk at a few metres a second at most.
            const double elapsed = time - person.velocitySince;
            if (elapsed >= 0.02) {
                Eigen::Vector3d measured = (centre - person.velocityFrom) / elapsed;
                if (measured.norm() > 3.0) measured *= 3.0 / measured.norm();
                person.velocity = person.hasVelocity
                                      ? Eigen::Vector3d(0.7 * person.velocity + 0.3 * measured)
                                      : measured;
                person.hasVelocity = true;
                person.velocityFrom = centre;
                person.velocitySince = time;
            }
            person.centre = centre;
        }
        person.seen = time;
    }
    people_.erase(std::remove_if(people_.begin(), people_.end(),
                                 [&](const Person& person) {
                                     return time - person.seen > options_.forgetAfter;
                                 }),
                  people_.end());
    return ids;
}

void PeopleTracker::setFused(std::uint64_t id, const Body& fused) {
    for (Person& person : people_) {
        if (person.id != id) continue;
        person.fused = fused;
        person.hasFused = true;
    }
}

}  // namespace quorvel::fusion
