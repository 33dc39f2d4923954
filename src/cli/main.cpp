// A first front end over the pipeline: every TXT file of a folder becomes <stem>.mp3 and
// <stem>.srt, spoken by the chosen backend.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>

#include "audio/audio_clip.h"
#include "text/segmentation.h"
#include "tts/factory.h"
#include "tts/synthesis.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  QString backend_key = QStringLiteral("espeak");
  const int b = static_cast<int>(args.indexOf(QStringLiteral("--backend")));
  if (b >= 0 && b + 1 < args.size()) {
    backend_key = args.at(b + 1);
    args.remove(b, 2);
  }
  if (args.isEmpty()) {
    std::fprintf(stderr, "usage: voxquill-cli INPUT [OUTPUT] [--backend KEY]\n");
    return 2;
  }
  const QFileInfo input(args.at(0));
  const QString out_dir =
      args.size() > 1 ? args.at(1)
                      : input.absolutePath() + u'/' + input.fileName() + QStringLiteral("_outputs");
  QDir().mkpath(out_dir);
  QFileInfoList files;
  if (input.isDir()) {
    files = QDir(input.absoluteFilePath())
                .entryInfoList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
  } else {
    files.append(input);
  }
  int failed = 0;
  try {
    auto backend = vq::create_backend(backend_key);
    for (const QFileInfo& file : files) {
      try {
        const QStringList sentences = vq::sentences_from_txt(file.absoluteFilePath());
        auto [narration, entries] = vq::synthesize_with_srt(*backend, sentences);
        const QString stem = QDir(out_dir).filePath(file.completeBaseName());
        vq::export_mp3(narration, stem + QStringLiteral(".mp3"));
        vq::build_srt(entries, stem + QStringLiteral(".srt"));
        std::printf("✓ %s: %d sentences, %lld ms\n", qPrintable(file.fileName()),
                    static_cast<int>(entries.size()),
                    static_cast<long long>(narration.length_ms()));
      } catch (const vq::Error& e) {
        ++failed;
        std::printf("✗ %s: %s\n", qPrintable(file.fileName()), qPrintable(e.message()));
      }
    }
  } catch (const vq::Error& e) {
    std::fprintf(stderr, "%s\n", qPrintable(e.message()));
    return 1;
  }
  return failed ? 1 : 0;
}
