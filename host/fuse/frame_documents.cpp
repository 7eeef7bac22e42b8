#include "frame_documents.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace quorvel::fuse {
namespace {

using namespace fusion;

constexpr const char* kJointNames[kJointCount] = {
    "SpineBase", "SpineMid", "Neck", "Head", "ShoulderLeft", "ElbowLeft", "WristLeft",
    "HandLeft", "ShoulderRight", "ElbowRight", "WristRight", "HandRight", "HipLeft",
    "KneeLeft", "AnkleLeft", "FootLeft", "HipRight", "KneeRight", "AnkleRight",
    "FootRight", "SpineShoulder", "HandTipLeft", "ThumbLeft", "HandTipRight", "ThumbRight"};
constexpr const char* kStateNames[3] = {"Not Tracked", "Inferred", "Tracked"};
constexpr const char* kHandNames[5] = {"Unknown", "Not Tracked", "Open", "Closed", "Lasso"};

int indexIn(const char* const* names, int count, const std::string& name) {
  for (int i = 0; i < count; ++i) {
    if (name == names[i]) return i;
  }
  return -1;
}

double numberAt(const nlohmann::json& object, const char* key, const std::string& where) {
  const auto found = object.find(key);
  if (found == object.end()) throw std::runtime_error(where + ": no \"" + key + "\"");
  if (found->is_null()) return std::nan("");
  if (!found->is_number()) throw std::runtime_error(where + ": \"" + key + "\" is not a number");
  return found->get<double>();
}

// %.3f as the library writes it; a value that is not finite as null.
void appendNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char text[48];
  std::snprintf(text, sizeof text, "%.3f", value);
  out += text;
}

}  // namespace

bool readFrameDocument(const std::string& text, SensorFrame& frame, std::string& error) {
  try {
    const nlohmann::json document = nlohmann::json::parse(text);
    if (!document.is_object()) throw std::runtime_error("the document is not a JSON object");
    SensorFrame read;
    const auto& plane = document.at("floorClipPlane");
    read.floorClipPlane = {numberAt(plane, "x", "floorClipPlane"), numberAt(plane, "y", "floorClipPlane"),
                           numberAt(plane, "z", "floorClipPlane"), numberAt(plane, "w", "floorClipPlane")};
    read.cameraHeight = numberAt(document, "cameraHeight", "the document");
    const auto& bodies = document.at("bodies");
    if (!bodies.is_array()) throw std::runtime_error("\"bodies\" is not an array");
    for (std::size_t b = 0; b < bodies.size(); ++b) {
      const std::string where = "body " + std::to_string(b);
      const auto& body = bodies[b];
      Body parsed;
      const auto& id = body.at("id");
      if (!id.is_number_integer()) throw std::runtime_error(where + ": \"id\" is not an integer");
      parsed.id = id.is_number_unsigned() ? id.get<std::uint64_t>()
                                          : static_cast<std::uint64_t>(id.get<std::int64_t>());
      const auto& joints = body.at("joints");
      if (!joints.is_object() || joints.size() != kJointCount) {
        throw std::runtime_error(where + ": \"joints\" must hold the 25 joints");
      }
      for (auto joint = joints.begin(); joint != joints.end(); ++joint) {
        const int k = indexIn(kJointNames, kJointCount, joint.key());
        if (k < 0) throw std::runtime_error(where + ": unknown joint \"" + joint.key() + "\"");
        const std::string at = where + " " + joint.key();
        const std::string stateName = joint->at("state").get<std::string>();
        int state = indexIn(kStateNames, 3, stateName);
        // The library writes "Unknown" for a state outside its table: not usable.
        if (state < 0 && stateName == "Unknown") state = notTracked;
        if (state < 0) throw std::runtime_error(at + ": unknown state \"" + stateName + "\"");
        const auto& location = joint->at("location");
        const auto& rotation = joint->at("rotation");
        parsed.joints[k].position = Eigen::Vector3d(numberAt(location, "x", at), numberAt(location, "y", at),
                                                    numberAt(location, "z", at));
        parsed.joints[k].state = parsed.joints[k].position.allFinite() ? state : notTracked;
        parsed.rotations[k] = Eigen::Quaterniond(numberAt(rotation, "w", at), numberAt(rotation, "x", at),
                                                 numberAt(rotation, "y", at), numberAt(rotation, "z", at));
      }
      const auto& hands = body.at("hands");
      parsed.handLeft = std::max(0, indexIn(kHandNames, 5, hands.at("left").get<std::string>()));
      parsed.handRight = std::max(0, indexIn(kHandNames, 5, hands.at("right").get<std::string>()));
      read.bodies.push_back(std::move(parsed));
    }
    frame = std::move(read);
    return true;
  } catch (const nlohmann::json::exception& problem) {
    // nlohmann's messages carry a byte position for parse errors; keep them short.
    std::string what = problem.what();
    const auto bracket = what.find("] ");
    error = bracket == std::string::npos ? what : what.substr(bracket + 2);
  } catch (const std::exception& problem) {
    error = problem.what();
  }
  return false;
}

