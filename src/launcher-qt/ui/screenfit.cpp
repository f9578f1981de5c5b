#include "ui/screenfit.h"

#include "ui/richtext.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLabel>
#include <QScopedValueRollback>
#include <QScreen>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace qvrl::ui {

QRect usableArea(const QScreen* on)
{
    const QRect area = on->availableGeometry();
    const qreal ratio = on->devicePixelRatio();
    if (qFuzzyCompare(ratio, 1.0))
        return area;
    const int inset = int(std::ceil(2.0 + 1.0 / ratio));
    return area.adjusted(inset, inset, -inset, -inset);
}

QPoint centredIn(const QRect& area, const QSize& frame)
{
    return area.topLeft() +
           QPoint(qMax(0, area.width() - frame.width()) / 2, qMax(0, area.height() - frame.height()) / 2);
}

QPoint keptInside(const QRect& area, const QRect& frame)
{
    return QPoint(qBound(area.left(), frame.left(), qMax(area.left(), area.right() + 1 - frame.width())),
                  qBound(area.top(), frame.top(), qMax(area.top(), area.bottom() + 1 - frame.height())));
}

namespace {

// The lines of `text` laid out at that width: broken at word boundaries, and
// between two characters where a word alone is wider; the blanks at a break
// are dropped.
QStringList wrappedLines(const QString& text, const QFont& font, int width)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        QString part = text.mid(line.textStart(), line.textLength());
        while (!part.isEmpty() && part.back().isSpace())
            part.chop(1);
        lines.append(part);
    }
    layout.endLayout();
    return lines;
}

} // namespace

// ------------------------------------------------------------- wrapping button

WrappingButton::WrappingButton(const QString& text, QWidget* parent) : QPushButton(literalButtonText(text), parent)
{
    // As tall as the row: a row of buttons of a fixed height is only as tall
    // as the lowest of them, which would cut a wrapped one.
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
}

void WrappingButton::setTextWidth(int width)
{
    width = qMax(0, width);
    if (width == wrapWidth)
        return;
    wrapWidth = width;
    updateGeometry();
    update();
}

QString WrappingButton::shownTextFor(int width) const
{
    if (width <= 0)
        return text();
    QStringList lines = wrappedLines(drawnButtonText(text()), font(), width);
    for (QString& line : lines)
        line = literalButtonText(line);
    return lines.join(QLatin1Char('\n'));
}

QSize WrappingButton::sizeForTextWidth(int width) const
{
    ensurePolished();
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text = shownTextFor(width);
    const QSize textSize = fontMetrics().size(Qt::TextShowMnemonic, option.text);
    option.rect.setSize(textSize);
    return style()->sizeFromContents(QStyle::CT_PushButton, &option, textSize, this);
}

QSize WrappingButton::sizeHint() const
{
    return sizeForTextWidth(wrapWidth);
}

QSize WrappingButton::minimumSizeHint() const
{
    return sizeHint();
}

void WrappingButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text = shownText();
    painter.drawControl(QStyle::CE_PushButton, option);
}

// ------------------------------------------------------------------ fitted box

namespace {

// The box's own widths: the widest it is made, and the width up to which a
// text stays on one line (the toolkit's own box keeps to these).
constexpr int kWidestBox = 1000;
constexpr int kComfortableBox = 500;
// Between the icon (or the box's edge) and the text, as the toolkit's box has it.
constexpr int kIconIndent = 7;
constexpr int kTextIndent = 15;
// Between the text and the check box, and above the buttons.
constexpr int kCheckGap = 8;
constexpr int kButtonsGap = 14;

const char* const kTextViewName = "qvrl_box_text";

// A document laid out as the view lays out its text, at that width (-1: lines
// as long as the text makes them).
QSizeF documentSize(const QTextEdit* view, qreal width)
{
    QTextDocument doc;
    doc.setDefaultFont(view->document()->defaultFont());
    doc.setDefaultTextOption(view->document()->defaultTextOption());
    doc.setDocumentMargin(view->document()->documentMargin());
    QTextCursor(&doc).insertFragment(QTextDocumentFragment(view->document()));
    doc.setTextWidth(width);
    return QSizeF(width < 0 ? doc.idealWidth() : doc.size().width(), doc.size().height());
}

} // namespace

