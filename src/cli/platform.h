#pragma once

#include <QString>

namespace vq::cli {

// Console facts and actions that differ between platforms.
bool stdout_is_terminal();
int terminal_columns();  // 80 when unknown
void prepare_console();  // UTF-8 output and escape sequences where the console needs them

// Ctrl-C: each press is only counted; the caller polls interrupt_count(), asks the run to stop
// after the first and abandons it after the second (then exits with status 130). A third press
// ends the process at once with status 130, for a program that no longer answers.
void install_interrupt_handler();
int interrupt_count();

// Opens a folder or file with the desktop's default handler; failures are ignored.
void open_with_default_handler(const QString& path);

}  // namespace vq::cli
