// The embedded resources: both style sheets parse without a warning and style widgets as
// intended, the sounds have their exact formats, the icons load at their sizes, and each entry
// is stored with its compression.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QProgressBar>
#include <QSlider>
#include <QVBoxLayout>
#include <QFile>
#include <QFrame>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResource>
#include <QTableWidget>
#include <QtEndian>
#include <QtTest>

#include "QtTestEnv.h"

namespace {

// Reads the resources by their paths and compares them with literal sizes, colours and header
// values, so a changed asset needs its numbers changed here too. The style tests set the sheet on
// the whole application, show real widgets and look at painted pixels, palettes and the warnings
// Qt raised. init clears the warning list and installs the collecting handler before each test or
// row; cleanup restores the former handler and an empty sheet, so no style carries over. Sounds,
// drawing and compression are checked on the stored data without playing or drawing anything.
QStringList g_warnings;
QtMessageHandler g_previous = nullptr;

// Every message is also passed to the former handler, recorded or not, so it still shows in the
// test output.
void collectWarnings(QtMsgType type, const QMessageLogContext& ctx, const QString& msg)
{
    // The offscreen platform's own notice is not about the sheets.
    if (type != QtDebugMsg && type != QtInfoMsg && !msg.contains("propagateSizeHints"))
        g_warnings << msg;
    if (g_previous)
        g_previous(type, ctx, msg);
}

// A missing resource gives an empty array, which the callers then reject by its size or content.
QByteArray readResource(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// WAV numbers are little-endian, and the conversion gives the same value on any host. There is no
// range check: at + 4 must lie within the array.
quint32 le32(const QByteArray& b, int at) { return qFromLittleEndian<quint32>(b.constData() + at); }
quint16 le16(const QByteArray& b, int at) { return qFromLittleEndian<quint16>(b.constData() + at); }

// Colour in the middle of a widget as painted.
QColor centrePixel(QWidget* w)
{
    // The middle is taken from the image, not the widget, because on a scaled display the image
    // has more pixels than the widget has units.
    const QImage img = w->grab().toImage();
    return img.pixelColor(img.width() / 2, img.height() / 2);
}

} // namespace

class ResourcesTest : public QObject {
    Q_OBJECT

private slots:
    void init() { g_warnings.clear(); g_previous = qInstallMessageHandler(collectWarnings); }
    void cleanup() { qInstallMessageHandler(g_previous); qApp->setStyleSheet(QString()); }

    void styleSheetParses_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("valid");
        QTest::newRow("dark") << ":/style-dark.qss" << true;
        QTest::newRow("light") << ":/style.qss" << true;
        // Shows that a broken sheet is noticed by this check.
        QTest::newRow("broken control") << "" << false;
    }
    void styleSheetParses()
    {
        QFETCH(QString, path);
        QFETCH(bool, valid);
        // The control sheet ends in the middle of a declaration, without value or closing brace.
        const QByteArray sheet = valid ? readResource(path) : QByteArray("QPushButton { color: ");
        QVERIFY(!sheet.isEmpty());
        qApp->setStyleSheet(QString::fromUtf8(sheet));
        // Parsing happens when widgets are polished: show one of every styled kind.
        QWidget page;
        page.setProperty("cssClass", "page");
        // Widgets added to the layout become children of page, so they are deleted with it, also
        // on the early return below.
        auto* layout = new QVBoxLayout(&page);
        const char* classes[] = {"primary", "danger", "accAction", "accDelete", "dialCall",
                                 "dialKey", "dialCtrl", "download", "historyCallBtn",
                                 "historyDeleteBtn", "callAnswer"};
        for (const char* c : classes) {
            auto* b = new QPushButton(QString::fromLatin1(c));
            // Properties are set before the page is shown, because sheet rules that select on them
            // are evaluated when the widget is polished.
            b->setProperty("cssClass", c);
            b->setProperty("class", "btn-primary");
            layout->addWidget(b);
        }
        auto* table = new QTableWidget(2, 2);
        table->setProperty("cssClass", "historyTable");
        layout->addWidget(table);
        layout->addWidget(new QLineEdit);
        layout->addWidget(new QComboBox);
        layout->addWidget(new QSlider(Qt::Horizontal));
        layout->addWidget(new QProgressBar);
        layout->addWidget(new QCheckBox("x"));
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // Handles what is still queued, so that warnings raised late are in the list before it is
        // checked.
        QCoreApplication::processEvents();
        // For the control the warning is the expected result, and the checks below do not apply.
        if (!valid) {
            QVERIFY(g_warnings.join('\n').contains("Could not parse"));
            return;
        }
        // Parse errors are looked for first, to name the cause; after that a warning of any other
        // kind fails the row too.
        for (const QString& w : g_warnings)
            QVERIFY2(!w.contains("Could not parse"), qPrintable(w));
        QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
    }

