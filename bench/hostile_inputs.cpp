// Hostile inputs against the real program (offline engine, two retries): books built to hurt
// the reader, special files where settings are expected, text that is no text, pause marks and
// rules that would cost without end. For each it prints the exit status, the wall time and the
// program's peak memory beside the bound it must stay within (a refusal: 2 s and 300 MiB),
// and whether it held.
//   hostile_inputs [--only NAME]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <functional>
#include <vector>

#include <zip.h>

extern char** environ;

namespace {

struct Outcome {
  int status = -1;  // exit status; -1: killed at the time limit
  double seconds = 0;
  double peak_mib = 0;
};

// Runs the program in `work` with `args`, killed after `limit_s`; its output goes to log.txt.
// The peak memory is the kernel's account of the child (wait4), which starts from this
// process's own peak: this process keeps small.
Outcome run_cli(const QString& work, const QStringList& args, double limit_s = 30) {
  std::vector<QByteArray> owned{QByteArrayLiteral(VOXQUILL_CLI_PATH)};
  for (const QString& a : args) owned.push_back(a.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const QByteArray dir = QFile::encodeName(work);
  posix_spawn_file_actions_addchdir_np(&actions, dir.constData());
  const QByteArray log = QFile::encodeName(QDir(work).filePath(QStringLiteral("log.txt")));
  posix_spawn_file_actions_addopen(&actions, 1, log.constData(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  QElapsedTimer timer;
  timer.start();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return {};
  posix_spawn_file_actions_destroy(&actions);
  Outcome outcome;
  int status = 0;
  rusage usage{};
  bool killed = false;
  while (wait4(pid, &status, WNOHANG, &usage) == 0) {
    if (!killed && timer.elapsed() > limit_s * 1000) {
      ::kill(pid, SIGKILL);
      killed = true;
    }
    QThread::msleep(5);
  }
  outcome.seconds = static_cast<double>(timer.elapsed()) / 1000.0;
  outcome.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  outcome.status = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

void write(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    std::exit(1);
  }
}

// An EPUB of `parts` (name, bytes), deflated at the highest level.
void write_epub(const QString& path, const std::vector<std::pair<QByteArray, QByteArray>>& parts) {
  int error = 0;
  zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (const auto& [name, bytes] : parts) {
    zip_source_t* source = zip_source_buffer(zip, bytes.constData(), bytes.size(), 0);
    const zip_int64_t index = zip_file_add(zip, name.constData(), source, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
  }
  zip_close(zip);  // the buffers must live until here
}

QByteArray xhtml(const QByteArray& body) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\" "
         "xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><title>x</title></head><body>" +
         body + "</body></html>";
}

// The parts of a book whose spine lists `chapters` parts c0.xhtml, c1.xhtml, ...
std::vector<std::pair<QByteArray, QByteArray>> book(const QByteArray& title, const QByteArray& nav,
                                                    const std::vector<QByteArray>& chapters) {
  QByteArray manifest =
      "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
      "properties=\"nav\"/>";
  QByteArray spine;
  std::vector<std::pair<QByteArray, QByteArray>> parts{
      {"mimetype", "application/epub+zip"},
      {"META-INF/container.xml",
       "<?xml version=\"1.0\"?><container version=\"1.0\" "
       "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
       "full-path=\"OEBPS/content.opf\" "
       "media-type=\"application/oebps-package+xml\"/></rootfiles></container>"}};
  for (size_t i = 0; i < chapters.size(); ++i) {
    const QByteArray id = "c" + QByteArray::number(static_cast<int>(i));
    manifest +=
        "<item id=\"" + id + "\" href=\"" + id + ".xhtml\" media-type=\"application/xhtml+xml\"/>";
    spine += "<itemref idref=\"" + id + "\"/>";
    parts.push_back({"OEBPS/" + id + ".xhtml", chapters[i]});
  }
  parts.push_back(
      {"OEBPS/content.opf",
       "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
       "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>" +
           title + "</dc:title></metadata><manifest>" + manifest + "</manifest><spine>" + spine +
           "</spine></package>"});
  parts.push_back({"OEBPS/nav.xhtml", nav});
  return parts;
}

struct Case {
  const char* name;
  const char* what;
  bool refusal;  // a refusal must stay within 2 s and 300 MiB
  std::function<QStringList(const QString& work)> make;  // writes its files, returns the args
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QString only =
      argc > 2 && QByteArray(argv[1]) == "--only" ? QString::fromLocal8Bit(argv[2]) : QString();
  QTemporaryDir root;
  const QStringList run = {QStringLiteral("-o"),
                           QStringLiteral("out"),
                           QStringLiteral("--backend"),
                           QStringLiteral("espeak"),
                           QStringLiteral("--retries"),
                           QStringLiteral("2"),
                           QStringLiteral("--retry-wait-ms"),
                           QStringLiteral("0")};
  const QByteArray nav_ok =
      xhtml("<nav epub:type=\"toc\"><ol><li><a href=\"c0.xhtml\">One</a></li></ol></nav>");
  const QByteArray text_ok = xhtml("<p>Hello.</p>");
  const auto nested = [](const char* open, const char* close, int levels) -> QByteArray {
    return QByteArray(open).repeated(levels) + "x" + QByteArray(close).repeated(levels);
  };
  const auto txt = [](const QString& work) {
    write(QDir(work).filePath(QStringLiteral("a.txt")), "Hello.\n");
    return QStringLiteral("a.txt");
  };
  const auto fifo = [](const QString& work, const char* name) {
    const QString path = QDir(work).filePath(QString::fromLatin1(name));
    ::mkfifo(QFile::encodeName(path).constData(), 0600);
    return path;
  };
  static QByteArray bomb_part;  // lives until the archive is written, in the child that writes it
  const std::vector<Case> cases = {
      {"epub_deep_nav", "60,000 nested tags in the nav's <a> (3 KB)", true,
       [&](const QString& w) {
         write_epub(QDir(w).filePath(QStringLiteral("b.epub")),
                    book("B",
                         xhtml("<nav epub:type=\"toc\"><ol><li><a href=\"c0.xhtml\">" +
                               nested("<span>", "</span>", 60000) + "</a></li></ol></nav>"),
                         {text_ok}));
         return QStringList{QStringLiteral("b.epub")} + run;
       }},
      {"epub_deep_title", "60,000 nested tags in <dc:title>", true,
       [&](const QString& w) {
         write_epub(QDir(w).filePath(QStringLiteral("b.epub")),
                    book(nested("<b>", "</b>", 60000), nav_ok, {text_ok}));
         return QStringList{QStringLiteral("b.epub")} + run;
       }},
      {"epub_zip_bomb", "4 parts of 250 MiB each, 1 MB compressed", true,
       [&](const QString& w) {
         // Made in a child process: the program's peak memory is measured from this one's,
         // which must stay small.
         const pid_t maker = fork();
         if (maker == 0) {
           bomb_part = xhtml("<p>" + QByteArray(250 << 20, 'a') + "</p>");
           write_epub(QDir(w).filePath(QStringLiteral("b.epub")),
                      book("B", nav_ok, {bomb_part, bomb_part, bomb_part, bomb_part}));
           _exit(0);
         }
         waitpid(maker, nullptr, 0);
         return QStringList{QStringLiteral("b.epub")} + run;
       }},
      {"txt_random_bytes", "1 MiB of random bytes as a TXT", true,
       [&](const QString& w) {
         QByteArray noise(1 << 20, '\0');
         quint32 state = 1;
         for (char& b : noise) b = static_cast<char>((state = state * 1103515245u + 12345u) >> 16);
         write(QDir(w).filePath(QStringLiteral("a.txt")), noise);
         return QStringList{QStringLiteral("a.txt")} + run;
       }},
      {"txt_utf16_bom", "a UTF-16 TXT with a byte-order mark (narrated)", false,
       [&](const QString& w) {
         QByteArray bytes("\xFF\xFE", 2);
         const QString text = QStringLiteral("Hello.\n");
         bytes += QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
         write(QDir(w).filePath(QStringLiteral("a.txt")), bytes);
         return QStringList{QStringLiteral("a.txt")} + run;
       }},
      {"pause_marks_10000", "10,000 marks of [停顿 60s]", true,
       [&](const QString& w) {
         write(QDir(w).filePath(QStringLiteral("a.txt")),
               QStringLiteral("一。[停顿 60s]\n").repeated(10000).toUtf8());
         return QStringList{QStringLiteral("a.txt")} + run;
       }},
      {"pause_marks_36000", "36,000 marks of [停顿 60s] (past a 32-bit sum)", true,
       [&](const QString& w) {
         write(QDir(w).filePath(QStringLiteral("a.txt")),
               QStringLiteral("[停顿 60s]").repeated(36000).toUtf8());
         return QStringList{QStringLiteral("a.txt")} + run;
       }},
      {"chapter_pattern_backtracking", "(a+)+$ over 2,000 lines", true,
       [&](const QString& w) {
         write(QDir(w).filePath(QStringLiteral("a.txt")),
               (QStringLiteral("a").repeated(40) + QStringLiteral("b\n")).repeated(2000).toUtf8());
         return QStringList{QStringLiteral("a.txt"), QStringLiteral("--chapter-pattern"),
                            QStringLiteral("(a+)+$")} +
                run;
       }},
      {"roles_100000_lines", "a roles file of 100,000 lines (read whole)", false,
       [&](const QString& w) {
         QByteArray roles;
         for (int i = 0; i < 100000; ++i) roles += "角色" + QByteArray::number(i) + "=espeak:en\n";
         write(QDir(w).filePath(QStringLiteral("roles.txt")), roles);
         return QStringList{txt(w), QStringLiteral("--roles"), QStringLiteral("roles.txt")} + run;
       }},
      {"fifo_cover", "a named pipe as --cover (narrated, no cover)", false,
       [&](const QString& w) {
         return QStringList{txt(w), QStringLiteral("--m4b"), QStringLiteral("--cover"),
                            fifo(w, "cover.jpg")} +
                run;
       }},
      {"fifo_roles", "a named pipe as --roles", true,
       [&](const QString& w) {
         return QStringList{txt(w), QStringLiteral("--roles"), fifo(w, "roles.txt")} + run;
       }},
      {"fifo_config", "a named pipe as config.json (narrated with defaults)", false,
       [&](const QString& w) {
         fifo(w, "config.json");
         return QStringList{txt(w)} + run;
       }},
      {"dev_zero_pronunciations", "/dev/zero as --pronunciations", true,
       [&](const QString& w) {
         return QStringList{txt(w), QStringLiteral("--pronunciations"),
                            QStringLiteral("/dev/zero")} +
                run;
       }},
      {"dev_zero_config", "/dev/zero as config.json (narrated with defaults)", false,
       [&](const QString& w) {
         QFile::link(QStringLiteral("/dev/zero"), QDir(w).filePath(QStringLiteral("config.json")));
         return QStringList{txt(w)} + run;
       }},
      {"fifo_input", "a named pipe as the input", true,
       [&](const QString& w) { return QStringList{fifo(w, "a.txt")} + run; }},
      {"long_input_name", "an input named with 250 bytes (narrated)", false,
       [&](const QString& w) {
         const QString name = QStringLiteral("长").repeated(82) + QStringLiteral(".txt");
         write(QDir(w).filePath(name), "Hello.\n");
         return QStringList{name} + run;
       }},
  };

  std::printf("%-30s %6s %9s %10s  %-20s %s\n", "case", "status", "wall s", "peak MiB", "bound",
              "held");
  int broken = 0;
  for (const Case& c : cases) {
    if (!only.isEmpty() && only != QString::fromLatin1(c.name)) continue;
    const QString work = QDir(root.path()).filePath(QString::fromLatin1(c.name));
    QDir().mkpath(work);
    const QStringList args = c.make(work);
    const Outcome outcome = run_cli(work, args);
    // A refusal ends with status 1 (2 for a file named on the command line) within the bounds;
    // any other case ends its run.
    bool held = outcome.status >= 0;
    if (c.refusal)
      held = held && (outcome.status == 1 || outcome.status == 2) && outcome.seconds <= 2.0 &&
             outcome.peak_mib <= 300.0;
    if (!held) ++broken;
    std::printf("%-30s %6d %9.2f %10.1f  %-20s %s   %s\n", c.name, outcome.status, outcome.seconds,
                outcome.peak_mib, c.refusal ? "<= 2 s, <= 300 MiB" : "ends", held ? "yes" : "NO",
                c.what);
  }
  return broken == 0 ? 0 : 1;
}
