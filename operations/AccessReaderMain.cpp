// kelvo-access-reader FILE TABLE LARGEST: the frames of one table on standard output (AccessReader.h), for
// AccessFile, which starts it. Anything libmdb prints, on either stream, reaches AccessFile as a warning.
#include "operations/AccessReader.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

int frames = -1;

void writeAll(const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(frames, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            ::_exit(3); // the reading side has gone
        data += written;
        size -= std::size_t(written);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    // Gone with the program that started it; a crash leaves no core file in the working folder.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // The frames get a descriptor of their own; what libmdb writes to standard output joins its warnings.
    frames = ::dup(STDOUT_FILENO);
    if (frames < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        return 2;
    char* end = nullptr;
    const unsigned long largest = std::strtoul(argv[3], &end, 10);
    if (*argv[3] == '\0' || *end != '\0' || largest > 0xFFFFFFFEul)
        return 2;

    std::string buffer;
    AccessReader::Read(argv[1], argv[2], std::uint32_t(largest), [&](const char* data, std::size_t size) {
        buffer.append(data, size);
        if (buffer.size() >= 64 * 1024) {
            writeAll(buffer.data(), buffer.size());
            buffer.clear();
        }
    });
    writeAll(buffer.data(), buffer.size());
    std::fflush(stdout);
    // No exit handlers: a leak checker's report at exit would read as a warning.
    ::_exit(0);
}
