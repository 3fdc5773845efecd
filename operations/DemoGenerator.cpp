/*
 * Makes reproducible, made-up registrations and writes them to the register. A Generator draws
 * every field from one SplitMix64 stream seeded by the caller. It also keeps a second stream and a
 * set of plate-key hashes, so a repeated plate is redrawn without shifting the main stream. Next
 * builds one Record from the weighted tables below: plate, permit number, identity number with its
 * check digit, name, class, student number, address, phones and a bitmap photo. Add loads the
 * register's existing plates into the generator and prepares its four inserts once. It then writes
 * records in transactions of Batch, each with photo, plate key and permit, and picks the expired,
 * revoked and graduated permits by each record's position.
 */
#include "operations/DemoGenerator.h"

#include "dataset/Connection.h"
#include "dataset/DatabaseError.h"
#include "schema/Permits.h"
#include "schema/Schema.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
#include <cstdlib>

namespace DemoGenerator {

namespace {

// The academic year the generated classes are in (ROC calendar); entry years and grades follow from it.
constexpr int kAcademicYear = 114;

// Element count of a built-in array, as int so it can be passed to below and weighted; e.g.
// count(kSections) is 4.
template <typename T, size_t N> constexpr int count(const T (&)[N])
{
    return static_cast<int>(N);
}

struct County
{
    const char* name;
    char idLetter;    // first letter of identity numbers issued there
    const char* area; // telephone area code
    int localDigits;  // 8 in the (02) and (04) areas, 7 elsewhere
    // Next picks one of these by below(7), so every county needs exactly seven entries; a district
    // listed twice is drawn twice as often.
    const char* districts[7];
};

// The order must match kCountyWeights entry by entry: the weight at index i is the chance of
// county i.
const County kCounties[] = {
    {"臺北市", 'A', "02", 8, {"中正區", "大安區", "信義區", "士林區", "北投區", "內湖區", "萬華區"}},
    {"新北市", 'F', "02", 8, {"板橋區", "三重區", "中和區", "永和區", "新莊區", "新店區", "淡水區"}},
    {"基隆市", 'C', "02", 8, {"仁愛區", "信義區", "中正區", "安樂區", "七堵區", "暖暖區", "中山區"}},
    {"桃園市", 'H', "03", 7, {"桃園區", "中壢區", "平鎮區", "八德區", "楊梅區", "龜山區", "蘆竹區"}},
    {"新竹市", 'O', "03", 7, {"東區", "北區", "香山區", "東區", "北區", "東區", "北區"}},
    {"宜蘭縣", 'G', "03", 7, {"宜蘭市", "羅東鎮", "礁溪鄉", "頭城鎮", "蘇澳鎮", "五結鄉", "冬山鄉"}},
    {"臺中市", 'B', "04", 8, {"西屯區", "北屯區", "南屯區", "豐原區", "大里區", "太平區", "沙鹿區"}},
    {"臺南市", 'D', "06", 7, {"東區", "永康區", "安平區", "中西區", "仁德區", "新營區", "歸仁區"}},
    {"高雄市", 'E', "07", 7, {"苓雅區", "三民區", "鳳山區", "左營區", "前鎮區", "楠梓區", "鼓山區"}},
};
// Most students live near the school, in the north.
const int kCountyWeights[] = {24, 30, 8, 14, 6, 4, 6, 4, 4};

// Only the roads ending in 路 may get a section from kSections; the 街 ones never do.
const char* const kRoads[] = {"中山路",   "中正路", "民生路", "民權路", "民族路", "復興路",   "和平路", "建國路",
                              "忠孝東路", "仁愛路", "信義路", "成功路", "光復路", "自由路",   "文化路", "大同路",
                              "中華路",   "博愛路", "三民路", "四維路", "環河路", "重慶北路", "永福街", "福德街"};
const char* const kSections[] = {"一段", "二段", "三段", "四段"};
// Indexed by grade - 1, so it needs at least as many entries as the longest division has years,
// which is 5.
const char* const kChineseNumbers[] = {"一", "二", "三", "四", "五"};

// Common surnames, the most frequent listed more than once.
const char* const kSurnames[] = {"陳", "陳", "陳", "林", "林", "黃", "黃", "張", "張", "李", "李", "王",   "王",
                                 "吳", "劉", "蔡", "楊", "許", "鄭", "謝", "郭", "洪", "曾", "邱", "廖",   "賴",
                                 "周", "徐", "蘇", "葉", "莊", "呂", "江", "何", "蕭", "羅", "高", "潘",   "簡",
                                 "朱", "鍾", "彭", "游", "詹", "胡", "施", "沈", "余", "趙", "盧", "歐陽", "司馬"};
const char* const kMaleNames[] = {"家豪", "志明", "俊傑", "建宏", "宗翰", "冠宇", "承恩", "柏翰", "彥廷", "冠廷",
                                  "宇軒", "品睿", "子翔", "哲瑋", "志偉", "明輝", "信宏", "育誠", "家銘", "俊宏",
                                  "柏宇", "昱辰", "宥任", "承翰", "偉倫", "威廷", "士傑", "睿恩", "立群", "國豪"};
const char* const kFemaleNames[] = {"雅婷", "怡君", "淑芬", "美玲", "詩涵", "宜庭", "欣怡", "佳穎", "筱涵", "雅筑",
                                    "郁婷", "思妤", "品妍", "子晴", "佩珊", "惠雯", "婉婷", "心怡", "宜蓁", "語彤",
                                    "佳蓉", "靜宜", "依婷", "芷瑄", "怡萱", "沛珊", "曉薇", "嘉玲", "韻如", "珮瑜"};

struct Department
{
    const char* name;
    const char* shortName; // as in class names
    int code;              // as in student numbers
};
// Codes are written as two digits in student numbers; e.g. code 7 becomes 07.
const Department kDepartments[] = {
    {"資訊工程系", "資工", 1},  {"電機工程系", "電機", 2},  {"電子工程系", "電子", 3},  {"機械工程系", "機械", 4},
    {"土木工程系", "土木", 5},  {"化學工程系", "化工", 6},  {"工業管理系", "工管", 7},  {"企業管理系", "企管", 8},
    {"資訊管理系", "資管", 9},  {"應用外語系", "應外", 10}, {"財務金融系", "財金", 11}, {"會計資訊系", "會資", 12},
    {"觀光餐旅系", "觀餐", 13}, {"幼兒保育系", "幼保", 14}, {"護理系", "護理", 15},
};

struct Division
{
    const char* name;
    char studentLetter;      // first letter of the student number
    const char* classPrefix; // before the department in class names
    // Grades are drawn in 1..years, and years also bounds the index into kChineseNumbers.
    int years;
    // Sections are drawn from the first `sections` entries of kSectionNames, so this is at most 3.
    int sections;
};
const Division kDivisions[] = {
    {"日間部", 'B', "", 4, 3},
    {"進修部", 'N', "進", 4, 2},
    {"五專部", 'F', "五專", 5, 2},
    {"進修學院", 'C', "院二技", 2, 1},
};
// Weights for kDivisions in the same order, summing to 100.
const int kDivisionWeights[] = {60, 25, 10, 5};
const char* const kSectionNames[] = {"甲", "乙", "丙"};

// Letters used on plates: I and O are left out, as on real ones.
const char kPlateLetters[] = "ABCDEFGHJKLMNPQRSTUVWXYZ";

// The two digits that stand for an identity number's letter in its check sum.
int identityLetterCode(char letter)
{
    static const int codes[26] = {10, 11, 12, 13, 14, 15, 16, 17, 34, 18, 19, 20, 21,
                                  22, 35, 23, 24, 25, 26, 27, 28, 29, 32, 30, 31, 33};
    // Looked up by letter - 'A', so only the upper-case letters A to Z are valid arguments.
    return codes[letter - 'A'];
}

// Maps a roll in [0, total) to an index by subtracting the weights in turn. With kCountyWeights, a
// roll of 60 passes 24 and 30, leaving 6, and lands on index 2, 基隆市. A roll past the total falls
// back to the last index.
int weighted(const int* weights, int n, int roll)
{
    for (int i = 0; i < n; ++i) {
        if (roll < weights[i])
            return i;
        roll -= weights[i];
    }
    return n - 1;
}

// Sum of the weights: the range the roll passed to weighted must be drawn from.
int total(const int* weights, int n)
{
    int sum = 0;
    for (int i = 0; i < n; ++i)
        sum += weights[i];
    return sum;
}

// The tables hold UTF-8 literals, and every one of them is turned into a QString through this.
QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Photo: a head-and-shoulders silhouette on a plain background, colours drawn per record.
constexpr int kPhotoWidth = 96;
constexpr int kPhotoHeight = 104;
// Each pixel row is padded to a multiple of four bytes; 96 * 3 = 288 already is one, so the stride
// is 288.
constexpr int kPhotoStride = (kPhotoWidth * 3 + 3) / 4 * 4;
// A 14-byte file header followed by a 40-byte info header: 54 bytes before the pixels.
constexpr int kPhotoHeaderSize = 14 + 40;
// 54 + 288 * 104 = 30006 bytes per photo.
constexpr int kPhotoSize = kPhotoHeaderSize + kPhotoStride * kPhotoHeight;

// Writes the low `bytes` bytes of value little-endian, as the bitmap headers require; e.g. 40 with
// 4 bytes gives 28 00 00 00 in hex.
void putLE(char* at, quint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

struct Rgb
{
    int r, g, b;
};

} // namespace

// The spare stream starts from the seed's complement, so it differs from the main one while still
// following from the seed alone.
Generator::Generator(quint64 seed) : state_(seed), spare_(~seed) {}

namespace {

// SplitMix64: small, fast, and the same on every compiler, unlike the standard distributions.
quint64 splitMix(quint64& state)
{
    // Advances the state by a fixed step and mixes the result, so the state alone fixes the whole
    // sequence.
    quint64 z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

} // namespace

// Every field Next draws comes from this stream, so the records follow from the seed alone.
quint64 Generator::next()
{
    return splitMix(state_);
}

// Used only to redraw a duplicate plate, so a redraw never shifts the main stream.
quint64 Generator::spare()
{
    return splitMix(spare_);
}

// True when the plate's key hash was new and is now held; false when a plate with the same key
// hash was seen before.
bool Generator::take(const QString& plate)
{
    return plates_.insert(qHash(Permits::PlateKey(plate))).second;
}

// Holds an existing plate so that Next never draws one with the same key. Only the Next calls made
// after this one are affected.
void Generator::Taken(const QString& plate)
{
    take(plate);
}

// A value in [0, n) by modulo, so n must be positive.
int Generator::below(int n)
{
    return static_cast<int>(next() % static_cast<quint64>(n));
}

// Each of the count decimal digits comes from its own draw.
QString Generator::digits(int count)
{
    QString out;
    out.reserve(count);
    for (int i = 0; i < count; ++i)
        out.append(QLatin1Char(static_cast<char>('0' + below(10))));
    return out;
}

// Draws the colours and the head placement first, always in the same order, then paints each
// pixel. The pixel starts as the graded background; the shirt ellipse or the neck goes over it,
// and the head ellipse goes over both, hair above the hairline and skin below.
QByteArray Generator::photo()
{
    static const Rgb backgrounds[] = {{200, 220, 240}, {235, 235, 235}, {210, 230, 210}, {240, 225, 200}};
    static const Rgb skins[] = {{241, 204, 170}, {224, 184, 150}, {198, 150, 115}, {250, 215, 185}};
    static const Rgb hairs[] = {{30, 25, 20}, {60, 40, 25}, {90, 60, 40}, {20, 20, 30}};
    const Rgb background = backgrounds[below(count(backgrounds))];
    const Rgb skin = skins[below(count(skins))];
    const Rgb hair = hairs[below(count(hairs))];
    // Each shirt channel is in 40..219.
    const Rgb shirt{40 + below(180), 40 + below(180), 40 + below(180)};
    // The head centre's x is 44..52: 48 moved by up to 4 either way.
    const int headX = kPhotoWidth / 2 + below(9) - 4;
    const int headY = 40 + below(7) - 3; // from the top
    const int headRx = 17 + below(4), headRy = 22 + below(4);
    // Head rows above this are hair; with headY 40 and headRy 24 it lies somewhere from row 32 up
    // to row 28.
    const int hairline = headY - headRy / 3 - below(5);

    QByteArray bytes(kPhotoSize, '\0');
    char* data = bytes.data();
    data[0] = 'B';
    data[1] = 'M';
    // File size at offset 2 and pixel data offset at 10; bytes 6 to 9 stay zero.
    putLE(data + 2, kPhotoSize, 4);
    putLE(data + 10, kPhotoHeaderSize, 4);
    // Info header: its own size 40, width, height, one plane, 24 bits per pixel, compression left
    // zero, then image size and resolution.
    putLE(data + 14, 40, 4);
    putLE(data + 18, kPhotoWidth, 4);
    putLE(data + 22, kPhotoHeight, 4); // positive: rows stored bottom-up
    putLE(data + 26, 1, 2);
    putLE(data + 28, 24, 2);
    putLE(data + 34, kPhotoStride * kPhotoHeight, 4);
    putLE(data + 38, 3780, 4); // 96 dots per inch
    putLE(data + 42, 3780, 4);

    for (int y = 0; y < kPhotoHeight; ++y) {
        // y counts from the top, but rows are stored bottom-up, so row y goes to slot height - 1 -
        // y.
        unsigned char* row =
            reinterpret_cast<unsigned char*>(data + kPhotoHeaderSize + (kPhotoHeight - 1 - y) * kPhotoStride);
        const int shade = y / 8; // a slight vertical gradient, as studio backgrounds have
        for (int x = 0; x < kPhotoWidth; ++x) {
            Rgb c{background.r - shade, background.g - shade, background.b - shade};
            const int dx = x - headX, dy = y - headY;
            // The shoulders are an ellipse centred 4 rows below the bottom edge, so only its top
            // shows.
            const int shoulderDy = y - (kPhotoHeight + 4);
            // Multiplied out, this is dx²/48² + shoulderDy²/32² < 1: a half-width of 48 and a
            // half-height of 32, because 48² * 4 / 9 = 32².
            if (dx * dx * 4 + shoulderDy * shoulderDy * 9 < 48 * 48 * 4)
                c = shirt;
            else if (std::abs(dx) < headRx / 2 && y > headY && y < headY + headRy + 20)
                c = skin; // neck
            // The head test comes last, so it paints over shirt and neck; it is dx²/Rx² + dy²/Ry²
            // ≤ 1 multiplied out to stay in integers.
            if (dx * dx * headRy * headRy + dy * dy * headRx * headRx <= headRx * headRx * headRy * headRy)
                c = y < hairline ? hair : skin;
            // 24-bit bitmaps store each pixel as blue, green, red.
            row[3 * x] = static_cast<unsigned char>(c.b);
            row[3 * x + 1] = static_cast<unsigned char>(c.g);
            row[3 * x + 2] = static_cast<unsigned char>(c.r);
        }
    }
    return bytes;
}

// Draws in a fixed order. Changing that order, or the number of draws, changes every later record
// for the same seed.
Record Generator::Next(qint64 permit)
{
    // Computed once, on the first call.
    static const int countyTotal = total(kCountyWeights, count(kCountyWeights));
    static const int divisionTotal = total(kDivisionWeights, count(kDivisionWeights));

    const County& county = kCounties[weighted(kCountyWeights, count(kCountyWeights), below(countyTotal))];
    const Division& division = kDivisions[weighted(kDivisionWeights, count(kDivisionWeights), below(divisionTotal))];
    const Department& department = kDepartments[below(count(kDepartments))];
    // 55 rolls in 100 make the record male.
    const bool male = below(100) < 55;

    // Plate: the current "ABC-1234" or the older "123-ABC".
    QString plate;
    auto letters = [&](int n) {
        QString out;
        for (int i = 0; i < n; ++i)
            out.append(QLatin1Char(kPlateLetters[below(static_cast<int>(sizeof kPlateLetters) - 1)]));
        return out;
    };
    // 70 plates in 100 take the newer form.
    if (below(100) < 70)
        plate = letters(3) + QLatin1Char('-') + digits(4);
    else
        plate = digits(3) + QLatin1Char('-') + letters(3);
    // At 100,000 records some fifty plates came twice, and an export of the register could not be imported back.
    while (!take(plate)) {
        // A redraw always has the newer form: four digits from the low bits and three letters from
        // 5-bit slices above bit 16. The letters are prepended, so the last one drawn comes first.
        // The loop repeats until take accepts the plate.
        const quint64 drawn = spare();
        QString again = QStringLiteral("%1").arg(drawn % 10000, 4, 10, QLatin1Char('0'));
        for (int i = 0; i < 3; ++i)
            again.prepend(QLatin1Char(kPlateLetters[(drawn >> (16 + 5 * i)) % (sizeof kPlateLetters - 1)]));
        plate = again.left(3) + QLatin1Char('-') + again.mid(3);
    }

    // Identity number: letter of the county, 1 or 2 for the sex, seven digits, then the check digit.
    const char letter = county.idLetter;
    // After the letter, positions 1 to 8 hold the sex digit and the seven drawn digits.
    QString identity = QString(QLatin1Char(letter)) + QLatin1Char(male ? '1' : '2') + digits(7);
    {
        const int code = identityLetterCode(letter);
        // The letter's two digits weigh 1 and 9, and the next eight digits weigh 8 down to 1. The
        // check digit brings the sum to a multiple of 10: a sum of 123 gives (10 - 3) % 10 = 7,
        // and a sum of 120 gives 0.
        int sum = code / 10 + (code % 10) * 9;
        for (int i = 1; i < 9; ++i)
            sum += (identity.at(i).unicode() - '0') * (9 - i);
        identity.append(QLatin1Char(static_cast<char>('0' + (10 - sum % 10) % 10)));
    }

    const QString name = text(kSurnames[below(count(kSurnames))]) +
                         text(male ? kMaleNames[below(count(kMaleNames))] : kFemaleNames[below(count(kFemaleNames))]);

    // grade is in 1..years; e.g. grade 3 in year 114 gives entry year 112.
    const int grade = 1 + below(division.years);
    const int entryYear = kAcademicYear - grade + 1;
    const QString className = text(division.classPrefix) + text(department.shortName) +
                              text(kChineseNumbers[grade - 1]) + text(kSectionNames[below(division.sections)]);
    // Division letter, entry year, two-digit department and three-digit seat 001..060; e.g. B,
    // 112, 01 and 007 make B11201007.
    const QString student = QLatin1Char(division.studentLetter) + QString::number(entryYear) +
                            QStringLiteral("%1").arg(department.code, 2, 10, QLatin1Char('0')) +
                            QStringLiteral("%1").arg(1 + below(60), 3, 10, QLatin1Char('0'));
    // Permits are issued in the year the student arrives.
    const QString permitNumber = QStringLiteral("P%1-%2").arg(entryYear + 1911).arg(permit, 5, 10, QLatin1Char('0'));

    const QString road = text(kRoads[below(count(kRoads))]);
    // After the road, each part has its own roll: a section (40 in 100, only on a 路), a lane (35
    // in 100) and a floor (50 in 100). The house number is always there.
    QString address = text(county.name) + text(county.districts[below(7)]) + road;
    if (road.endsWith(QStringLiteral("路")) && below(100) < 40)
        address += text(kSections[below(count(kSections))]);
    if (below(100) < 35)
        address += QString::number(1 + below(300)) + QStringLiteral("巷");
    address += QString::number(1 + below(250)) + QStringLiteral("號");
    if (below(100) < 50)
        address += QString::number(2 + below(14)) + QStringLiteral("樓");

    const QString mobile =
        QStringLiteral("09") + digits(2) + QLatin1Char('-') + digits(3) + QLatin1Char('-') + digits(3);
    // In the 8-digit areas the local number starts with 2; elsewhere it starts with 2..9.
    const int localHead = county.localDigits == 8 ? 2 : 2 + below(8);
    const QString local = QString::number(localHead) + digits(county.localDigits - 1);
    // The dash sits four digits from the end, so 8 digits split 4-4, as in (02)2345-6789, and 7
    // digits split 3-4.
    const int split = county.localDigits - 4;
    const QString home = QStringLiteral("(%1)").arg(QLatin1String(county.area)) + local.left(split) + QLatin1Char('-') +
                         local.mid(split);

    Record record;
    // The order must follow Schema::TextFields, which the truncation below and Add's binding index
    // by position. Add also reads text[0] as the plate and text[1] as the permit number.
    record.text = {plate,   permitNumber, identity, name, text(department.name), className,
                   student, address,      mobile,   home, text(division.name)};
    // Cut to the fields' sizes, as the record window cuts what is typed.
    for (size_t i = 0; i < record.text.size(); ++i)
        record.text[i].truncate(Schema::TextFields()[i].size);
    // The photo is drawn last, after all the text draws.
    record.photo = photo();
    return record;
}

QDate SchoolYearEnd(const QDate& day)
{
    // A day from August on belongs to the school year ending 31 July of the next calendar year. So
    // a day in September gives the next year's 31 July, and a day in March gives its own year's.
    return QDate(day.month() >= 8 ? day.year() + 1 : day.year(), 7, 31);
}

namespace {

// Which records' permits are not simply valid to the year's end, by their place among all the demo's: rare, and
// spread over the register.
enum class Fate { Valid, Expired, Revoked };
// Revoked is tested first, so a number matching both is revoked; e.g. n = 100 is revoked, n = 70
// is expired and n = 1 is valid.
Fate fateOf(qint64 n)
{
    if (n % 211 == 100)
        return Fate::Revoked;
    if (n % 149 == 70)
        return Fate::Expired;
    return Fate::Valid;
}

} // namespace

// Reads the highest record Id so that the permits are numbered after it, feeds the existing plates
// to the generator and prepares the inserts. It then loops over batches, and within a batch's
// transaction each record gets its text row, photo row, plate-key row and permit.
Result Add(Connection& connection, qint64 total, quint64 seed, const Operation::Progress& progress, const QDate& today)
{
    const Engine& engine = connection.GetEngine();
    Result result;
    qint64& added = result.added;
    // An engine failure becomes DatabaseError while nothing is committed; otherwise it becomes
    // PartlyAdded, carrying the committed count.
    auto fail = [&](const QString& engineText) -> std::exception_ptr {
        if (added > 0)
            return std::make_exception_ptr(Error(Kind::PartlyAdded, {engineText, QString::number(added)}));
        return std::make_exception_ptr(DatabaseError(engineText));
    };
    try {
        QSqlQuery last =
            connection.Exec(QStringLiteral("SELECT COALESCE(MAX(Id), 0) FROM %1").arg(Schema::RecordTable));
        // An empty table gives 0 through COALESCE, so the permits then start at 1.
        const qint64 firstPermit = (last.next() ? last.value(0).toLongLong() : 0) + 1;
        last.finish();

        // The permit tables must exist before the key and permit inserts are prepared.
        Permits::CreateMissing(connection);
        Generator generator(seed);
        {
            // Loaded before the first Next, so no generated plate has the key of one already in
            // the register.
            QSqlQuery plates = connection.Exec(
                QStringLiteral("SELECT %1 FROM %2").arg(Schema::Quoted(Schema::PlateField), Schema::RecordTable));
            while (plates.next())
                generator.Taken(plates.value(0).toString());
        }
        const QDate yearEnd = SchoolYearEnd(today);
        // Expired permits end at last year's end, and revocations are dated no earlier than the
        // day after it.
        const QDate lastYearEnd = yearEnd.addYears(-1);
        const QDate yearStart = lastYearEnd.addDays(1);

        // Prepared once: at 100,000 records parsing the statements again would cost more than writing them.
        QSqlQuery insertText(connection.Database());
        QSqlQuery insertPhoto(connection.Database());
        QSqlQuery insertKey(connection.Database());
        QSqlQuery insertPermit(connection.Database());
        QStringList columns, marks;
        for (const FieldDef& def : Schema::TextFields()) {
            columns << Schema::Quoted(def.name);
            marks << QStringLiteral("?");
        }
        const QStringList photoColumns = Schema::PhotoColumns();
        // The engine's ReturningId suffix lets InsertedId read the new record's Id from this same
        // query.
        if (!insertText.prepare(
                QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                    .arg(Schema::RecordTable, columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))) +
                engine.ReturningId()))
            throw DatabaseError(Connection::EngineText(insertText.lastError()));
        if (!insertPhoto.prepare(QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (?, ?)")
                                     .arg(Schema::PhotoTable, photoColumns.at(0), Schema::Quoted(photoColumns.at(1)))))
            throw DatabaseError(Connection::EngineText(insertPhoto.lastError()));
        if (!insertKey.prepare(QStringLiteral("INSERT INTO %1 (Id, %2, %3) VALUES (?, ?, ?)")
                                   .arg(Permits::KeyTable, Schema::Quoted(Schema::PlateField), Permits::KeyColumn)))
            throw DatabaseError(Connection::EngineText(insertKey.lastError()));
        if (!insertPermit.prepare(QStringLiteral("INSERT INTO %1 (%2, %3, %4, %5, %6, %7) VALUES (?, ?, ?, ?, ?, ?)")
                                      .arg(Permits::PermitTable, Schema::Quoted(Schema::PermitField),
                                           Permits::RecordColumn, Schema::Quoted(Permits::ValidUntilField),
                                           Schema::Quoted(Permits::StateField), Schema::Quoted(Permits::RevokedOnField),
                                           Schema::Quoted(Permits::ReasonField))))
            throw DatabaseError(Connection::EngineText(insertPermit.lastError()));
        // A NULL of string type, bound as the revocation date and reason of a permit that is not
        // revoked.
        const QVariant none{QMetaType(QMetaType::QString)};
        const auto permit = [&](const QVariant& number, const QVariant& record, const QDate& until,
                                std::optional<Permits::Reason> reason, const QDate& on) {
            // Bound in the column order of the prepared insert: number, record, valid-until,
            // state, revoked-on, reason.
            const QVariant values[] = {number,
                                       record,
                                       Permits::DateText(until),
                                       reason ? Permits::RevokedState : Permits::ValidState,
                                       reason ? QVariant(Permits::DateText(on)) : none,
                                       reason ? QVariant(Permits::ReasonText(*reason)) : none};
            for (int v = 0; v < 6; ++v)
                insertPermit.bindValue(v, values[v]);
            if (!insertPermit.exec())
                throw DatabaseError(Connection::EngineText(insertPermit.lastError()));
        };
        const std::vector<Permits::Reason>& reasons = Permits::ClerkReasons();

