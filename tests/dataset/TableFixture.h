/*
 * Fixture builds one connection, a table over the record table and a data source on it. Its
 * constructor declares the fields, points the connection at the register and logs every
 * data-source change as "change:" plus the table's state and the changed field's name, then passes
 * it to an optional handler. It clears the log after opening, so tests see only what they cause.
 * RecordingLink adds its own "name:field" entries and writes its pending text into its field on
 * UpdateData. run maps an operation name to a table call, and flags gives the state, Bof, Eof and
 * current plate as one line of text.
 */
#pragma once

// What the record-set tests share: a table over the register with a link that reads the row as the edit boxes do.
#include "TestData.h"

#include "dataset/Connection.h"
#include "dataset/DataSource.h"
#include "dataset/DatabaseError.h"
#include "dataset/IdentitySnapshot.h"
#include "dataset/RowCache.h"
#include "dataset/Table.h"
#include "schema/DataFolder.h"
#include "schema/Schema.h"
#include "schema/Store.h"

#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTest>
#include <memory>

namespace TableTest {

// Indexes into the table's fields as used with FieldAt; Plate is the field that plate() reads and
// "Write=" in run writes.
const int Plate = 0, Name = 3, Photo = 10, Division = 11;

inline QString stateName(DataSetState state)
{
    switch (state) {
    case DataSetState::Inactive:
        return QStringLiteral("Inactive");
    case DataSetState::Browse:
        return QStringLiteral("Browse");
    case DataSetState::Edit:
        return QStringLiteral("Edit");
    case DataSetState::Insert:
        return QStringLiteral("Insert");
    }
    // Reached only for a value outside the four states; it gives an empty name.
    return {};
}

// A bound control that records every refresh and writes a text when asked to.
struct RecordingLink : DataLink
{
    QString name;
    QStringList* log;
    Field* field = nullptr;
    QString pendingText; // written on UpdateData when set
    bool modified = false;

    // A null field stands for the whole record, logged as "*"; a refresh of the whole record or of
    // this link's own field drops the pending text, so a later UpdateData writes nothing.
    void RecordChanged(const Field* changed) override
    {
        log->append(name + QLatin1Char(':') + (changed ? changed->FieldName() : QStringLiteral("*")));
        if (!changed || changed == field)
            modified = false;
    }
    // Writes the pending text once: modified is cleared before the write, so a second UpdateData
    // does nothing.
    void UpdateData() override
    {
        if (modified && field) {
            modified = false;
            field->SetAsString(pendingText);
        }
    }
};

// One data folder, one record set with its data source; a row is named by its plate number.
struct Fixture
{
    Connection connection{QStringLiteral("ADOConnection1")};
    Table table{QStringLiteral("ADOTable1"), connection, Schema::RecordTable};
    DataSource source{table};
    QStringList log;
    std::function<void(const Field*)> handler;

    explicit Fixture(bool open = true)
    {
        Schema::DeclareFields(table);
        Store::UseRegister(connection);
        connection.SetBusyTimeout(100);
        // With no field the entry has no trailing part, for example "change:Browse"; the state is
        // read when the change arrives, not when it was caused.
        source.SetOnDataChange([this](const Field* field) {
            log.append(QStringLiteral("change:") + stateName(table.State()) +
                       (field ? QLatin1Char(':') + field->FieldName() : QString()));
            if (handler)
                handler(field);
        });
        if (open)
            table.Open();
        // Drops the changes that declaring and opening produced.
        log.clear();
    }

    QString plate() { return table.FieldAt(Plate).AsString(); }
    QString flags()
    {
        // For example "Browse B- A-1" on the first row, or "Browse BE (none)" for an empty table;
        // while editing an empty table the plate being written is shown instead of "(none)".
        return QStringLiteral("%1 %2%3 %4")
            .arg(stateName(table.State()), table.Bof() ? "B" : "-", table.Eof() ? "E" : "-",
                 table.IsEmpty() && !table.Editing() ? QStringLiteral("(none)") : plate());
    }
    // Counts only data-source entries; the "name:field" entries of links are left out.
    int changes() const { return log.filter(QStringLiteral("change:")).size(); }
};

inline std::vector<std::vector<QVariant>> threeRows()
{
    return {{"A-1", "P1", "X1", "甲"}, {"B-2", "P2", "X2", "乙"}, {"C-3", "P3", "X3", "丙"}};
}

inline QStringList plates()
{
    return TestData::StoredColumn();
}

// An unknown name fails the test through QFAIL, which returns from run at once.
inline void run(Fixture& f, const QString& op)
{
    if (op == "First")
        f.table.First();
    else if (op == "Prior")
        f.table.Prior();
    else if (op == "Next")
        f.table.Next();
    else if (op == "Last")
        f.table.Last();
    else if (op == "Insert")
        f.table.Insert();
    else if (op == "Append")
        f.table.Append();
    else if (op == "Edit")
        f.table.Edit();
    else if (op == "Post")
        f.table.Post();
    else if (op == "Cancel")
        f.table.Cancel();
    else if (op == "Delete")
        f.table.Delete();
    else if (op.startsWith("Write="))
        f.table.FieldAt(Plate).SetAsString(op.mid(6));
    else
        QFAIL(qPrintable("unknown op " + op));
}

} // namespace TableTest
