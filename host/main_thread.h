#pragma once

#include <QString>

#include <functional>

// Runs the work on the main thread: at once when called there, else queued.
// Work handed over while the application object is gone is dropped.
void runOnMainThread(std::function<void()> work);

// Runs the work on the main thread after ms milliseconds, scaled by the
// time scale; call on the main thread.
void afterDelay(int ms, std::function<void()> work);

// Writes the text and a line break to standard output.
void writeConsoleLine(const QString &text);
