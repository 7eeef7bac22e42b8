// What `--smooth` asks for: no smoothing, the One Euro filter or the double-exponential (Holt)
// filter, with their parameters.
//   one-euro[:mincutoff,beta,dcutoff]            defaults 1 Hz, 1 Hz per m/s, 1 Hz
//   holt[:none|default|medium|aggressive|s,c,p,j,m]   default: the preset "default"
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "holt_filter.h"
#include "one_euro_filter.h"

namespace quorvel::host {

struct SmoothingSettings {
    enum class Kind { none, oneEuro, holt };
    Kind kind = Kind::none;
    OneEuroParameters oneEuro;
    HoltParameters holt;
};

// The settings, or nothing with error saying what is wrong (e.g. "--smooth holt: smoothing
// must be at least 0 and below 1, got 1.5").
std::optional<SmoothingSettings> parseSmoothing(std::string_view text, std::string& error);

// The named presets of the Holt filter; nothing for an unknown name.
std::optional<HoltParameters> holtPreset(std::string_view name);

}  // namespace quorvel::host
