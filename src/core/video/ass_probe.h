#pragma once

#include <QByteArray>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <vector>

namespace vq {

// One piece of what the subtitle renderer draws: where its pixels are, and whether it is the
// border (outline or box) of the letters rather than their fill.
struct DrawnPiece {
  QRect ink;  // the pixels with any coverage, in picture pixels
  bool border = false;
  uint32_t rgba = 0;  // the libass colour: red, green, blue, then transparency
};

// Subtitle events drawn in-process by libass, the library behind ffmpeg's subtitles filter,
// set up as that filter sets it up: the picture's size, the system's fonts and those of
// `fonts_dir`, no default family. What it reports is what the video will show.
class AssProbe {
 public:
  AssProbe(QSize picture, const QString& fonts_dir);
  ~AssProbe();
  AssProbe(const AssProbe&) = delete;
  AssProbe& operator=(const AssProbe&) = delete;

  // False when libass could not be set up; draw() then reports nothing.
  bool available() const;

  // Replaces the script's head: everything up to and including the [Events] format line.
  void set_header(const QString& header);

  // The pieces drawn for the events `dialogues` (whole "Dialogue:" lines) at `at_ms`.
  std::vector<DrawnPiece> draw(const QStringList& dialogues, int64_t at_ms);

  // The font files libass chose so far, as "family -> file, index" lines.
  QStringList font_choices() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vq
