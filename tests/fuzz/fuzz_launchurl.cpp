// Launch-URL handling, fed any text a web page could start the program with:
// each input is parsed as a launch URL (or, when it holds a blank, handed over as
// a second start's message) and resolved as a multicast interface value. The application object
// pushes its settings into a stand-in window whose nerlo_set_ functions record every call.
//
// The application keeps what earlier URLs said (by design), so each input is
// checked against the state it found; when that state has grown, the
// application object is made anew so that inputs stay cheap.
//
// Invariants: an endpoint's port is in [1, 65535]; a stream endpoint's host is an
// IP address without a zone, in Qt's own spelling (an http one's the whole
// address); time-outs are finite and not negative; endpoints of earlier URLs keep
// host, port and protocol and none is listed twice; a parse announces exactly the
// endpoints it added, and a restart is asked for exactly when the URL has a query
// and is within the size bound; every query item within the bounds, but the
// program's own keys, reaches the settings with its last value; a web panel is
// only opened with a page; the window always ends with a skin and the player that
// matches the native player source, which is an http or https address; a second
// start's message is parsed only when it holds a blank; an interface chosen from
// a "list:" value holds no "(", ")" or ",".
#include "app/nerloapp.h"
#include "fuzzcheck.h"

#include <QHostAddress>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QUrlQuery>
#include <QtQml>

#include <cmath>
#include <memory>

namespace {

struct WindowCall
{
    QString name;
    QString value;
    bool open = false;
};

// What the stand-in window was told, in order.
QList<WindowCall> windowCalls;

// Stands in for the main window: a C++ root object whose setters record their
// calls, so no value passes through a JavaScript heap.
class StandInWindow : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE void nerlo_set_qaUrl(const QVariant& value, const QVariant& open)
    {
        note("qaUrl", value, open.toBool());
    }
    Q_INVOKABLE void nerlo_set_ccUrl(const QVariant& value, const QVariant& open)
    {
        note("ccUrl", value, open.toBool());
    }
    Q_INVOKABLE void nerlo_set_skin(const QVariant& value) { note("skin", value); }
    Q_INVOKABLE void nerlo_set_logo(const QVariant& value) { note("logo", value); }
    Q_INVOKABLE void nerlo_set_headerColor(const QVariant& value) { note("headerColor", value); }
    Q_INVOKABLE void nerlo_set_ignoreCertificateErrors(const QVariant& value)
    {
        note("ignoreCertificateErrors", value);
    }
    Q_INVOKABLE void nerlo_set_protocol(const QVariant& value) { note("protocol", value); }
    Q_INVOKABLE void nerlo_set_sha(const QVariant& value) { note("sha", value); }
    Q_INVOKABLE void nerlo_set_version(const QVariant& value) { note("version", value); }
    Q_INVOKABLE void nerlo_set_player(const QVariant& value) { note("player", value); }
    Q_INVOKABLE void nerlo_set_native_player_source(const QVariant& value)
    {
        note("native_player_source", value);
    }

private:
    static void note(const char* name, const QVariant& value, bool open = false)
    {
        windowCalls.append({QString::fromLatin1(name), value.toString(), open});
    }
};

const char* const windowDocument = "import NerloFuzz 1.0\nStandInWindow {}\n";

const QStringList recordedNames{QStringLiteral("qaUrl"),
                                QStringLiteral("ccUrl"),
                                QStringLiteral("skin"),
                                QStringLiteral("logo"),
                                QStringLiteral("headerColor"),
                                QStringLiteral("ignoreCertificateErrors"),
                                QStringLiteral("protocol"),
                                QStringLiteral("sha"),
                                QStringLiteral("version"),
                                QStringLiteral("player"),
                                QStringLiteral("native_player_source")};

// Keys the application pushes itself after the launch URL's own items.
const QStringList pushedLast{
    QStringLiteral("skin"),     QStringLiteral("player"), QStringLiteral("native_player_source"),
    QStringLiteral("protocol"), QStringLiteral("sha"),    QStringLiteral("version")};

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

struct Harness
{
    int argc = 1;
    char name[16] = "fuzz_launchurl";
    char* argv[2] = {name, nullptr};
    std::unique_ptr<NerloApp> app;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QList<HostPortSetting> announced;
    int restarts = 0;

    void renew()
    {
        engine.reset();
        app.reset();
        app = std::make_unique<NerloApp>(argc, argv);
        QObject::connect(
            app.get(), &NerloApp::addHostPortSettings, app.get(),
            [this](const QString& host, int port, double timeout, const QString& protocol) {
                announced.append({host, port, timeout, protocol});
            });
        QObject::connect(app.get(), &NerloApp::restartPipeline, app.get(), [this] { ++restarts; });
        engine = std::make_unique<QQmlApplicationEngine>();
        engine->loadData(windowDocument);
        FUZZ_CHECK(!engine->rootObjects().isEmpty(), "the stand-in window loads");
        app->setEngine(engine.get());
        app->qmlObjectCreated(engine->rootObjects().first(), QUrl());
    }

