// The driver's connection: opening it, closing it, and telling a silent link from a statement at work.
#include "pqdriver/LibPqDriver.h"

#include <QCoreApplication>
#include <cerrno>
#include <poll.h>

Q_DECLARE_OPAQUE_POINTER(PGconn*)
Q_DECLARE_METATYPE(PGconn*)

LibPqDriver::LibPqDriver(QObject* parent) : PqDriver(parent) {}

LibPqDriver::~LibPqDriver()
{
    close();
}

bool LibPqDriver::hasFeature(DriverFeature feature) const
{
    switch (feature) {
    case Transactions:
    case QuerySize:
    case BLOB:
    case Unicode:
    case PreparedQueries:
    case PositionalPlaceholders:
    case LowPrecisionNumbers:
        return true;
    default:
        return false;
    }
}

bool LibPqDriver::open(const QString& conninfo, const QString&, const QString&, const QString&, int,
                       const QString& options)
{
    close();
    // Dates are read in ISO form: a DateStyle of the server's, the database's or the role's would have them read
    // as something else. Pinned here, after the caller's own options, it costs no round trip.
    const QByteArray info = conninfo.toUtf8(), serverOptions = (options + QStringLiteral(" -c DateStyle=ISO")).toUtf8();
    const QByteArray application = QCoreApplication::applicationName().toUtf8();
    // Keywords before dbname yield to the connection string's own; later ones override it. A dead link is found
    // by TCP within SilenceSeconds: probes after 2 s of quiet, 1 s apart, 2 unanswered; data unacknowledged for
    // as long.
    // An empty value is no value: PGCONNECT_TIMEOUT, where set, is left to libpq, as a string's own would be.
    const QByteArray connectTimeout =
        qEnvironmentVariableIsSet("PGCONNECT_TIMEOUT") ? QByteArray("") : QByteArray::number(SilenceSeconds);
    const QByteArray userTimeout = QByteArray::number(SilenceSeconds * 1000);
    const char* keywords[] = {"connect_timeout",
                              "keepalives",
                              "keepalives_idle",
                              "keepalives_interval",
                              "keepalives_count",
                              "tcp_user_timeout",
                              "dbname",
                              "fallback_application_name",
                              "options",
                              "client_encoding",
                              nullptr};
    const char* values[] = {connectTimeout.constData(),
                            "1",
                            "2",
                            "1",
                            "2",
                            userTimeout.constData(),
                            info.constData(),
                            application.constData(),
                            serverOptions.constData(),
                            "UTF8",
                            nullptr};
    conninfo_ = info;
    conn_ = PQconnectdbParams(keywords, values, 1);
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
        const QString text = conn_ ? QString::fromUtf8(PQerrorMessage(conn_)) : QStringLiteral("out of memory");
        setLastError(QSqlError(QStringLiteral("Unable to connect"), text, QSqlError::ConnectionError));
        setOpenError(true);
        close();
        return false;
    }
    // The server's notices (a shutdown's WARNING among them) are no part of what a user reads.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
    setOpen(true);
    setOpenError(false);
    return true;
}

void LibPqDriver::close()
{
    if (conn_)
        PQfinish(conn_);
    conn_ = nullptr;
    lost_.clear();
    unanswered_.clear();
    beginPending_ = false;
    statements_.Clear();
    setOpen(false);
}

QVariant LibPqDriver::handle() const
{
    return QVariant::fromValue(conn_);
}

bool LibPqDriver::Broken() const
{
    return !conn_ || PQstatus(conn_) == CONNECTION_BAD;
}

QString LibPqDriver::ServerEncoding() const
{
    const char* encoding = conn_ ? PQparameterStatus(conn_, "server_encoding") : nullptr;
    return encoding ? QString::fromLatin1(encoding) : QString();
}

bool LibPqDriver::awaitResult() const
{
    if (!conn_)
        return false;
    while (PQisBusy(conn_)) {
        pollfd socket{PQsocket(conn_), POLLIN, 0};
        if (socket.fd < 0)
            return true; // libpq gives the broken connection's error
        const int ready = ::poll(&socket, 1, (SilenceSeconds - ProbeSeconds) * 1000);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            // Silence: a statement at work, or a link gone. A new connection tells them apart without cutting the
            // statement.
            if (serverAnswers())
                continue;
            lose(QStringLiteral("no connection to the server: it sent nothing for %1 seconds and answers no new "
                                "connection")
                     .arg(SilenceSeconds - ProbeSeconds));
            unanswered_ = lost_;
            return false;
        }
        if (ready < 0 || !PQconsumeInput(conn_))
            return true; // the connection broke: the next result says so
    }
    return true;
}

bool LibPqDriver::serverAnswers() const
{
    const QByteArray timeout = QByteArray::number(ProbeSeconds);
    const char* keywords[] = {"dbname", "connect_timeout", nullptr};
    const char* values[] = {conninfo_.constData(), timeout.constData(), nullptr};
    const PGPing ping = PQpingParams(keywords, values, 1);
    // A server that refuses connections (too many, starting up) still answered.
    return ping == PQPING_OK || ping == PQPING_REJECT;
}

void LibPqDriver::lose(const QString& why) const
{
    lost_ = why;
    PQfinish(conn_);
    conn_ = nullptr;
    beginPending_ = false;
    statements_.Clear();
}

bool LibPqDriver::leavePipeline(bool synced) const
{
    if (synced && PQexitPipelineMode(conn_))
        return true;
    const QString why = QString::fromUtf8(PQerrorMessage(conn_)).trimmed();
    lose(QStringLiteral("no connection to the server: it could not leave pipeline mode") +
         (why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why)));
    return false;
}

QString LibPqDriver::escapeIdentifier(const QString& identifier, IdentifierType) const
{
    if (identifier.startsWith(QLatin1Char('"')) && identifier.endsWith(QLatin1Char('"')))
        return identifier;
    QString inner = identifier;
    return QLatin1Char('"') + inner.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

namespace {

class Module final : public PqModule
{
public:
    PqDriver* MakeDriver() const override { return new LibPqDriver; }

    bool ParseConnInfo(const QString& conninfo, std::vector<std::pair<QString, QString>>& set,
                       QString& error) const override
    {
        char* reason = nullptr;
        PQconninfoOption* options = PQconninfoParse(conninfo.toUtf8().constData(), &reason);
        if (!options) {
            error = reason ? QString::fromUtf8(reason).trimmed() : QStringLiteral("out of memory");
            PQfreemem(reason);
            return false;
        }
        set.clear();
        for (const PQconninfoOption* option = options; option->keyword; ++option) {
            if (option->val)
                set.emplace_back(QString::fromUtf8(option->keyword), QString::fromUtf8(option->val));
        }
        PQconninfoFree(options);
        return true;
    }

    QStringList ConnInfoKeywords() const override
    {
        // An empty string parsed lists every option, none of them set.
        QStringList all;
        PQconninfoOption* options = PQconninfoParse("", nullptr);
        for (const PQconninfoOption* option = options; option && option->keyword; ++option)
            all << QString::fromUtf8(option->keyword);
        PQconninfoFree(options);
        return all;
    }
};

} // namespace

extern "C" Q_DECL_EXPORT const PqModule* KelvoPqModule()
{
    static const Module module;
    return &module;
}
