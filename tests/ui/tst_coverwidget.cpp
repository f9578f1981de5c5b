// The cover card: image decoding, the placeholder, where the card is drawn, what
// clicks it, and how it lifts with the mouse and the focus.
#include "support/files.h"
#include "support/uikit.h"
#include "ui/animation.h"
#include "ui/coverwidget.h"
#include "ui/theme.h"

#include <QApplication>
#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QFontMetricsF>
#include <QtTest>

using qvrl::ui::CoverWidget;

namespace {

// Drives the cover card with image files, mouse and key events, and compares sizes, pixels and
// signals with what is expected. The image files are written once into a temporary folder; each
// test then gets a new window holding the card and a second button, which gives the focus
// somewhere else to be. Animations are off by default here, so a change of lift can be read at
// once; the one test about movement turns them on itself. The switch is global, so cleanup
// restores it.
QImage colourful(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, width, height);
    g.setColorAt(0, QColor(20, 120, 220));
    g.setColorAt(1, QColor(240, 200, 40));
    p.fillRect(image.rect(), g);
    p.setPen(Qt::white);
    p.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("TESSAROK"));
    return image;
}

// A JPEG whose EXIF orientation tag says "turn 90° clockwise to view", as
// cameras and phones write for a picture taken upright.
QByteArray jpegTurnedClockwise(const QImage& image)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    const QByteArray tiff = QByteArray::fromHex("49492a0008000000" // little-endian TIFF, first IFD at 8
                                                "0100"             // one entry
                                                "120103000100000006000000" // Orientation, SHORT, 1, value 6
                                                "00000000");       // no next IFD
    // The explicit size of 6 is needed: built from the bare literal, the array would stop at the
    // first of the two NUL bytes. With the 26 bytes of TIFF data the payload is 32 bytes.
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray app1 = QByteArray::fromHex("ffe1");
    // A JPEG segment's length counts its own two bytes but not the marker before it: 32 + 2 = 34,
    // written high byte first as 00 22.
    const int length = int(payload.size()) + 2;
    app1.append(char(length >> 8)).append(char(length & 0xff)).append(payload);
    return jpeg.left(2) + app1 + jpeg.mid(2); // right after the start-of-image mark
}

// Paints the widget into an image, which works for a card that was never shown. Two results can
// only be equal when both widgets have the same size.
QImage rendered(QWidget& w)
{
    return w.grab().toImage();
}

} // namespace

class TestCoverWidget : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    // The window owns the card and the button as its children; all three pointers are renewed by
    // init for each test.
    QWidget* window = nullptr;
    CoverWidget* cover = nullptr;
    QPushButton* other = nullptr;

    QString file(const QString& name) const { return dir.filePath(name); }

    // Moves the pointer in the window's coordinates. With the 520 x 520 window of init, outside is
    // (5, 515): left of the card, which starts at x = 20, and below it, since it ends at y = 464.
    void hover(bool inside)
    {
        QTest::mouseMove(window, inside ? cover->geometry().center() : QPoint(5, window->height() - 5));
    }

