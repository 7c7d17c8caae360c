// A stand-in for the service program in the launcher's tests. Copied into a test folder under the
// service's file name. Appends "<pid> <arguments>" to service.log in its own folder, then prints
// "ready" and either ends at once (-d, as the launcher starts it) or lives for --live-ms
// milliseconds (a negative value: until it is killed).
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv) {
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0)
        return 2;
    std::string folder(exe, static_cast<std::size_t>(n));
    folder.resize(folder.rfind('/'));

    std::string line = std::to_string(::getpid());
    long live_ms = 0;
    for (int i = 1; i < argc; ++i) {
        line += " ";
        line += argv[i];
        if (std::string(argv[i]) == "--live-ms" && i + 1 < argc)
            live_ms = std::strtol(argv[i + 1], nullptr, 10);
    }
    line += "\n";
    const int fd = ::open((folder + "/service.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return 3;
    ::close(fd);
    std::printf("ready\n");
    std::fflush(stdout);

    if (live_ms < 0) {
        for (;;)
            ::pause();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(live_ms));
    return 0;
}