FittedBox::FittedBox(Icon icon, const QString& title, const QString& text, StandardButtons buttons, QWidget* parent)
    : QMessageBox(icon, title, text, buttons, parent)
{
    // Box texts quote paths, names and error messages: nothing in them is markup.
    setTextFormat(Qt::PlainText);
}

FittedBox::~FittedBox() = default;

QPushButton* FittedBox::addWrappingButton(const QString& text, ButtonRole role)
{
    auto* button = new WrappingButton(text);
    addButton(button, role);
    return button;
}

bool FittedBox::event(QEvent* event)
{
    if (event->type() == QEvent::LayoutRequest && ownLayout && layout() == ownLayout) {
        // The toolkit's box would size itself here for the layout it made;
        // this one sizes itself for its own.
        const bool done = QDialog::event(event);
        fit();
        return done;
    }
    return QMessageBox::event(event);
}

void FittedBox::showEvent(QShowEvent* event)
{
    QMessageBox::showEvent(event);
    fit();
    // The dialog placed itself before it knew its size.
    place(true);
}

void FittedBox::changeEvent(QEvent* event)
{
    QMessageBox::changeEvent(event);
    switch (event->type()) {
    case QEvent::StyleChange:
    case QEvent::FontChange:
    case QEvent::ApplicationFontChange:
        fit();
        break;
    default:
        break;
    }
}

bool FittedBox::eventFilter(QObject* watched, QEvent* event)
{
    // Showing or hiding the details, the toolkit sizes the box at once and
    // drops the layout's request that would fit it: the fit comes after.
    if (watched == details && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        QTimer::singleShot(0, this, [this] { fit(); });
    return QMessageBox::eventFilter(watched, event);
}

void FittedBox::ensureLayout()
{
    if (ownLayout && layout() == ownLayout)
        return;
    auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"), Qt::FindDirectChildrenOnly);
    auto* buttonBox = findChild<QDialogButtonBox*>(QStringLiteral("qt_msgbox_buttonbox"), Qt::FindDirectChildrenOnly);
    if (!label || !buttonBox)
        return; // another toolkit's box: left as it makes itself
    auto* informative = findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"), Qt::FindDirectChildrenOnly);
    auto* icon = findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label"), Qt::FindDirectChildrenOnly);
    const bool hasIcon = icon && !icon->pixmap().isNull();
    QWidget* detailsText = nullptr;
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child->inherits("QMessageBoxDetailsText"))
            detailsText = child;
    }
    if (detailsText && detailsText != details) {
        details = detailsText;
        details->installEventFilter(this);
    }
    if (!textView) {
        textView = new QTextEdit(this);
        textView->setObjectName(QLatin1String(kTextViewName));
        textView->setReadOnly(true);
        textView->setFrameShape(QFrame::NoFrame);
        textView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        textView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        textView->setLineWrapMode(QTextEdit::WidgetWidth);
        textView->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        textView->document()->setDocumentMargin(0);
        // The box's own background shows through, as behind the toolkit's label.
        textView->viewport()->setAutoFillBackground(false);
        textView->setTextInteractionFlags(Qt::TextSelectableByMouse);
        textView->setFocusPolicy(Qt::ClickFocus);
    }

    // The toolkit's layout goes, its widgets stay the box's.
    delete layout();
    label->hide();
    if (informative)
        informative->hide();
    auto* main = new QVBoxLayout(this);
    main->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    if (hasIcon) {
        row->addWidget(icon, 0, Qt::AlignTop);
        icon->show();
    } else if (icon) {
        icon->hide();
    }
    row->addSpacing(hasIcon ? kIconIndent : kTextIndent);
    auto* column = new QVBoxLayout;
    column->setSpacing(kCheckGap);
    column->addWidget(textView, 0, Qt::AlignLeft | Qt::AlignTop);
    if (checkBox())
        column->addWidget(checkBox(), 0, Qt::AlignLeft);
    column->addStretch(1);
    row->addLayout(column);
    row->addStretch(1);
    main->addLayout(row);
    main->addSpacing(kButtonsGap);
    main->addWidget(buttonBox);
    if (details)
        main->addWidget(details);
    textView->show();
    ownLayout = main;
}

