// The peer of the dialog's memory: the least program that previews a clip
// with Qt's general-purpose pipeline, a QMediaPlayer with a QVideoWidget and
// a QAudioOutput, playing the clip given to it to its end. Prints its
// resident memory (KiB) on screen, while playing and at the end, then the
// peak.
//   korvatmail_player_peer CLIP
#include <QApplication>
#include <QAudioOutput>
#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>
#include <QVideoWidget>
#include <cstdio>

#include "on_screen.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc < 2) return 1;
  QVideoWidget video;
  video.resize(640, 480);
  QMediaPlayer player;
  QAudioOutput audio;
  player.setAudioOutput(&audio);
  player.setVideoOutput(&video);
  if (bench::ShowAndWaitOnScreen(video) < 0) return 1;
  std::printf("on-screen rss-kib %ld\n", bench::StatusKiB("VmRSS"));
  player.setSource(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
  player.play();
  QTimer::singleShot(2000, [] { std::printf("playing rss-kib %ld\n", bench::StatusKiB("VmRSS")); });
  QObject::connect(&player, &QMediaPlayer::mediaStatusChanged, [&](QMediaPlayer::MediaStatus s) {
    if (s == QMediaPlayer::EndOfMedia || s == QMediaPlayer::InvalidMedia) application.quit();
  });
  QTimer::singleShot(30000, &application, &QApplication::quit);
  application.exec();
  std::printf("ended rss-kib %ld\npeak hwm-kib %ld\n", bench::StatusKiB("VmRSS"),
              bench::StatusKiB("VmHWM"));
  return player.mediaStatus() == QMediaPlayer::EndOfMedia ? 0 : 1;
}
