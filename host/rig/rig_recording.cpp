#include "rig_recording.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

namespace quorvel::rig {
namespace {

using Eigen::Vector3d;
using namespace fusion;

// Recordings carry 32-bit floats: nine significant digits bring each back exactly.
void appendNumber(std::string& out, double value) {
  char text[32];
  const float narrowed = static_cast<float>(value);
  if (std::isnan(narrowed)) {
    out += "\"NaN\"";
    return;
  }
  if (std::isinf(narrowed)) {
    out += narrowed > 0 ? "\"Infinity\"" : "\"-Infinity\"";
    return;
  }
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(narrowed));
  out += text;
}

}  // namespace

std::string recordingLine(double timeMs, const std::array<double, 4>& floorClipPlane,
                          const std::vector<Body>& bodies) {
  std::string line = "{\"t\":";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", timeMs);
  line += text;
  line += ",\"floorClipPlane\":[";
  for (int i = 0; i < 4; ++i) {
    if (i) line += ',';
    appendNumber(line, floorClipPlane[static_cast<std::size_t>(i)]);
  }
  line += "],\"bodies\":[";
  for (std::size_t b = 0; b < bodies.size(); ++b) {
    const Body& body = bodies[b];
    if (b) line += ',';
    line += "{\"id\":" + std::to_string(body.id) + ",\"joints\":[";
    for (int k = 0; k < kJointCount; ++k) {
      if (k) line += ',';
      line += '[';
      for (int axis = 0; axis < 3; ++axis) {
        appendNumber(line, body.joints[k].position(axis));
        line += ',';
      }
      line += std::to_string(body.joints[k].state) + ']';
    }
    line += "],\"orientations\":[";
    for (int k = 0; k < kJointCount; ++k) {
      if (k) line += ',';
      const Eigen::Quaterniond& q = body.rotations[k];
      line += '[';
      appendNumber(line, q.x());
      line += ',';
      appendNumber(line, q.y());
      line += ',';
      appendNumber(line, q.z());
      line += ',';
      appendNumber(line, q.w());
      line += ']';
    }
    line += "],\"handLeft\":" + std::to_string(body.handLeft) +
            ",\"handRight\":" + std::to_string(body.handRight) + '}';
  }
  line += "]}\n";
  return line;
}

bool loadRecordedScene(const std::string& path, RecordedScene& scene, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open the recording " + path;
    return false;
  }
  struct RawBody {
    std::uint64_t id;
    std::array<Vector3d, kJointCount> joints;
    std::array<Eigen::Quaterniond, kJointCount> rotations;
    int handLeft, handRight;
  };
  std::vector<double> times;
  std::vector<std::vector<RawBody>> frames;
  std::array<double, 4> floor{0, 1, 0, 0};
  bool floorSeen = false;
  std::string text;
  int lineNumber = 0;
  double lastTime = -33.333;
  auto number = [](const nlohmann::json& value) {
    if (!value.is_number()) throw std::runtime_error("a joint value is not a finite number");
    return value.get<double>();
  };
  while (std::getline(in, text)) {
    ++lineNumber;
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    try {
      const nlohmann::json line = nlohmann::json::parse(text);
      const double t = line.contains("t") ? line.at("t").get<double>() : lastTime + 33.333;
      lastTime = t;
      if (line.contains("floorClipPlane")) {
        const auto& plane = line.at("floorClipPlane");
        std::array<double, 4> value{};
        for (std::size_t i = 0; i < 4; ++i) value[i] = number(plane.at(i));
        if (!floorSeen && (value[0] != 0 || value[1] != 0 || value[2] != 0)) {
          floor = value;
          floorSeen = true;
        }
      }
      std::vector<RawBody> bodies;
      if (line.contains("bodies")) {
        for (const auto& body : line.at("bodies")) {
          if (body.contains("tracked") && !body.at("tracked").get<bool>()) continue;
          RawBody raw{};
          raw.id = body.value("id", std::uint64_t{0});
          for (std::size_t k = 0; k < kJointCount; ++k) {
            const auto& joint = body.at("joints").at(k);
            raw.joints[k] = Vector3d(number(joint.at(0)), number(joint.at(1)), number(joint.at(2)));
            const auto& q = body.at("orientations").at(k);
            raw.rotations[k] = Eigen::Quaterniond(number(q.at(3)), number(q.at(0)), number(q.at(1)), number(q.at(2)));
          }
          raw.handLeft = body.value("handLeft", 0);
          raw.handRight = body.value("handRight", 0);
          bodies.push_back(raw);
        }
      }
      times.push_back(t / 1000.0);
      frames.push_back(std::move(bodies));
    } catch (const std::exception& problem) {
      error = path + ":" + std::to_string(lineNumber) + ": " + problem.what();
      return false;
    }
  }
  if (frames.empty()) {
    error = path + ": the recording holds no frames";
    return false;
  }
  // Floor-aligned: the floor normal becomes y, the camera's view direction stays in the
  // vertical plane; then the bodies' mean spine base goes to the middle of the space.
  Vector3d normal(floor[0], floor[1], floor[2]);
  double height = floor[3];
  if (!floorSeen || normal.norm() < 1e-6) {
    normal = Vector3d::UnitY();
    height = 0.0;
  }
  normal.normalize();
  Vector3d forward = Vector3d::UnitZ() - Vector3d::UnitZ().dot(normal) * normal;
  forward.normalize();
  const Vector3d left = normal.cross(forward);
  Eigen::Matrix3d toWorld;
  toWorld.row(0) = left;
  toWorld.row(1) = normal;
  toWorld.row(2) = forward;
  Vector3d middle = Vector3d::Zero();
  int counted = 0;
  double lowest = 1e9;
  for (const auto& bodies : frames) {
    for (const RawBody& body : bodies) {
      middle += toWorld * body.joints[spineBase];
      ++counted;
      for (const Vector3d& joint : body.joints) lowest = std::min(lowest, (toWorld * joint).y());
    }
  }
  if (counted == 0) {
    error = path + ": the recording holds no tracked body";
    return false;
  }
  middle /= counted;
  // Without a floor plane the lowest joint stands on the floor.
  const double lift = floorSeen ? height : 0.04 - lowest;
  const Eigen::Quaterniond rotation(toWorld);
  scene.timesSeconds = times;
  scene.frames.clear();
  // People are told apart by their ids, numbered in the order they appear.
  std::map<std::uint64_t, int> numbers;
  for (const auto& bodies : frames) {
    std::vector<ScenePerson> people;
    for (const RawBody& body : bodies) {
      ScenePerson person;
      const auto found = numbers.emplace(body.id, static_cast<int>(numbers.size()));
      person.person = found.first->second;
      for (int k = 0; k < kJointCount; ++k) {
        Vector3d p = toWorld * body.joints[k];
        p.x() -= middle.x();
        p.z() -= middle.z();
        p.y() += lift;
        person.joints[k] = p;
        person.rotations[k] = rotation * body.rotations[k];
      }
      // Facing: the shoulders' left-right line turned a quarter forward.
      Vector3d across = person.joints[shoulderLeft] - person.joints[shoulderRight];
      across.y() = 0.0;
      Vector3d facing = across.cross(Vector3d::UnitY());
      if (facing.norm() > 1e-6) person.facing = facing.normalized();
      person.handLeft = body.handLeft;
      person.handRight = body.handRight;
      people.push_back(person);
    }
    scene.frames.push_back(std::move(people));
  }
  return true;
}

}  // namespace quorvel::rig
