// One window per work folder: the clip in a folder is one window's. The
// first start in a folder owns it; a later start in the same folder asks
// that window to come forward and ends.
//
// On a session bus the owner holds a well-known name derived from the folder
// and answers org.freedesktop.Application.Activate there, as desktop
// programs do. Whether or not there is a bus, it also holds a lock file in
// the folder and, where the user has a private runtime folder, answers on a
// local socket there, so that a start without the bus (or on another one)
// finds it too. The socket is never made in a folder others can write in;
// both ends check that the other is the same user.
#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <string>

class SingleWindow : public QObject {
  Q_OBJECT
 public:
  // folder: the bytes of the work folder's absolute name, which is the
  // working directory (the lock file is named relative to it, so that a
  // name that is not UTF-8 works too); activation: what this start hands an
  // owner it brings forward (ActivationData).
  SingleWindow(const std::string& folder, QVariantMap activation);
  ~SingleWindow() override;

  enum class Claim {
    kOwner,        // this start owns the folder: it opens the window
    kRaisedOther,  // another window owns it and was asked to come forward
    kOtherSilent,  // another window owns it and did not answer, or cannot be asked
    kRefused,      // the folder cannot be taken (no lock can be made there)
  };
  // Takes the folder, or asks its owner to come forward. Once.
  Claim Take();
  // Lets go of a folder taken (its bus name, socket and lock) at once, as
  // when its window has closed: a later start there opens a window of its
  // own, even if this program has not ended yet.
  void Release();
  // Why the folder was not taken, for the user, after Take returned
  // kOtherSilent or kRefused.
  const std::string& Reason() const { return reason_; }

  // The name on the session bus, the object path and the local socket's
  // name that belong to folder. The socket's name is empty when the user
  // has no private runtime folder (one that is the user's own and that no
  // one else may enter).
  static QString BusName(const std::string& folder);
  static QString ObjectPath(const std::string& folder);
  static QString SocketName(const std::string& folder);

  // The longest line a start may send; a longer one ends the connection.
  static constexpr qint64 kMaxLineBytes = 4096;
  // How long the owner waits for a start's line before it hangs up.
  static constexpr int kIdleMs = 5000;

  // Brings the program's window forward (its open message box or file
  // dialog, when one is open), for the start that data describes.
  static void RaiseWindow(const QVariantMap& data);

 signals:
  // The owner brought its window forward for a later start, which handed it
  // data (its launcher's identifiers, ActivationData).
  void Activated(const QVariantMap& data);

 private:
  void BringForward(const QVariantMap& data);
  Claim TryTake();
  Claim LockHeld(QLockFile& lock);
  bool RaiseOverBus();
  bool RaiseOverSocket();
  void Answer();

  std::string folder_;
  QVariantMap activation_;
  std::string reason_;
  bool retry_ = false;  // the owner may answer a moment later
  bool busName_ = false;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer server_;
};

// What a later start hands the owner: the launcher's startup identifiers,
// read from the environment before the toolkit takes them out of it. Keyed
// as in org.freedesktop.Application's platform data: "desktop-startup-id"
// (X11's startup notification) and "activation-token" (Wayland's).
QVariantMap ActivationData();
