#include <flowchamber/plot/gnuplot_runner.hpp>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <flowchamber/plot/plot_error.hpp>

extern char** environ;

namespace flowchamber::plot {

namespace {

// A gnuplot that dies early closes the pipe; the write must then fail with EPIPE rather than
// end this program by SIGPIPE. The previous disposition comes back when the run is over.
class IgnoredBrokenPipe {
public:
    IgnoredBrokenPipe() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &previous_);
    }
    ~IgnoredBrokenPipe() { sigaction(SIGPIPE, &previous_, nullptr); }
    IgnoredBrokenPipe(const IgnoredBrokenPipe&) = delete;
    IgnoredBrokenPipe& operator=(const IgnoredBrokenPipe&) = delete;

private:
    struct sigaction previous_ {};
};

class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
};

// Writes all of `text`; false when the reader has gone.
bool writeAll(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

int waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

pid_t spawnReadingFrom(const std::string& program, int readEnd, int writeEnd) {
    FileActions actions;
    posix_spawn_file_actions_adddup2(actions.get(), readEnd, STDIN_FILENO);
    posix_spawn_file_actions_addclose(actions.get(), readEnd);
    posix_spawn_file_actions_addclose(actions.get(), writeEnd);
    std::string name = program;
    char* const argv[] = {name.data(), nullptr};
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv, environ);
    if (error != 0) {
        close(readEnd);
        close(writeEnd);
        throw PlotError("cannot start " + program + ": " + std::strerror(error) +
                        " (install gnuplot, e.g. Debian's gnuplot-nox, or name it with --gnuplot)");
    }
    return pid;
}

std::string statusText(int status) {
    if (status == -1) return "could not be waited for";
    if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
    return "ended with status " + std::to_string(WEXITSTATUS(status));
}

} // namespace

void runGnuplot(const std::string& program, const std::string& script) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) throw PlotError(std::string("cannot make a pipe to gnuplot: ") + std::strerror(errno));
    const IgnoredBrokenPipe guard;
    const pid_t pid = spawnReadingFrom(program, pipeEnds[0], pipeEnds[1]);
    close(pipeEnds[0]);
    const bool delivered = writeAll(pipeEnds[1], script);
    close(pipeEnds[1]);
    const int status = waitFor(pid);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw PlotError(program + " " + statusText(status) + " while drawing the plots");
    }
    if (!delivered) throw PlotError(program + " stopped reading the plot script");
}

} // namespace flowchamber::plot
