// The X server as another client sees it: its top-level windows, their
// places and stacking, the input focus and the pixels on the screen, read
// over a connection of the test's own (DISPLAY).
#pragma once

#include <xcb/xcb.h>

#include <QImage>
#include <QRect>
#include <QString>
#include <utility>
#include <vector>

class XScreen {
 public:
  XScreen();
  ~XScreen();
  XScreen(const XScreen&) = delete;
  XScreen& operator=(const XScreen&) = delete;

  bool Connected() const { return root_ != 0; }
  // The root window's size in the server's pixels.
  QSize Size() const { return size_; }

  struct Window {
    xcb_window_t id = 0;
    QString title;     // _NET_WM_NAME, else WM_NAME
    unsigned pid = 0;  // _NET_WM_PID, or 0
    QRect place;       // on the root, in the server's pixels
  };
  // The mapped top-level windows, bottom of the stack first.
  std::vector<Window> Windows();
  // The window that has the input focus, as the server names it.
  xcb_window_t Focus();
  // The screen's pixels in rect, as the server holds them.
  QImage Grab(const QRect& rect);

  // The server's time now.
  xcb_timestamp_t Now();
  // The startup notification messages sent to the root window since the
  // last call (each whole, without its NUL).
  std::vector<QByteArray> StartupMessages();

  // A plain window of the test's own at rect, mapped and given the focus:
  // something for another window to come in front of.
  xcb_window_t Cover(const QRect& rect);

 private:
  QByteArray Property(xcb_window_t window, const char* name, xcb_atom_t type);
  xcb_atom_t Atom(const char* name);
  // Takes in a startup notification piece, if event is one.
  void Collect(const xcb_generic_event_t& event);

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  QSize size_;
  // Startup messages: whole ones, and the parts of those still coming, by sender.
  std::vector<QByteArray> messages_;
  std::vector<std::pair<xcb_window_t, QByteArray>> partial_;
};
