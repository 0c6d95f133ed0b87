#pragma once
#include <QColor>
#include <cstdint>
#include <optional>
#include <vector>

// The colours an XEmbed tray asks its icons to be drawn in (_NET_SYSTEM_TRAY_COLORS on the
// tray manager's window), so that an icon matches the panel rather than our own palette.
namespace XEmbedTrayColors {
// The tray's foreground colour; absent off X11, without a tray, or when the tray publishes none.
std::optional<QColor> foreground();
// From the property's values: red, green and blue of the foreground, then of error, warning
// and success, each 0 to 65535.
std::optional<QColor> foregroundFromProperty(const std::vector<uint32_t>& values);
}  // namespace XEmbedTrayColors
