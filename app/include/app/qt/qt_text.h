#pragma once
// The platform layer's text and Qt's strings are both UTF-16: converted without decoding.
#include "platform/text.h"

#include <QString>

#include <cstddef>

namespace orvix::qt {

inline QString Q(platform::TextView text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

inline platform::Text T(const QString& text) {
    return platform::Text(reinterpret_cast<const char16_t*>(text.utf16()),
                          static_cast<std::size_t>(text.size()));
}

} // namespace orvix::qt
