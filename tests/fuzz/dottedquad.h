// The plain IPv4 spelling the endpoint checks accept, read here without Qt so that
// the fuzz targets judge the readers by a reading of their own, not by the code
// they check.
//
// Threading: pure functions, any thread.
#pragma once

#include <QString>
#include <QStringList>

namespace dottedquad {

// Four decimal numbers of at most 255, no leading zero, nothing else. Its first
// number goes to firstOctet.
inline bool isDottedQuad(const QString& text, int* firstOctet = nullptr)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (int i = 0; i < 4; ++i) {
        const QString& part = parts.at(i);
        if (part.isEmpty() || part.size() > 3 ||
            (part.size() > 1 && part.at(0) == QLatin1Char('0')))
            return false;
        int value = 0;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
            value = value * 10 + (c.unicode() - '0');
        }
        if (value > 255)
            return false;
        if (i == 0 && firstOctet)
            *firstOctet = value;
    }
    return true;
}

// A dotted quad in 224.0.0.0/4.
inline bool isMulticastDottedQuad(const QString& text)
{
    int first = 0;
    return isDottedQuad(text, &first) && first >= 224 && first <= 239;
}

} // namespace dottedquad
