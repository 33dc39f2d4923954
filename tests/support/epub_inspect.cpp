/*
 * Looks inside finished EPUB files for the tests: lists and reads ZIP parts, runs epubcheck, and
 * flattens the media overlays into a list of steps. overlay_steps() finds the SMIL files by name
 * and resolves their links to archive paths, which step_target_exists() can then look up directly.
 */
#include "support/epub_inspect.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <cmath>

#include <zip.h>

#include "text/epub_archive.h"

namespace vq::test {

namespace {

// Reads "h:m:s" with a fractional second: "0:01:02.345" gives 62345. Rounding absorbs the binary
// error of the fraction. Text without exactly three fields, an absent attribute included, gives
// -1.
int64_t clock_ms(QStringView clock) {
  const QStringList hms = clock.toString().split(u':');
  if (hms.size() != 3) return -1;
  return std::llround((hms[0].toDouble() * 3600 + hms[1].toDouble() * 60 + hms[2].toDouble()) *
                      1000);
}

}  // namespace

QStringList zip_names(const QString& path) {
  QStringList names;
  int error = 0;
  zip_t* zip = zip_open(path.toUtf8().constData(), ZIP_RDONLY, &error);
  if (!zip) return names;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    names.append(QString::fromUtf8(zip_get_name(zip, static_cast<zip_uint64_t>(i), 0)));
  }
  // Closes the archive without writing anything back.
  zip_discard(zip);
  return names;
}

std::optional<QByteArray> zip_part(const QString& path, const QString& name) {
  EpubArchive archive(path);
  return archive.read(name);
}

// Debian installs epubcheck as a jar that the system would start through binfmt, which a
// container may not have: it is started through java.
std::optional<QString> epubcheck_findings(const QString& path) {
  // Resolving links leads from the command on the PATH to the jar itself; an uninstalled command
  // leaves the path empty.
  const QString jar =
      QFileInfo(QStandardPaths::findExecutable(QStringLiteral("epubcheck"))).canonicalFilePath();
  if (jar.isEmpty()) return std::nullopt;
  QProcess check;
  check.setProcessChannelMode(QProcess::MergedChannels);
  check.start(QStringLiteral("java"), {QStringLiteral("-jar"), jar, path});
  EXPECT_TRUE(check.waitForFinished(300000));
  const QString said = QString::fromUtf8(check.readAll());
  return said.contains(QStringLiteral("No errors or warnings detected")) ? QString() : said;
}

std::vector<OverlayStep> overlay_steps(const QString& epub) {
  QStringList smils = zip_names(epub).filter(QRegularExpression(QStringLiteral("\\.smil$")));
  // Plain string order, so "c10.smil" comes before "c2.smil".
  smils.sort();
  std::vector<OverlayStep> steps;
  for (const QString& smil : smils) {
    QXmlStreamReader xml(zip_part(epub, smil).value_or(QByteArray()));
    // The leading slash makes the archive root absolute, so cleanPath() can resolve "..": from
    // "EPUB/smil/c1.smil", "../text/c1.xhtml#s1" becomes "/EPUB/text/c1.xhtml#s1", and mid(1)
    // drops the slash again.
    const QDir folder(QStringLiteral("/") + smil.section(u'/', 0, -2));
    const auto resolve = [&folder](QStringView href) {
      return QDir::cleanPath(folder.filePath(href.toString())).mid(1);
    };
    while (!xml.atEnd()) {
      if (xml.readNext() != QXmlStreamReader::StartElement) continue;
      const QXmlStreamAttributes a = xml.attributes();
      if (xml.name() == u"text") {
        steps.push_back({smil, resolve(a.value(QStringLiteral("src"))), {}, 0, 0});
      } else if (xml.name() == u"audio" && !steps.empty()) {
        // Completes the step opened by the last text element, so the text has to come before its
        // audio.
        steps.back().audio = resolve(a.value(QStringLiteral("src")));
        steps.back().begin_ms = clock_ms(a.value(QStringLiteral("clipBegin")));
        steps.back().end_ms = clock_ms(a.value(QStringLiteral("clipEnd")));
      }
    }
  }
  return steps;
}

bool step_target_exists(const QString& epub, const OverlayStep& step) {
  const std::optional<QByteArray> doc = zip_part(epub, step.text.section(u'#', 0, 0));
  // Searches the raw bytes for the attribute in double quotes; the closing quote keeps "s1" from
  // matching "s10".
  return doc && doc->contains(QByteArray("id=\"" + step.text.section(u'#', 1).toUtf8() + '"'));
}

}  // namespace vq::test
