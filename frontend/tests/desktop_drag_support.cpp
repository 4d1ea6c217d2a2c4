#include "desktop_drag_support.h"

#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTest>

#include "preview_window.h"

// Each early return leaves its reason in ready_. The first two come before dialog_ is made, so it
// is still null then and Dialog() must not be called.
DialogWithClip::DialogWithClip(const QString& message) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
    ready_ = testing::AssertionFailure() << "runs on an X server only (started by its CTest entry)";
    return;
  }
  if (testing::AssertionResult copied = CopyWorkspaceWithGenerator(work_.path().string());
      !copied) {
    ready_ = copied;
    return;
  }
  dialog_ = std::make_unique<CKorvatmailDlg>(platform_);
  dialog_->move(0, 0);
  dialog_->show();
  if (!QTest::qWaitForWindowExposed(dialog_.get())) {
    ready_ = testing::AssertionFailure() << "the dialog never showed";
    return;
  }
  if (!message.isEmpty()) {
    dialog_->findChild<QRadioButton*>(QStringLiteral("IDC_RADIO_TEXT"))->click();
    dialog_->findChild<QLineEdit*>(QStringLiteral("IDC_EDIT_TEXT"))->setText(message);
  }
  dialog_->findChild<QPushButton*>(QStringLiteral("IDC_BUTTON_CREATE"))->click();
  // 保存 is enabled once there is a clip to save.
  auto* save = dialog_->findChild<QPushButton*>(QStringLiteral("IDC_BUTTON_SAVE"));
  // A message box counts as failure even when Save became enabled. The first box's text joins the
  // reason.
  if (!QTest::qWaitFor([&] { return save->isEnabled(); }, 30000) || !platform_.boxes.empty()) {
    ready_ = testing::AssertionFailure()
             << "Create made no clip"
             << (platform_.boxes.empty() ? "" : ": " + platform_.boxes[0].text.toStdString());
    return;
  }
  ready_ = testing::AssertionSuccess();
}

QWidget* DialogWithClip::Preview() {
  return dialog_->findChild<PreviewWindow*>();
}

QPoint DialogWithClip::PreviewCentre() {
  // Needs a dialog with a preview in it: the pointer is used unchecked.
  QWidget* preview = Preview();
  return preview->mapToGlobal(preview->rect().center());
}

QString Xdotool() {
  return QStandardPaths::findExecutable(QStringLiteral("xdotool"));
}

std::optional<QString> RunXdotool(const QStringList& args, QString* error) {
  const QString program = Xdotool();
  if (program.isEmpty()) {
    if (error) *error = QStringLiteral("xdotool is missing (Debian package xdotool)");
    return std::nullopt;
  }
  QProcess tool;
  tool.start(program, args);
  // The event loop runs meanwhile: the X selection of a drag is served
  // from it.
  if (!QTest::qWaitFor([&] { return tool.state() == QProcess::NotRunning; }, 20000)) {
    tool.kill();
    // Reaps the killed process, so that tool is not destroyed while it still runs.
    tool.waitForFinished();
    if (error) *error = QStringLiteral("xdotool did not end: ") + args.join(u' ');
    return std::nullopt;
  }
  // The exit code means something only after a normal exit, so a crash is tested for first.
  if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
    if (error)
      *error = QStringLiteral("xdotool %1 failed: %2")
                   .arg(args.join(u' '), QString::fromLocal8Bit(tool.readAllStandardError()));
    return std::nullopt;
  }
  return QString::fromLocal8Bit(tool.readAllStandardOutput());
}

namespace {

// sh -c: xdotool, the target's x, the title, then the drag's first steps;
// small moves over the target until a window of that title shows, then the
// button released whatever came. Exits 0 when it showed, 2 when xdotool
// failed.
constexpr char kDragUntilOver[] = R"script(x=$1; shift; t=$1; shift; title=$1; shift
"$x" "$@" || exit 2
seen=1
for _ in $(seq 100); do
  if [ -n "$("$x" search --onlyvisible --name "$title")" ]; then seen=0; break; fi
  "$x" mousemove $((t + 1)) "$TARGET_Y" sleep 0.1 mousemove "$t" "$TARGET_Y" sleep 0.1
done
"$x" mouseup 1
exit $seen)script";

}  // namespace

testing::AssertionResult DragWithPointer(QPoint from, QPoint to, const QString& overTitle) {
  const auto n = [](int value) { return QString::number(value); };
  // A pause between the steps: each side of the drag answers the other's
  // messages in its own time.
  QStringList steps{"mousemove",
                    n(from.x()),
                    n(from.y()),
                    "sleep",
                    "0.3",
                    "mousedown",
                    "1",
                    "sleep",
                    "0.2",
                    "mousemove",
                    n(from.x() + 30),
                    n(from.y() + 30),
                    "sleep",
                    "0.5",
                    "mousemove",
                    n(to.x() - 10),
                    n(to.y()),
                    "sleep",
                    "0.5",
                    "mousemove",
                    n(to.x()),
                    n(to.y()),
                    "sleep",
                    "0.5"};
  QString error;
  if (overTitle.isEmpty()) {
    steps << "mouseup"
          << "1";
    if (!RunXdotool(steps, &error)) return testing::AssertionFailure() << error.toStdString();
    return testing::AssertionSuccess();
  }
  // The dialog's drag loop runs inside the event loop that waits for the
  // pointer's program, so the waiting for the target is that program's too:
  // one shell, which moves, waits and always releases the button.
  const QString program = Xdotool();
  if (program.isEmpty()) return testing::AssertionFailure() << "xdotool is missing";
  const QString script = QString::fromLatin1(kDragUntilOver);
  QProcess shell;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("TARGET_Y"), n(to.y()));
  shell.setProcessEnvironment(env);
  shell.start(QStringLiteral("/bin/sh"),
              QStringList{"-c", script, "drag", program, n(to.x()), overTitle} + steps);
  if (!QTest::qWaitFor([&] { return shell.state() == QProcess::NotRunning; }, 60000)) {
    shell.kill();
    shell.waitForFinished();
    return testing::AssertionFailure() << "the drag did not end";
  }
  if (shell.exitStatus() != QProcess::NormalExit || shell.exitCode() == 2)
    return testing::AssertionFailure()
           << "xdotool failed: " << shell.readAllStandardError().toStdString();
  if (shell.exitCode() != 0)
    return testing::AssertionFailure() << "the target never showed that the drag was over it";
  return testing::AssertionSuccess();
}
