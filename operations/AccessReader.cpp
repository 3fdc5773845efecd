/*
 * Reads one table of an Access file with libmdb and streams it to `sink` as frames. First comes a
 * Header frame with the row and column counts and each column's kind, size and name. Then comes
 * one Row frame per fetched row, each value a 32-bit length followed by its bytes, and finally
 * End. A failed check sends a lone Damaged tag and stops, and a table libmdb cannot find sends
 * Missing. Each row reaches the sink as soon as it is built.
 */
#include "operations/AccessReader.h"

#include <algorithm>
#include <cstring>
#include <mdbtools.h>
#include <memory>
#include <string>
#include <vector>

namespace AccessReader {

namespace {

// Appends the value little-endian, for example 0x01020304 as the bytes 04 03 02 01.
void put32(std::string& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

// Deleter for the unique_ptrs below, so every early return releases the table definition and the
// handle.
struct Closer
{
    void operator()(MdbHandle* mdb) const { mdb_close(mdb); }
    void operator()(MdbTableDef* table) const { mdb_free_tabledef(table); }
};

// libmdb's bound buffers: a text is cut at the bind size without a word, so a value that fills it is damage.
constexpr std::size_t kBindSize = MaxTextBytes + 1;

bool isText(const MdbColumn& col)
{
    return col.col_type == MDB_TEXT || col.col_type == MDB_MEMO;
}

// The OLE value of the row just fetched, in page-sized pieces, at most `largest` + 1 bytes; false when its chain
// of pages breaks before the length its pointer states.
bool readOle(MdbHandle* mdb, MdbColumn* col, char* bound, std::uint32_t largest, std::string& value)
{
    value.clear();
    if (col->cur_value_len == 0)
        return true;
    if (col->cur_value_len < MDB_MEMO_OVERHEAD)
        return false;
    char pointer[MDB_MEMO_OVERHEAD];
    std::memcpy(pointer, bound, sizeof pointer);
    std::uint32_t declared = 0;
    // The pointer's first four bytes, read little-endian, give the value's length; the top two
    // bits are flags and are masked off next.
    for (int i = 3; i >= 0; --i)
        declared = (declared << 8) | static_cast<unsigned char>(pointer[i]);
    declared &= 0x3FFFFFFF; // below the inline and single-page flags
    const std::size_t limit = std::size_t(largest) + 1;
    std::size_t piece = mdb_ole_read(mdb, col, pointer, kBindSize);
    while (piece > 0) {
        // Caps the value at `limit`. With largest 10 and pieces of 8 bytes, all 8 of the first
        // piece are kept, then 3 of the second, reaching 11, and the function returns true without
        // comparing the length.
        value.append(bound, std::min(piece, limit - value.size()));
        if (value.size() >= limit)
            return true;
        piece = mdb_ole_read_next(mdb, col, pointer);
    }
    // Only a value read to the end of its chain is compared with its declared length.
    return value.size() == declared;
}

} // namespace

void Read(const char* file, const char* table, std::uint32_t largestBinary, const Sink& sink)
{
    std::string out;
    const auto send = [&](char tag) { sink(&tag, 1); };
    const std::unique_ptr<MdbHandle, Closer> mdb(mdb_open(file, MDB_NOFLAGS));
    if (!mdb)
        return send(Damaged);
    mdb_set_bind_size(mdb.get(), kBindSize);
    std::string name(table);
    const std::unique_ptr<MdbTableDef, Closer> def(mdb_read_table_by_name(mdb.get(), name.data(), MDB_TABLE));
    if (!def)
        return send(Missing);
    if (!mdb_read_columns(def.get()) || def->num_cols == 0 || def->num_cols > MaxColumns ||
        def->columns->len != def->num_cols || mdb_rewind_table(def.get()) != 0)
        return send(Damaged);

    const std::uint32_t count = def->num_cols;
    // Each buffer is one byte larger than the bind size given to libmdb.
    std::vector<std::vector<char>> buffers(count, std::vector<char>(kBindSize + 1));
    std::vector<int> lengths(count, 0);
    std::string header(1, Header);
    put32(header, def->num_rows);
    put32(header, count);
    for (std::uint32_t i = 0; i < count; ++i) {
        auto* col = static_cast<MdbColumn*>(g_ptr_array_index(def->columns, i));
        // mdb_bind_column must answer with the 1-based column number it bound.
        if (!col || mdb_bind_column(def.get(), int(i) + 1, buffers[i].data(), &lengths[i]) != int(i) + 1)
            return send(Damaged);
        const std::size_t nameBytes = strnlen(col->name, sizeof col->name);
        // A name that fills the whole field has no terminator inside it.
        if (nameBytes == sizeof col->name || nameBytes > MaxNameBytes)
            return send(Damaged);
        Kind kind = Other;
        std::uint32_t size = col->col_size;
        if (isText(*col)) {
            kind = Text;
            if (mdb->f->jet_version != MDB_VER_JET3 && col->col_type == MDB_TEXT)
                size /= 2; // Jet 4 counts a text column's size in bytes of UTF-16
        } else if (col->col_type == MDB_OLE || col->col_type == MDB_BINARY) {
            kind = Binary;
        }
        header += static_cast<char>(kind);
        put32(header, size);
        put32(header, std::uint32_t(nameBytes));
        header.append(col->name, nameBytes);
    }
    sink(header.data(), header.size());

    std::uint64_t fetched = 0;
    std::string value;
    while (mdb_fetch_row(def.get())) {
        // More rows than the definition counts is damage, caught before the extra row is sent.
        if (++fetched > def->num_rows)
            return send(Damaged);
        out += Row;
        for (std::uint32_t i = 0; i < count; ++i) {
            auto* col = static_cast<MdbColumn*>(g_ptr_array_index(def->columns, i));
            if (col->col_type == MDB_OLE) {
                if (!readOle(mdb.get(), col, buffers[i].data(), largestBinary, value))
                    return send(Damaged);
            } else {
                // A length of MaxTextBytes or more counts as damage, since libmdb would cut a
                // longer text at the bind size without a word.
                if (lengths[i] < 0 || std::size_t(lengths[i]) >= kBindSize - 1)
                    return send(Damaged);
                value.assign(buffers[i].data(), std::size_t(lengths[i]));
            }
            put32(out, std::uint32_t(value.size()));
            out += value;
        }
        sink(out.data(), out.size());
        out.clear();
    }
    // A page beyond the end of a cut file reads as no more rows.
    send(fetched == def->num_rows ? End : Damaged);
}

} // namespace AccessReader
