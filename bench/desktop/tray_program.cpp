#include "tray_program.h"

#include "platform/process.h"
#include "platform/result_util.h"
#include "platform/window.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr std::chrono::milliseconds kEmbedWait = 20s;

} // namespace

double elapsed_ms(BenchClock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string verdict(double ratio, double goal) {
    return ratio <= goal ? "met" : "NOT met";
}

long long cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoll(field);
        else if (i == 15)
            stime = std::stoll(field);
    }
    return utime + stime;
}

long resident_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

bool wait_idle(pid_t pid, std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
    const auto end = BenchClock::now() + limit;
    long long last = cpu_ticks(pid);
    auto since = BenchClock::now();
    while (BenchClock::now() < end) {
        std::this_thread::sleep_for(50ms);
        const long long now = cpu_ticks(pid);
        if (now < 0)
            return false;
        if (now != last) {
            last = now;
            since = BenchClock::now();
        } else if (BenchClock::now() - since >= quiet) {
            return true;
        }
    }
    return false;
}

std::optional<ProgramSample> run_tray_program(const TrayProgramRun& run, TrayEmbedWatch& watch,
                                              std::string& error) {
    const std::string name = run.program.filename().string();
    watch.Drain();
    platform::Process process;
    const BenchClock::time_point start = BenchClock::now();
    if (const platform::HRESULT hr = platform::start_process(
            {.program = run.program, .working_directory = run.dir, .hidden = true}, &process);
        platform::failed(hr)) {
        error = run.program.string() + " does not start (" + platform::hresult_text(hr) + ")";
        return std::nullopt;
    }
    const auto pid = static_cast<pid_t>(process.id());
    std::optional<ProgramSample> sample;
    if (const auto embedded = watch.WaitEmbedded(pid, kEmbedWait)) {
        // At rest: nothing left of the start-up (library link, first paint of the icon).
        if (!wait_idle(pid, 400ms, 8s))
            std::fprintf(stderr, "%s did not come to rest; measured anyway\n", name.c_str());
        const long rss = resident_kib(pid);
        if (process.wait(0ms) || rss <= 0)
            error = name + " ended by itself";
        else
            sample = ProgramSample{elapsed_ms(*embedded - start), static_cast<double>(rss)};
        if (sample && run.atRest) {
            if (std::string looked = run.atRest(pid); !looked.empty()) {
                error = std::move(looked);
                sample.reset();
            }
        }
    } else {
        error = "the icon of " + name + " was not embedded";
    }
    if (!run.quitWindow.empty()) {
        // As the uninstall helper ends it: WM_QUIT to its window. A window that is gone takes no
        // request; the wait below tells.
        if (const platform::WindowHandle window = platform::find_window(run.quitWindow))
            static_cast<void>(platform::post_message(window, WM_QUIT, 0, 0));
        if (!process.wait(10s) || process.exit_code() != 0) {
            if (sample)
                error = name + " did not end well on the quit request";
            sample.reset();
        }
    }
    static_cast<void>(process.terminate()); // the wait tells whether it ended
    process.wait(10s);
    return sample;
}

void run_tray_programs(int rounds, TrayProgramPair& pair, TrayEmbedWatch& watch,
                       std::string& error) {
    for (int r = 0; r < rounds && error.empty(); ++r) {
        for (int pass = 0; pass < 2 && error.empty(); ++pass) {
            const bool ours = (pass == 0) == (r % 2 == 0);
            if (const auto sample =
                    run_tray_program(ours ? pair.ours : pair.baseline, watch, error))
                (ours ? pair.oursSamples : pair.baselineSamples).push_back(*sample);
        }
    }
}
