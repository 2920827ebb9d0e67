// kestrine in a real terminal: a tmux server of the test's own (its socket in
// the PC's folder), with one session that runs kestrine and then reports its
// exit status as "kestrine-status=N", so that a test can read the pane, press
// keys, and change the host while the run waits.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "common/host_files.h"
#include "e2e/harness.h"

namespace e2e {

inline bool have_tmux() { return !testhost::find_program("tmux").empty(); }

class Tmux {
public:
    // environment: more NAME=VALUE words for env, such as a TERM of the test's.
    Tmux(const TempPc& pc, int width, int height, const std::string& arguments,
        const std::string& environment = "")
        : socket_((pc.root() / "tmux.sock").string())
    {
        std::string shell = "env LANG=C.UTF-8 " + environment + " "
            + testhost::shell_quoted(kestrine_binary()) + " " + arguments
            + "; echo kestrine-status=$?; sleep 600";
        tmux("new-session -d -s kestrine -x " + std::to_string(width) + " -y " + std::to_string(height) + " "
            + testhost::shell_quoted(shell));
    }
    ~Tmux() { tmux("kill-server"); }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    std::string tmux(const std::string& command) const
    {
        return testhost::output_of(
            "tmux -u -S " + testhost::shell_quoted(socket_) + " " + command + " 2>/dev/null");
    }
    std::string pane(bool colours = false) const
    {
        return tmux(std::string("capture-pane -p") + (colours ? " -e" : "") + " -t kestrine");
    }
    void press(const std::string& key) const { tmux("send-keys -t kestrine " + key); }

    // Waits until the pane shows the text; false when it never does.
    bool wait_for(const std::string& text) const
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            if (pane().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    std::string socket_;
};

} // namespace e2e
