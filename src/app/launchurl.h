// What one launch URL says, read without an application: the endpoints it names,
// the keys it sets, what it refuses, and every line its reading writes to the
// log, in the order the application acts on them. The link is outside input (a
// web page chooses it), so it is read by a pure function of its text that the
// fuzz target and the table tests call on their own; NerloApp::parseUrlQuery
// applies the value to what earlier links and the configuration left.
//
// Threading: a value; parse() and selectInterface() touch nothing but their
// arguments and may run on any thread.
#pragma once

#include "core/hostportsetting.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtGlobal>

struct LaunchUrl
{
    // Bounds of one launch URL. A web page chooses the link, so what it can make
    // the viewer hold and log is bounded: the whole link (as percent-encoded
    // text), the number of query items and the length of one key or value. Real
    // links are well under a kilobyte with a dozen items; a playlist address with
    // its token fits a value many times over.
    static constexpr int maximumLinkLength = 16 * 1024;
    static constexpr int maximumQueryItems = 64;
    static constexpr int maximumItemLength = 4096;
    // No stream carries more audio tracks than that to choose among.
    static constexpr int maximumAudioLanguages = 16;

    // One line for the log, as the application writes it.
    struct LogLine
    {
        QtMsgType type = QtDebugMsg;
        QString text;
    };

    // What an item makes the application do, after its lines.
    enum class Action
    {
        None,
        Endpoint,            // add endpoint, unless an endpoint like it is listed
        NativePlayerSource,  // play text with the native player
        Trace,               // text is the trace mode's group and port
        Timeout,             // seconds for every endpoint, listed and to come
        RefusedTimeout,      // endpoints to come get 0 s; listed ones keep theirs
        PerfLog,             // open the performance log
        MulticastInterface,  // interfaceName for the FEC pipelines
        FailureMessageUrl,   // text is the page shown at the failure limit
        MaximumFailureCount, // failureCount
        AppLog,              // open the application log file
        GstLog,              // text is GStreamer's log setting
        WebinarId,           // text is the webinar's identifier
        AudioLanguages,      // languages, in order of preference; never empty
    };

    // One query item within the bounds, in the link's order.
    struct Item
    {
        QString key;
        QString value;
        // Stored among the settings the window gets: not a key the program sets
        // itself, nor ignoreCertificateErrors with a flag.
        bool setting = false;
        // Written while the item is read, before its action.
        QList<LogLine> lines;
        Action action = Action::None;
        // Action::Endpoint. Its time-out is 0: the application gives it the one
        // in effect when the item is applied.
        HostPortSetting endpoint;
        double timeoutSeconds = 0.0;
        QByteArray interfaceName;
        QString text;
        int failureCount = 0;
        QStringList languages;
    };

    // A link that is too long, or has no query, is read no further than its
    // lines: nothing is set, announced, pushed or restarted.
    bool applies = false;
    // Written before the items: the link, its bounds, its items.
    QList<LogLine> lines;
    QList<Item> items;
    // Whether an item was a globalUrl; a link without one is logged as such.
    bool namesGlobalUrl = false;

    // The endpoints the items name, in order, repeats included.
    QList<HostPortSetting> endpoints() const;

    static LaunchUrl parse(const QString& text);
    static LaunchUrl parse(const QUrl& url);

    // The interface a multicastIface value names for platform: the value itself,
    // or from a "list:" value the interface of the first "platform(name)" pair
    // (the list without its prefix when no pair matches).
    struct InterfaceChoice
    {
        QByteArray name;
        QList<LogLine> lines;
    };
    static InterfaceChoice selectInterface(const QString& value, const QString& platform);
};
