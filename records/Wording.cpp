/*
 * Turns the operations' problems, faults and failures, a permit's state and the audit trail's
 * entries into Chinese sentences for the clerk's windows. Each public function switches over one
 * enumeration and fills a fixed sentence from the value's positional arguments (Value(i), values
 * or named members). Text taken from a record is quoted through Operation::Shown, raw trail text
 * through Operation::Escaped, and a system's error message through systemText, which puts a
 * Chinese meaning in front when it knows the phrase. Audit details arrive as compact JSON and are
 * rebuilt key by key. No state is kept, and most switches fall back to an empty string for a value
 * they do not list.
 */
#include "records/Wording.h"

#include "schema/Schema.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

namespace Wording {

namespace {

// A system's error as a clerk reads it: what it means, in Chinese, with the system's own words after it as a detail.
QString systemText(const QString& text)
{
    // Matching is a case-insensitive substring search, so a phrase is found inside a longer
    // message, and the first listed entry that matches wins. For example, "open x: No space left
    // on device" becomes the disk-full meaning followed by the whole original message in
    // full-width parentheses.
    static const std::pair<QLatin1StringView, const char16_t*> known[] = {
        {QLatin1StringView("Permission denied"), u"沒有權限"},
        {QLatin1StringView("Operation not permitted"), u"沒有權限"},
        {QLatin1StringView("No such file or directory"), u"找不到這個檔案或資料夾"},
        {QLatin1StringView("No space left on device"), u"磁碟已滿"},
        {QLatin1StringView("Disk quota exceeded"), u"磁碟的配額已用完"},
        {QLatin1StringView("Read-only file system"), u"這個磁碟只能讀取，不能寫入"},
        {QLatin1StringView("Is a directory"), u"這是資料夾，不是檔案"},
        {QLatin1StringView("Not a directory"), u"路徑中有一段不是資料夾"},
        {QLatin1StringView("Input/output error"), u"讀寫磁碟時出錯（隨身碟拔掉了嗎？）"},
        {QLatin1StringView("No such device"), u"找不到這個裝置（隨身碟拔掉了嗎？）"},
        {QLatin1StringView("File name too long"), u"檔名太長"},
        {QLatin1StringView("Too many levels of symbolic links"), u"路徑中有符號連結"},
        {QLatin1StringView("Device or resource busy"), u"另一個程式正在使用它"},
        {QLatin1StringView("Text file busy"), u"另一個程式正在使用它"},
    };
    for (const auto& [system, words] : known) {
        if (text.contains(system, Qt::CaseInsensitive))
            return QStringLiteral("%1（%2）").arg(QString::fromUtf16(words), text);
    }
    // Text with no known phrase, an empty string included, comes back unchanged and without
    // parentheses.
    return text;
}

QString place(const CsvImport::Problem& problem)
{
    // The line number always comes first; at most one of field or column is added after it.
    QString where = QStringLiteral("第 %1 行").arg(problem.line);
    // A named field is preferred over a column index. The column is zero-based in the problem, so
    // column 2 is shown as 第 3 欄. A negative column with no field name adds nothing.
    if (!problem.field.isEmpty())
        where += QStringLiteral("，欄位「%1」").arg(Operation::Shown(problem.field));
    else if (problem.column >= 0)
        where += QStringLiteral("，第 %1 欄").arg(problem.column + 1);
    return where;
}

QString what(const CsvImport::Problem& problem)
{
    using CsvImport::Kind;
    // Values from the file are quoted cut short, so that an oversized one never makes an oversized message.
    const auto value = [&](qsizetype i) { return Operation::Shown(problem.values.value(i)); };
    // Each kind reads only the positional values its sentence needs. QList::value gives a
    // default-constructed string for an index past the end, so a short values list never reads out
    // of range.
    switch (problem.kind) {
    case Kind::Empty:
        return QStringLiteral("檔案是空的，沒有標題列");
    case Kind::UnknownColumn:
        return QStringLiteral("名冊沒有「%1」這個欄位").arg(value(0));
    case Kind::RepeatedColumn:
        return QStringLiteral("欄位「%1」重複").arg(value(0));
    case Kind::NoPlateColumn:
        return QStringLiteral("標題列缺少「%1」欄位").arg(value(0));
    case Kind::FieldCount:
        return QStringLiteral("有 %1 個欄位，標題列有 %2 個").arg(value(0), value(1));
    case Kind::TooLong:
        return QStringLiteral("有 %1 個字，超過欄位的 %2 個字").arg(value(0), value(1));
    case Kind::Control:
        return QStringLiteral("含有控制字元（代碼 %1）").arg(value(0));
    case Kind::NotText:
        return QStringLiteral("含有不是 %1 文字的位元組").arg(value(0));
    case Kind::NeitherText:
        return QStringLiteral("含有既不是 UTF-8 也不是 Big5 文字的位元組");
    case Kind::UnterminatedQuote:
        return QStringLiteral("引號沒有結束");
    case Kind::LineBreakInValue:
        return QStringLiteral("資料中有換行");
    case Kind::QuoteInUnquotedValue:
        return QStringLiteral("未加引號的資料中有引號");
    case Kind::TextAfterQuote:
        return QStringLiteral("結束引號後還有文字");
    case Kind::CarriageReturn:
        return QStringLiteral("含有控制字元（歸位字元）");
    case Kind::LongValue:
        return QStringLiteral("資料超過 %1 個位元組，比任何欄位都長，檔案沒有再讀下去").arg(value(0));
    case Kind::Invisible:
        return QStringLiteral("含有看不見的格式或分隔字元（%1）").arg(value(0));
    case Kind::ManyFields:
        return QStringLiteral("超過 %1 個欄位，比試算表的欄還多，檔案沒有再讀下去").arg(value(0));
    case Kind::EmptyPlate:
        // The plate field's name comes from the schema rather than from the problem's values,
        // since an empty value has nothing to quote.
        return QStringLiteral("是空的，每筆資料都要有%1").arg(Schema::PlateField);
    case Kind::BadDate:
        return QStringLiteral("「%1」不是日期，請寫成 2027-07-31 或民國 116/07/31").arg(value(0));
    case Kind::BadState:
        return QStringLiteral("「%1」不是停車證的狀態，只能是「%2」或「%3」").arg(value(0), value(1), value(2));
    case Kind::OnLineAbove:
        return QStringLiteral("「%1」已在第 %2 行出現").arg(value(0), value(1));
    case Kind::InRegister:
        return QStringLiteral("「%1」已在名冊中").arg(value(0));
    case Kind::SharedPlate:
        return QStringLiteral("「%1」屬於不只一筆資料，無法決定要更新哪一筆").arg(value(0));
    case Kind::LostCharacter:
        return QStringLiteral("「%1」中的「?」可能是 Big5 沒有而遺失的字").arg(value(0));
    case Kind::NumberCell:
        return QStringLiteral("「%1」在試算表中是數字，開頭的 0 可能已遺失").arg(value(0));
    }
    return {};
}

} // namespace

QString Problem(const CsvImport::Problem& problem)
{
    if (problem.kind == CsvImport::Kind::Empty)
        return what(problem);
    return QStringLiteral("%1：%2").arg(place(problem), what(problem));
}

// Unreadable passes its second value through as it is. The last three faults each end by saying
// that nothing was imported.
QString ImportFault(const CsvImport::Error& error)
{
    using CsvImport::Fault;
    switch (error.What()) {
    case Fault::Unreadable:
        return QStringLiteral("無法讀取檔案 %1：%2").arg(error.Value(0), error.Value(1));
    case Fault::NoBig5Converter:
        return QStringLiteral("這個系統無法轉換 Big5 文字");
    case Fault::RowFailed:
        return QStringLiteral("第 %1 行無法寫入：%2；沒有匯入任何資料").arg(error.Value(0), error.Value(1));
    case Fault::CommitFailed:
        return QStringLiteral("無法完成寫入：%1；沒有匯入任何資料").arg(error.Value(0));
    case Fault::Changed:
        return QStringLiteral("檔案 %1 在匯入時有了變動；沒有匯入任何資料").arg(error.Value(0));
    }
    return {};
}

// Value(0) is the file in each sentence, and later values are the part, limit, row or cell it
// names. Only Unreadable's second value is a system's message, and only that one goes through
// systemText. Every fault except Unreadable and NotWorkbook says that nothing was imported.
QString WorkbookFault(const XlsxImport::Error& error)
{
    using XlsxImport::Fault;
    switch (error.What()) {
    case Fault::Unreadable:
        return QStringLiteral("無法讀取檔案 %1：%2").arg(error.Value(0), systemText(error.Value(1)));
    case Fault::NotWorkbook:
        return QStringLiteral("%1 不是 Kelvo 能讀取的 Excel 活頁簿（%2）").arg(error.Value(0), error.Value(1));
    case Fault::LongValue:
        return QStringLiteral("%1 有一格超過 %2 個位元組，比任何欄位都長，檔案沒有再讀下去；沒有匯入任何資料")
            .arg(error.Value(0), error.Value(1));
    case Fault::LargePart:
        return QStringLiteral("%1 的 %2 解壓後超過 %3 個位元組，檔案沒有再讀下去；沒有匯入任何資料")
            .arg(error.Value(0), error.Value(1), error.Value(2));
    case Fault::ManyStrings:
        return QStringLiteral("%1 的共用字串超過 %2 個，檔案沒有再讀下去；沒有匯入任何資料")
            .arg(error.Value(0), error.Value(1));
    case Fault::LongStrings:
        return QStringLiteral("%1 的共用字串合計超過 %2 個位元組，檔案沒有再讀下去；沒有匯入任何資料")
            .arg(error.Value(0), error.Value(1));
    case Fault::PastLastRow:
        return QStringLiteral("%1 的第 %2 列超過工作表的最後一列 %3，檔案沒有再讀下去；沒有匯入任何資料")
            .arg(error.Value(0), error.Value(1), error.Value(2));
    case Fault::PastLastColumn:
        return QStringLiteral("%1 的儲存格 %2 超過工作表的最後一欄 %3，檔案沒有再讀下去；沒有匯入任何資料")
            .arg(error.Value(0), error.Value(1), error.Value(2));
    case Fault::Doctype:
        return QStringLiteral("%1 的 %2 有文件類型宣告，活頁簿不會有；沒有匯入任何資料")
            .arg(error.Value(0), error.Value(1));
    }
    return {};
}

// There is a single fault; the trailing empty return covers any value outside the enumeration.
QString WorkbookFault(const XlsxExport::Error& error)
{
    switch (error.What()) {
    case XlsxExport::Fault::WriteFailed:
        return QStringLiteral("無法寫入檔案 %1：%2").arg(error.Value(0), systemText(error.Value(1)));
    }
    return {};
}

// Any kind other than OldExcel gets the OpenDocument wording, so callers pass only the two kinds
// that cannot be read.
QString SpreadsheetToSave(ImportFile::Kind kind, const QString& path)
{
    return QStringLiteral("%1 是%2，Kelvo 讀不了：請用 Calc 或 Excel 開啟它，另存成 Excel 活頁簿 (.xlsx) 再匯入")
        .arg(path, kind == ImportFile::Kind::OldExcel ? QStringLiteral("舊版的 Excel 活頁簿 (.xls)")
                                                      : QStringLiteral(" OpenDocument 試算表 (.ods)"));
}

// The encoding is used only by NotBig5, to name the encoding that lacks the characters.
QString ExportFault(const CsvExport::Error& error, Csv::Encoding encoding)
{
    using CsvExport::Fault;
    switch (error.What()) {
    case Fault::NoBig5Converter:
        return QStringLiteral("這個系統無法轉換 Big5 文字");
    case Fault::Vanished:
        return QStringLiteral("匯出時有一筆資料被刪除了（編號 %1），請再匯出一次").arg(error.Value(0));
    case Fault::NotBig5: {
        // Each record's identity, plate and the characters the encoding lacks.
        QStringList records;
        // The values come in triples of identity, plate and lacking characters, and the identity
        // at i is not shown. The i + 2 bound drops an incomplete last triple: 7 values give two
        // records, from indices 0 to 5, and the seventh is ignored.
        for (qsizetype i = 0; i + 2 < error.Values().size(); i += 3)
            records << QStringLiteral("%1（%2）")
                           .arg(Operation::Shown(error.Value(i + 1)), Operation::Shown(error.Value(i + 2)));
        return QStringLiteral("有 %1 沒有的字，請改用 UTF-8：%2")
            .arg(Csv::EncodingName(encoding), records.join(QStringLiteral("、")));
    }
    case Fault::WriteFailed:
        return QStringLiteral("無法寫入檔案：%1").arg(systemText(error.Value(0)));
    }
    return {};
}

QString PhotoImportFailure(const PhotoImport::Error& error)
{
    using PhotoImport::Failure;
    switch (error.What()) {
    case Failure::NoFolder:
        return QStringLiteral("找不到資料夾 %1").arg(error.Value(0));
    case Failure::UnknownField:
        return QStringLiteral("不能用「%1」為相片命名").arg(error.Value(0));
    case Failure::CannotEncode:
        return QStringLiteral("無法存成相片：%1").arg(error.Value(0));
    }
    return {};
}

QString PhotoImportFinding(const PhotoImport::Finding& finding)
{
    using Kind = PhotoImport::Finding::Kind;
    switch (finding.kind) {
    case Kind::NoRecord:
        return QStringLiteral("%1：沒有對應的資料").arg(finding.file);
    case Kind::SeveralRecords:
        // The count of matching records is the numeric member records, not a positional value.
        return QStringLiteral("%1：對應到 %2 筆資料").arg(finding.file).arg(finding.records);
    case Kind::KeepsPhoto:
        return QStringLiteral("%1：資料已有相片，保留原相片").arg(finding.file);
    case Kind::NoImage:
        return QStringLiteral("%1：無法讀成圖片").arg(finding.file);
    case Kind::Duplicate:
        // When the other file is known, the message names which of the two was imported; otherwise
        // it only says that another file already gave the record its photo.
        if (!finding.other.isEmpty())
            return QStringLiteral("%1：和 %2 是同一筆資料的相片，只匯入 %2").arg(finding.file, finding.other);
        return QStringLiteral("%1：另一個檔案已給同一筆資料相片").arg(finding.file);
    case Kind::NotImageType:
        return QStringLiteral("%1：不是 JPEG、PNG、BMP 或 WebP 檔").arg(finding.file);
    case Kind::NotRegularFile:
        return QStringLiteral("%1：不是一般檔案（連結、管道或裝置），沒有讀取").arg(finding.file);
    case Kind::Damaged:
        return QStringLiteral("%1：圖檔不完整或已損壞").arg(finding.file);
    }
    return {};
}

QString PhotoExportFailure(const PhotoExport::Error& error)
{
    using PhotoExport::Failure;
    switch (error.What()) {
    case Failure::CannotMakeFolder:
        return QStringLiteral("無法建立資料夾 %1").arg(error.Value(0));
    case Failure::CannotWrite:
        // Only CannotWrite carries a system's message as its second value, so only it goes through
        // systemText.
        return QStringLiteral("無法寫入資料夾 %1：%2").arg(error.Value(0), systemText(error.Value(1)));
    case Failure::CannotRename:
        return QStringLiteral("無法寫入檔案 %1").arg(error.Value(0));
    case Failure::UnknownField:
        return QStringLiteral("不能用「%1」為相片命名").arg(error.Value(0));
    }
    return {};
}

QString PhotoExportFinding(const PhotoExport::Finding& finding)
{
    using Kind = PhotoExport::Finding::Kind;
    switch (finding.kind) {
    case Kind::CannotNameFile:
        // The value here is record data used as a file name, so it is quoted cut short; the file
        // names in the other kinds are shown as they are.
        return QStringLiteral("「%1」不能當作檔名").arg(Operation::Shown(finding.value));
    case Kind::SharedValue:
        return QStringLiteral("%1：已由另一筆資料寫出").arg(finding.file);
    case Kind::FileKept:
        return QStringLiteral("%1：檔案已存在，保留原檔").arg(finding.file);
    case Kind::Unreadable:
        return QStringLiteral("「%1」的相片無法讀取：%2").arg(Operation::Shown(finding.value), finding.text);
    }
    return {};
}

QString BackupFailure(const Backup::Error& error)
{
    using Backup::Failure;
    // A plain accessor: only Forbidden and LargePhoto quote record data, through Operation::Shown,
    // and only System's second value is a system's message.
    const auto value = [&](qsizetype i) { return error.Value(i); };
    switch (error.What()) {
    case Failure::OnServer:
        return QStringLiteral("名冊在伺服器上：伺服器的備份請用 pg_dump");
    case Failure::NoDatabase:
        return QStringLiteral("找不到 %1（%2）").arg(value(0), value(1));
    case Failure::CannotMakeFolder:
        return QStringLiteral("無法建立資料夾 %1").arg(value(0));
    case Failure::NoFolder:
        return QStringLiteral("找不到資料夾 %1（隨身碟插好了嗎？）").arg(value(0));
    case Failure::NotAFolder:
        return QStringLiteral("%1 不是資料夾").arg(value(0));
    case Failure::System:
        return QStringLiteral("%1：%2").arg(value(0), systemText(value(1)));
    case Failure::Engine:
        return QStringLiteral("%1：%2").arg(value(0), value(1));
    case Failure::Integrity:
        return QStringLiteral("%1 已損壞：%2").arg(value(0), value(1));
    case Failure::NoTable:
        return QStringLiteral("%1 沒有資料表 %2，不是 Kelvo 的資料庫").arg(value(0), value(1));
    case Failure::NoColumn:
        return QStringLiteral("%1 的資料表 %2 沒有欄位 %3").arg(value(0), value(1), value(2));
    case Failure::NoCopy:
        // The sentence names the folder, value 1, before the missing item, value 0, so %2 comes
        // before %1 in the template.
        return QStringLiteral("備份資料夾 %2 裡沒有 %1").arg(value(0), value(1));
    case Failure::CannotCopy:
        return QStringLiteral("無法複製 %1 到 %2").arg(value(0), value(1));
    case Failure::Locked:
        return QStringLiteral("另一個程式正在使用資料夾 %1，請先關閉它再還原").arg(value(0));
    case Failure::Foreign:
        return QStringLiteral("%1 含有 Kelvo 不會建立的 %2 %3，只能還原 Kelvo 備份的資料夾")
            .arg(value(0), value(1), value(2));
    case Failure::ColumnType:
        return QStringLiteral("%1 的資料表 %2 的欄位 %3 型別是 %4，應為 %5")
            .arg(value(0), value(1), value(2), value(3), value(4));
    case Failure::ExtraColumn:
        return QStringLiteral("%1 的資料表 %2 有 Kelvo 不會建立的欄位 %3").arg(value(0), value(1), value(2));
    case Failure::NotAHash:
        return QStringLiteral("%1 裡 %2 %3 的密碼不是 Argon2id 雜湊").arg(value(0), value(1), value(2));
    case Failure::CostlyHash:
        return QStringLiteral("%1 裡 %2 %3 的密碼雜湊成本超過 Kelvo 所用（每次登入都會那麼久）")
            .arg(value(0), value(1), value(2));
    case Failure::Forbidden:
        return QStringLiteral("%1 的資料表 %2 第 %3 筆（%4）的欄位「%5」含有控制字元或看不見的字元（%6），沒有還原")
            .arg(value(0), value(1), value(2), Operation::Shown(value(3)), value(4), value(5));
    case Failure::LargePhoto:
        return QStringLiteral("%1 第 %2 筆（%3）的相片有 %4 位元組，超過相片的上限 %5 位元組，沒有還原")
            .arg(value(0), value(1), Operation::Shown(value(2)), value(3), value(4));
    }
    return {};
}

QString OutputFailure(const OutputFile::Error& error)
{
    switch (error.What()) {
    // The first value is the chosen file; the second is the data folder it was refused for.
    case OutputFile::Fault::InDataFolder:
        return QStringLiteral("不能寫到 %1：它在資料夾 %2 裡，會蓋掉名冊或帳號，請選別的地方")
            .arg(error.Value(0), error.Value(1));
    case OutputFile::Fault::Link:
        return QStringLiteral("不能寫到 %1：它是符號連結，可能指向任何檔案，請選別的檔名").arg(error.Value(0));
    case OutputFile::Fault::System:
        // System breaks out to the shared sentence below, which any value not listed also gets, so
        // this function never returns an empty string.
        break;
    }
    return QStringLiteral("無法寫入 %1：%2").arg(error.Value(0), systemText(error.Value(1)));
}

QString ValidUntil(const QDate& until)
{
    // An invalid date stands for a permit with no validity set.
    return until.isValid() ? Permits::DateText(until) : QStringLiteral("未設效期");
}

QString PermitState(const Permits::Permit& permit, const QDate& today)
{
    // A number of only spaces counts as none, because it is trimmed before the check.
    const QString number = permit.number.trimmed();
    if (number.isEmpty())
        return QStringLiteral("此筆資料沒有停車證號");
    const QString head = QStringLiteral("車證 %1：").arg(Operation::Shown(number));
    // The verdict comes from Permits::Judge alone; this function only words it.
    switch (Permits::Judge(permit, today)) {
    case Permits::Verdict::Revoked: {
        // A revocation shows its reason and its date when each is present, joined by a comma, and
        // a bare 已註銷 when neither is. A reason with no date shows only the reason inside the
        // parentheses.
        QStringList why;
        if (permit.reason)
            why << Permits::ReasonText(*permit.reason);
        if (permit.revokedOn.isValid())
            why << Permits::DateText(permit.revokedOn);
        return head + (why.isEmpty() ? QStringLiteral("已註銷")
                                     : QStringLiteral("已註銷（%1）").arg(why.join(QStringLiteral("，"))));
    }
    case Permits::Verdict::Expired:
        return head + QStringLiteral("已過期（效期至 %1）").arg(Permits::DateText(permit.validUntil));
    case Permits::Verdict::Valid:
        break;
    }
    // A valid permit with no end date is the only case that shows no date.
    return head + (permit.validUntil.isValid() ? QStringLiteral("有效，至 %1").arg(Permits::DateText(permit.validUntil))
                                               : QStringLiteral("有效（未設效期）"));
}

namespace {

QString bytes(qint64 size)
{
    // The English locale groups digits with commas whatever the system's locale is, so 12345
    // becomes "12,345 位元組".
    return QStringLiteral("%1 位元組").arg(QLocale(QLocale::English).toString(size));
}

QString auditValue(const QJsonValue& value)
{
    // Null, undefined and empty-string values all read as blank, so a cleared field and a field
    // never set look the same.
    if (value.isNull() || value.isUndefined() || (value.isString() && value.toString().isEmpty()))
        return QStringLiteral("（空白）");
    // An object with a size is a photo, shown only by its byte count; any other key it holds, such
    // as a digest, is left out.
    if (value.isObject() && value.toObject().contains(QStringLiteral("size")))
        return bytes(value.toObject().value(QStringLiteral("size")).toInteger());
    // JSON keeps every number as a double; toInteger prints the trail's counts and ids without a
    // decimal point.
    if (value.isDouble())
        return QString::number(value.toInteger());
    if (value.isBool())
        return value.toBool() ? QStringLiteral("是") : QStringLiteral("否");
    if (value.isString())
        return Operation::Escaped(value.toString());
    // Any other object is written back as compact JSON.
    return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
}

// The keys of the entries that are not a field's change: the trail's own, the export's and the roll-over's.
QString auditKey(const QString& key)
{
    static const std::pair<QLatin1StringView, const char16_t*> names[] = {
        {QLatin1StringView("what"), u"項目"},           {QLatin1StringView("count"), u"筆數"},
        {QLatin1StringView("file"), u"檔案"},           {QLatin1StringView("year"), u"學年度"},
        {QLatin1StringView("until"), u"效期至"},        {QLatin1StringView("promoted"), u"升級"},
        {QLatin1StringView("graduated"), u"畢業"},      {QLatin1StringView("graduates"), u"畢業生"},
        {QLatin1StringView("validity"), u"設定效期"},   {QLatin1StringView("before"), u"清除此日以前"},
        {QLatin1StringView("through"), u"清除至第"},    {QLatin1StringView("entries"), u"清除筆數"},
        {QLatin1StringView("forgot"), u"清除資料編號"}, {QLatin1StringView("RecordId"), u"資料編號"},
        {QLatin1StringView("records"), u"筆數"},        {QLatin1StringView("printer"), u"印表機"},
        {QLatin1StringView("full"), u"完整資料"},
    };
    // An exact, case-sensitive match; a key that is not listed, such as a field's name, comes back
    // as it is.
    for (const auto& [name, words] : names) {
        if (key == name)
            return QString::fromUtf16(words);
    }
    return key;
}

} // namespace

QString AuditDetail(const QString& detail)
{
    // An entry with no detail shows nothing.
    if (detail.isEmpty())
        return {};
    // The forgotten marker is compared as exact text before any parsing, so only the very string
    // that Forget writes reads as cleared.
    if (detail == Audit::ForgottenDetail())
        return QStringLiteral("（已清除）");
    const QJsonDocument document = QJsonDocument::fromJson(detail.toUtf8());
    // Text that is not a JSON object, unparsable text included, is shown escaped as it stands.
    if (!document.isObject())
        return Operation::Escaped(detail);
    const QJsonObject object = document.object();
    QStringList parts;
    // A removed record's entry keeps only its number: the values it had are gone with it.
    if (object.size() == 1 && object.contains(QStringLiteral("forgot")))
        return QStringLiteral("先前紀錄的內容已清除");
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        // The purge's link to the chain is for verification, not for the reader, so it is left
        // out.
        if (it.key() == QLatin1String("lastHash"))
            continue;
        const QJsonValue value = it.value();
        const QString key = Operation::Escaped(auditKey(it.key()));
        // A two-element array is read as a change, as [before, after].
        if (value.isArray() && value.toArray().size() == 2) {
            // A field's change: the value it had, if any, then the one it has.
            const QJsonValue before = value.toArray().at(0), after = value.toArray().at(1);
            // A null "before" marks a value set where there was none, so only the new value is
            // shown: {"住址":[null,"高雄市"]} reads "住址：高雄市".
            if (before.isNull())
                parts << QStringLiteral("%1：%2").arg(key, auditValue(after));
            else
                parts << QStringLiteral("%1：%2 → %3").arg(key, auditValue(before), auditValue(after));
        } else {
            parts << QStringLiteral("%1：%2").arg(key, auditValue(value));
        }
    }
    // QJsonObject iterates its keys in sorted order, so the parts come in key order, not the order
    // they were written in.
    return parts.join(QStringLiteral("；"));
}

QString AuditTime(const QString& at)
{
    // The trail writes UTC times in ISO form with milliseconds. Text that does not parse is
    // returned unchanged rather than blanked.
    const QDateTime time = QDateTime::fromString(at, Qt::ISODateWithMs);
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")) : at;
}

QString AuditFinding(const Audit::Finding& finding)
{
    // The sequence number is the entry's own Seq as Verify reported it.
    switch (finding.why) {
    case Audit::Finding::Why::Changed:
        return QStringLiteral("第 %1 筆紀錄已被修改").arg(finding.seq);
    case Audit::Finding::Why::Removed:
        return QStringLiteral("第 %1 筆紀錄已被刪除").arg(finding.seq);
    case Audit::Finding::Why::DetailChanged:
        return QStringLiteral("第 %1 筆紀錄的內容已被修改").arg(finding.seq);
    }
    return {};
}

} // namespace Wording