    bool grown() const
    {
        return app->hostPortSettings().size() > 64 || app->settings().size() > 128;
    }
};

Harness* harness = nullptr;

// The launch URL's bounds, as the application keeps them.
constexpr int maximumLinkLength = 16 * 1024;
constexpr int maximumQueryItems = 64;
constexpr int maximumItemLength = 4096;

void checkEndpoint(const HostPortSetting& endpoint)
{
    FUZZ_CHECK(endpoint.port >= 1 && endpoint.port <= 65535, "a port in range");
    if (endpoint.protocol != QLatin1String("http") && endpoint.protocol != QLatin1String("https")) {
        const QHostAddress address(endpoint.host);
        FUZZ_CHECK(!address.isNull() && address.scopeId().isEmpty() &&
                       address.toString() == endpoint.host,
                   "a stream endpoint's host is an IP address without a zone");
    } else {
        FUZZ_CHECK(!endpoint.host.isEmpty(), "an http endpoint has its address");
    }
    FUZZ_CHECK(std::isfinite(endpoint.timeoutSeconds) && endpoint.timeoutSeconds >= 0.0,
               "a time-out is finite and not negative");
}

void checkWindow(const NerloApp& app, const QList<WindowCall>& calls)
{
    QString skin;
    QString player;
    QString nativeSource;
    for (const WindowCall& call : calls) {
        if (call.open)
            FUZZ_CHECK(!call.value.isEmpty(), "a panel is only opened with a page");
        if (call.name == QLatin1String("skin"))
            skin = call.value;
        if (call.name == QLatin1String("player"))
            player = call.value;
        if (call.name == QLatin1String("native_player_source"))
            nativeSource = call.value;
    }
    FUZZ_CHECK(!skin.isEmpty(), "the window ends with a skin");
    if (app.nativePlayerSource().isEmpty()) {
        FUZZ_CHECK(player == QLatin1String("gst"), "the stream player without a native source");
    } else {
        FUZZ_CHECK(player == QLatin1String("native"), "the native player with its source");
        FUZZ_CHECK(nativeSource == app.nativePlayerSource(), "the native player's source");
        const QString scheme = QUrl(nativeSource).scheme();
        FUZZ_CHECK(scheme == QLatin1String("http") || scheme == QLatin1String("https"),
                   "the native player plays only http and https");
    }
}

// Every item of the query reaches the window under its name (the part before a
// ":"), unless the application pushes that name itself afterwards.
void checkItemsReachTheWindow(NerloApp& app, const QList<WindowCall>& calls)
{
    const QHash<QString, QString>& settings = app.settings();
    for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
        const QString name = it.key().section(QLatin1Char(':'), 0, 0);
        if (!recordedNames.contains(name) || pushedLast.contains(name))
            continue;
        bool seen = false;
        for (const WindowCall& call : calls)
            seen = seen || (call.name == name && call.value == it.value());
        FUZZ_CHECK(seen, "every setting reaches the window");
    }
}

