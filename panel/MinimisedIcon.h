// Where a minimised window draws its icon: centred in the client area, the odd pixel to the
// right and below. Signed arithmetic, truncating toward zero: a client smaller than the icon
// gives a negative position, -31 / 2 = -15.
#pragma once

#include <windows.h>

constexpr POINT MinimisedIconPosition(SIZE client, SIZE icon) {
    return POINT{(client.cx - icon.cx + 1) / 2, (client.cy - icon.cy + 1) / 2};
}
