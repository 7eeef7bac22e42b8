#include "people_tracker.h"

#include <algorithm>
#include <limits>

#include "back_to_front.h"

namespace quorvel::fusion {
namespace {

// The assignment of rows (people) to columns (one sensor's bodies) with the least total cost,
// each row and column used at most once, leaving one unmatched costing `none` (so pairs at or
// above `none` are never made). Hungarian method on the square matrix of rows + columns:
// real pairs top left, "row unmatched" and "column unmatched" on two diagonals, O(n^3) for the
// few bodies of a frame. Returns the column of each row, -1 for none.
std::vector<int> assign(const std::vector<std::vector<double>>& cost, std::size_t columns,
                        double none) {
    const std::size_t rows = cost.size();
    std::vector<int> result(rows, -1);
    if (rows == 0 || columns == 0) return result;
    const std::size_t n = rows + columns;
    const double forbidden = 1e9;
    std::vector<std::vector<double>> a(n + 1, std::vector<double>(n + 1, 0.0));
    for (std::size_t r = 0; r < n; ++r) {
        for (std::size_t c = 0; c < n; ++c) {
            double value;
            if (r < rows && c < columns) {
                value = cost[r][c] < none ? cost[r][c] : forbidden;
            } else if (r < rows) {
                value = c - columns == r ? none : forbidden;  // row r unmatched
            } else if (c < columns) {
                value = r - rows == c ? none : forbidden;  // column c unmatched
            } else {
                value = 0.0;
            }
            a[r + 1][c + 1] = value;
        }
    }
    // The classic potentials formulation (1-based; p[j]: the row given column j).
    std::vector<double> u(n + 1, 0.0), v(n + 1, 0.0);
    std::vector<std::size_t> p(n + 1, 0), way(n + 1, 0);
    for (std::size_t i = 1; i <= n; ++i) {
        p[0] = i;
        std::size_t j0 = 0;
        std::vector<double> minv(n + 1, std::numeric_limits<double>::infinity());
        std::vector<bool> used(n + 1, false);
        do {
            used[j0] = true;
            const std::size_t i0 = p[j0];
            double delta = std::numeric_limits<double>::infinity();
            std::size_t j1 = 0;
            for (std::size_t j = 1; j <= n; ++j) {
                if (used[j]) continue;
                const double current = a[i0][j] - u[i0] - v[j];
                if (current < minv[j]) {
                    minv[j] = current;
                    way[j] = j0;
                }
                if (minv[j] < delta) {
                    delta = minv[j];
                    j1 = j;
                }
            }
            for (std::size_t j = 0; j <= n; ++j) {
                if (used[j]) {
                    u[p[j]] += delta;
                    v[j] -= delta;
                } else {
                    minv[j] -= delta;
                }
            }
            j0 = j1;
        } while (p[j0] != 0);
        do {
            const std::size_t j1 = way[j0];
            p[j0] = p[j1];
            j0 = j1;
        } while (j0 != 0);
    }
    for (std::size_t j = 1; j <= columns; ++j) {
        const std::size_t r = p[j] - 1;
        if (r < rows && cost[r][j - 1] < none) result[r] = static_cast<int>(j - 1);
    }
    return result;
}

}  // namespace

std::vector<std::uint64_t> PeopleTracker::associate(std::vector<SensorBody>& bodies, double time) {
    std::vector<std::uint64_t> ids(bodies.size(), 0);
    // Where each person is expected now.
    std::vector<Eigen::Vector3d> expected;
    for (const Person& person : people_) {
        expected.push_back(person.centre +
                           person.velocity * std::clamp(time - person.seen, 0.0, 0.5));
    }
    std::vector<std::vector<std::size_t>> members(people_.size());
    std::vector<int> sensorsInOrder;
    for (const SensorBody& body : bodies) {
        if (std::find(sensorsInOrder.begin(), sensorsInOrder.end(), body.sensor) ==
            sensorsInOrder.end()) {
            sensorsInOrder.push_back(body.sensor);
        }
    }
    for (int sensor : sensorsInOrder) {
        std::vector<std::size_t> columns;
        std::vector<Eigen::Vector3d> centres;
        for (std::size_t b = 0; b < bodies.size(); ++b) {
            Eigen::Vector3d centre;
            if (bodies[b].sensor != sensor || !torsoCentre(bodies[b].body, centre)) continue;
            columns.push_back(b);
            centres.push_back(centre);
        }
        const double none = options_.gate;
        std::vector<std::vector<double>> cost(people_.size(),
                                              std::vector<double>(columns.size(), none));
        for (std::size_t p = 0; p < people_.size(); ++p) {
            // A person already given a body of this sensor in this frame takes no other.
            bool taken = false;
            for (std::size_t member : members[p]) taken = taken || bodies[member].sensor == sensor;
            if (taken) continue;
            for (std::size_t c = 0; c < columns.size(); ++c) {
                double distance = (centres[c] - expected[p]).norm();
                if (distance >= options_.gate) continue;
                const auto known = people_[p].sensorIds.find(sensor);
                if (known != people_[p].sensorIds.end() &&
                    known->second == bodies[columns[c]].body.id) {
                    distance = std::max(0.0, distance - options_.sameIdBonus);
                }
                cost[p][c] = distance;
            }
        }
        const std::vector<int> chosen = assign(cost, columns.size(), none);
        std::vector<bool> claimed(columns.size(), false);
        for (std::size_t p = 0; p < chosen.size(); ++p) {
            if (chosen[p] < 0) continue;
            claimed[static_cast<std::size_t>(chosen[p])] = true;
            members[p].push_back(columns[static_cast<std::size_t>(chosen[p])]);
        }
        // Unclaimed bodies start people, which the next sensors' bodies can join.
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (claimed[c]) continue;
            Person person;
            person.id = nextId_++;
            person.centre = centres[c];
            person.seen = time;
            person.velocityFrom = centres[c];
            person.velocitySince = time;
            people_.push_back(person);
            expected.push_back(centres[c]);
            members.push_back({columns[c]});
        }
    }

    for (std::size_t p = 0; p < people_.size(); ++p) {
        Person& person = people_[p];
        if (members[p].empty()) continue;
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
        const Body* reference = person.hasFused ? &person.fused : nullptr;
        std::size_t referenceMember = bodies.size();
        double mostBacking = -1.0;
        for (std::size_t member : members[p]) {
            if (!bodies[member].labelsKnown) continue;
            double backing = 0.0;
            for (std::size_t other : members[p]) {
                if (!bodies[other].labelsKnown) continue;
                if (other == member ||
                    !swappedMatchesBetter(bodies[other].body, bodies[member].body))
                    backing += bodies[other].feetClearance;
            }
            if (backing > mostBacking) {
                mostBacking = backing;
                reference = &bodies[member].body;
                referenceMember = member;
            }
        }
        for (std::size_t member : members[p]) {
            SensorBody& body = bodies[member];
            if (member != referenceMember && reference != nullptr &&
                swappedMatchesBetter(body.body, *reference)) {
                body.body = swappedLeftRight(body.body);
            }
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
