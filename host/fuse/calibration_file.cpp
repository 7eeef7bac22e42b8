/*
 * Reads and writes sensor calibrations as JSON: a reference name and, per sensor, a rotation, a
 * translation, an error and a frame count. Reading checks each rotation and hands the result over
 * only when the whole file has passed. Writing goes through a temporary file that then replaces
 * the old one, and produces the layout that reading expects.
 */
#include "calibration_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "utf8_path.h"

namespace quorvel::fuse {

bool readCalibrationFile(const std::string& path, CalibrationFile& file, std::string& error,
                         bool& missing) {
    missing = false;
    std::ifstream in(host::pathOf(path), std::ios::binary);
    if (!in) {
        // Lets the caller tell a file that does not exist from one that cannot be opened for
        // another reason.
        missing = errno == ENOENT;
        error = "cannot open the calibration file " + path + ": " + std::strerror(errno);
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    try {
        const nlohmann::json json = nlohmann::json::parse(text.str());
        // Filled apart from the caller's file, which stays unchanged if a later sensor fails. at()
        // and get() throw on a missing key or a wrong type, and the catch below turns that into
        // error.
        CalibrationFile read;
        read.reference = json.at("reference").get<std::string>();
        for (const auto& [name, entry] : json.at("sensors").items()) {
            SavedCalibration saved;
            const auto& rotation = entry.at("rotation");
            for (int r = 0; r < 3; ++r) {
                for (int c = 0; c < 3; ++c)
                    saved.transform.rotation(r, c) = rotation.at(r).at(c).get<double>();
            }
            for (int i = 0; i < 3; ++i)
                saved.transform.translation(i) = entry.at("translation").at(i).get<double>();
            // The file holds millimetres and memory holds metres: 12.5 becomes 0.0125. Both this
            // and frames may be absent and then count as 0.
            saved.rmse = entry.value("rmseMm", 0.0) / 1000.0;
            saved.frames = entry.value("frames", 0);
            // A rotation must be one: orthonormal, determinant 1.
            const Eigen::Matrix3d& m = saved.transform.rotation;
            // NaN would make the comparisons false and pass, hence allFinite(). A diagonal of
            // 1.0004, 1, 1 is off by about 0.0008 and passes; 1.001 is off by about 0.002 and
            // fails. The diagonal 1, 1, -1 is orthonormal but mirrors, and its determinant of -1
            // rejects it.
            if (!m.allFinite() || (m * m.transpose() - Eigen::Matrix3d::Identity()).norm() > 1e-3 ||
                m.determinant() < 0.999 || !saved.transform.translation.allFinite()) {
                error = path + ": sensor " + name + ": \"rotation\" is not a rotation matrix";
                return false;
            }
            read.sensors[name] = saved;
        }
        file = std::move(read);
        return true;
    } catch (const std::exception& problem) {
        error = path + ": " + problem.what();
        return false;
    }
}

bool writeCalibrationFile(const std::string& path, const CalibrationFile& file,
                          std::string& error) {
    nlohmann::json json;
    json["reference"] = file.reference;
    // Set explicitly so that a calibration without sensors still has the key, which the reader
    // requires.
    json["sensors"] = nlohmann::json::object();
    for (const auto& [name, saved] : file.sensors) {
        nlohmann::json rotation = nlohmann::json::array();
        for (int r = 0; r < 3; ++r) {
            rotation.push_back({saved.transform.rotation(r, 0), saved.transform.rotation(r, 1),
                                saved.transform.rotation(r, 2)});
        }
        json["sensors"][name] = {{"rotation", rotation},
                                 {"translation",
                                  {saved.transform.translation.x(), saved.transform.translation.y(),
                                   saved.transform.translation.z()}},
                                 {"rmseMm", saved.rmse * 1000.0},
                                 {"frames", saved.frames}};
    }
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(host::pathOf(temporary), std::ios::binary | std::ios::trunc);
        out << json.dump(2) << '\n';
        // Closing flushes the last bytes, so the test below also catches a late write error, as
        // well as a failed open. The old file is untouched until then.
        out.close();
        if (!out) {
            error = "cannot write the calibration file " + temporary + ": " + std::strerror(errno);
            return false;
        }
    }
    // std::filesystem::rename replaces the file on Windows too, where std::rename refuses to.
    std::error_code problem;
    std::filesystem::rename(host::pathOf(temporary), host::pathOf(path), problem);
    if (problem) {
        error = "cannot replace the calibration file " + path + ": " + problem.message();
        return false;
    }
    return true;
}

}  // namespace quorvel::fuse
