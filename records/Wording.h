#pragma once

#include "operations/Backup.h"
#include "operations/CsvExport.h"
#include "operations/CsvImport.h"
#include "operations/ImportFile.h"
#include "operations/OutputFile.h"
#include "operations/PhotoExport.h"
#include "operations/PhotoImport.h"
#include "operations/XlsxExport.h"
#include "operations/XlsxImport.h"
#include "schema/Audit.h"
#include "schema/Permits.h"

#include <QString>

// The clerk's windows word the operations' problems and failures here, in Chinese; kelvo-admin words the same
// kinds in English in tools/. One function per kind enumeration.
namespace Wording {

// "第 3 行，欄位 姓名：…"
QString Problem(const CsvImport::Problem& problem);
QString ImportFault(const CsvImport::Error& error);
// A spreadsheet of a kind Kelvo cannot read (OldExcel, OpenDocument), and what to do with it.
QString SpreadsheetToSave(ImportFile::Kind kind, const QString& path);
QString ExportFault(const CsvExport::Error& error, Csv::Encoding encoding);
QString WorkbookFault(const XlsxImport::Error& error);
QString WorkbookFault(const XlsxExport::Error& error);
QString PhotoImportFailure(const PhotoImport::Error& error);
QString PhotoImportFinding(const PhotoImport::Finding& finding);
QString PhotoExportFailure(const PhotoExport::Error& error);
QString PhotoExportFinding(const PhotoExport::Finding& finding);
QString BackupFailure(const Backup::Error& error);
QString OutputFailure(const OutputFile::Error& error);

// The menu 車證's line for the current record's permit: "車證 P2026-1：有效，至 2027-07-31",
// "車證 P2026-1：已註銷（遺失補發，2026-12-17）", "車證 P2026-1：有效（未設效期）".
QString PermitState(const Permits::Permit& permit, const QDate& today);
// "2027-07-31", or "未設效期" for none.
QString ValidUntil(const QDate& until);

// An entry's detail as the administrator reads it: "住址：台中市 → 高雄市；姓名：王小明", a photo as
// "相片：12,345 位元組", a removed record's forgotten values as "（已清除）".
QString AuditDetail(const QString& detail);
// An entry's time (UTC) in local time: "2026/12/17 17:30:00".
QString AuditTime(const QString& at);
// "第 12 筆紀錄已被修改".
QString AuditFinding(const Audit::Finding& finding);

} // namespace Wording
