/*
 * Draws subtitle events with libass off screen and reduces the bitmaps it returns to tight pixel
 * boxes. The constructor sets up the library and then the renderer, set_header parses a script
 * head into a track, and draw swaps that track's events for the given lines and renders a single
 * moment. Until both a renderer and a track exist, draw returns an empty list. A message callback
 * gathers font choices from libass's log into the state the methods share.
 */
#include "video/ass_probe.h"

#include <ass/ass.h>

#include <QFile>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace vq {

namespace {

constexpr char kFontChoice[] = "fontselect: ";

// libass reports the file it picks for a family at this level and lower.
constexpr int kFontChoiceLevel = 6;

}  // namespace

struct AssProbe::State {
  ASS_Library* library = nullptr;
  ASS_Renderer* renderer = nullptr;
  ASS_Track* track = nullptr;
  QByteArray header;
  QStringList font_choices;

  // The track and the renderer were made from the library, so they are released before it.
  ~State() {
    if (track) ass_free_track(track);
    if (renderer) ass_renderer_done(renderer);
    if (library) ass_library_done(library);
  }

  // libass calls this while it works; a message longer than 1023 bytes is cut.
  static void message(int level, const char* format, va_list args, void* data) {
    if (level > kFontChoiceLevel) return;
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    const QString line = QString::fromUtf8(text);
    if (line.startsWith(QLatin1String(kFontChoice))) {
      // sizeof counts the closing zero: the prefix is 12 characters, sizeof is 13, and mid(12)
      // keeps what follows it.
      static_cast<State*>(data)->font_choices.append(line.mid(int(sizeof kFontChoice) - 1));
    }
  }
};

AssProbe::AssProbe(QSize picture, const QString& fonts_dir) : state_(std::make_unique<State>()) {
  // fontconfig's set-up inside libass is not safe to run on two threads at once.
  static std::mutex setup;
  const std::lock_guard lock(setup);
  State& s = *state_;
  s.library = ass_library_init();
  if (!s.library) return;
  // State lives on the heap, so the pointer handed over here stays good for the probe's whole
  // life.
  ass_set_message_cb(s.library, &State::message, &s);
  if (!fonts_dir.isEmpty()) ass_set_fonts_dir(s.library, QFile::encodeName(fonts_dir).constData());
  s.renderer = ass_renderer_init(s.library);
  if (!s.renderer) return;
  ass_set_frame_size(s.renderer, picture.width(), picture.height());
  ass_set_fonts(s.renderer, nullptr, nullptr, ASS_FONTPROVIDER_AUTODETECT, nullptr, 1);
}

AssProbe::~AssProbe() = default;

bool AssProbe::available() const {
  return state_->renderer != nullptr;
}

void AssProbe::set_header(const QString& header) {
  State& s = *state_;
  s.header = header.toUtf8();
  if (!s.header.endsWith('\n')) s.header.append('\n');
  if (s.track) ass_free_track(s.track);
  s.track = nullptr;
  if (!s.library) return;
  s.track = ass_read_memory(s.library, s.header.data(), size_t(s.header.size()), nullptr);
}

std::vector<DrawnPiece> AssProbe::draw(const QStringList& dialogues, int64_t at_ms) {
  State& s = *state_;
  std::vector<DrawnPiece> pieces;
  if (!s.renderer || !s.track) return pieces;
  // The flush drops the events of the last call and keeps the head's styles, so calls do not add
  // up.
  ass_flush_events(s.track);
  for (const QString& line : dialogues) {
    QByteArray data = line.toUtf8();
    data.append('\n');
    ass_process_data(s.track, data.data(), int(data.size()));
  }
  for (const ASS_Image* image = ass_render_frame(s.renderer, s.track, at_ms, nullptr); image;
       image = image->next) {
    // The box starts inside out. A bitmap without a covered pixel leaves right at -1 and is
    // skipped below.
    int left = image->w, right = -1, top = image->h, bottom = -1;
    for (int y = 0; y < image->h; ++y) {
      const unsigned char* row = image->bitmap + ptrdiff_t(y) * image->stride;
      for (int x = 0; x < image->w; ++x) {
        if (row[x] == 0) continue;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
    if (right < 0) continue;
    // Both corners of this QRect are inclusive: columns 2 to 5 give a width of 4.
    pieces.push_back({QRect(QPoint(image->dst_x + left, image->dst_y + top),
                            QPoint(image->dst_x + right, image->dst_y + bottom)),
                      image->type == ASS_Image::IMAGE_TYPE_OUTLINE, image->color});
  }
  return pieces;
}

QStringList AssProbe::font_choices() const {
  return state_->font_choices;
}

}  // namespace vq
