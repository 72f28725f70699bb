#include "handover/qtfreehandover.h"

#include "handover/channelname.h"
#include "handover/configurationsearch.h"
#include "handover/electionrules.h"
#include "handover/guioptions.h"
#include "handover/handoverplatform.h"
#include "handover/handshakebytes.h"
#include "handover/instanceblock.h"
#include "handover/qtipcmirror.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// No configuration file of this size is a real one; reading it is left to the
// full start.
constexpr std::size_t configurationLimit = 1 << 20;

bool isAscii(const std::string& text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string lowerAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return text;
}

// What the full start joins: every argument but the options a QGuiApplication
// takes out, so that the launch URL stays the first after the program. Nothing
// when an argument may be one QCoreApplication takes out of the list (the QML
// debugger's, in any of its spellings), or is not plain ASCII (which Qt decodes
// with the locale's codec).
bool joinedArguments(int argc, char** argv, std::string& message)
{
    std::vector<std::string> arguments;
    for (int i = 0; i < argc; ++i) {
        const std::string argument = argv[i] ? argv[i] : "";
        if (!isAscii(argument) || (i > 0 && argument.find("qmljsdebugger") != std::string::npos))
            return false;
        arguments.push_back(argument);
    }
    const std::vector<std::string> kept =
        guioptions::withoutGuiOptions(arguments, guioptions::defaultPlatform());
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i > 0)
            message += ' ';
        message += kept[i];
    }
    return true;
}

std::int64_t elapsedMs(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

} // namespace

bool QtFreeHandOver::configurationMayLog()
{
    for (const std::string& path : configurationsearch::candidatePaths()) {
        if (path.empty() || !handoverplatform::isRegularFile(path))
            continue;
        const std::optional<std::string> text =
            handoverplatform::readFile(path, configurationLimit);
        if (!text)
            return true;
        // A UTF-16 or UTF-32 text (its byte order mark selects the encoding) is
        // not searched byte by byte: it spells every key with zero bytes between.
        if (text->find('\0') != std::string::npos ||
            (text->size() >= 2 && ((static_cast<unsigned char>((*text)[0]) == 0xff &&
                                    static_cast<unsigned char>((*text)[1]) == 0xfe) ||
                                   (static_cast<unsigned char>((*text)[0]) == 0xfe &&
                                    static_cast<unsigned char>((*text)[1]) == 0xff))))
            return true;
        // Any mention counts, wherever the full start would find it as a key.
        for (const char* key : {"appLog", "jsonLog", "writeToConsole"}) {
            if (text->find(key) != std::string::npos)
                return true;
        }
    }
    return false;
}

bool QtFreeHandOver::run(int argc, char** argv, const QtFreeHandOverSettings& settings)
{
    if (!settings.secondariesAllowed || argc < 1 || !argv[0] || !*argv[0])
        return false;
    std::string message;
    if (!joinedArguments(argc, argv, message) || configurationMayLog())
        return false;

    // The channel's folder as the election with Qt finds it. A candidate passed
    // over (another user's folder, a link, one open to others) is the election
    // with Qt's to report in its log; this start leaves it to that.
    std::vector<std::string> refusals;
    const std::optional<std::string> directory = handoverplatform::channelDirectory(refusals);
    const std::optional<std::string> executable = handoverplatform::executablePath();
    const std::optional<std::string> user = handoverplatform::userName();
    if (!directory || !refusals.empty() || !executable || !user || !isAscii(*directory) ||
        !isAscii(*executable) || !isAscii(*user))
        return false;

    ChannelNameInputs inputs;
    // QCoreApplication's application name when none is set: argv[0] after its last
    // separator.
    const char* slash = std::strrchr(argv[0], '/');
    inputs.applicationName = slash ? slash + 1 : argv[0];
    inputs.organizationName = settings.organizationName;
    inputs.executablePath = lowerAscii(*executable);
    inputs.userName = *user;
    inputs.options = settings.options;
    const std::string channel = channelname::derive(inputs);

    const std::string blockKey =
        qtipcmirror::keyFile(*directory, channel, qtipcmirror::blockPrefix);
    const std::string lockKey = qtipcmirror::keyFile(*directory, channel, qtipcmirror::lockPrefix);
    const std::string socketPath = qtipcmirror::socketPath(*directory, channel);
    // Nobody has made the block or the channel: this start is the first.
    if (!handoverplatform::fileExists(blockKey) || !handoverplatform::fileExists(socketPath))
        return false;

    // Spreads out starts made at the same moment, as the full election does.
    electionrules::randomPause();
    // A block or lock that is not this user's own, or a lock held longer than the
    // hand-over's budget, is the election with Qt's to settle (and to log). So is
    // a lock without its key file, here or after its maker took it away under the
    // wait: this start makes no lock under a name it cannot see Qt's objects use,
    // since a lock of its own there would exclude nobody.
    handoverplatform::BlockLink link;
    std::string reason;
    if (handoverplatform::openBlock(blockKey, lockKey, 0, link, reason) !=
        handoverplatform::BlockOpening::Attached)
        return false;
    if (qtipcmirror::waitForLockReopening(
            lockKey, link, electionrules::writeWaitMs(0, settings.timeoutMs),
            qtipcmirror::LockKeyFile::MustExist) != qtipcmirror::LockWait::Locked) {
        handoverplatform::detachBlock(link, blockKey, false);
        qtipcmirror::releaseLock(link, lockKey);
        return false;
    }
    // The election's decision, without asking the channel: anything but a
    // consistent block with a live primary is the full election's to settle (a
    // block being written, a primary that died, no primary at all).
    auto* block = static_cast<InstanceBlock*>(link.data);
    const electionrules::Decision decision = electionrules::decide(
        electionrules::viewOf(block, link.size, &handoverplatform::processExists),
        settings.secondariesAllowed, nullptr);
    // The block names a live primary, but the process of that number may be
    // another one since: a primary that does not take the connection is the full
    // election's to settle, which forgets it. The connection taken carries the
    // message.
    int primary = -1;
    if (decision.role == electionrules::Role::Secondary)
        primary = handoverplatform::connectChannel(socketPath);
    const bool secondary = primary != -1;
    std::uint32_t instanceNumber = 0;
    if (secondary) {
        block->secondaryCount += 1;
        instanceblock::updateChecksum(block);
        instanceNumber = block->secondaryCount;
    }
    // Never removed here, even when nothing else is attached: a block this start
    // did not make and does not use (a killed primary's, one of another layout) is
    // the election with Qt's to judge, as it finds it.
    handoverplatform::detachBlock(link, blockKey, false);
    qtipcmirror::unlockBlock(link);
    qtipcmirror::releaseLock(link, lockKey);
    if (!secondary)
        return false;

    // Delivered or not, a secondary ends here, as the full start's does.
    sendToPrimary(primary, channel, instanceNumber, message, settings.timeoutMs);
    return true;
}

void QtFreeHandOver::sendToPrimary(int link, const std::string& channel, unsigned instanceNumber,
                                   const std::string& message, int timeoutMs)
{
    const auto start = std::chrono::steady_clock::now();
    const std::string handshake =
        handshakebytes::build(channel, handshakebytes::MessageLink, instanceNumber);
    if (handoverplatform::writeAll(link, handshake,
                                   electionrules::writeWaitMs(elapsedMs(start), timeoutMs)))
        handoverplatform::writeAll(link, message, electionrules::writeWaitMs(0, timeoutMs));
    handoverplatform::closeChannel(link);
}
