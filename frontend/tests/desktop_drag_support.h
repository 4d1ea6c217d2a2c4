// What the drag tests on a real X server share: the dialog with a clip on
// show whose drags are real, and a pointer moved by xdotool.
#pragma once

#include <gtest/gtest.h>

#include <QPoint>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>

#include "dialog_test_support.h"
#include "korvatmail_dlg.h"

class QWidget;

// Drags for real: the platform's own drag in place of the recorded one;
// exports for real too.
class DraggingPlatform : public FakePlatform {
 public:
  DraggingPlatform() { exportResult = std::nullopt; }
  void StartDrag(QMimeData* data) override { real.StartDrag(data); }
  void EndDrag() override { real.EndDrag(); }
  QtPlatform real;
};

// The dialog at the top left corner of the screen, in a scratch work folder
// with the real generator, after Create: with the stock face, or with
// message in the text mode when it is not empty.
class DialogWithClip {
 public:
  explicit DialogWithClip(const QString& message = {});
  // Whether the dialog is up with a clip on show; why not otherwise.
  testing::AssertionResult Ready() const { return ready_; }
  CKorvatmailDlg& Dialog() { return *dialog_; }
  DraggingPlatform& Platform() { return platform_; }
  QWidget* Preview();
  // The MP4 exports made so far, in order.
  const std::vector<FakePlatform::Export>& Exports() const { return platform_.exports; }
  // Where the preview's centre is on the screen.
  QPoint PreviewCentre();

 private:
  testsupport::ScratchDir work_;
  testsupport::WorkingDir inWork_{work_.path()};
  testsupport::ScratchDir cache_;
  ScopedEnv cacheHome_{"XDG_CACHE_HOME", QByteArray::fromStdString(cache_.path().string())};
  DraggingPlatform platform_;
  std::unique_ptr<CKorvatmailDlg> dialog_;
  testing::AssertionResult ready_ = testing::AssertionFailure();
};

// xdotool's path; empty when it is missing.
QString Xdotool();
// Runs xdotool with args and waits (the event loop running) for its end;
// its standard output, or nullopt with the reason in error.
std::optional<QString> RunXdotool(const QStringList& args, QString* error = nullptr);
// Presses the left button at from, moves the pointer in steps to to and
// releases it there: a real drag, from window to window, of any process.
// With overTitle, the button is released only once a window whose name
// matches it shows that the target has seen the drag over it (the pointer
// kept moving over it meanwhile, as a hand does), so that a busy target is
// never dropped on before it has answered; the drag fails when no such
// window comes within 20 s.
testing::AssertionResult DragWithPointer(QPoint from, QPoint to, const QString& overTitle = {});
