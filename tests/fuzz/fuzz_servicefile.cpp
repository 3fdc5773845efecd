// Any service file: the service's keywords, none, or libpq's refusal; never a keyword twice, one libpq does not
// take, or a value past its line.
#include "dataset/DatabaseError.h"
#include "dataset/Engine.h"
#include "schema/Store.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QSet>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    if (Engine::ConnInfoKeywords().isEmpty())
        std::abort(); // without libpq every keyword would be refused
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QBuffer file(&bytes);
    file.open(QIODevice::ReadOnly);
    try {
        const auto entries = Store::ReadService(file, QStringLiteral("fuzz.conf"), QStringLiteral("kelvo"));
        if (!entries)
            return 0;
        QSet<QString> keys;
        for (const auto& [key, value] : *entries) {
            if (keys.contains(key) || !Engine::ConnInfoKeywords().contains(key) || key == QLatin1String("service") ||
                value.contains(QLatin1Char('\n')) || value.toUtf8().size() > 4096)
                std::abort();
            keys.insert(key);
        }
    } catch (const DatabaseError&) {
        // refused as libpq refuses it
    }
    return 0;
}
