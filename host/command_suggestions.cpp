/*
 * Turns the words of a failed command line into hints, by comparing them with the names registered
 * in the CLI11 app. Words starting with "--" are looked up among the options of the command in
 * use, and the first bare word among the commands. Both go through nearest, which picks the
 * candidate with the smallest editDistance and drops it if it is too far off.
 */
#include "command_suggestions.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <numeric>

namespace quorvel::host {

namespace {

// The candidate nearest to word, if it is near enough to be what was meant.
std::string nearest(const std::string& word, const std::vector<std::string>& candidates) {
    // The strict comparison keeps the first of equally near candidates. With no candidates the
    // distance stays at npos, beyond what is allowed, and the result is empty.
    std::string best;
    std::size_t bestDistance = std::string::npos;
    for (const std::string& candidate : candidates) {
        const std::size_t distance = editDistance(word, candidate);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = candidate;
        }
    }
    // Short words may differ by 2 edits and longer ones by a third of their length: 5 letters
    // allow 2, 12 allow 4.
    const std::size_t allowed = std::max<std::size_t>(2, word.size() / 3);
    return bestDistance <= allowed ? best : std::string();
}

}  // namespace

// Keeps one row of the distance table: after round i, row[j] is the distance from the first i
// letters of one to the first j of other. diagonal saves the value that row[j - 1] held before
// this round overwrote it. "cat" to "cart" ends with the row 3 2 1 1 1, so 1.
std::size_t editDistance(const std::string& one, const std::string& other) {
    std::vector<std::size_t> row(other.size() + 1);
    std::iota(row.begin(), row.end(), 0);
    for (std::size_t i = 1; i <= one.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= other.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min(
                {row[j] + 1, row[j - 1] + 1, diagonal + (one[i - 1] == other[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[other.size()];
}

std::string suggestionsFor(CLI::App& app, const std::vector<std::string>& arguments) {
    std::vector<std::string> commands;
    for (const CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
        commands.push_back(command->get_name());
    }
    // The command the words went to, if one was recognised.
    CLI::App* context = &app;
    // Without a filter, CLI11 returns the subcommands that were parsed; the last one wins.
    for (CLI::App* command : app.get_subcommands()) context = command;

    std::string lines;
    // Once a command was recognised, bare words are its arguments and are not judged as commands.
    bool commandSeen = context != &app;
    for (const std::string& argument : arguments) {
        if (argument.rfind("--", 0) == 0 && argument.size() > 2) {
            // For "--seconds=5" the '=' is at 9, so 7 letters are taken. Without one, npos - 2 is
            // still long enough to take the rest.
            const std::string name = argument.substr(2, argument.find('=') - 2);
            std::vector<std::string> options;
            bool known = false;
            for (const CLI::Option* option : context->get_options()) {
                for (const std::string& long_name : option->get_lnames()) {
                    options.push_back(long_name);
                    known = known || long_name == name;
                }
            }
            if (known) continue;
            const std::string meant = nearest(name, options);
            if (!meant.empty())
                lines += "quorvel: --" + name + " is no option; did you mean --" + meant + "?\n";
        } else if (!commandSeen && !argument.empty() && argument.front() != '-') {
            commandSeen = true;
            if (std::find(commands.begin(), commands.end(), argument) != commands.end()) continue;
            const std::string meant = nearest(argument, commands);
            std::string known;
            for (const std::string& command : commands)
                known += (known.empty() ? "" : ", ") + command;
            lines += "quorvel: '" + argument + "' is no command" +
                     (meant.empty() ? std::string() : "; did you mean " + meant + "?") +
                     "\nquorvel: the commands are " + known + "\n";
        }
    }
    return lines;
}

}  // namespace quorvel::host
