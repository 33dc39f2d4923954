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
//
// A request to end (SIGTERM, SIGHUP; on Windows the console closing, logoff or shutdown) counts
// as the second Ctrl-C: the run is abandoned and cleaned up, and the program then ends with
// termination_exit_code() (143, 129) instead of 130. A second such request ends it at once.
void install_interrupt_handler();
int interrupt_count();
int termination_exit_code();  // 0 while no request to end came
// The program has cleaned up and is about to end; a close handler waiting for it may return.
void cleanup_done();

// Opens a folder or file with the desktop's default handler; failures are ignored.
void open_with_default_handler(const QString& path);

}  // namespace vq::cli
