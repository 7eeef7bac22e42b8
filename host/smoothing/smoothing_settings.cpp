/*
 * Turns the text of the smoothing option into a checked SmoothingSettings. The part before the
 * first colon picks the filter; what follows is a preset name or a comma-separated list, which
 * parseNumbers converts before the values are held against their ranges. The first problem found
 * ends the parse, with nothing returned and a message for the user in error. Nothing is kept
 * between calls.
 */
#include "smoothing_settings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace quorvel::host {
namespace {

// Splits "a,b,c" into numbers; false with error naming the piece that is not a number.
bool parseNumbers(std::string_view list, std::string_view what, std::vector<double>& numbers,
                  std::string& error) {
    numbers.clear();
    std::size_t start = 0;
    // A list with n commas has n + 1 pieces, and empty ones are refused rather than skipped:
    // "1,,2" fails on its second piece and "1,2," on its third.
    while (true) {
        const std::size_t comma = list.find(',', start);
        // The copy gives strtod the terminating zero that a string_view does not promise. Without
        // a further comma the length is npos, which takes the rest of the list.
        const std::string piece(
            list.substr(start, comma == std::string_view::npos ? comma : comma - start));
        char* end = nullptr;
        const double value = std::strtod(piece.c_str(), &end);
        // An empty piece needs its own test, because strtod leaves end on the terminator there as
        // it does after a complete number. The second test catches trailing text ("1x"), the third
        // "inf", "nan" and overflow such as "1e999".
        if (piece.empty() || *end != '\0' || !std::isfinite(value)) {
            error = "--smooth " + std::string(what) + ": '" + piece + "' is not a number";
            return false;
        }
        numbers.push_back(value);
        if (comma == std::string_view::npos) return true;
        start = comma + 1;
    }
}

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

// The values stand in the order of the s,c,p,j,m list that parseSmoothing reads. Names must match
// exactly, including case.
std::optional<HoltParameters> holtPreset(std::string_view name) {
    if (name == "none") return HoltParameters{0.0, 0.0, 0.0, 0.0, 0.0};
    if (name == "default") return HoltParameters{0.5, 0.5, 0.5, 0.05, 0.04};
    if (name == "medium") return HoltParameters{0.5, 0.1, 0.5, 0.1, 0.1};
    if (name == "aggressive") return HoltParameters{0.7, 0.3, 1.0, 1.0, 1.0};
    return std::nullopt;
}

std::optional<SmoothingSettings> parseSmoothing(std::string_view text, std::string& error) {
    const std::size_t colon = text.find(':');
    const std::string_view name = text.substr(0, colon);
    // A colon with nothing after it still counts as having parameters: "one-euro" takes the
    // defaults, while "one-euro:" is refused for its empty piece.
    const bool hasParameters = colon != std::string_view::npos;
    const std::string_view parameters = hasParameters ? text.substr(colon + 1) : std::string_view();
    SmoothingSettings settings;
    std::vector<double> numbers;

    if (name == "one-euro") {
        settings.kind = SmoothingSettings::Kind::oneEuro;
        if (!hasParameters) return settings;
        if (!parseNumbers(parameters, name, numbers, error)) return std::nullopt;
        // The count has to be settled before the elements are indexed below.
        if (numbers.size() != 3) {
            error = "--smooth one-euro: expected 3 numbers mincutoff,beta,dcutoff, got " +
                    std::to_string(numbers.size());
            return std::nullopt;
        }
        settings.oneEuro = {numbers[0], numbers[1], numbers[2]};
        if (!(numbers[0] > 0.0)) {
            error =
                "--smooth one-euro: mincutoff must be greater than 0 Hz, got " + number(numbers[0]);
            return std::nullopt;
        }
        if (!(numbers[1] >= 0.0)) {
            error = "--smooth one-euro: beta must be at least 0, got " + number(numbers[1]);
            return std::nullopt;
        }
        if (!(numbers[2] > 0.0)) {
            error =
                "--smooth one-euro: dcutoff must be greater than 0 Hz, got " + number(numbers[2]);
            return std::nullopt;
        }
        return settings;
    }

    if (name == "holt") {
        settings.kind = SmoothingSettings::Kind::holt;
        // Dereferenced without a test, so holtPreset must go on knowing the name "default".
        settings.holt = *holtPreset("default");
        if (!hasParameters) return settings;
        // Preset names are tried first and contain no comma, so a comma then tells a list from a
        // mistyped name. "holt:0.5" is therefore reported as an unknown preset, not as a list of
        // one number.
        if (const auto preset = holtPreset(parameters)) {
            settings.holt = *preset;
            return settings;
        }
        if (parameters.find(',') == std::string_view::npos) {
            error = "--smooth holt: unknown preset '" + std::string(parameters) +
                    "' (none, default, medium, aggressive, or s,c,p,j,m)";
            return std::nullopt;
        }
        if (!parseNumbers(parameters, name, numbers, error)) return std::nullopt;
        if (numbers.size() != 5) {
            error =
                "--smooth holt: expected 5 numbers smoothing,correction,prediction,jitter,"
                "maxdeviation, got " +
                std::to_string(numbers.size());
            return std::nullopt;
        }
        settings.holt = {numbers[0], numbers[1], numbers[2], numbers[3], numbers[4]};
        struct Check {
            const char* what;
            double value;
            bool ok;
            const char* range;
        };
        // Checked in list order, and the first entry out of range is the one reported: "1,2,0,0,0"
        // complains of smoothing, which must stay below 1, and not of correction.
        const Check checks[] = {
            {"smoothing", numbers[0], numbers[0] >= 0.0 && numbers[0] < 1.0,
             "at least 0 and below 1"},
            {"correction", numbers[1], numbers[1] >= 0.0 && numbers[1] <= 1.0, "from 0 to 1"},
            {"prediction", numbers[2], numbers[2] >= 0.0, "at least 0"},
            {"jitter radius", numbers[3], numbers[3] >= 0.0, "at least 0 m"},
            {"maximum deviation radius", numbers[4], numbers[4] >= 0.0, "at least 0 m"},
        };
        for (const Check& check : checks) {
            if (!check.ok) {
                error = std::string("--smooth holt: ") + check.what + " must be " + check.range +
                        ", got " + number(check.value);
                return std::nullopt;
            }
        }
        return settings;
    }

    error = "--smooth: unknown filter '" + std::string(name) + "' (one-euro or holt)";
    return std::nullopt;
}

}  // namespace quorvel::host
