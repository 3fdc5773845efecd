#pragma once

// What the record-set benchmarks share: where a generated register lives and a link that reads the row the way
// the record window's edit boxes do.

#include "dataset/DataSource.h"
#include "dataset/Field.h"
#include "dataset/Table.h"
#include "schema/DataFolder.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace BenchRegister {

// The register of `count` records that bench/run.sh generated with kelvo-admin: HOME is pointed at
// $KELVO_BENCH_DATA/home-<count> so that the path comes from DataFolder, as in Kelvo itself.
inline QString RecordDatabase(int count)
{
    const QByteArray root = qgetenv("KELVO_BENCH_DATA");
    if (root.isEmpty()) {
        std::fprintf(stderr, "KELVO_BENCH_DATA is not set; run bench/run.sh\n");
        std::exit(2);
    }
    const QString home = QDir(QString::fromLocal8Bit(root)).filePath(QStringLiteral("home-%1").arg(count));
    qputenv("HOME", QFile::encodeName(home));
    // A desktop named by the caller's XDG settings would point outside the generated home.
    qunsetenv("XDG_CONFIG_HOME");
    const QString path = DataFolder::RecordDatabase();
    if (!QFileInfo(path).isFile()) {
        std::fprintf(stderr, "no register at %s; run bench/run.sh\n", qPrintable(path));
        std::exit(2);
    }
    return path;
}

// Reads every text field of the current row on each notification, as the edit boxes do; never the photo.
class EditBoxes : public DataLink
{
public:
    explicit EditBoxes(Table& table) : table_(table) {}

    void RecordChanged(const Field*) override
    {
        texts_.resize(table_.Fields().size());
        for (const Field& field : table_.Fields()) {
            if (field.Kind() == FieldKind::Text)
                texts_[static_cast<size_t>(field.Index())] = field.AsString();
        }
        ++refreshes_;
    }

    const std::vector<QString>& Texts() const { return texts_; }
    long long Refreshes() const { return refreshes_; }

private:
    Table& table_;
    std::vector<QString> texts_;
    long long refreshes_ = 0;
};

} // namespace BenchRegister
