/*
 * Drives a VolcengineVoiceDialog through its widgets and checks what the table, the counter and
 * the tip show, and what the dialog returns. Most data comes from the built-in catalogue, so the
 * expected counts, orders and names are tied to its 37 entries. Picker owns a dialog and finds its
 * widgets by object name, so renaming a widget stops the run. Tests that enter wait() or pick()
 * with the dialog still open queue a timer first, because those calls block in an event loop until
 * the dialog ends.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>
#include <functional>
#include <memory>

#include "config/volcengine_voice_lib.h"
#include "dialogs/volcengine_voice_dialog.h"

using namespace Qt::StringLiterals;

namespace vq {
namespace {

// The path names no existing file, so the list holds only built-in voices, whatever the machine
// running the tests has stored. Tests with favourites pass them both here, for the starting order,
// and to the dialog, for the stars.
QList<VoiceItem> builtin_voices(const QSet<QString>& favorites = {}) {
  return order_voices_for_display(
      load_volcengine_voice_library(u"/nonexistent/volcengine_voices_user.json"_s), favorites);
}

// Reaches the picker's widgets by their object names.
struct Picker {
  std::unique_ptr<VolcengineVoiceDialog> dialog;

  explicit Picker(const QList<VoiceItem>& voices, const QString& current = {},
                  const QSet<QString>& favorites = {})
      : dialog(std::make_unique<VolcengineVoiceDialog>(nullptr, voices, current, favorites)) {}

  // Both the widget class and the object name must match. A miss ends the process through
  // qFatal(), so callers use the result without a null check.
  template <typename W>
  W* get(const char* name) const {
    W* widget = dialog->findChild<W*>(QString::fromLatin1(name));
    if (widget == nullptr) qFatal("no widget %s", name);
    return widget;
  }
  QTreeWidget* table() const { return get<QTreeWidget>("table"); }
  QString tip() const { return get<QLabel>("tip")->text(); }
  QString count() const { return get<QLabel>("count")->text(); }
  void click(const char* button) const { get<QPushButton>(button)->click(); }
  // setText() emits textChanged but not textEdited, so the search tests need the dialog to refresh
  // on changes made by code too.
  void search(const QString& text) const { get<QLineEdit>("search")->setText(text); }

  QStringList column(int c) const {
    QStringList cells;
    for (int i = 0; i < table()->topLevelItemCount(); ++i) {
      cells.append(table()->topLevelItem(i)->text(c));
    }
    return cells;
  }
  QStringList selected_types() const {
    QStringList types;
    for (const QTreeWidgetItem* row : table()->selectedItems()) types.append(row->text(4));
    return types;
  }
  // Clears first so that exactly one row ends up selected. `i` must be an existing row, as
  // topLevelItem() returns null for others.
  void select_row(int i) const {
    table()->clearSelection();
    table()->topLevelItem(i)->setSelected(true);
  }
};

QStringList combo_items(const QComboBox* combo) {
  QStringList items;
  for (int i = 0; i < combo->count(); ++i) items.append(combo->itemText(i));
  return items;
}

// Runs `action`, which is expected to raise a modal warning; closes it and returns
// "title: text", or an empty text when no box appeared.
QString warning_raised_by(const std::function<void()>& action) {
  QString seen;
  // Queued before the action because a modal box blocks inside it. The box's own event loop then
  // fires this callback, which reads the box and closes it.
  QTimer::singleShot(0, qApp, [&seen] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      seen = box->windowTitle() + u": "_s + box->text();
      box->close();
    }
  });
  action();
  // When no box opened, the timer is still pending. Running it now, while `seen` is alive, keeps
  // its captured reference valid.
  QCoreApplication::processEvents();
  return seen;
}

}  // namespace

// Qt Test runs each private slot as a test. A slot ending in _data runs before the test it is
// named after, which then repeats for each row and reads the values with QFETCH.
class VoicePickerTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void window_setup() {
    QWidget master;
    VolcengineVoiceDialog dialog(&master, builtin_voices());
    QCOMPARE(dialog.windowTitle(), u"选择火山/豆包音色"_s);
    QCOMPARE(dialog.size(), QSize(1040, 600));
    QCOMPARE(dialog.minimumSize(), QSize(920, 500));
    QVERIFY(dialog.isVisible());
    QVERIFY(!dialog.isModal());
    QCOMPARE(dialog.parentWidget(), &master);
    const QTreeWidget* table = dialog.findChild<QTreeWidget*>(u"table"_s);
    const int widths[] = {52, 220, 130, 90};
    for (int c = 0; c < 4; ++c) QCOMPARE(table->columnWidth(c), widths[c]);
    // The first four columns take 52 + 220 + 130 + 90 = 492 of the 1040 pixels, leaving at most
    // 548 for this one.
    QVERIFY(table->columnWidth(4) >= 460);
    QCOMPARE(table->headerItem()->text(0), u"收藏"_s);
    QCOMPARE(table->headerItem()->text(4), u"voice_type"_s);
  }

  void empty_list() {
    Picker p({});
    QCOMPARE(p.count(), u"显示 0 条 / 总 0 条"_s);
    QCOMPARE(p.table()->topLevelItemCount(), 0);
    QCOMPARE(p.tip(), u"没有选中音色。"_s);
    QCOMPARE(combo_items(p.get<QComboBox>("scene")), QStringList{u"全部场景"_s});
    QCOMPARE(combo_items(p.get<QComboBox>("language")), QStringList{u"全部语种"_s});
    for (const char* button : {"confirm", "toggle_favorite"}) {
      QCOMPARE(warning_raised_by([&] { p.click(button); }), u"提示: 请先选中一个音色。"_s);
    }
    QVERIFY(p.dialog->isVisible());
    QVERIFY(!p.dialog->result());
  }

  void filters_offer_the_catalogue_values() {
    Picker p(builtin_voices());
    QCOMPARE(p.count(), u"显示 37 条 / 总 37 条"_s);
    QCOMPARE(
        combo_items(p.get<QComboBox>("scene")),
        (QStringList{u"全部场景"_s, u"多语种"_s, u"角色扮演"_s, u"趣味方言"_s, u"通用场景"_s}));
    QCOMPARE(combo_items(p.get<QComboBox>("language")),
             (QStringList{u"全部语种"_s, u"中/英"_s, u"中文"_s, u"日/西"_s, u"日语"_s}));
    // The two filters combine: 多语种 leaves 4 of the 37 rows, and adding 日语 leaves one of those 4.
    p.get<QComboBox>("scene")->setCurrentText(u"多语种"_s);
    QCOMPARE(p.count(), u"显示 4 条 / 总 37 条"_s);
    p.get<QComboBox>("language")->setCurrentText(u"日语"_s);
    QCOMPARE(p.column(1), QStringList{u"あけみ"_s});
  }

  void preselection_data() {
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("selected");
    // The padded identifier must still find its row, so outer spaces may not count.
    QTest::newRow("voice in the list")
        << u" ICL_zh_female_linjuayi_tob "_s << u"ICL_zh_female_linjuayi_tob"_s;
    // The first row in display order: the Chinese voices first, then scene, then name.
    QTest::newRow("pasted identifier") << u"not_in_the_list"_s << u"ICL_zh_female_heainainai_tob"_s;
    QTest::newRow("none") << QString() << u"ICL_zh_female_heainainai_tob"_s;
  }
  void preselection() {
    QFETCH(QString, current);
    QFETCH(QString, selected);
    Picker p(builtin_voices(), current);
    QCOMPARE(p.selected_types(), QStringList{selected});
    QTreeWidget* table = p.table();
    QTreeWidgetItem* row = table->selectedItems().first();
    // Being selected is not enough: the row must also have been scrolled into view.
    QVERIFY(table->viewport()->rect().intersects(table->visualItemRect(row)));
    QCOMPARE(p.tip().endsWith(u"编码："_s + selected), true);
  }

  void search_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("first_name");
    QTest::newRow("name, any case") << u"  shiny "_s << 1 << u"灿灿/Shiny"_s;
    QTest::newRow("identifier part") << u"moon"_s << 22 << u"京腔侃爷/Harmony"_s;
    // The query starts in the language and ends in the identifier, so looking for the whole text
    // in one column at a time would find nothing.
    QTest::newRow("across two fields") << u"中文 zh_female_cancan"_s << 1 << u"灿灿/Shiny"_s;
    // The end of 和蔼奶奶 and the start of 角色扮演, joined by the ｜ that labels use.
    QTest::newRow("label separator") << u"奶奶｜角色"_s << 1 << u"和蔼奶奶"_s;
    QTest::newRow("no match") << u"zzz"_s << 0 << QString();
  }
  void search() {
    QFETCH(QString, query);
    QFETCH(int, rows);
    QFETCH(QString, first_name);
    Picker p(builtin_voices());
    p.search(query);
    QCOMPARE(p.table()->topLevelItemCount(), rows);
    QCOMPARE(p.count(), u"显示 %1 条 / 总 37 条"_s.arg(rows));
    // Without rows there is no first name to compare, and first() must not be called on an empty
    // list.
    if (rows == 0) {
      QCOMPARE(p.tip(), u"没有选中音色。"_s);
      return;
    }
    QCOMPARE(p.column(1).first(), first_name);
    QCOMPARE(p.selected_types().size(), 1);
    if (query == u"moon"_s) {
      for (const QString& type : p.column(4)) QVERIFY(type.contains(u"moon"_s));
    }
  }

  // An empty table loses the user's selection, so the dialog falls back to the voice it was opened
  // with: row 0 was picked, yet clearing the search selects 北京小爷.
  void search_without_rows_then_back_selects_current_voice() {
    Picker p(builtin_voices(), u"zh_male_beijingxiaoye_moon_bigtts"_s);
    p.select_row(0);
    p.search(u"zzz"_s);
    QCOMPARE(p.tip(), u"没有选中音色。"_s);
    p.search(QString());
    QCOMPARE(p.selected_types(), QStringList{u"zh_male_beijingxiaoye_moon_bigtts"_s});
  }

  void filtered_out_selection_falls_to_the_first_row() {
    Picker p(builtin_voices(), u"zh_female_cancan_mars_bigtts"_s);
    // This filter drops the selected 灿灿 row but leaves others, so the first of those takes over
    // the selection.
    p.get<QComboBox>("scene")->setCurrentText(u"角色扮演"_s);
    QCOMPARE(p.selected_types(), QStringList{u"ICL_zh_female_heainainai_tob"_s});
    // The voice kept across refreshes is now that first row, not the initial one.
    p.get<QComboBox>("scene")->setCurrentIndex(0);
    QCOMPARE(p.selected_types(), QStringList{u"ICL_zh_female_heainainai_tob"_s});
  }

  void favourite_moves_to_the_top_and_back() {
    const QString type = u"ICL_zh_female_heainainai_tob"_s;
    Picker p(builtin_voices(), type);
    // A toggle may reorder the table, so the selection has to follow the voice and not the row
    // number.
    p.click("toggle_favorite");
    QCOMPARE(p.column(4).first(), type);
    QCOMPARE(p.column(0).first(), u"★"_s);
    QCOMPARE(p.column(0).count(u"★"_s), 1);
    QCOMPARE(p.selected_types(), QStringList{type});
    QVERIFY(p.tip().contains(u"｜★收藏   编码："_s));
    p.click("toggle_favorite");
    QCOMPARE(p.column(0).count(u"★"_s), 0);
    QCOMPARE(p.selected_types(), QStringList{type});
    QVERIFY(p.tip().contains(u"｜未收藏   编码："_s));
  }

  void favourites_only() {
    const QString fav = u"zh_male_haoyuxiaoge_moon_bigtts"_s;
    Picker none(builtin_voices());
    none.get<QCheckBox>("favorites_only")->setChecked(true);
    QCOMPARE(none.table()->topLevelItemCount(), 0);

    // The empty string among the favourites must not add a row.
    Picker p(builtin_voices({fav}), {}, {fav, QString()});
    p.get<QCheckBox>("favorites_only")->setChecked(true);
    QCOMPARE(p.column(4), QStringList{fav});
    p.click("toggle_favorite");
    QCOMPARE(p.table()->topLevelItemCount(), 0);
    QCOMPARE(p.tip(), u"没有选中音色。"_s);
  }

  void tip_keeps_separators_around_empty_cells() {
    // Scene and language are empty, so their bars touch: the name, three ｜ in a row, then 未收藏.
    Picker p({VoiceItem{u"bare"_s, {}, {}, u"bare"_s, u"bare"_s}});
    QCOMPARE(p.tip(), u"已选：bare｜｜｜未收藏   编码：bare"_s);
  }

  void long_user_voice_keeps_the_window_size() {
    const QString name(300, u'长');
    Picker p({VoiceItem{name, {}, {}, u"long"_s, name}});
    // Lets pending layout requests run; a size read earlier could miss the growth this test looks
    // for.
    QCoreApplication::processEvents();
    QCOMPARE(p.dialog->size(), QSize(1040, 600));
    QVERIFY(p.dialog->minimumSizeHint().width() <= 920);
  }

  void confirm_returns_the_row_and_sorted_favourites_data() {
    QTest::addColumn<bool>("by_double_click");
    QTest::newRow("button") << false;
    QTest::newRow("double click") << true;
  }
  void confirm_returns_the_row_and_sorted_favourites() {
    QFETCH(bool, by_double_click);
    const QSet<QString> favorites{u"zh_male_haoyuxiaoge_moon_bigtts"_s};
    Picker p(builtin_voices(favorites), u"multi_male_jingqiangkanye_moon_bigtts"_s, favorites);
    p.click("toggle_favorite");
    QTimer::singleShot(0, p.dialog.get(), [&] {
      if (!by_double_click) return p.click("confirm");
      // Through the window, so that the press before the double click arrives as well.
      QTreeWidget* table = p.table();
      // visualItemRect() uses viewport coordinates while the click goes to the top-level window,
      // hence the mapTo() below.
      const QRect rect = table->visualItemRect(table->selectedItems().first());
      QTest::mouseDClick(p.dialog->windowHandle(), Qt::LeftButton, {},
                         table->viewport()->mapTo(p.dialog.get(), rect.center()));
    });
    // Should nothing confirm, the window closes after a while with an empty result.
    QTimer::singleShot(5000, p.dialog.get(), &QDialog::close);
    const auto result = p.dialog->wait();
    QVERIFY(result.has_value());
    QVERIFY(!p.dialog->isVisible());
    QVERIFY(result->favorite);
    QCOMPARE(result->voice_type, u"multi_male_jingqiangkanye_moon_bigtts"_s);
    QCOMPARE(result->label, u"かずね/Javier or Álvaro｜多语种｜日/西"_s);
    // Sorted by identifier, so multi_ comes before zh_ although it was starred later.
    QCOMPARE(result->favorite_voice_types, (QStringList{u"multi_male_jingqiangkanye_moon_bigtts"_s,
                                                        u"zh_male_haoyuxiaoge_moon_bigtts"_s}));
  }

  void closing_without_result_drops_toggled_favourites_data() {
    QTest::addColumn<bool>("close_box");
    QTest::newRow("close button") << false;
    QTest::newRow("window close box") << true;
  }
  void closing_without_result_drops_toggled_favourites() {
    QFETCH(bool, close_box);
    const QSet<QString> favorites{u"zh_female_cancan_mars_bigtts"_s};
    // No current voice is given, so the first row is selected. The only favourite sorts there, and
    // the toggle removes its star.
    Picker p(builtin_voices(favorites), {}, favorites);
    p.click("toggle_favorite");
    QCOMPARE(p.column(0).count(u"★"_s), 0);
    if (close_box) {
      p.dialog->close();
    } else {
      p.click("close");
    }
    QVERIFY(!p.dialog->isVisible());
    // The dialog is already closed at this point, so wait() has to return at once, without a
    // value.
    QVERIFY(!p.dialog->wait().has_value());
  }

  void pick_survives_the_master_going_away() {
    auto* master = new QWidget;
    // Runs inside the event loop of pick(). Deleting a widget also deletes its children, so pick()
    // must cope with its dialog vanishing while it waits.
    QTimer::singleShot(0, master, [master] { delete master; });
    QVERIFY(!VolcengineVoiceDialog::pick(master, builtin_voices(), {}, {}).has_value());
  }

  // Every cell of the built-in catalogue must be readable without being cut off.
  void built_in_cells_fit_their_columns() {
    // One favourite, so that the star column has text to measure too.
    const QSet<QString> favorites{u"zh_female_cancan_mars_bigtts"_s};
    Picker p(builtin_voices(favorites), u"zh_female_cancan_mars_bigtts"_s, favorites);
    QTreeWidget* table = p.table();
    const QFontMetrics metrics(table->font());
    for (int i = 0; i < table->topLevelItemCount(); ++i) {
      for (int c = 0; c < 5; ++c) {
        const QString text = table->topLevelItem(i)->text(c);
        // Item views keep a few pixels of margin on both sides of the text.
        QVERIFY2(metrics.horizontalAdvance(text) + 12 <= table->columnWidth(c), qPrintable(text));
      }
    }
    QVERIFY(metrics.horizontalAdvance(p.tip()) <= p.get<QLabel>("tip")->width());
    const QString dir = qEnvironmentVariable("VOXQUILL_SCREENSHOT_DIR");
    // Setting the variable to an existing directory also stores a picture of the dialog there; a
    // failed save fails the test.
    if (!dir.isEmpty()) {
      QVERIFY(p.dialog->grab().save(QDir(dir).filePath(u"voice_picker.png"_s)));
    }
  }
};

}  // namespace vq

QTEST_MAIN(vq::VoicePickerTest)
#include "test_volcengine_voice_dialog.moc"
