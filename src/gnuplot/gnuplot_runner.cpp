/*
 * Pipes a script into a gnuplot child, waits for it and turns a failed start, a bad ending or an
 * unread script into a GnuplotError; a separate check judges a picture file by its last bytes. The
 * order in runGnuplot matters: SIGPIPE is ignored before anything is written, and the write end is
 * closed before the wait, because the child reads until end of input. The child's error output
 * goes to a temporary file that is read only after a failure.
 */
#include <flowchamber/gnuplot/gnuplot_runner.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <flowchamber/gnuplot/gnuplot_error.hpp>

extern char** environ;

namespace flowchamber::gnuplot {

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

// Owns the spawn file actions, so they are released when the spawn throws as well; a copy would
// destroy them twice.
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
        // A write may take only part of the text, so the next one continues after the bytes
        // already accepted.
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// Returns the raw wait status, or -1 when waiting itself failed; an interrupted wait is taken up
// again.
int waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

// gnuplot's own messages are caught in an unnamed file: the user gets one line of this program's
// words instead, with gnuplot's last message quoted only when it failed.
using MessageFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// May hold null when no temporary file can be made: the child then keeps this program's standard
// error, and there is no message to quote.
MessageFile openMessageFile() { return MessageFile(std::tmpfile(), &std::fclose); }

std::string lastMessageLine(std::FILE* file) {
    if (!file) return {};
    // The child wrote through a duplicate of this descriptor, which shares its file offset, so
    // reading has to go back to the start.
    std::rewind(file);
    std::string text;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
    std::string last;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // Lines of only blanks and carets are passed over, so a position marker or an empty last
        // line does not replace the message before it.
        if (line.find_first_not_of(" \t\r^") != std::string::npos) last = line;
        start = end + 1;
    }
    const auto first = last.find_first_not_of(" \t\"");
    last = first == std::string::npos ? std::string() : last.substr(first);
    for (char& c : last) {
        // Without the cast, bytes of UTF-8 characters would be negative where char is signed and
        // be blanked too.
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    return last.size() > 120 ? last.substr(0, 120) + "..." : last;
}

pid_t spawnReadingFrom(const std::string& program, int readEnd, int writeEnd, std::FILE* messages) {
    FileActions actions;
    posix_spawn_file_actions_adddup2(actions.get(), readEnd, STDIN_FILENO);
    if (messages) posix_spawn_file_actions_adddup2(actions.get(), fileno(messages), STDERR_FILENO);
    posix_spawn_file_actions_addclose(actions.get(), readEnd);
    // The child must not keep a write end of its own pipe, or it would never see the end of the
    // script.
    posix_spawn_file_actions_addclose(actions.get(), writeEnd);
    std::string name = program;
    char* const argv[] = {name.data(), nullptr};
    pid_t pid = 0;
    // The error comes back as the return value, not in errno. On failure both pipe ends are closed
    // here before the throw; on success they stay open for the caller.
    const int error = posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv, environ);
    if (error != 0) {
        close(readEnd);
        close(writeEnd);
        throw GnuplotError("cannot start " + program + ": " + std::strerror(error) +
                        " (install gnuplot, e.g. Debian's gnuplot-nox, or name it with --gnuplot)");
    }
    return pid;
}

// The -1 of waitFor is tested first, since it is not a wait status the macros could take apart.
std::string statusText(int status) {
    if (status == -1) return "could not be waited for";
    if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
    return "ended with status " + std::to_string(WEXITSTATUS(status));
}

} // namespace

void runGnuplot(const std::string& program, const std::string& script) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) throw GnuplotError(std::string("cannot make a pipe to gnuplot: ") + std::strerror(errno));
    const IgnoredBrokenPipe guard;
    const MessageFile messages = openMessageFile();
    const pid_t pid = spawnReadingFrom(program, pipeEnds[0], pipeEnds[1], messages.get());
    // With the read end still open here, a write after gnuplot's death would not fail with EPIPE
    // and could block on a full pipe.
    close(pipeEnds[0]);
    const bool delivered = writeAll(pipeEnds[1], script);
    close(pipeEnds[1]);
    const int status = waitFor(pid);
    // The exit status is judged before delivery: a gnuplot that fails early often causes both, and
    // its status and message say more.
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const std::string said = lastMessageLine(messages.get());
        throw GnuplotError(program + " " + statusText(status) + " while drawing the plots" +
                        (said.empty() ? std::string() : " (it said: " + said + ")"));
    }
    if (!delivered) throw GnuplotError(program + " stopped reading the plot script");
}

bool pictureIsWhole(const std::string& path, PictureKind kind) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) return false;
    const long size = std::ftell(file.get());
    // At most the last 64 bytes are read: a file of 1000 bytes from offset 936, one of 30 bytes
    // whole. An empty file, or -1 from ftell, fails the next test.
    const long tail = std::min(size, 64L);
    if (tail <= 0 || std::fseek(file.get(), size - tail, SEEK_SET) != 0) return false;
    std::string end(static_cast<std::size_t>(tail), '\0');
    if (std::fread(end.data(), 1, end.size(), file.get()) != end.size()) return false;
    if (kind == PictureKind::png) {
        static const std::string iend("IEND\xae\x42\x60\x82", 8);
        return end.size() >= iend.size() && end.compare(end.size() - iend.size(), iend.size(), iend) == 0;
    }
    // White space after the closing tag is allowed. With 64 bytes ending in one line break, last
    // is 62 and the comparison starts at 57; the length test keeps that subtraction from wrapping
    // below zero.
    const std::size_t last = end.find_last_not_of(" \t\r\n");
    return last != std::string::npos && last + 1 >= 6 && end.compare(last + 1 - 6, 6, "</svg>") == 0;
}

} // namespace flowchamber::gnuplot
