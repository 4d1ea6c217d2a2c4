/*
 * Asks the X server, over a private xcb connection, about windows, focus, pixels, time and startup
 * messages. The constructor picks the screen and subscribes to root events; the queries then
 * mostly send one request and block for its reply, which comes back null on an error. Now and
 * StartupMessages read the same event queue, so both pass what they take from it to Collect, which
 * joins message pieces by sender. Whole messages wait in messages_ until StartupMessages hands
 * them over.
 */
#include "x_screen.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// libxcb allocates replies and events with malloc, so they must go back through free, not delete.
template <class T>
struct FreeReply {
  void operator()(T* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply<T>>;

}  // namespace

// On failure root_ stays 0, which is what Connected tests. xcb_connect returns an object even
// then, so the destructor can disconnect in either case.
XScreen::XScreen() {
  int number = 0;
  connection_ = xcb_connect(nullptr, &number);
  if (xcb_connection_has_error(connection_)) return;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  // The display's screen number says how many roots to step over: for ":0.1" number is 1, so one
  // step reaches the second screen.
  for (int i = 0; i < number; ++i) xcb_screen_next(&screens);
  root_ = screens.data->root;
  size_ = QSize(screens.data->width_in_pixels, screens.data->height_in_pixels);
  // Startup messages go to the root window with this mask; a property
  // change gives the server's time.
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(connection_);
}

// Blocks until the server reports the change made here; a broken connection ends the wait with 0.
xcb_timestamp_t XScreen::Now() {
  const xcb_atom_t atom = Atom("_KORVATMAIL_TEST_TIME");
  // Appending zero bytes leaves the property's value alone but still raises a PropertyNotify,
  // which carries the server's time.
  xcb_change_property(connection_, XCB_PROP_MODE_APPEND, root_, atom, XCB_ATOM_STRING, 8, 0,
                      nullptr);
  xcb_flush(connection_);
  while (xcb_generic_event_t* raw = xcb_wait_for_event(connection_)) {
    Reply<xcb_generic_event_t> event(raw);
    // The top bit marks events sent by another client, so it is masked off before the type is
    // compared.
    if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
      const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(raw);
      if (notify->atom == atom) return notify->time;
    }
    // An event taken from the queue is gone, so a startup piece met while waiting is kept here for
    // StartupMessages.
    Collect(*event);
  }
  return 0;
}

// Takes what has arrived without waiting for more. A message still lacking its end stays in
// partial_ for a later call.
std::vector<QByteArray> XScreen::StartupMessages() {
  while (xcb_generic_event_t* raw = xcb_poll_for_event(connection_)) {
    Reply<xcb_generic_event_t> event(raw);
    Collect(*event);
  }
  return std::exchange(messages_, {});
}

// A message comes in pieces of 20 bytes and ends at a NUL. One of 45 bytes takes three events: 20,
// 20, then 5 bytes and the NUL.
void XScreen::Collect(const xcb_generic_event_t& event) {
  if ((event.response_type & 0x7F) != XCB_CLIENT_MESSAGE) return;
  const auto& message = reinterpret_cast<const xcb_client_message_event_t&>(event);
  if (message.format != 8) return;
  const bool begins = message.type == Atom("_NET_STARTUP_INFO_BEGIN");
  if (!begins && message.type != Atom("_NET_STARTUP_INFO")) return;
  auto part = std::find_if(partial_.begin(), partial_.end(),
                           [&](const auto& p) { return p.first == message.window; });
  if (begins) {
    // A new beginning from the same window discards its unfinished message. Erasing and appending
    // invalidate part, so it is set again.
    if (part != partial_.end()) partial_.erase(part);
    partial_.emplace_back(message.window, QByteArray());
    part = partial_.end() - 1;
  }
  // A continuation whose beginning was not seen is dropped.
  if (part == partial_.end()) return;
  const char* bytes = reinterpret_cast<const char*>(message.data.data8);
  const char* end = static_cast<const char*>(std::memchr(bytes, 0, 20));
  part->second.append(bytes, end ? end - bytes : 20);
  if (end) {
    messages_.push_back(part->second);
    partial_.erase(part);
  }
}