std::string fusedDocument(const std::vector<FusedPerson>& peopleIn, const std::array<double, 4>& floor,
                          double cameraHeight, int frame) {
  if (peopleIn.empty()) return {};
  std::vector<const FusedPerson*> people;
  for (const FusedPerson& person : peopleIn) people.push_back(&person);
  // At most six bodies, as from one sensor: those most sensors see.
  std::stable_sort(people.begin(), people.end(), [](const FusedPerson* a, const FusedPerson* b) {
    return a->sensors.size() > b->sensors.size();
  });
  if (people.size() > 6) people.resize(6);
  std::stable_sort(people.begin(), people.end(),
                   [](const FusedPerson* a, const FusedPerson* b) { return a->body.id < b->body.id; });

  std::string out;
  out.reserve(6000 * people.size());
  out += "{\n\"floorClipPlane\": {\"x\":";
  appendNumber(out, floor[0]);
  out += ",\"y\":";
  appendNumber(out, floor[1]);
  out += ",\"z\":";
  appendNumber(out, floor[2]);
  out += ",\"w\":";
  appendNumber(out, floor[3]);
  out += "}, \"cameraHeight\": ";
  appendNumber(out, cameraHeight);
  out += ",\n\"frame\": " + std::to_string(frame) + ",\n\"bodies\": [";
  for (std::size_t b = 0; b < people.size(); ++b) {
    const Body& body = people[b]->body;
    if (b) out += ",";
    out += "\n\t{\n\t\"id\": " + std::to_string(static_cast<std::int64_t>(body.id)) + ",\n\t\"joints\": {";
    for (int k = 0; k < kJointCount; ++k) {
      if (k) out += ",";
      out += "\n\t\t\"";
      out += kJointNames[k];
      out += "\": {\n\t\t\t\"state\": \"";
      out += kStateNames[std::clamp(body.joints[k].state, 0, 2)];
      out += "\",\n\t\t\t\"location\": {\"x\":";
      appendNumber(out, body.joints[k].position.x());
      out += ",\"y\":";
      appendNumber(out, body.joints[k].position.y());
      out += ",\"z\":";
      appendNumber(out, body.joints[k].position.z());
      out += "},\n\t\t\t\"rotation\": {\"x\":";
      const Eigen::Quaterniond& q = body.rotations[k];
      appendNumber(out, q.x());
      out += ",\"y\":";
      appendNumber(out, q.y());
      out += ",\"z\":";
      appendNumber(out, q.z());
      out += ",\"w\":";
      appendNumber(out, q.w());
      out += "}\n\t\t}";
    }
    out += "\n\t},\n\t\"hands\": {\n\t\t\"left\": \"";
    out += kHandNames[std::clamp(body.handLeft, 0, 4)];
    out += "\",\n\t\t\"right\": \"";
    out += kHandNames[std::clamp(body.handRight, 0, 4)];
    out += "\"\n\t}\n}";
  }
  out += "\n]\n}\n";
  return out;
}

}  // namespace quorvel::fuse