// Runs one parse of `text` (directly, or through whatever `parse` does) and
// checks what it left behind.
template <typename Parse> void checkParse(const QString& text, Parse parse)
{
    NerloApp& app = *harness->app;
    const QList<HostPortSetting> before = app.hostPortSettings();
    harness->announced.clear();
    harness->restarts = 0;
    windowCalls.clear();

    parse();

    const QUrl url(text, QUrl::TolerantMode);
    const QList<HostPortSetting>& after = app.hostPortSettings();
    FUZZ_CHECK(std::isfinite(app.timeoutSeconds()) && app.timeoutSeconds() >= 0.0,
               "the time-out in effect is finite and not negative");
    const bool tooLong = text.size() > maximumLinkLength ||
                         url.toString(QUrl::FullyEncoded).size() > maximumLinkLength;
    if (!url.hasQuery() || tooLong) {
        FUZZ_CHECK(harness->restarts == 0, "no restart without a query");
        FUZZ_CHECK(harness->announced.isEmpty(), "nothing announced without a query");
        FUZZ_CHECK(windowCalls.isEmpty(), "nothing pushed without a query");
        FUZZ_CHECK(after.size() == before.size(), "no endpoint without a query");
        return;
    }
    FUZZ_CHECK(harness->restarts == 1, "one restart per parsed URL");
    FUZZ_CHECK(after.size() >= before.size(), "endpoints are only added");
    for (int i = 0; i < before.size(); ++i) {
        FUZZ_CHECK(after.at(i).host == before.at(i).host && after.at(i).port == before.at(i).port &&
                       after.at(i).protocol == before.at(i).protocol,
                   "earlier endpoints stay as they were");
    }
    FUZZ_CHECK(harness->announced.size() == after.size() - before.size(),
               "the endpoints added are announced, and only they");
    for (int i = before.size(); i < after.size(); ++i) {
        const HostPortSetting& endpoint = after.at(i);
        const HostPortSetting& told = harness->announced.at(i - before.size());
        FUZZ_CHECK(told.host == endpoint.host && told.port == endpoint.port &&
                       told.protocol == endpoint.protocol &&
                       (told.timeoutSeconds == endpoint.timeoutSeconds ||
                        (std::isnan(told.timeoutSeconds) && std::isnan(endpoint.timeoutSeconds))),
                   "announced as kept");
        checkEndpoint(endpoint);
        for (int j = 0; j < i; ++j) {
            FUZZ_CHECK(after.at(j).host != endpoint.host || after.at(j).port != endpoint.port ||
                           after.at(j).protocol != endpoint.protocol,
                       "no endpoint is listed twice");
        }
    }

    const QUrlQuery query(url.query(QUrl::FullyEncoded));
    QHash<QString, QString> last;
    int counted = 0;
    for (const auto& item : query.queryItems(QUrl::FullyDecoded)) {
        if (item.first.size() > maximumItemLength || item.second.size() > maximumItemLength ||
            ++counted > maximumQueryItems)
            continue;
        const QString name = item.first.section(QLatin1Char(':'), 0, 0);
        if (name == QLatin1String("player") || name == QLatin1String("native_player_source")) {
            FUZZ_CHECK(!app.settings().contains(item.first), "the program's own keys are not set");
            continue;
        }
        if (name == QLatin1String("ignoreCertificateErrors") && name != item.first)
            continue;
        last.insert(item.first, item.second);
    }
    for (auto it = last.cbegin(); it != last.cend(); ++it) {
        FUZZ_CHECK(app.settings().contains(it.key()), "every key reaches the settings");
        FUZZ_CHECK(app.settings().value(it.key()) == it.value(), "with its last value");
    }
    checkWindow(app, windowCalls);
    checkItemsReachTheWindow(app, windowCalls);
}

void checkMessage(const QByteArray& message)
{
    if (!message.contains(' ')) {
        harness->restarts = 0;
        harness->app->handleInstanceMessage(1, message);
        FUZZ_CHECK(harness->restarts == 0, "a message without a blank is not parsed");
        return;
    }
    // The piece after the first blank is the launch URL.
    checkParse(QString::fromUtf8(message.split(' ').at(1)),
               [&message] { harness->app->handleInstanceMessage(1, message); });
}

void checkInterface(const QString& value)
{
    const QByteArray chosen = NerloApp::selectInterface(value, QStringLiteral("Win"));
    if (!value.startsWith(QLatin1String("list:"))) {
        FUZZ_CHECK(chosen == value.toUtf8(), "a plain value is used as it is");
        return;
    }
    QString stripped = value;
    stripped.remove(QStringLiteral("list:"));
    if (chosen == stripped.toUtf8())
        return;
    FUZZ_CHECK(!chosen.contains('(') && !chosen.contains(')') && !chosen.contains(','),
               "a chosen interface is one name");
    FUZZ_CHECK(stripped.contains(QStringLiteral("Win(")), "chosen for the platform asked");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // No screen is needed: the stand-in window is no window.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qmlRegisterType<StandInWindow>("NerloFuzz", 1, 0, "StandInWindow");
    harness = new Harness;
    const QtMessageHandler previous = qInstallMessageHandler(quiet);
    harness->renew();
    qInstallMessageHandler(previous);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), int(size));
    const QString text = QString::fromUtf8(bytes);
    const QtMessageHandler previous = qInstallMessageHandler(quiet);
    if (harness->grown())
        harness->renew();
    // Text with a blank is what a second start hands over; a launch URL has none.
    checkMessage(bytes);
    if (!bytes.contains(' '))
        checkParse(text, [&text] { harness->app->parseUrlQuery(text); });
    checkInterface(text);
    qInstallMessageHandler(previous);
    return 0;
}

// The leak check at exit cannot follow pointers that live only in the script
// engine's own heap, so the engine goes first; the application object stays
// until exit, as it would in the program.
extern "C" void nerloFuzzTearDown()
{
    harness->engine.reset();
}

#include "fuzz_launchurl.moc"
