/*
 * Controls packet loss by running the nft command for each change or query of one nftables table.
 * The constructor creates the table and chain and sets m_ready, without which the other operations
 * do nothing. cut(), lose() and count() differ only in the end of the rule they hand to add(),
 * which returns the handle nft assigned. That handle is the key for remove() and packets().
 */
#include "wirefilter.h"

#include "privatenamespace.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

const QString chain = QStringLiteral("pre");

// A single port stands alone, as in 5004; several become an nft set, as in { 5004, 5006 }. The
// list must not be empty, which add() checks beforehand.
QString portMatch(const QList<int>& ports)
{
    QStringList numbers;
    for (const int port : ports)
        numbers << QString::number(port);
    return ports.size() == 1 ? numbers.first()
                             : QStringLiteral("{ %1 }").arg(numbers.join(QStringLiteral(", ")));
}

} // namespace

WireFilter::WireFilter(const QString& table) : m_table(table)
{
    if (!inPrivateNamespace()) {
        m_error = QStringLiteral("not inside a private network namespace: the machine's own "
                                 "packet filter is left alone");
        return;
    }
    // Priority -300 comes before connection tracking: nothing has looked at a
    // datagram yet when it is dropped.
    m_ready =
        run({QStringLiteral("add"), QStringLiteral("table"), QStringLiteral("ip"), m_table}) &&
        run({QStringLiteral("add"), QStringLiteral("chain"), QStringLiteral("ip"), m_table, chain,
             QStringLiteral("{ type filter hook prerouting priority -300; policy accept; }")});
}

WireFilter::~WireFilter()
{
    // A fixture that refused to start must not delete anything, as the table of that name would
    // not be its own.
    if (m_ready)
        run({QStringLiteral("delete"), QStringLiteral("table"), QStringLiteral("ip"), m_table});
}

int WireFilter::cut(const QString& group, const QList<int>& ports)
{
    // nft evaluates a rule from left to right, so the counter has to stand before the drop, which
    // ends the evaluation.
    return add(group, ports, QStringLiteral("counter drop"));
}

int WireFilter::lose(const QString& group, const QList<int>& ports, int percent)
{
    // The generator yields 0 to 99, so 30 drops the thirty values 0 to 29, 0 drops nothing and 100
    // drops everything. The counter follows the comparison and so counts only the dropped
    // datagrams.
    return add(group, ports,
               QStringLiteral("numgen random mod 100 < %1 counter drop").arg(percent));
}

int WireFilter::count(const QString& group, const QList<int>& ports)
{
    return add(group, ports, QStringLiteral("counter"));
}

bool WireFilter::remove(int rule)
{
    // A handle of -1 from a failed add is turned away here without running nft.
    return m_ready && rule >= 0 &&
           run({QStringLiteral("delete"), QStringLiteral("rule"), QStringLiteral("ip"), m_table,
                chain, QStringLiteral("handle"), QString::number(rule)});
}

qint64 WireFilter::packets(int rule)
{
    QByteArray output;
    if (!m_ready || !run({QStringLiteral("-j"), QStringLiteral("-a"), QStringLiteral("list"),
                          QStringLiteral("chain"), QStringLiteral("ip"), m_table, chain},
                         &output))
        return -1;
    const QJsonArray objects =
        QJsonDocument::fromJson(output).object().value(QStringLiteral("nftables")).toArray();
    for (const QJsonValue& object : objects) {
        const QJsonObject entry = object.toObject().value(QStringLiteral("rule")).toObject();
        // The listing also holds entries that are no rules, such as the chain itself; they give an
        // empty object and are passed over.
        if (entry.isEmpty() || entry.value(QStringLiteral("handle")).toInt(-1) != rule)
            continue;
        for (const QJsonValue& expression : entry.value(QStringLiteral("expr")).toArray()) {
            const QJsonObject counter =
                expression.toObject().value(QStringLiteral("counter")).toObject();
            // JSON numbers are read as doubles, which are exact for whole numbers up to 2^53, far
            // beyond a test's packet counts.
            if (!counter.isEmpty())
                return qint64(counter.value(QStringLiteral("packets")).toDouble(-1));
        }
    }
    m_error =
        QStringLiteral("no counter of rule %1 in: %2").arg(rule).arg(QString::fromUtf8(output));
    return -1;
}

int WireFilter::add(const QString& group, const QList<int>& ports, const QString& tail)
{
    if (!m_ready || ports.isEmpty())
        return -1;
    QByteArray output;
    // -e -a echoes the rule with the handle it got.
    const QString rule =
        QStringLiteral("ip daddr %1 udp dport %2 %3").arg(group, portMatch(ports), tail);
    if (!run({QStringLiteral("-e"), QStringLiteral("-a"), QStringLiteral("add"),
              QStringLiteral("rule"), QStringLiteral("ip"), m_table, chain, rule},
             &output))
        return -1;
    // The echoed rule ends in a comment such as "# handle 4", from which 4 is returned.
    const QRegularExpressionMatch handle =
        QRegularExpression(QStringLiteral("# handle (\\d+)")).match(QString::fromUtf8(output));
    if (!handle.hasMatch()) {
        m_error = QStringLiteral("no handle in: %1").arg(QString::fromUtf8(output));
        return -1;
    }
    return handle.captured(1).toInt();
}

// Blocks until nft ends. The output is filled only on success, and m_error is set only on failure,
// so error() keeps the latest failure even after later calls succeed.
bool WireFilter::run(const QStringList& arguments, QByteArray* output)
{
    // A test's PATH may lack the administrator's directories.
    QString program = QStandardPaths::findExecutable(QStringLiteral("nft"));
    if (program.isEmpty())
        program = QStandardPaths::findExecutable(
            QStringLiteral("nft"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    if (program.isEmpty()) {
        m_error = QStringLiteral("nft is missing (Debian package nftables)");
        return false;
    }
    QProcess nft;
    // No shell is involved, so the braces and semicolons in the arguments need no quoting.
    nft.start(program, arguments);
    // A generous bound: on a loaded machine even nft can wait for the processor.
    if (!nft.waitForFinished(20000)) {
        nft.kill();
        nft.waitForFinished(2000);
        m_error = QStringLiteral("nft %1: %2").arg(arguments.join(' '), nft.errorString());
        return false;
    }
    if (nft.exitStatus() != QProcess::NormalExit || nft.exitCode() != 0) {
        m_error = QStringLiteral("nft %1: %2")
                      .arg(arguments.join(' '), QString::fromUtf8(nft.readAllStandardError()));
        return false;
    }
    if (output)
        *output = nft.readAllStandardOutput();
    return true;
}
