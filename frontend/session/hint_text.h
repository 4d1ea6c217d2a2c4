// What the dialog's hint line says, decided without widgets: the count and
// warnings while a message is typed, what becomes of a picture, and the
// notices after a save or a hand-over to the mail program.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <string>

#include "generator_command.h"
#include "platform.h"

// What the hint line shows after an action: plain text and, when folder is
// not empty, a link that opens folder.
struct HintNotice {
  QString text;
  std::string folder;  // the bytes of its name
};

// What a screen reader says as the hint line goes from shown to next: the
// line as it changes, for every key refused (keyRefused) and for every
// notice with a folder, then how to open the folder; nothing for a line
// left as it was or emptied.
std::optional<QString> HintNews(const HintNotice& shown, const HintNotice& next, bool keyRefused);

// The words of a message as the generator splits it: at the white space of
// the C locale only (an ideographic space is part of a word).
QStringList MessageWordsOf(const QString& message);

// What the generator will make of message: its first word's count against
// the limit, or why it will be refused or cut.
QString MessageHint(const QString& message);

// What the edits say while the user is in them, for the checked mode.
struct HintInput {
  MarkMode mode = MarkMode::kStock;
  QString message;             // the message as it would be committed (with the composition)
  QString refusedKey;          // the reason of a key the message edit refused, or empty
  QString compositionWarning;  // what the input method's composition cannot become, or empty
  std::string picture;         // the picture's path, relative to the working directory or absolute
};
QString EditHint(const HintInput& input);

// The notice after a save to path.
HintNotice SavedNotice(const std::string& path);
// The notice after file was handed to the mail program: which file went to
// which program, and what the user does where it is not attached. No route
// learns whether the compose window came up with the file (a mail program
// without an account opens its set-up instead), so none claims it did.
HintNotice HandOverNotice(const std::string& file, const MailHandOver& handOver);
// Whether a hand-over asked a mail program for a compose window with the
// clip attached, so that handing the same clip over again makes a second one
// (a browser's compose page never carries the clip: it is not asked about).
bool OpensAComposer(MailRoute route);
// The question before the clip in file goes again to the program of
// handOver, which opened a compose window with it already.
QString SendAgainQuestion(const std::string& file, const MailHandOver& handOver);