        while (added < total) {
            // Batch records at a time; e.g. a total of 2500 gives batches of 1000, 1000 and 500.
            const qint64 batchEnd = std::min(total, added + Batch);
            connection.Transaction();
            try {
                for (qint64 i = added; i < batchEnd; ++i) {
                    // The permit number is firstPermit + i, so the numbering continues after the
                    // existing records.
                    const Record record = generator.Next(firstPermit + i);
                    // The 11 text fields, one per placeholder of insertText.
                    for (int f = 0; f < 11; ++f)
                        insertText.bindValue(f, record.text[static_cast<size_t>(f)]);
                    if (!insertText.exec())
                        throw DatabaseError(Connection::EngineText(insertText.lastError()));
                    const qlonglong id = engine.InsertedId(insertText);
                    insertPhoto.bindValue(0, QVariant::fromValue(id));
                    insertPhoto.bindValue(1, record.photo);
                    if (!insertPhoto.exec())
                        throw DatabaseError(Connection::EngineText(insertPhoto.lastError()));
                    insertKey.bindValue(0, QVariant::fromValue(id));
                    insertKey.bindValue(1, record.text[0]);
                    insertKey.bindValue(2, Permits::PlateKey(record.text[0]));
                    if (!insertKey.exec())
                        throw DatabaseError(Connection::EngineText(insertKey.lastError()));
                    // n is this record's permit number. fateOf, the reason, the revocation day and
                    // the graduate permit, written when n % 499 is 250 (e.g. 250 or 749), all
                    // follow from it.
                    const qint64 n = firstPermit + i;
                    const Fate fate = fateOf(n);
                    // Reasons rotate with n / 211, so successive revoked records take successive
                    // clerk reasons.
                    const Permits::Reason reason = reasons[size_t(n / 211) % reasons.size()];
                    // Revoked since the year began, a few days to a few months ago.
                    const QDate on = std::max(yearStart, today.addDays(-(n % 120)));
                    // A revoked permit whose reason is Reissued is first written as valid, then
                    // passed to Permits::Reissue with the revocation day.
                    const bool reissued = fate == Fate::Revoked && reason == Permits::Reason::Reissued;
                    permit(record.text[1], id, fate == Fate::Expired ? lastYearEnd : yearEnd,
                           fate == Fate::Revoked && !reissued ? std::optional(reason) : std::nullopt, on);
                    if (reissued)
                        Permits::Reissue(connection, id, on);
                    // Now and then the permit of a student who graduated last year and whose record is gone.
                    if (n % 499 == 250)
                        permit(QStringLiteral("P%1-G%2").arg(lastYearEnd.year() - 4).arg(n, 5, 10, QLatin1Char('0')),
                               QVariant(QMetaType(QMetaType::LongLong)), lastYearEnd, Permits::Reason::Graduated,
                               lastYearEnd);
                }
                connection.Commit();
            } catch (...) {
                // A failed record undoes the whole batch, and added still counts only the earlier
                // batches, as fail needs.
                connection.Rollback();
                throw;
            }
            // Updated only after Commit, so added is always the committed count.
            added = batchEnd;
            // Between batches: what was committed stays, and the result says how much that is.
            if (progress && !progress(added, total) && added < total) {
                result.stopped = true;
                break;
            }
        }
    } catch (const DatabaseError& e) {
        // Errors other than DatabaseError pass through unchanged.
        std::rethrow_exception(fail(e.Text()));
    }
    return result;
}

} // namespace DemoGenerator
