/*
 * Sends requests over one xcb connection and turns each reply into plain values; a missing reply
 * becomes an empty, zero or false result rather than an error. The constructor picks the root
 * window that the stacking list, the coordinate translation and the pointer motion all refer to.
 * Property reads pass through Values, which first resolves the property name with Atom, so each
 * read waits for two replies.
 */
#include "XServer.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace xtest {

namespace {

bool GOnRealDisplay = false;

// xcb hands out replies the caller frees with free().
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Frees the reply on every return path. A null reply stays null, so callers test it before
// reading.
template <typename T>
Reply<T> Take(T* reply) {
    return Reply<T>(reply, &std::free);
}

}  // namespace

bool OnRealDisplay() { return GOnRealDisplay; }

void SetOnRealDisplay(bool on) { GOnRealDisplay = on; }

XServer::XServer() {
    int screenNumber = 0;
    FConnection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(FConnection) != 0) {
        // xcb_connect returns an object even when it fails, and the destructor does not run for a
        // constructor that throws, so it is released here.
        xcb_disconnect(FConnection);
        throw std::runtime_error("cannot connect to the X display");
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(FConnection));
    // A display such as ":1.2" sets screenNumber to 2, and two steps reach that screen.
    for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
    FRoot = screens.data->root;
}

XServer::~XServer() { xcb_disconnect(FConnection); }

uint32_t XServer::Atom(const char* name) {
    auto reply = Take(xcb_intern_atom_reply(
        FConnection, xcb_intern_atom(FConnection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : static_cast<uint32_t>(XCB_ATOM_NONE);
}

std::vector<uint32_t> XServer::Values(uint32_t window, const char* property) {
    // The length 4096 counts 32-bit units, so at most 16384 bytes are read and a longer list is
    // cut there.
    auto reply = Take(xcb_get_property_reply(
        FConnection, xcb_get_property(FConnection, 0, window, Atom(property), XCB_ATOM_ANY, 0, 4096), nullptr));
    if (!reply || reply->format != 32) return {};
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes: 12 bytes give 3 values.
    return std::vector<uint32_t>(values, values + xcb_get_property_value_length(reply.get()) / 4);
}

uint32_t XServer::TransientFor(uint32_t window) {
    const std::vector<uint32_t> named = Values(window, "WM_TRANSIENT_FOR");
    return named.empty() ? 0 : named.front();
}

bool XServer::HasState(uint32_t window, const char* state) {
    const uint32_t wanted = Atom(state);
    for (uint32_t s : Values(window, "_NET_WM_STATE"))
        if (s == wanted) return true;
    return false;
}

bool XServer::Viewable(uint32_t window) {
    auto reply = Take(xcb_get_window_attributes_reply(FConnection, xcb_get_window_attributes(FConnection, window),
                                                      nullptr));
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

std::vector<uint32_t> XServer::Stacking() { return Values(FRoot, "_NET_CLIENT_LIST_STACKING"); }

QRect XServer::ScreenRect(uint32_t window) {
    auto geometry = Take(xcb_get_geometry_reply(FConnection, xcb_get_geometry(FConnection, window), nullptr));
    // Geometry positions are relative to the parent, which may be a window manager's frame, so the
    // window's own 0,0 is translated to the root.
    auto origin = Take(xcb_translate_coordinates_reply(
        FConnection, xcb_translate_coordinates(FConnection, window, FRoot, 0, 0), nullptr));
    if (!geometry || !origin) return {};
    return QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
}

void XServer::Click(QPoint at) {
    xcb_test_fake_input(FConnection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, FRoot, static_cast<int16_t>(at.x()),
                        static_cast<int16_t>(at.y()), 0);
    xcb_test_fake_input(FConnection, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(FConnection, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    // Requests wait in xcb's buffer until flushed. Nothing here waits for the client to handle the
    // click.
    xcb_flush(FConnection);
}

}  // namespace xtest
