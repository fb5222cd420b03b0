#pragma once
// What the X server and its window manager make of the client's windows,
// seen through a connection of the test's own (not Qt's), and real pointer
// clicks sent through the server's test extension, so they land on whatever
// window the server shows at that point.
#include <QPoint>
#include <QRect>
#include <cstdint>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace xtest {

// Whether the tests run on the private display with its window manager;
// false only where the programs for it are not installed.
bool OnRealDisplay();
void SetOnRealDisplay(bool on);

class XServer {
public:
    // Connects to $DISPLAY; throws when that fails.
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // The window WM_TRANSIENT_FOR names, 0 for none.
    uint32_t TransientFor(uint32_t window);
    // Whether _NET_WM_STATE holds the state atom named.
    bool HasState(uint32_t window, const char* state);
    bool Viewable(uint32_t window);
    // The window manager's client windows, bottom to top.
    std::vector<uint32_t> Stacking();
    // The window's inside, in screen coordinates.
    QRect ScreenRect(uint32_t window);
    // Moves the pointer to at and presses and releases the first button.
    void Click(QPoint at);
    // A property of 32-bit values (window ids, atoms, cardinals); none when unset.
    std::vector<uint32_t> Values(uint32_t window, const char* property);

private:
    uint32_t Atom(const char* name);

    xcb_connection_t* FConnection;
    uint32_t FRoot;
};

}  // namespace xtest
