// The texts a person reads when a file cannot be added or converted: the file named once, by
// its name without the folder, and what happened in words ("empty.mp4: the file is empty",
// "clip.mp4: this file has no sound to convert to Opus"). The full path and the library's own
// words go to the log (TMediaLogger) instead; the window's messages and tarvex-batch's standard
// error use these same texts.
#pragma once

#include <string>

namespace tarvex {

// "song.opus" of "/home/me/song.opus"; the path itself when it ends in a slash.
std::string DisplayFileName(const std::string& path);

// What the disk says is wrong with a file before any library is asked: it does not exist, is a
// folder or another kind of entry, cannot be read, or is empty. Empty when nothing is wrong.
std::string FileProblem(const std::string& path);

// The words of a library error text the user would not understand ("Invalid data found when
// processing input"); the text itself when our table has no better words.
std::string ReasonInWords(const std::string& reason);

// "<name>: <reason>": the reason without the path or the name it may already begin with, the
// full path inside it replaced by the name, library words put plainly (ReasonInWords).
std::string FileMessage(const std::string& path, const std::string& reason);

// The same, with the full path and the original reason written to the log when they say more
// than the message does.
std::string LoggedFileMessage(const std::string& path, const std::string& reason);

// The short name of an output format for messages: the first word of its catalogue name
// ("Opus" of "Opus Audio (*.opus)"); "the chosen format" when the code names none.
std::string FormatShortName(int code);

}  // namespace tarvex
