// Any Access file through the reading the helper kelvo-access-reader does, in this process, and its frames through
// AccessFile's reading of them: the frames always end as the reading said, and AccessFile reads them so.
//
// An input is a sparse picture of a file, so that a seed holds only the pages libmdb reads: chunks of
// [page: 1 byte][offset: 2 bytes][length: 2 bytes, little-endian][bytes], each written over a file of zeros as
// long as the highest page any chunk reaches (4 KB pages, at most kPages). A crash inside libmdb ends only the
// helper in Kelvo; here it ends the run, so scripts/fuzz.sh runs this target with -fork and -ignore_crashes.
#include "operations/AccessFile.h"
#include "operations/AccessReader.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kPages = 64;
constexpr std::uint32_t kLargest = 64 * 1024;

std::string image(const std::uint8_t* data, std::size_t size)
{
    std::string file;
    std::size_t at = 0;
    while (at + 5 <= size) {
        const std::size_t page = data[at] % kPages;
        const std::size_t offset = data[at + 1] | std::size_t(data[at + 2]) << 8;
        std::size_t length = data[at + 3] | std::size_t(data[at + 4]) << 8;
        at += 5;
        length = std::min(length, size - at);
        const std::size_t start = page * kPage + offset;
        const std::size_t end = std::min(start + length, kPages * kPage);
        if (end > start) {
            const std::size_t pages = (end + kPage - 1) / kPage;
            if (file.size() < pages * kPage)
                file.resize(pages * kPage, '\0');
            file.replace(start, end - start, reinterpret_cast<const char*>(data + at), end - start);
        }
        at += length;
    }
    return file;
}

// The last tag the reading wrote: a tag alone is always one call of the sink, a header or a row never is.
char readTable(const char* path, const char* table, std::string& frames)
{
    char last = 0;
    AccessReader::Read(path, table, kLargest, [&](const char* data, std::size_t size) {
        frames.append(data, size);
        last = size == 1 ? data[0] : 0;
    });
    return last;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const int fd = ::memfd_create("access", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const std::string file = image(data, size);
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, file.data(), file.size(), 0) != ssize_t(file.size()))
        std::abort();

    for (const char* table : {"Kelvo", "Userinfo"}) {
        std::string frames;
        const char last = readTable(path.c_str(), table, frames);
        AccessFile::Failure failure{};
        bool read = false;
        try {
            const std::unique_ptr<TableReader> rows = AccessFile::FromFrames(
                QByteArray(frames.data(), qsizetype(frames.size())), QStringLiteral("fuzz.mdb"), kLargest);
            while (rows->Next()) {
                for (int column = 0; column < rows->Columns().size(); ++column) {
                    if (rows->Bytes(column).size() > qsizetype(kLargest) + 1)
                        std::abort();
                    rows->Text(column);
                }
            }
            read = true;
        } catch (const AccessFile::Error& e) {
            failure = e.What();
        }
        const bool agrees = last == AccessReader::End       ? read
                            : last == AccessReader::Missing ? !read && failure == AccessFile::Failure::MissingTable
                            : last == AccessReader::Damaged ? !read && failure == AccessFile::Failure::Damaged
                                                            : false;
        if (!agrees)
            std::abort();
        if (last != AccessReader::Missing)
            break;
    }
    return 0;
}