XScreen::~XScreen() {
  xcb_disconnect(connection_);
}

xcb_atom_t XScreen::Atom(const char* name) {
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection_,
      xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
      nullptr));
  return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Reads at most 1024 four-byte units, 4096 bytes. A missing property or one of another type gives
// an empty array.
QByteArray XScreen::Property(xcb_window_t window, const char* name, xcb_atom_t type) {
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, window, Atom(name), type, 0, 1024), nullptr));
  if (!reply) return {};
  return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                    xcb_get_property_value_length(reply.get()));
}

std::vector<XScreen::Window> XScreen::Windows() {
  std::vector<Window> windows;
  if (!Connected()) return windows;
  Reply<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
  if (!tree) return windows;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  for (int i = 0; i < count; ++i) {
    const xcb_window_t id = children[i];
    Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, id), nullptr));
    // A window can vanish between the tree query and this one; its null reply just skips it.
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
    Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, id), nullptr));
    if (!geometry) continue;
    Window window;
    window.id = id;
    window.place = QRect(geometry->x, geometry->y, geometry->width, geometry->height);
    QByteArray title = Property(id, "_NET_WM_NAME", Atom("UTF8_STRING"));
    if (title.isEmpty()) title = Property(id, "WM_NAME", XCB_ATOM_STRING);
    window.title = QString::fromUtf8(title);
    const QByteArray pid = Property(id, "_NET_WM_PID", XCB_ATOM_CARDINAL);
    // The bytes are joined lowest first: D2 04 00 00 gives 1234. The last is made unsigned so that
    // its shift cannot reach a sign bit.
    if (pid.size() == 4)
      window.pid = std::uint8_t(pid[0]) | std::uint8_t(pid[1]) << 8 | std::uint8_t(pid[2]) << 16 |
                   unsigned(std::uint8_t(pid[3])) << 24;
    windows.push_back(window);
  }
  return windows;
}

// The result may also be 0 (no focus) or 1 (focus follows the pointer's root), neither of which is
// a window.
xcb_window_t XScreen::Focus() {
  Reply<xcb_get_input_focus_reply_t> reply(
      xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  return reply ? reply->focus : 0;
}

// Returns a null image if the request fails, as for a rect reaching off the screen, or if the
// depth is not 24.
QImage XScreen::Grab(const QRect& rect) {
  Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
      connection_,
      xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, std::int16_t(rect.x()),
                    std::int16_t(rect.y()), std::uint16_t(rect.width()),
                    std::uint16_t(rect.height()), ~0u),
      nullptr));
  if (!reply || reply->depth != 24) return {};
  const std::uint8_t* data = xcb_get_image_data(reply.get());
  const int length = xcb_get_image_data_length(reply.get());
  // 32 bits a pixel, blue, green, red, unused, rows without padding.
  if (length < rect.width() * rect.height() * 4) return {};
  QImage image(rect.size(), QImage::Format_RGB32);
  for (int y = 0; y < rect.height(); ++y)
    for (int x = 0; x < rect.width(); ++x) {
      // In a rect 100 wide, the pixel at x 3, y 2 starts at byte (200 + 3) * 4 = 812.
      const std::uint8_t* p = data + (std::size_t(y) * rect.width() + x) * 4;
      image.setPixel(x, y, qRgb(p[2], p[1], p[0]));
    }
  return image;
}

xcb_window_t XScreen::Cover(const QRect& rect) {
  const xcb_window_t id = xcb_generate_id(connection_);
  const std::uint32_t values[] = {0x00808080};
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, id, root_, std::int16_t(rect.x()),
                    std::int16_t(rect.y()), std::uint16_t(rect.width()),
                    std::uint16_t(rect.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, values);
  xcb_map_window(connection_, id);
  // The server refuses focus to a window that is not viewable, so mapping comes first.
  xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, id, XCB_CURRENT_TIME);
  // Requests are handled in order, so once this reply is back the server has processed the ones
  // above.
  Reply<xcb_get_input_focus_reply_t> sync(
      xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  return id;
}
