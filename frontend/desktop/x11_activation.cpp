#include "x11_activation.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QRegularExpression>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

// Whether a window manager that follows the desktop's conventions runs.
bool WindowManagerRuns(xcb_connection_t* connection, xcb_window_t root) {
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection,
      xcb_get_property(connection, 0, root, Atom(connection, "_NET_SUPPORTING_WM_CHECK"),
                       XCB_ATOM_WINDOW, 0, 1),
      nullptr);
  const bool runs = reply && xcb_get_property_value_length(reply) == 4;
  std::free(reply);
  return runs;
}

// The X server Qt draws on, or null where Qt draws elsewhere. Only the xcb
// platform's windows are X windows: the offscreen platform may answer as an
// X11 application too, with no connection or with one its windows are not on.
xcb_connection_t* QtX11Connection() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

}  // namespace

unsigned StartupTime(const QString& startupId) {
  static const QRegularExpression time(QStringLiteral("_TIME(\\d+)$"));
  const QRegularExpressionMatch match = time.match(startupId);
  return match.hasMatch() ? match.captured(1).toUInt() : 0u;
}

void ActivateOnX11(QWidget& window, const QString& startupId) {
  xcb_connection_t* connection = QtX11Connection();
  if (!connection || !window.windowHandle()) return;
  const xcb_window_t id = static_cast<xcb_window_t>(window.winId());
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const xcb_timestamp_t time = StartupTime(startupId);  // 0: now
  if (WindowManagerRuns(connection, screen->root)) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = Atom(connection, "_NET_ACTIVE_WINDOW");
    // From a program at the time of the user's request; without that time,
    // as the user's own request (a start is one).
    message.data.data32[0] = time != 0 ? 1 : 2;
    message.data.data32[1] = time;
    xcb_send_event(connection, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
  } else {
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, id, time);
  }
  xcb_flush(connection);
}

void EndStartupOnX11(const QString& startupId) {
  xcb_connection_t* connection = QtX11Connection();
  if (!connection || startupId.isEmpty()) return;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  // The value quoted, with its quotes and backslashes escaped; the message
  // ends with a NUL byte and goes in pieces of 20 bytes, the first of the
  // type _NET_STARTUP_INFO_BEGIN, from a window of the sender's own.
  QByteArray value = startupId.toUtf8();
  value.replace('\\', "\\\\").replace('"', "\\\"");
  const QByteArray text = "remove: ID=\"" + value + "\"";
  const QByteArray message(text.constData(), text.size() + 1);
  const xcb_window_t sender = xcb_generate_id(connection);
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, sender, screen->root, -100, -100, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  const xcb_atom_t begin = Atom(connection, "_NET_STARTUP_INFO_BEGIN");
  const xcb_atom_t more = Atom(connection, "_NET_STARTUP_INFO");
  for (qsizetype at = 0; at < message.size(); at += 20) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 8;
    event.window = sender;
    event.type = at == 0 ? begin : more;
    std::memcpy(event.data.data8, message.constData() + at,
                std::size_t(std::min<qsizetype>(20, message.size() - at)));
    xcb_send_event(connection, 0, screen->root, XCB_EVENT_MASK_PROPERTY_CHANGE,
                   reinterpret_cast<const char*>(&event));
  }
  xcb_destroy_window(connection, sender);
  xcb_flush(connection);
}
