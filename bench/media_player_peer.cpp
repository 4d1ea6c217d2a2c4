// The peer of the dialog's memory: the least program that previews a clip
// with Qt's general-purpose pipeline, a QMediaPlayer with a QVideoWidget and
// a QAudioOutput, playing the clip given to it to its end. Prints its
// resident memory (KiB) on screen, while playing and at the end, then the
// peak. With --on-screen instead of a clip it prints the monotonic clock (ns)
// when its window is on screen, and exits.
//   korvatmail_player_peer CLIP | --on-screen
#include <QApplication>
#include <QAudioOutput>
#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>
#include <QVideoWidget>
#include <cstdio>
#include <cstring>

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
  const long long onScreen = bench::ShowAndWaitOnScreen(video);
  if (onScreen < 0) return 1;
  std::printf("on-screen %lld\non-screen rss-kib %ld\n", onScreen, bench::StatusKiB("VmRSS"));
  if (std::strcmp(argv[1], "--on-screen") == 0) return 0;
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
