/*
 * Finds what config.json changes in a run by passing two snapshots through one table of rows and
 * keeping the rows whose texts differ. A row turns a snapshot into a label with its value, so the
 * same function both detects a change and words it. The kept texts are joined in table order,
 * whatever order the file has. Nothing is stored between calls; the result depends on the two
 * snapshots alone.
 */
#include "batch/config_settings.h"

#include <QStringList>
#include <functional>

namespace vq {

namespace {

// Off is spelled out with " 关" rather than left blank, because rows are compared by their text: a
// switch that the file turns off must read differently from one that is on, and must still make
// sense when shown.
QString flag(bool on, const QString& label) {
  return on ? label : label + QStringLiteral(" 关");
}

QString ms(int value) {
  return QStringLiteral("%1 ms").arg(value);
}

// The settings a user may have left in config.json, each shown with its value.
using ConfigRow = std::function<QString(const RunSnapshot&)>;

// A setting is reported only if it has a row here, and a change shows only if it alters that row's
// text. Rows must therefore print the value itself, and a new setting needs a new row, placed
// where it should appear in the line.
const ConfigRow kRows[] = {
    [](const RunSnapshot& s) -> QString { return QStringLiteral("语音服务 ") + s.backend_display; },
    [](const RunSnapshot& s) -> QString { return QStringLiteral("音色 ") + s.voice_value; },
    [](const RunSnapshot& s) -> QString { return QStringLiteral("段间停顿 ") + ms(s.pause_ms); },
    [](const RunSnapshot& s) -> QString {
      return QStringLiteral("分句停顿 ") + ms(s.clause_pause_ms);
    },
    [](const RunSnapshot& s) -> QString {
      return QStringLiteral("并发请求数 %1").arg(s.concurrency);
    },
    [](const RunSnapshot& s) -> QString {
      return QStringLiteral("缓存上限 %1 MB").arg(s.cache_max_mb);
    },
    [](const RunSnapshot& s) -> QString {
      return QStringLiteral("每屏行数 %1").arg(s.sub_max_lines);
    },
    [](const RunSnapshot& s) -> QString {
      // The list is compared as joined text, so order counts as well: srt/vtt and vtt/srt are
      // shown as a change.
      return QStringLiteral("字幕文件 ") + s.subtitle_formats.join(u'/');
    },
    [](const RunSnapshot& s) -> QString {
      return flag(s.srt_screens, QStringLiteral("SRT 按屏分条"));
    },
    [](const RunSnapshot& s) -> QString {
      return flag(s.sub_karaoke, QStringLiteral("卡拉OK字幕"));
    },
    [](const RunSnapshot& s) -> QString {
      return QStringLiteral("高亮色 ") + s.sub_highlight_color;
    },
    [](const RunSnapshot& s) -> QString { return QStringLiteral("背景图片 ") + s.bg_image; },
    [](const RunSnapshot& s) -> QString { return QStringLiteral("背景视频 ") + s.bg_video; },
    [](const RunSnapshot& s) -> QString { return QStringLiteral("背景图片文件夹 ") + s.bg_folder; },
    [](const RunSnapshot& s) -> QString { return QStringLiteral("背景填充 ") + s.bg_fit; },
    [](const RunSnapshot& s) -> QString { return QStringLiteral("背景音乐 ") + s.bgm; },
    [](const RunSnapshot& s) -> QString { return QStringLiteral("音乐音量 %1 dB").arg(s.bgm_db); },
    [](const RunSnapshot& s) -> QString {
      return flag(s.bgm_in_mp3, QStringLiteral("背景音乐也混入音频文件"));
    },
    [](const RunSnapshot& s) -> QString { return QStringLiteral("视频编码 ") + s.video_encoding; },
    [](const RunSnapshot& s) -> QString { return QStringLiteral("片头标题 ") + s.title_card; },
    [](const RunSnapshot& s) -> QString { return flag(s.chapters, QStringLiteral("识别章节")); },
    [](const RunSnapshot& s) -> QString { return QStringLiteral("章节规则 ") + s.chapter_pattern; },
    [](const RunSnapshot& s) -> QString {
      return QStringLiteral("章节停顿 ") + ms(s.chapter_pause_ms);
    },
    [](const RunSnapshot& s) -> QString { return flag(s.output_m4b, QStringLiteral("输出 M4B")); },
    [](const RunSnapshot& s) -> QString {
      return QStringLiteral("M4B 码率 %1 kbit/s").arg(s.m4b_kbps);
    },
    [](const RunSnapshot& s) -> QString {
      return flag(s.split_chapters, QStringLiteral("按章节分文件"));
    },
    [](const RunSnapshot& s) -> QString {
      // An absent target means that loudness is not normalised, so the optional is read only after
      // the test and the other branch prints the setting as off.
      return s.loudness_lufs ? QStringLiteral("响度 %1 LUFS").arg(*s.loudness_lufs)
                             : QStringLiteral("响度标准化 关");
    },
    [](const RunSnapshot& s) -> QString {
      return QStringLiteral("峰值上限 %1 dBTP").arg(s.true_peak_dbtp);
    },
    [](const RunSnapshot& s) -> QString {
      return QStringLiteral("片头静音 ") + ms(s.head_silence_ms);
    },
    [](const RunSnapshot& s) -> QString {
      return QStringLiteral("片尾静音 ") + ms(s.tail_silence_ms);
    },
    [](const RunSnapshot& s) -> QString {
      return QStringLiteral("读音修正 %1 条").arg(s.pronunciations.size());
    },
    [](const RunSnapshot& s) -> QString {
      QStringList names;
      for (const RoleVoice& role : s.roles) names.append(role.name);
      return QStringLiteral("角色配音 ") + names.join(QStringLiteral("、"));
    },
    [](const RunSnapshot& s) -> QString {
      return flag(s.only_configured_roles, QStringLiteral("仅识别已配置角色"));
    },
    [](const RunSnapshot& s) -> QString {
      return flag(s.speaker_names, QStringLiteral("字幕显示角色名"));
    },
    [](const RunSnapshot& s) -> QString {
      // Three cases: switched off, on with no backend of its own (worded as the narrator's voice),
      // and on with a backend, shown as backend:voice. The two-argument arg() fills both places in
      // one pass, so a percent sign in the backend name cannot be taken for a place marker.
      if (!s.quoted_dialogue) return QStringLiteral("引号对白用另一音色 关");
      const RoleVoice& v = s.dialogue_voice;
      return v.backend.isEmpty() ? QStringLiteral("引号对白用另一音色（同旁白）")
                                 : QStringLiteral("引号对白用 %1:%2").arg(v.backend, v.voice);
    },
};

}  // namespace

QString config_settings_line(const RunSnapshot& with_file, const RunSnapshot& without_file) {
  QStringList items;
  for (const ConfigRow& row : kRows) {
    const QString shown = row(with_file);
    // Texts are compared, not fields. With a sentence pause of 300 in one snapshot and 250 in the
    // other, the row gives "段间停顿 300 ms" against "段间停顿 250 ms", and the first, the value the run
    // will use, is added.
    if (shown != row(without_file)) items.append(shown);
  }
  // Without this return the prefix would stand alone with nothing after it.
  if (items.isEmpty()) return {};
  return QStringLiteral("来自 config.json：") + items.join(QStringLiteral("，"));
}

}  // namespace vq