    // A few rules of the dark sheet, checked on painted widgets and polished palettes.
    void darkSheetLooks()
    {
        qApp->setStyleSheet(QString::fromUtf8(readResource(":/style-dark.qss")));
        QWidget page;
        page.setProperty("cssClass", "page");
        page.resize(400, 600);
        auto* layout = new QVBoxLayout(&page);
        // Pairs a class with the background expected for it. The empty class stands for a button
        // without the property, which only gets the general button rules.
        struct Button { const char* cls; QColor bg; };
        const Button buttons[] = {{"", QColor("#334155")},        {"primary", QColor("#60a5fa")},
                                  {"danger", QColor("#ef4444")},  {"dialCall", QColor("#22c55e")},
                                  {"dialKey", QColor("#334155")}};
        QList<QPushButton*> made;
        for (const Button& b : buttons) {
            // The buttons have no text, so the middle pixel shows background and not part of a
            // letter.
            auto* btn = new QPushButton;
            btn->setMinimumSize(80, 40);
            if (*b.cls)
                btn->setProperty("cssClass", b.cls);
            layout->addWidget(btn);
            made << btn;
        }
        auto* card = new QFrame;
        card->setProperty("cssClass", "card");
        card->setMinimumSize(80, 40);
        layout->addWidget(card);
        auto* status = new QLabel("x");
        status->setProperty("accountStatus", "unregistered");
        layout->addWidget(status);
        auto* badge = new QLabel("x");
        badge->setProperty("cssClass", "historyDirectionBadge");
        badge->setProperty("direction", "incoming");
        layout->addWidget(badge);
        auto* dot = new QLabel("x");
        dot->setProperty("cssClass", "historyStatusDot");
        dot->setProperty("callStatus", "missed");
        layout->addWidget(dot);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));

        // made and buttons have the same order, so one index serves both. name() gives the #rrggbb
        // form, which leaves alpha out of the comparison.
        for (int i = 0; i < made.size(); ++i)
            QCOMPARE(centrePixel(made[i]).name(), buttons[i].bg.name());
        QCOMPARE(centrePixel(card).name(), QString("#334155"));
        // The sheet's text colour ends up in the palette. Reading it there avoids sampling
        // letters, whose edges are blended with the background.
        QCOMPARE(status->palette().color(QPalette::WindowText).name(), QString("#64748b"));
        QCOMPARE(badge->palette().color(QPalette::WindowText).name(), QString("#4ade80"));
        QCOMPARE(dot->palette().color(QPalette::WindowText).name(), QString("#ef4444"));

        // A changed state property takes effect after unpolish and polish.
        status->setProperty("accountStatus", "registered");
        // Qt does not evaluate the rules again when a property changes, so without these two calls
        // the label would keep its old colour.
        status->style()->unpolish(status);
        status->style()->polish(status);
        QCOMPARE(status->palette().color(QPalette::WindowText).name(), QString("#22c55e"));
    }

    void sounds_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("frames");
        QTest::newRow("ring") << ":/ring.wav" << 16000 << 47270;
        QTest::newRow("test") << ":/test.wav" << 8000 << 51643;
    }
    void sounds()
    {
        QFETCH(QString, path);
        QFETCH(int, rate);
        QFETCH(int, frames);
        const QByteArray b = readResource(path);
        // A 44-byte header, then two bytes a frame: the ring has 44 + 47270 * 2 = 94584 bytes.
        QCOMPARE(b.size(), 44 + frames * 2);
        QCOMPARE(b.mid(0, 4), QByteArray("RIFF"));
        // The RIFF size does not count its own first 8 bytes, so the ring states 94576.
        QCOMPARE(le32(b, 4), quint32(b.size() - 8));
        QCOMPARE(b.mid(8, 8), QByteArray("WAVEfmt "));
        QCOMPARE(le32(b, 16), 16u);          // fmt chunk size
        QCOMPARE(le16(b, 20), quint16(1));   // PCM
        QCOMPARE(le16(b, 22), quint16(1));   // channels
        QCOMPARE(le32(b, 24), quint32(rate));
        // One channel of 16 bits is 2 bytes a frame, so 16000 frames a second make 32000 bytes.
        QCOMPARE(le32(b, 28), quint32(rate * 2)); // byte rate
        QCOMPARE(le16(b, 32), quint16(2));   // block align
        QCOMPARE(le16(b, 34), quint16(16));  // bits
        QCOMPARE(b.mid(36, 4), QByteArray("data"));
        QCOMPARE(le32(b, 40), quint32(frames * 2));
    }

    // The ring sounds only between about 0.76 s and 1.66 s; the test sound never pauses.
    void soundContent()
    {
        const QByteArray ring = readResource(":/ring.wav");
        // Largest absolute sample between two times in seconds, the end excluded. Sample i lies at
        // byte 44 + 2 * i: 0.8 s is sample 12800 at byte 25644.
        auto ringPeak = [&](double from, double to) {
            int peak = 0;
            // le16 returns an unsigned value; the cast to qint16 brings back the sign, and the
            // widening to int lets qAbs handle -32768.
            for (int i = int(from * 16000); i < int(to * 16000); ++i)
                peak = qMax(peak, qAbs(int(qint16(le16(ring, 44 + 2 * i)))));
            return peak;
        };
        // The ranges stop short of the edges of the sound, so a small shift of its start or end
        // does not matter.
        QCOMPARE(ringPeak(0.0, 0.75), 0);
        QVERIFY(ringPeak(0.8, 1.6) > 8000);
        QCOMPARE(ringPeak(1.7, 47270.0 / 16000), 0);

        const QByteArray test = readResource(":/test.wav");
        // A block is 800 frames, 0.1 s at 8000 Hz. 51643 / 800 is 64, so blocks 1 to 62 are
        // checked; block 0, block 63 and the remaining 443 frames are left out, and a soft start
        // or end does not count as a pause.
        for (int block = 1; block + 1 < 51643 / 800; ++block) {
            int peak = 0;
            for (int i = block * 800; i < (block + 1) * 800; ++i)
                peak = qMax(peak, qAbs(int(qint16(le16(test, 44 + 2 * i)))));
            QVERIFY2(peak > 5000, qPrintable(QString("quiet block %1").arg(block)));
        }
    }

    void icons_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("size");
        QTest::newRow("app") << ":/vorlane-icon-256.png" << 256;
        QTest::newRow("tray") << ":/tray.png" << 32;
        QTest::newRow("dark") << ":/tray-mono-dark.png" << 32;
        QTest::newRow("white") << ":/tray-mono-white.png" << 32;
    }
    void icons()
    {
        QFETCH(QString, path);
        QFETCH(int, size);
        const QImage img(path);
        QVERIFY(!img.isNull());
        QCOMPARE(img.size(), QSize(size, size));
        QVERIFY(img.hasAlphaChannel());
        // An image without an alpha channel would give 255 here, fully opaque.
        QCOMPARE(qAlpha(img.pixel(0, 0)), 0); // transparent corner
        QVERIFY(!QIcon(path).isNull());
    }

    // Searches the SVG as text, so a change in spelling, such as upper-case colour digits, fails
    // the test even if the picture looks the same.
    void svgIsTheDrawing()
    {
        const QByteArray svg = readResource(":/vorlane-icon.svg");
        QVERIFY(svg.contains("width=\"1024\""));
        QVERIFY(svg.contains("#1a1a2e") && svg.contains("#16213e") && svg.contains("#00d2ff"));
        QCOMPARE(svg.count("<path"), 3);
        QVERIFY(svg.contains("stroke-linecap=\"round\"") && svg.contains("stroke-width=\"36\""));
    }

    void compression_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("algorithm");
        QTest::newRow("dark sheet") << ":/style-dark.qss" << int(QResource::ZlibCompression);
        QTest::newRow("light sheet") << ":/style.qss" << int(QResource::ZlibCompression);
        // The path serves as row name too, so a failure names the resource.
        for (const char* p : {":/ring.wav", ":/test.wav", ":/vorlane-icon-256.png",
                              ":/vorlane-icon.svg", ":/tray.png", ":/tray-mono-dark.png",
                              ":/tray-mono-white.png"})
            QTest::newRow(p) << QString(p) << int(QResource::NoCompression);
    }
    void compression()
    {
        QFETCH(QString, path);
        QFETCH(int, algorithm);
        // QResource shows the entry as stored. Reading through QFile would unpack it and hide
        // whether it was compressed.
        QResource r(path);
        // Checked first, so that a missing entry is not taken for an uncompressed one.
        QVERIFY(r.isValid());
        QCOMPARE(int(r.compressionAlgorithm()), algorithm);
    }
};

VORLANE_QTEST_MAIN(ResourcesTest)
#include "test_app_resources.moc"
