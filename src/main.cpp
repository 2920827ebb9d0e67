// The Linux program: reads the host options, sets up the PC and runs Kestrine on it.
#include <cstdio>
#include <string>
#include <vector>

#include "kestrine/program.h"
#include "platform/host.h"

// Works as a chain of gates: parsing, the start check and the start itself can each end the
// process before any Kestrine code runs. Help and version go to stdout with status 0, while
// failures go to stderr with status 2. Past the gates, the exit status is whatever platform::run
// returns.
int main(int argc, char** argv)
{
    // Skips argv[0], so the parser sees only the options.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    auto parsed = platform::parse_command_line(arguments);
    switch (parsed.kind) {
    case platform::ParsedCommandLine::Kind::help:
        std::fputs(platform::usage_text().c_str(), stdout);
        return 0;
    case platform::ParsedCommandLine::Kind::version:
        std::puts(platform::version_text().c_str());
        return 0;
    case platform::ParsedCommandLine::Kind::usage_error:
        std::fprintf(stderr, "kestrine: %s\n", parsed.message.c_str());
        return 2;
    case platform::ParsedCommandLine::Kind::run:
        break;
    }
    // An explanation shows no dialogue: it needs neither a terminal nor a key script.
    bool needs_keyboard = parsed.config.explain == platform::ExplainForm::none;
    auto check = platform::check_start(parsed.config, needs_keyboard);
    if (!check.error.empty()) {
        std::fprintf(stderr, "kestrine: %s\n", check.error.c_str());
        return 2;
    }
    // Notes, unlike the error above, don't stop the start.
    for (const auto& note : check.notes)
        std::fprintf(stderr, "kestrine: %s\n", note.c_str());
    // An empty string means success here.
    if (std::string error = platform::start(parsed.config); !error.empty()) {
        std::fprintf(stderr, "kestrine: %s\n", error.c_str());
        return 2;
    }
    if (parsed.config.explain != platform::ExplainForm::none) {
        // Static, so the lambda can read it without a capture; a lambda that captures nothing
        // still converts to a plain function pointer.
        static bool json = false;
        json = parsed.config.explain == platform::ExplainForm::json;
        return platform::run([] { kestrine::explain_main(json); });
    }
    return platform::run(kestrine::main);
}