void FittedBox::fit()
{
    if (fitting || !isVisible())
        return;
    const QScopedValueRollback<bool> once(fitting, true);
    ensureLayout();
    auto* buttonBox = findChild<QDialogButtonBox*>(QStringLiteral("qt_msgbox_buttonbox"), Qt::FindDirectChildrenOnly);
    if (!ownLayout || !textView || !buttonBox)
        return;
    // The text in the box's format, the informative text after it in the same.
    const bool rich = textFormat() == Qt::RichText || (textFormat() == Qt::AutoText && Qt::mightBeRichText(text()));
    QString shown = text();
    if (!informativeText().isEmpty())
        shown += (rich ? QStringLiteral("<br><br>") : QStringLiteral("\n\n")) + informativeText();
    // Measured in the font the style sheet gives it.
    textView->ensurePolished();
    if (viewText != shown || viewRich != rich) {
        if (rich)
            textView->setHtml(shown);
        else
            textView->setPlainText(shown);
        viewText = shown;
        viewRich = rich;
    }

    const QScreen* on = screen();
    if (!on)
        return;
    const QRect area = usableArea(on);
    const QSize room = area.size().shrunkBy(frameMargins());
    const QMargins boxMargins = contentsMargins();
    const QMargins layoutMargins = ownLayout->contentsMargins();
    const int sides = boxMargins.left() + boxMargins.right() + layoutMargins.left() + layoutMargins.right();
    auto* icon = findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label"), Qt::FindDirectChildrenOnly);
    const bool hasIcon = icon && icon->isVisibleTo(this);
    const int beside = sides + (hasIcon ? icon->sizeHint().width() + kIconIndent : kTextIndent);
    // The widest a text or a row of buttons makes the box.
    const int widest = qMax(1, qMin(room.width(), qMin(kWidestBox, area.width() * 3 / 4)));
    const int comfortable = qMin(area.width() / 2, kComfortableBox);

    // The buttons on one line, side by side, and what their row adds to them.
    QList<QAbstractButton*> row;
    for (QAbstractButton* b : buttonBox->buttons()) {
        if (b->isVisibleTo(this))
            row.append(b);
    }
    auto oneLine = [](const QAbstractButton* b) {
        const auto* wrapping = qobject_cast<const WrappingButton*>(b);
        return wrapping ? wrapping->sizeForTextWidth(0) : b->sizeHint();
    };
    int rowExtra = buttonBox->sizeHint().width();
    int tallestNow = 0;
    int rowWidth = 0;
    for (const QAbstractButton* b : row) {
        rowExtra -= b->sizeHint().width();
        tallestNow = qMax(tallestNow, b->sizeHint().height());
        rowWidth += oneLine(b).width();
    }
    rowWidth += rowExtra;
    const QCheckBox* check = checkBox() && checkBox()->isVisibleTo(this) ? checkBox() : nullptr;
    const int checkPart = check ? kCheckGap + check->sizeHint().height() : 0;
    const int detailsPart = details && details->isVisibleTo(this) ? details->sizeHint().height() : 0;

    struct Plan {
        int width = 0;
        QHash<WrappingButton*, int> wraps; // each wrapping button's text width
        int textWidth = 0;
        int textHeight = 0;
        bool scrolls = false;
    };
    auto planFor = [&](int width) {
        Plan plan;
        plan.width = width;
        // A row wider than the box: the buttons that cannot wrap keep their
        // width, the others share the rest, the narrower first taking only what
        // they need, the others wrapped to an equal share.
        QList<WrappingButton*> wrapping;
        int left = width - sides - rowExtra;
        for (QAbstractButton* b : row) {
            if (auto* w = qobject_cast<WrappingButton*>(b))
                wrapping.append(w);
            else
                left -= b->sizeHint().width();
        }
        std::sort(wrapping.begin(), wrapping.end(), [](const WrappingButton* a, const WrappingButton* b) {
            return a->sizeForTextWidth(0).width() < b->sizeForTextWidth(0).width();
        });
        const bool share = rowWidth + sides > width;
        int tallest = 0;
        for (const QAbstractButton* b : row) {
            if (!qobject_cast<const WrappingButton*>(b))
                tallest = qMax(tallest, b->sizeHint().height());
        }
        for (qsizetype i = 0; i < wrapping.size(); ++i) {
            WrappingButton* w = wrapping.at(i);
            const QSize whole = w->sizeForTextWidth(0);
            const int each = left / int(wrapping.size() - i);
            int textWidth = 0;
            if (share && whole.width() > each) {
                const int chrome = whole.width() - w->fontMetrics().size(Qt::TextShowMnemonic, w->text()).width();
                textWidth = qMax(1, each - chrome);
            }
            plan.wraps.insert(w, textWidth);
            const QSize size = w->sizeForTextWidth(textWidth);
            left -= size.width();
            tallest = qMax(tallest, size.height());
        }
        const int buttonsHeight = buttonBox->sizeHint().height() - tallestNow + tallest;

        plan.textWidth = qMax(1, width - beside);
        const int full = int(std::ceil(documentSize(textView, plan.textWidth).height()));
        const int around = boxMargins.top() + boxMargins.bottom() + layoutMargins.top() + layoutMargins.bottom() +
                           kButtonsGap + buttonsHeight + detailsPart + checkPart;
        // Three lines at the least, on a screen too low for more.
        const int least = 3 * textView->fontMetrics().lineSpacing();
        plan.textHeight = qMin(full, qMax(least, room.height() - around));
        plan.scrolls = plan.textHeight < full;
        return plan;
    };

    const int natural = int(std::ceil(documentSize(textView, -1).width()));
    const int titleWidth =
        QFontMetrics(QApplication::font("QMdiSubWindowTitleBar")).horizontalAdvance(windowTitle()) + 50;
    int width = natural + beside <= comfortable ? natural + beside : comfortable;
    width = qMax(width, rowWidth + sides);
    width = qMax(width, titleWidth);
    width = qMin(width, widest);
    // A check box's text does not wrap: the box grows for it, up to the room.
    if (check)
        width = qMin(qMax(width, beside + check->sizeHint().width()), room.width());
    Plan plan = planFor(width);
    // A text that would scroll at this width gets the widest box first.
    if (plan.scrolls && width < widest)
        plan = planFor(widest);

    for (auto it = plan.wraps.cbegin(); it != plan.wraps.cend(); ++it)
        it.key()->setTextWidth(it.value());
    textView->setFixedSize(plan.textWidth, plan.textHeight);
    // The scroll bar is there or not as the plan says: one that came with a
    // passing size and stayed would take the width the text was measured for.
    textView->setVerticalScrollBarPolicy(plan.scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    // A text that scrolls can be reached from the keyboard too.
    textView->setFocusPolicy(plan.scrolls ? Qt::StrongFocus : Qt::ClickFocus);
    ownLayout->activate();
    setFixedSize(plan.width, qMax(ownLayout->totalMinimumSize().height(), 1));
    // Harmless before the first placing, which centres it anew.
    place(false);
}

QMargins FittedBox::frameMargins() const
{
    if (windowHandle()) {
        const QMargins own = windowHandle()->frameMargins();
        if (!own.isNull())
            return own;
    }
    // Not framed yet: the window manager frames it as it framed the window it
    // opens over.
    const QWidget* over = parentWidget() ? parentWidget()->window() : nullptr;
    return over && over->windowHandle() ? over->windowHandle()->frameMargins() : QMargins();
}

void FittedBox::place(bool centre)
{
    const QScreen* on = screen();
    if (!on)
        return;
    const QRect area = usableArea(on);
    const QMargins margins = frameMargins();
    QRect frame(pos(), size().grownBy(margins));
    if (centre) {
        const QWidget* over = parentWidget() ? parentWidget()->window() : nullptr;
        // Over its parent's window even where the box is the wider; the area
        // keeps it in after.
        if (over && over->isVisible())
            frame.moveCenter(over->frameGeometry().center());
        else
            frame.moveTopLeft(centredIn(area, frame.size()));
    }
    const QPoint at = keptInside(area, frame);
    if (at != pos())
        move(at);
}

} // namespace qvrl::ui
