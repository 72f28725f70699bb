// The merge point of a two-path endpoint, fed the datagrams the two paths' sockets
// bring: any bytes, on either path, in any order and at any pace, copies of one
// another as the two networks deliver the same stream. Each datagram reaches the
// merge as its probe hands it over (the first twelve bytes of the buffer, fewer
// when the datagram is shorter); no pipeline runs.
//
// Input: records of a kind byte and, for new datagrams, a length byte and that many
// bytes. Kind bit 0: the path; bits 1-2: a new datagram, the last datagram again,
// the last datagram with the next sequence number, or one on a path that does not
// exist; bits 5-7: how much time passes before it.
//
// Invariants: a datagram that is not RTP version 2 with a whole header is garbage;
// so is one of another sender while the stream's sender was heard within half a
// second, and after that silence the other sender is taken up (an independent
// reading of the one-sender rule); each path's datagrams are counted once, as
// received or as garbage, its late copies among the received; the merged stream
// passes exactly the packets judged Pass; a copy of the packet that just passed
// is late, whichever path brings it; a path that does not exist changes nothing;
// when a path was last heard is the time of its last datagram of the stream; no
// figure wraps below zero.
#include "fuzzcheck.h"
#include "pipeline/pathmerge.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

const gint64 timeSteps[8] = {0, 1000, 20000, 100000, 499999, 500000, 2000000, 60000000};

struct Model
{
    bool locked = false;
    quint32 ssrc = 0;
    gint64 heardUs = 0;
    std::array<quint64, PathMerge::pathCount> datagrams{};
    std::array<quint64, PathMerge::pathCount> garbage{};
    std::array<quint64, PathMerge::pathCount> late{};
    std::array<gint64, PathMerge::pathCount> lastHeardUs{};
    quint64 passed = 0;
};

bool isWhole(const PathMerge::Figures& figures)
{
    bool whole = figures.lost < (quint64(1) << 40) && figures.passed < (quint64(1) << 40);
    for (const PathMerge::PathFigures& path : figures.paths)
        whole = whole && path.lost < (quint64(1) << 40);
    return whole;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    PathMerge merge;
    Model model;
    gint64 nowUs = 1000000;
    std::vector<guint8> last;
    bool lastPassed = false;

    for (std::size_t at = 0; at < size;) {
        const guint8 kind = data[at++];
        int path = kind & 1;
        nowUs += timeSteps[kind >> 5];
        std::vector<guint8> datagram;
        bool copyOfPassed = false;
        switch ((kind >> 1) & 3) {
        case 0: {
            if (at >= size)
                return 0;
            const std::size_t wanted = data[at++];
            const std::size_t length = std::min<std::size_t>(wanted, size - at);
            datagram.assign(data + at, data + at + length);
            at += length;
            break;
        }
        case 1: // the same datagram again, as the other network delivers it
            datagram = last;
            copyOfPassed = lastPassed;
            break;
        case 2: // the next one of the same stream
            datagram = last;
            if (datagram.size() >= 4) {
                const quint16 seq = quint16((datagram[2] << 8 | datagram[3]) + 1);
                datagram[2] = guint8(seq >> 8);
                datagram[3] = guint8(seq);
            }
            break;
        default:
            path = PathMerge::pathCount + (kind & 1);
            datagram = last;
        }

        // What the probe extracts: the header, or what there is of it.
        const std::vector<guint8> header(
            datagram.begin(),
            datagram.begin() + std::ptrdiff_t(std::min<std::size_t>(datagram.size(), 12)));
        const PathMerge::Figures before = merge.figures();
        const PathMerge::Verdict verdict = merge.take(path, header.data(), header.size(), nowUs);
        const PathMerge::Figures after = merge.figures();
        FUZZ_CHECK(isWhole(after), "no figure wraps below zero");

        if (path >= PathMerge::pathCount) {
            FUZZ_CHECK(verdict == PathMerge::Verdict::Garbage, "no such path: garbage");
            FUZZ_CHECK(after.passed == before.passed && after.lost == before.lost,
                       "a path that does not exist changes nothing");
            for (int p = 0; p < PathMerge::pathCount; ++p)
                FUZZ_CHECK(after.paths[size_t(p)].received == before.paths[size_t(p)].received &&
                               after.paths[size_t(p)].garbage == before.paths[size_t(p)].garbage,
                           "nor any path's figures");
            continue;
        }

        ++model.datagrams[size_t(path)];
        bool garbage = header.size() < 12 || (header[0] & 0xc0) != 0x80;
        if (!garbage) {
            const quint32 ssrc = quint32(header[8]) << 24 | quint32(header[9]) << 16 |
                                 quint32(header[10]) << 8 | header[11];
            if (model.locked && ssrc != model.ssrc && nowUs - model.heardUs < 500000)
                garbage = true;
            else if (!model.locked || ssrc != model.ssrc) {
                model.locked = true;
                model.ssrc = ssrc;
                copyOfPassed = false; // a new sender's stream starts afresh
            }
        }
        if (garbage) {
            FUZZ_CHECK(verdict == PathMerge::Verdict::Garbage,
                       "not RTP, or another sender while the stream's is heard: garbage");
            ++model.garbage[size_t(path)];
        } else {
            FUZZ_CHECK(verdict != PathMerge::Verdict::Garbage, "the stream's packets are taken");
            model.heardUs = nowUs;
            model.lastHeardUs[size_t(path)] = nowUs;
            if (copyOfPassed)
                FUZZ_CHECK(verdict == PathMerge::Verdict::Late,
                           "a copy of the packet that just passed is late");
        }
        if (verdict == PathMerge::Verdict::Late)
            ++model.late[size_t(path)];
        if (verdict == PathMerge::Verdict::Pass)
            ++model.passed;

        for (int p = 0; p < PathMerge::pathCount; ++p) {
            const PathMerge::PathFigures& figures = after.paths[size_t(p)];
            FUZZ_CHECK(figures.received + figures.garbage == model.datagrams[size_t(p)],
                       "each datagram counted once, received or garbage");
            FUZZ_CHECK(figures.garbage == model.garbage[size_t(p)], "the garbage");
            FUZZ_CHECK(figures.late == model.late[size_t(p)] && figures.late <= figures.received,
                       "the late copies, among the received");
            FUZZ_CHECK(merge.lastHeardUs(p) == model.lastHeardUs[size_t(p)],
                       "when the path was last heard");
        }
        FUZZ_CHECK(after.passed == model.passed, "the merged stream passes what was judged Pass");
        last = datagram;
        lastPassed = verdict == PathMerge::Verdict::Pass;
    }
    return 0;
}

extern "C" void nerloFuzzTearDown() {}
