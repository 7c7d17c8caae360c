#pragma once
// A tray program as the desktop benchmarks run it: started on the benchmark's X display, its icon
// taken in by the tray host, at rest, measured and looked at, then ended. With the figures the
// benchmarks print.
#include "platform/text.h"
#include "tray_embed_watch.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

using BenchClock = std::chrono::steady_clock;

double elapsed_ms(BenchClock::duration d);
// The median of `values` (0 when there are none).
double median(std::vector<double> values);
std::string verdict(double ratio, double goal);

// Processor time used by `pid` so far (clock ticks); -1 when it cannot be read.
long long cpu_ticks(pid_t pid);
// Resident memory of `pid` in KiB (VmRSS); 0 when it cannot be read.
long resident_kib(pid_t pid);
// Waits until `pid` has used no processor time for `quiet`, at most `limit`. False when it did
// not come to rest.
bool wait_idle(pid_t pid, std::chrono::milliseconds quiet, std::chrono::milliseconds limit);

struct ProgramSample {
    double startMs = 0;
    double rssKiB = 0;
};

struct TrayProgramRun {
    std::filesystem::path program;
    std::filesystem::path dir; // its working directory
    // The title of the window the program takes its quit request (WM_QUIT) at; it is to end on
    // it with exit code 0. Empty: the program is terminated.
    platform::Text quitWindow;
    // Looks at the program at rest, after it was measured; an error text ends the run without a
    // sample.
    std::function<std::string(pid_t)> atRest;
};

// One run: started, its icon taken in, at rest, measured, looked at, ended. Nothing (and
// `error`) when a step failed; the process is ended either way.
std::optional<ProgramSample> run_tray_program(const TrayProgramRun& run, TrayEmbedWatch& watch,
                                              std::string& error);

// A program and its baseline, with their samples in round order.
struct TrayProgramPair {
    TrayProgramRun ours, baseline;
    std::vector<ProgramSample> oursSamples, baselineSamples;
};
// `rounds` runs of each program of `pair`, which of them first alternating by round. Ends at the
// first failure, with `error`.
void run_tray_programs(int rounds, TrayProgramPair& pair, TrayEmbedWatch& watch,
                       std::string& error);
