// The input is a CONFIG.SYS, an AUTOEXEC.BAT and a settings file, split at the
// first two NUL bytes; bit 0 of its first byte picks the boot menu (M), bit 1
// has the text form explain too (it must succeed or fail as the JSON form
// does). The explanation runs in-process as `kestrine --explain=json` does, then a real
// run with the keys of a whole run on the same PC. Whenever the explanation
// succeeds, the files it prints must be the files the run writes, byte for
// byte, and every line of them must be accounted for once; when it fails, the
// run must have written no new start-up file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <sys/mman.h>
#include <unistd.h>

#include "common/host_files.h"
#include "fuzz_pc.h"
#include "kestrine/program.h"
#include "kestrine/store.h"
#include "platform/cp437.h"

namespace {

namespace fs = std::filesystem;

const fs::path& drive_a()
{
    static const fs::path path = [] {
        fs::path a = fuzzpc::drive_c().parent_path() / "drive_A";
        fs::create_directories(a);
        return a;
    }();
    return path;
}

// Bytes as the JSON form shows them: 128-255 as their code page 437 characters.
std::string shown(const std::string& bytes)
{
    std::string out;
    for (char c : bytes) {
        auto code = static_cast<unsigned char>(c);
        out += code < 0x80 ? std::string(1, c) : platform::cp437_utf8(code);
    }
    return out;
}

platform::HostConfig pc(bool multi, bool explain, bool json = true)
{
    platform::HostConfig config;
    config.drives['C'] = fuzzpc::drive_c().string();
    config.drives['A'] = drive_a().string();
    config.cd = "C:\\GAME";
    config.host_cwd = "/";
    config.env.emplace_back("COMSPEC", "Z:\\COMMAND.COM");
    config.command_tail = multi ? "M" : "";
    config.scripted = !explain;
    if (!explain)
        config.keystrokes = { platform::keys::enter, platform::keys::space };
    config.explain = !explain ? platform::ExplainForm::none
        : json                ? platform::ExplainForm::json
                              : platform::ExplainForm::text;
    return config;
}

// Runs the program with standard output and error in memory files; what it
// printed on standard output. A sanitizer report while they are redirected is
// lost, the input that caused it is not: libFuzzer keeps it.
int run(void (*program)(), std::string& out)
{
    int saved_out = ::dup(1), saved_err = ::dup(2);
    int out_file = ::memfd_create("explain-out", 0), err_file = ::memfd_create("explain-err", 0);
    ::dup2(out_file, 1);
    ::dup2(err_file, 2);
    int status = platform::run(program);
    ::dup2(saved_out, 1);
    ::dup2(saved_err, 2);
    ::close(saved_out);
    ::close(saved_err);
    out.clear();
    ::lseek(out_file, 0, SEEK_SET);
    char buffer[65536];
    ssize_t count;
    while ((count = ::read(out_file, buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(count));
    ::close(out_file);
    ::close(err_file);
    return status;
}

void explainjson() { kestrine::explain_main(true); }
void explaintext() { kestrine::explain_main(false); }

// A broken property names its line, so the failing check is plain.
#define REQUIRE(condition)                                                                                   \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "fuzz_explain.cpp:%d: %s\n", __LINE__, #condition);                         \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool multi = data[0] & 1;
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    auto first = input.find('\0');
    std::string_view config = input.substr(0, first);
    std::string_view rest = first == std::string_view::npos ? std::string_view() : input.substr(first + 1);
    auto second = rest.find('\0');
    std::string_view autoexec = rest.substr(0, second);
    std::string_view ini
        = second == std::string_view::npos ? std::string_view("[KESTRINE_INI]\r\n") : rest.substr(second + 1);

    // A DOS that SYS can transfer, a few drivers for the drive-letter completion.
    static const bool system = [] {
        for (const char* file : { "IO.SYS", "MSDOS.SYS", "COMMAND.COM", "DOS/SYS.COM", "DOS/FORMAT.COM",
                 "DOS/HIMEM.SYS", "DOS/EMM386.EXE", "MOUSE/MOUSE.SYS", "AUDIO16/MIXER.EXE" })
            fuzzpc::put(file, "x");
        return true;
    }();
    (void)system;
    // Each run begins as a process does: with empty line stores.
    auto setup = [&] {
        kestrine::inlen = 0;
        kestrine::outlen = 0;
        fs::remove_all(drive_a());
        fs::create_directories(drive_a());
        fuzzpc::put("CONFIG.SYS", config);
        fuzzpc::put("AUTOEXEC.BAT", autoexec);
        fuzzpc::put("GAME/KESTRINE.INI", ini);
    };

    setup();
    std::string printed;
    platform::start(pc(multi, true));
    const int explained = run(explainjson, printed);
    REQUIRE(explained == 0 || explained == 1);
    if (data[0] & 2) {
        setup();
        std::string text;
        platform::start(pc(multi, true, false));
        REQUIRE(run(explaintext, text) == explained);
        REQUIRE(text.empty() == (explained != 0));
    }

    setup();
    std::string ignored;
    platform::start(pc(multi, false));
    const int ran = run(kestrine::main, ignored);
    const fs::path written = multi ? fuzzpc::drive_c() : drive_a();

    if (explained != 0) {
        REQUIRE(printed.empty());
        if (multi)
            REQUIRE(testhost::read_file(written / "CONFIG.SYS") == config || ran != 0);
        else
            REQUIRE(!fs::exists(written / "CONFIG.SYS"));
        return 0;
    }
    REQUIRE(ran == 0);
    nlohmann::json document = nlohmann::json::parse(printed);
    const char* names[] = { "CONFIG.SYS", "AUTOEXEC.BAT" };
    for (std::size_t index = 0; index < 2; ++index) {
        const auto& file = document["files"][index];
        REQUIRE(file["content"].get<std::string>() == shown(testhost::read_file(written / names[index])));
        std::string joined;
        for (const auto& line : file["output"])
            joined += line.get<std::string>() + "\r\n";
        REQUIRE(joined == file["content"].get<std::string>());
        // Each new line once: from a source line or as an added line.
        std::vector<int> seen(file["output"].size() + 1, 0);
        for (const auto& line : file["lines"]) {
            if (line.contains("new_number")) {
                const int at = line["new_number"];
                REQUIRE(at >= 1 && static_cast<std::size_t>(at) < seen.size());
                REQUIRE(file["output"][static_cast<std::size_t>(at) - 1] == line["new_text"]);
                ++seen[static_cast<std::size_t>(at)];
            }
        }
        for (const auto& added : file["added"]) {
            const int at = added["new_number"];
            REQUIRE(at >= 1 && static_cast<std::size_t>(at) < seen.size());
            ++seen[static_cast<std::size_t>(at)];
        }
        for (std::size_t at = 1; at < seen.size(); ++at)
            REQUIRE(seen[at] == 1);
    }
    return 0;
}