private slots:
    // Writes the images once for all tests. The turned picture is stored as 40 x 20 so that its
    // sides visibly swap when the tag is obeyed. The cut file keeps only the first 200 bytes of a
    // valid PNG, so it begins like an image but cannot be read to its end.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        qvrl::Theme::apply(*qApp, "dark", QString());
        QVERIFY(colourful(4000, 3000).save(file("large.png")));
        QVERIFY(colourful(1600, 1600).save(file("limit.png")));
        QVERIFY(colourful(3000, 4000).save(file("tall.jpg")));
        QVERIFY(colourful(320, 200).save(file("small.jpg")));
        QVERIFY(testsupport::writeFile(file("turned.jpg"), jpegTurnedClockwise(colourful(40, 20))));
        QVERIFY(testsupport::writeFile(file("notes.png"), "not an image at all\n"));
        QVERIFY(testsupport::writeFile(file("cut.png"), testsupport::readFile(file("limit.png")).left(200)));
    }

    void init()
    {
        testsupport::failOnCrossThreadWarnings();
        // Switched off before the card exists, so no lift is ever under way when a test begins.
        qvrl::ui::setAnimationsEnabled(false);
        window = new QWidget;
        window->resize(520, 520);
        // Created before the card on purpose: the Tab order follows creation, so one Tab goes from
        // this button to the card and the next one comes back.
        other = new QPushButton("Autre", window);
        other->setGeometry(360, 10, 100, 30);
        cover = new CoverWidget(window);
        cover->setGeometry(20, 40, 300, 424);
        QVERIFY(testsupport::showAndActivate(window));
        // The card rises when it has the focus, so the focus must be elsewhere for a test to start
        // from a card at rest.
        other->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), other);
    }
    void cleanup()
    {
        // Deletes the card and the button too, as children of the window.
        delete window;
        qvrl::ui::setAnimationsEnabled(true);
    }

    void sizeFollowsADiscCase()
    {
        CoverWidget card;
        QCOMPARE(card.sizeHint(), QSize(300, 424));
        QCOMPARE(card.minimumSizeHint(), QSize(150, 212));
        QVERIFY(card.hasHeightForWidth());
        QVERIFY(card.sizePolicy().hasHeightForWidth());
        // The height is the width times 1.414 with the fraction dropped, not rounded: 99 gives
        // 139.99 and must return 139.
        for (auto [w, h] : {std::pair{300, 424}, {150, 212}, {1, 1}, {99, 139}})
            QCOMPARE(card.heightForWidth(w), h);
        QCOMPARE(card.focusPolicy(), Qt::StrongFocus);
        QCOMPARE(card.cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(card.accessibleName(), "Jaquette du jeu : ouvrir le menu");
    }

    // The longer side is brought down to 1600 and the other follows: 4000 x 3000 is scaled by 0.4
    // to 1600 x 1200. Smaller images are not enlarged. The orientation tag counts for the size, so
    // the stored 40 x 20 comes out as 20 x 40.
    void decodesOnceAtMost1600_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("decoded"); // empty: the placeholder
        QTest::newRow("PNG 4000 x 3000") << "large.png" << QSize(1600, 1200);
        QTest::newRow("PNG 1600 x 1600, full size") << "limit.png" << QSize(1600, 1600);
        QTest::newRow("JPEG 3000 x 4000") << "tall.jpg" << QSize(1200, 1600);
        QTest::newRow("JPEG small") << "small.jpg" << QSize(320, 200);
        QTest::newRow("JPEG turned by its orientation tag") << "turned.jpg" << QSize(20, 40);
        QTest::newRow("empty path") << "" << QSize(0, 0);
        QTest::newRow("missing file") << "absent.png" << QSize(0, 0);
        QTest::newRow("text named .png") << "notes.png" << QSize(0, 0);
        QTest::newRow("truncated PNG") << "cut.png" << QSize(0, 0);
    }
    void decodesOnceAtMost1600()
    {
        QFETCH(QString, name);
        QFETCH(QSize, decoded);
        // The empty name is passed on as an empty path, because file("") would name the temporary
        // folder itself.
        cover->setCover(name.isEmpty() ? QString() : file(name), "Tessarok", "");
        QCOMPARE(cover->coverPixmap().size(), decoded);
        QCOMPARE(cover->coverPixmap().isNull(), decoded.isEmpty());
        // A later card without an image forgets the earlier one.
        cover->setCover(QString(), "Tessarok", "");
        QVERIFY(cover->coverPixmap().isNull());
    }

    // Compares two cards of equal size pixel by pixel: card a keeps an empty title and a subtitle
    // as the reference, while b is changed one step at a time.
    void placeholderWritesTheTitle()
    {
        CoverWidget a, b;
        a.resize(300, 424);
        b.resize(300, 424);
        a.setCover(QString(), QString(), "sous-titre");
        b.setCover(QString(), "Ajoutez votre ISO", "sous-titre");
        QCOMPARE(rendered(a), rendered(b)); // an empty title reads "Ajoutez votre ISO"
        b.setCover(file("notes.png"), QString(), "sous-titre");
        QCOMPARE(rendered(a), rendered(b)); // and so does a file that is no image
        b.setCover(QString(), "Tessarok", "sous-titre");
        QVERIFY(rendered(a) != rendered(b));
        b.setCover(QString(), QString(), QString());
        QVERIFY(rendered(a) != rendered(b)); // the subtitle is written too
        // Changes the subtitle alone; b then matches a again, which shows that its empty title was
        // left as it was.
        b.setSubtitle("sous-titre");
        QCOMPARE(rendered(a), rendered(b));
        b.setCover(file("small.jpg"), QString(), "sous-titre");
        QVERIFY(rendered(a) != rendered(b));

        // Smaller than its margins, or a thin strip: it still paints without fault.
        for (const QSize size : {QSize(1, 1), QSize(10, 10), QSize(36, 36), QSize(40, 2000), QSize(2000, 40)}) {
            // At this point a draws the placeholder and b an image, so both ways of painting meet
            // each size. The margins take 36 pixels in each direction: 36 x 36 leaves nothing for
            // the card, and 10 x 10 gives -26.
            for (CoverWidget* card : {&a, &b}) {
                card->resize(size);
                card->setLift(1);
                (void)rendered(*card);
            }
        }
    }

    // The placeholder's texts fit their boxes: whole on a large card; cut after
    // the last word that fits, ended with "…", on the smallest one, and whole
    // in the tooltip then.
    void placeholderTextsFitTheirBoxes()
    {
        // The card's own tooltip must survive: it stands alone while the texts fit and comes first
        // when they are cut.
        cover->setToolTip(QStringLiteral("Ouvrir le menu du jeu"));
        cover->setCover(QString(), QStringLiteral("Quorvane: Tessarok <b>&"), QStringLiteral("États-Unis · SLUS-21187"));
        QCOMPARE(cover->placeholderTexts().size(), 2);
        for (const CoverWidget::PlaceholderText& t : cover->placeholderTexts())
            QCOMPARE(t.shown, t.text);
        QCOMPARE(cover->shownToolTip(), QStringLiteral("Ouvrir le menu du jeu"));

        // Shrinks the card to 150 x 212, where the subtitle no longer fits whole.
        cover->resize(cover->minimumSizeHint());
        const auto texts = cover->placeholderTexts();
        QCOMPARE(texts.at(1).shown, QStringLiteral("États-Unis ·…"));
        for (const CoverWidget::PlaceholderText& t : texts) {
            // Measures the shown text at the width of its box but with practically no limit on
            // height, so a text that wraps onto too many lines reports a height greater than the
            // box. The half pixel allows for fractions in the font metrics.
            const QRectF needed = QFontMetricsF(t.font).boundingRect(
                QRectF(t.box.topLeft(), QSizeF(t.box.width(), 1e6)), t.flags, t.shown);
            QVERIFY2(needed.height() <= t.box.height() + 0.5 && needed.width() <= t.box.width() + 0.5,
                     qPrintable(t.shown));
        }
        // The title and the subtitle follow on lines of their own, with the markup characters of
        // the title unchanged.
        QCOMPARE(cover->shownToolTip(), QStringLiteral("Ouvrir le menu du jeu\nQuorvane: Tessarok <b>&\n"
                                                       "États-Unis · SLUS-21187"));
        // With an image there is no placeholder text to cut.
        cover->setCover(file("small.jpg"), QStringLiteral("Quorvane: Tessarok"), QStringLiteral("États-Unis"));
        QVERIFY(cover->placeholderTexts().isEmpty());
        QCOMPARE(cover->shownToolTip(), QStringLiteral("Ouvrir le menu du jeu"));
    }

    // The card is limited by whichever side runs out first at a ratio of 1.414. For 300 x 424 the
    // margins leave 264 x 388; a card 264 wide would be 373.3 high, which fits, so the width
    // decides. For 400 x 400 they leave 364 x 364, and 364 wide would need 514.7, so the height
    // decides.
    void cardSitsInsideTheMargin_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("limitedByHeight");
        QTest::newRow("wide: 96 % of the height, centred across") << QSize(600, 300) << true;
        QTest::newRow("tall: 96 % of the width, centred down") << QSize(300, 800) << false;
        QTest::newRow("the hinted size") << QSize(300, 424) << false;
        QTest::newRow("square") << QSize(400, 400) << true;
    }
    void cardSitsInsideTheMargin()
    {
        QFETCH(QSize, size);
        QFETCH(bool, limitedByHeight);
        // A margin of 18 pixels on each side.
        const double aw = size.width() - 36.0;
        const double ah = size.height() - 36.0;
        const QRectF rest = CoverWidget::cardRect(size, 0);
        QCOMPARE(rest.height() / rest.width(), 1.414);
        if (limitedByHeight)
            QCOMPARE(rest.height(), 0.96 * ah);
        else
            QCOMPARE(rest.width(), 0.96 * aw);
        QCOMPARE(rest.center(), QPointF(size.width() / 2.0, size.height() / 2.0));
        // Full lift undoes the 96 % and raises the centre by 6 pixels: at 300 x 424 the width goes
        // from 253.44 to 264.
        const QRectF lifted = CoverWidget::cardRect(size, 1);
        QCOMPARE(lifted.width(), rest.width() / 0.96);
        QCOMPARE(lifted.center(), rest.center() - QPointF(0, 6));
        // This is the area inside the margins moved up by 6, so its top is at 12 instead of 18. A
        // lifted card fills it exactly in the direction that limits it.
        QVERIFY(QRectF(18, 12, aw, ah).contains(lifted)); // only the rise leaves the margin

        // What is painted is where the rectangle says: the card's middle shows the
        // placeholder, just beside it the window shows through.
        window->hide();
        CoverWidget card;
        card.resize(size);
        card.setCover(QString(), "Tessarok", "");
        const QImage image = rendered(card);
        // The corner pixel lies in the margin at every size tested, so it gives the colour to
        // compare with.
        const QColor background = image.pixelColor(1, 1);
        QVERIFY(image.pixelColor(rest.center().toPoint()) != background);
        // Looks 3 pixels outside the card on the axis with room to spare: to the left when the
        // height is the limit, above when the width is.
        const QPoint beside = limitedByHeight ? QPoint(int(rest.left()) - 3, int(rest.center().y()))
                                              : QPoint(int(rest.center().x()), int(rest.top()) - 3);
        QCOMPARE(image.pixelColor(beside), background);
        QVERIFY(image.pixelColor(QPoint(int(rest.left()) + 4, int(rest.center().y()))) != background);
    }

    // The whole widget takes clicks, not just the card drawn in it, hence the point in the margin.
    // The widget is 300 x 424, so (299, 423) is its last pixel and x = 300 is already outside.
    void leftReleaseInsideClicks_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QPoint>("press");
        QTest::addColumn<QPoint>("release");
        QTest::addColumn<int>("clicks");
        const QPoint centre(150, 212);
        QTest::newRow("left, on the card") << int(Qt::LeftButton) << centre << centre << 1;
        QTest::newRow("left, in the margin") << int(Qt::LeftButton) << QPoint(3, 3) << QPoint(3, 3) << 1;
        QTest::newRow("left, last pixel") << int(Qt::LeftButton) << QPoint(299, 423) << QPoint(299, 423) << 1;
        QTest::newRow("right") << int(Qt::RightButton) << centre << centre << 0;
        QTest::newRow("middle") << int(Qt::MiddleButton) << centre << centre << 0;
        QTest::newRow("left, released outside") << int(Qt::LeftButton) << centre << QPoint(-10, 100) << 0;
        QTest::newRow("left, released just past the edge") << int(Qt::LeftButton) << centre << QPoint(300, 100) << 0;
    }
    void leftReleaseInsideClicks()
    {
        QFETCH(int, button);
        QFETCH(QPoint, press);
        QFETCH(QPoint, release);
        QFETCH(int, clicks);
        QSignalSpy clicked(cover, &CoverWidget::clicked);
        // Both events go to the card itself, even when the release lies outside it, as happens
        // when a button is held while the pointer is dragged away.
        QTest::mousePress(cover, Qt::MouseButton(button), {}, press);
        QTest::mouseRelease(cover, Qt::MouseButton(button), {}, release);
        QCOMPARE(clicked.count(), clicks);
    }

    // Escape and a letter are here to show that having the focus does not make every key a click.
    void keysThatClick_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("clicks");
        QTest::newRow("Return") << int(Qt::Key_Return) << 1;
        QTest::newRow("Enter") << int(Qt::Key_Enter) << 1;
        QTest::newRow("Space") << int(Qt::Key_Space) << 1;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << 0;
        QTest::newRow("a letter") << int(Qt::Key_A) << 0;
    }
    void keysThatClick()
    {
        QFETCH(int, key);
        QFETCH(int, clicks);
        QSignalSpy clicked(cover, &CoverWidget::clicked);
        QVERIFY(testsupport::pressKey(Qt::Key_Tab)); // from the other button to the card
        QCOMPARE(QApplication::focusWidget(), cover);
        QVERIFY(testsupport::pressKey(key));
        QCOMPARE(clicked.count(), clicks);
    }

    // The card is up while it is hovered or focused, and comes down only when neither holds. In
    // "fel" the pointer leaves but the focus remains, so the lift is still 1; "felb" then takes
    // the focus away too and gives 0.
    void liftFollowsMouseAndFocus_data()
    {
        QTest::addColumn<QString>("steps"); // e enter, l leave, f focus, b focus away
        QTest::addColumn<double>("lift");
        QTest::newRow("hovered") << "e" << 1.0;
        QTest::newRow("hovered and left") << "el" << 0.0;
        QTest::newRow("focused") << "f" << 1.0;
        QTest::newRow("focused then away") << "fb" << 0.0;
        QTest::newRow("left while focused stays lifted") << "fel" << 1.0;
        QTest::newRow("focus lost while hovered stays lifted") << "efb" << 1.0;
        QTest::newRow("focus lost after leaving") << "felb" << 0.0;
    }
    void liftFollowsMouseAndFocus()
    {
        QFETCH(QString, steps);
        QFETCH(double, lift);
        // Puts the pointer outside first, so that a place left over from an earlier row does not
        // count as hovering and the next move in is a real entry.
        hover(false);
        for (const QChar step : steps) {
            if (step == 'e' || step == 'l')
                hover(step == 'e');
            else if (step == 'f')
                cover->setFocus(Qt::TabFocusReason);
            else
                QVERIFY(testsupport::pressKey(Qt::Key_Tab)); // on to the other button
        }
        QCOMPARE(cover->property("lift").toDouble(), lift); // at once: animations are off
        // With animations off, the card does not even create an animation object.
        QVERIFY(!cover->findChild<QPropertyAnimation*>());
    }

    void liftAnimatesFromWhereItIs()
    {
        qvrl::ui::setAnimationsEnabled(true);
        hover(false);
        cover->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), cover);
        QVERIFY(cover->property("lift").toDouble() < 1.0); // not there yet
        // Waits until the card is clearly on its way, so that turning back starts from a value
        // other than 0.
        QTRY_VERIFY(cover->property("lift").toDouble() > 0.2);
        QVERIFY(testsupport::pressKey(Qt::Key_Tab)); // back down, from mid-course
        // Nothing from here to the comparison runs the event loop, so the lift cannot move on
        // between being read and being compared with the animation's start.
        const double from = cover->property("lift").toDouble();
        auto* animation = cover->findChild<QPropertyAnimation*>();
        QVERIFY(animation);
        QCOMPARE(animation->startValue().toDouble(), from);
        QCOMPARE(animation->endValue().toDouble(), 0.0);
        QCOMPARE(animation->duration(), 180);
        QTRY_COMPARE(cover->property("lift").toDouble(), 0.0);
        // A third change of direction, to see that it does not leave a second animation object
        // behind.
        hover(true);
        QTRY_COMPARE(cover->property("lift").toDouble(), 1.0);
        QCOMPARE(cover->findChildren<QPropertyAnimation*>().size(), 1); // one, reused

        // Switched off: the next change jumps.
        qvrl::ui::setAnimationsEnabled(false);
        // The focus is on the other button by now, so leaving with the pointer is enough to bring
        // the card down.
        hover(false);
        QCOMPARE(cover->property("lift").toDouble(), 0.0);
    }

    void screenshots()
    {
        // Widened so that both cards fit side by side: the first ends at x = 320, the second runs
        // from 360 to 660.
        window->resize(700, 520);
        auto* placeholder = new CoverWidget(window);
        placeholder->setGeometry(360, 50, 300, 424);
        placeholder->setCover(QString(), "Tessarok", "PAL · SLES-53123");
        // A child added to a window already on screen stays hidden until it is shown.
        placeholder->show();
        cover->setCover(file("small.jpg"), "Tessarok", "");
        placeholder->setFocus(); // lifted: glow and accent border
        QCOMPARE(placeholder->property("lift").toDouble(), 1.0);
        QVRL_VERIFY_SCREENSHOTS(window, "covers");
        QVRL_VERIFY_SCREENSHOTS(cover, "cover-image");
        QVRL_VERIFY_SCREENSHOTS(placeholder, "cover-placeholder");
    }
};

QTEST_MAIN(TestCoverWidget)
#include "tst_coverwidget.moc"
