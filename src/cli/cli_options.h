#pragma once

#include <QString>
#include <QStringList>

#include "batch/run_snapshot.h"
#include "config/app_cfg.h"

namespace vq::cli {

enum class Command {
  Run,         // the batch over INPUT
  Preview,     // preview.png into the output folder instead of a run
  ListVoices,  // the voices of one service, for scripts
  ClearCache,  // --clear-cache without INPUT: empty the clip cache and stop
  Say,         // --say TEXT -o FILE: speak one text into an MP3 file
  Estimate,    // --estimate: what the run would send and cost, without a request
  Help,
  Version,
};

struct CliOptions {
  Command command = Command::Run;
  RunSnapshot snap;          // every setting of the run, as the window would hand it over
  QString list_voices_key;   // the service whose voices --list-voices prints
  bool clear_cache = false;  // empty the clip cache first (then run, when INPUT is given)
  QString say_text;          // what --say speaks
  QString say_output;        // the MP3 file --say writes
  bool voice_given = false;  // --voice was on the command line
  bool verbose = false;      // --verbose: the diagnostic traces too
};

struct ParseResult {
  bool ok = false;
  CliOptions options;
  QString error;  // a usage error, when not ok
};

// Reads the command line (`arguments` with the program name first). Defaults are the window's;
// the backend and its voice default to what `cfg` (config.json) holds, as in the window.
ParseResult parse_cli(const QStringList& arguments, const AppCfg& cfg);

QString help_text();

// The configuration a run of `options` works with: a voice given on the command line replaces
// the configured DashScope speaker, which the service would otherwise prefer to the run's voice.
AppCfg cfg_for_run(const CliOptions& options, AppCfg cfg);

// The voice the window would select for a backend key: the configured one, else the service's
// first listed voice (empty for Volcengine, whose backend then uses its own).
QString default_voice_for_backend(const AppCfg& cfg, const QString& key);

// A display name or a factory key (any letter case) as the snapshot's backend text: the
// display name where the key has one, else the key itself; empty when it names no service.
QString backend_display_from_option(const QString& value);

}  // namespace vq::cli
