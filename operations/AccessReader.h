#pragma once

// The reading of one table of an Access file with libmdb, as the helper kelvo-access-reader does it in a process
// of its own: libmdb trusts what a file says, and a damaged file can make it crash, loop or print a warning and go
// on with wrong rows. So the rows travel to AccessFile as frames over a pipe, and a crash, a signal, a warning, a
// frame out of bounds or an early end are all "the file is damaged". No Qt here: the helper starts no thread.
//
// Frames, integers as 4 bytes little-endian:
//   'H' rows columns, then per column: kind (1 byte) size nameLength name   the table's definition
//   'R' per column: length bytes                                           one row, the columns in order
//   'E'                                                                    after the last row
//   'M'                                                                    the file has no such table
//   'D'                                                                    the file is damaged
#include <cstddef>
#include <cstdint>
#include <functional>

namespace AccessReader {

enum Tag : char { Header = 'H', Row = 'R', End = 'E', Missing = 'M', Damaged = 'D' };
enum Kind : std::uint8_t { Text = 0, Binary = 1, Other = 2 };

// What either side accepts. Jet allows 255 columns of 64-character names; a bound value holds a memo of 65,535
// characters as UTF-8.
constexpr std::uint32_t MaxColumns = 255;
constexpr std::uint32_t MaxNameBytes = 64 * 4;
constexpr std::uint32_t MaxTextBytes = 256 * 1024;

using Sink = std::function<void(const char* data, std::size_t size)>;

// Writes the frames of table `table` of the Access file `file`. A binary value longer than `largestBinary` is sent
// as its first largestBinary + 1 bytes, and no more of it is read. Ends with End, Missing or Damaged, unless libmdb
// itself fails on the way.
void Read(const char* file, const char* table, std::uint32_t largestBinary, const Sink& sink);

} // namespace AccessReader
